// "zento recognise": a host of the engine that uses nothing but the public
// interface.
//
// The main thread initialises and starts the engine, then only watches: a
// feeder thread hands the inputs over and then asks for the graceful stop,
// while the callbacks print results, errors and warnings on the engine's
// threads. The run ends when every module thread of the pipeline has
// finished.
//
// Inputs are checked before they are handed over, so that a broken one
// does not stop the ones after it: with the file source through
// GetInputFileLength (the engine's own checks, reported on the feeder's
// thread) and a check that the data lie within the file; with
// host-supplied audio (--source host, or standard input) the tool reads
// the wave files itself and refuses every one that is not 16-bit PCM on
// one channel at the set's frequency. A refused input is shown as an error
// naming it, and the run ends with 1. An input of a list file is checked
// like one on the command line; a list whose inputs all pass is handed to
// the engine whole (AddListFile). A wave file without samples is not given
// to the engine; its result is empty.
//
// Ctrl-C sets a flag (and wakes the main thread through a pipe); the main
// thread then ends the run at once with the engine's immediate stop, and no
// output file is left behind. An error of the engine ends the run as well:
// the engine's modules pass nothing on after one of them fails, so once the
// results of the input that was already in the pipeline have come out (no
// result and no progress for half a second), the run is stopped the same
// way; so does an output that cannot be written. The engine refuses a
// second stop, so once the graceful stop has been asked for the tool leaves
// the process instead, with the engine's threads still running. A feeder
// that is stuck in the engine after the immediate stop (waiting for buffer
// room that nobody frees any more) is left behind the same way.
//
// Exit codes: 0 done, 1 an error was reported or an input was refused, 2
// a unit option the set does not have, 130 interrupted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NBestList.h"
#include "ProgressBar.h"
#include "RecogniseOptions.h"
#include "ResultPrinter.h"
#include "RunTimeWords.h"
#include "zento.h"

namespace zento {

class RecognitionHost {
 public:
  explicit RecognitionHost(RecogniseOptions options);
  ~RecognitionHost();
  RecognitionHost(const RecognitionHost &) = delete;
  RecognitionHost &operator=(const RecognitionHost &) = delete;

  int Run();

 private:
  // Where the feeder thread is; the immediate stop is only possible while
  // it feeds (the engine is running and nobody else stops it).
  enum class Phase { Feeding, Stopping, Draining };

  static void OnResult(ResultRecord *record);
  static void OnError(const char *message);
  static void OnWarning(int32_t kind, const char *text);
  static void OnStatus(uint32_t status, uint32_t changed);
  static void OnProgress(int32_t frame, float quality1, float quality2, int32_t last);
  static void OnInterrupt(int signal);

  bool CheckUnits();
  void ApplyUnitOptions();
  void Feed();
  bool FeedFiles();
  bool FeedHost();
  // File source: checks a file and hands it over (or announces it as
  // empty); false when it is refused.
  bool Probe(const std::string &path, bool *empty, int32_t *frames);
  bool FeedFile(const std::string &path, ResultPrinter::Input kind);
  bool FeedList(const std::string &list);
  // Host-supplied audio: one input (a wave file, or "-").
  bool FeedWave(const std::string &path, ResultPrinter::Input kind);
  bool FeedBlocks(class WaveInput &wave, const std::string &name);
  bool FeedingEnds();
  // An input the tool refuses: shown; the run goes on and ends with 1.
  void Refuse(const std::string &text);
  // A problem that ends the run: shown and counted like an error.
  void OnToolError(const std::string &text);
  void Activity();
  void Wake();
  // Watches the run until it has ended; returns the exit code.
  int Watch();
  int Abort(int code);
  int Teardown(int code, std::chrono::milliseconds feederLimit);
  bool WaitForFeeder(std::chrono::milliseconds limit);
  [[noreturn]] void Leave(int code);

  // Word graph work on a result (result thread): rescoring, posteriors,
  // the WGR file; returns the alternative sentences of a final result
  // (--nbest).
  std::vector<NBestList::Sentence> HandleWordGraph(ResultRecord &record);

  RecogniseOptions options_;
  // Final results seen per input name (result thread), numbering WGR files.
  std::map<std::string, int> graphCounts_;
  uint32_t finishedMask_ = 0;
  int32_t frequency_ = 0;
  double secondsPerFrame_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<ResultPrinter *> printer_{nullptr};
  std::unique_ptr<ResultPrinter> printerOwner_;
  RunTimeWords runTimeWords_;  // --add-words
  std::unique_ptr<ProgressBar> progress_;
  std::atomic<int> errors_{0};
  std::atomic<int> refused_{0};
  std::atomic<bool> outputFailed_{false};
  // Errors met while the run is being stopped at once are its consequences
  // (a feeder call that finds the engine stopped) and are not shown.
  std::atomic<bool> quiet_{false};
  std::atomic<int64_t> lastActivity_{0};
  // Whether any input has been handed to the engine: without, an error
  // leaves nothing in the pipeline to wait for.
  std::atomic<bool> fedAny_{false};
  std::thread feeder_;
  std::mutex lock_;
  std::condition_variable feederChanged_;
  Phase phase_ = Phase::Feeding;
  bool abort_ = false;
  bool feederDone_ = false;
};

}  // namespace zento
