// The tone language set for tests that recognise through the exports, and
// a host that records what the engine's callbacks deliver.
//
// The set is built once per test binary and written into a folder that
// lives as long as the binary. One ToneHost at a time receives the
// callbacks (they are plain C functions).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "writers/ToneLanguage.h"
#include "zento.h"

namespace zento::fixtures {

const ToneLanguage &Tones();
// The file of Tones().BuildSet().
const std::string &ToneSetPath();

// One result record as the host saw it.
struct Delivered {
  uint16_t type;
  int32_t unit;
  uint32_t frame;
  int32_t firstWordIndex;
  std::string name;
  std::vector<ResultWord> words;

  uint16_t BaseType() const { return static_cast<uint16_t>(type & ~ZENTO_RESULT_SAME_AS_PREVIOUS); }
  // The names of the words in the unit's vocabulary.
  std::vector<std::string> Names() const;
};

// The word names of a sentence of unit `unit`.
std::vector<std::string> NamesOf(int unit, const std::vector<uint32_t> &words);
std::vector<std::string> NamesOf(int unit, const std::vector<ToneWordSpan> &spans);

// Empty when the decoded words lie where the audio has them, else what is
// wrong: each word ends between 3 frames before its audio ends and 3 frames
// after the next word's audio begins (a word may take in the edge of the
// pause after it), and starts where the word before it ended. offset is
// the sample at which the recording began within the input's frames.
std::string FramesMismatch(const std::vector<ResultWord> &decoded,
                           const std::vector<ToneWordSpan> &spans, uint32_t offset = 0);

class ToneHost {
 public:
  ToneHost();
  ~ToneHost();
  ToneHost(const ToneHost &) = delete;
  ToneHost &operator=(const ToneHost &) = delete;

  ClientCallbacks Callbacks() const;
  std::vector<Delivered> Results();
  std::vector<std::string> Errors();
  uint32_t Status();
  // Every progress report: its frame and its last flag.
  struct Progress {
    int32_t frame;
    int32_t last;
  };
  std::vector<Progress> ProgressReports();

  // Waits (at most a minute) until done holds for the results; false when
  // it does not.
  bool WaitForResults(const std::function<bool(const std::vector<Delivered> &)> &done);
  bool WaitForProgress(int32_t frame);
  bool WaitForErrors(size_t count);
  // Until the status reported last has every bit of mask.
  bool WaitForStatus(uint32_t mask);
  // Forgets everything received so far.
  void Clear();

 private:
  static void OnResult(ResultRecord *record);
  static void OnError(const char *message);
  static void OnStatus(uint32_t status, uint32_t changed);
  static void OnProgress(int32_t frame, float quality1, float quality2, int32_t last);
  bool Wait(const std::function<bool()> &done);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivered> results_;
  std::vector<std::string> errors_;
  uint32_t status_ = 0;
  std::vector<Progress> progress_;
};

// Host-supplied audio (source 3): samples in blocks of the engine's size,
// the last block flagged when last is true.
void AddSamples(const std::vector<int16_t> &samples, bool last, const char *name);

}  // namespace zento::fixtures
