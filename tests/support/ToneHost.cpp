/*
 * Builds one tone set file on first use and collects what the engine reports through plain C
 * callbacks, so that tests can wait for it and compare it with the audio. A callback finds the
 * registered host through a global pointer, stores a copy of its data under the host's lock and
 * wakes the waiting test. The waits and the getters take that same lock, and the getters return
 * copies. Create the host before recognition starts and keep it alive until no callback is
 * running.
 */
#include "support/ToneHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "support/SetFixtures.h"
#include "writers/SetFileWriter.h"

namespace zento::fixtures {

namespace {

// The callbacks have no host argument, so they find their object here; null makes them return
// without recording.
std::atomic<ToneHost *> gHost{nullptr};

// Members are initialised in this order, and dir must precede path, which is formed from it. The
// constructor body writes the set last. Destruction runs backwards, so the folder goes at program
// exit.
struct ToneSet {
  ToneLanguage language;
  TempDir dir;
  std::string path = dir.File("tone.set");
  ToneSet() { WriteSetFile(path, language.BuildSet()); }
};

ToneSet &TheSet() {
  static ToneSet set;
  return set;
}

}  // namespace

const ToneLanguage &Tones() { return TheSet().language; }
const std::string &ToneSetPath() { return TheSet().path; }

std::vector<std::string> Delivered::Names() const {
  std::vector<std::string> names;
  for (const ResultWord &w : words) {
    const std::vector<NetWord> &vocabulary = Tones().Vocabulary(unit);
    // An index past the vocabulary becomes text such as #12, so a comparison fails readably
    // instead of reading out of bounds.
    names.push_back(w.word < vocabulary.size() ? vocabulary[w.word].name
                                               : "#" + std::to_string(w.word));
  }
  return names;
}

std::vector<std::string> NamesOf(int unit, const std::vector<uint32_t> &words) {
  std::vector<std::string> names;
  // Unlike Names, this does not check the index: w must lie in the unit's vocabulary.
  for (uint32_t w : words) names.push_back(Tones().Vocabulary(unit)[w].name);
  return names;
}

std::vector<std::string> NamesOf(int unit, const std::vector<ToneWordSpan> &spans) {
  std::vector<std::string> names;
  for (const ToneWordSpan &s : spans) names.push_back(Tones().Vocabulary(unit)[s.word].name);
  return names;
}

std::string FramesMismatch(const std::vector<ResultWord> &decoded,
                           const std::vector<ToneWordSpan> &spans, uint32_t offset) {
  if (decoded.size() != spans.size()) return "word count differs";
  for (size_t j = 0; j < spans.size(); j++) {
    // Signed 64-bit values let a bound such as end - 3 fall below zero near the start of the input
    // instead of wrapping. With audio ending at frame 40 and the next word at 50, end frames 37 to
    // 53 pass.
    const int64_t end = ToneLanguage::FrameOfSample(offset + spans[j].end);
    const int64_t nextStart = j + 1 < spans.size()
                                  ? ToneLanguage::FrameOfSample(offset + spans[j + 1].first)
                                  : end + ToneLanguage::kLeadIn / ToneLanguage::kFrameShift;
    const int64_t got = decoded[j].endFrame;
    if (got < end - 3 || got > nextStart + 3) {
      return "word " + std::to_string(j) + " ends at frame " + std::to_string(got) +
             ", its audio at " + std::to_string(end);
    }
    if (j > 0 && decoded[j].startFrame != decoded[j - 1].endFrame) {
      return "word " + std::to_string(j) + " does not start where the one before ended";
    }
  }
  if (!decoded.empty()) {
    const int64_t first = ToneLanguage::FrameOfSample(offset + spans[0].first);
    const int64_t got = decoded[0].startFrame;
    if (got < first - 6 || got > first + 3) {
      return "the first word starts at frame " + std::to_string(got) + ", its audio at " +
             std::to_string(first);
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// Host

ToneHost::ToneHost() {
  ToneHost *expected = nullptr;
  if (!gHost.compare_exchange_strong(expected, this)) ADD_FAILURE() << "a second ToneHost";
}

ToneHost::~ToneHost() { gHost.store(nullptr); }

ClientCallbacks ToneHost::Callbacks() const {
  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  callbacks.StatusCallback = OnStatus;
  callbacks.ProgressCallback = OnProgress;
  return callbacks;
}

void ToneHost::OnResult(ResultRecord *record) {
  ToneHost *host = gHost.load();
  if (host == nullptr) return;
  Delivered d{record->type, record->unit, record->frame, record->firstWordIndex, record->name, {}};
  d.words.assign(record->words, record->words + record->wordCount);
  std::lock_guard<std::mutex> hold(host->lock_);
  host->results_.push_back(std::move(d));
  host->changed_.notify_all();
}

void ToneHost::OnError(const char *message) {
  ToneHost *host = gHost.load();
  if (host == nullptr) return;
  std::lock_guard<std::mutex> hold(host->lock_);
  host->errors_.emplace_back(message);
  host->changed_.notify_all();
}

void ToneHost::OnStatus(uint32_t status, uint32_t) {
  ToneHost *host = gHost.load();
  if (host == nullptr) return;
  std::lock_guard<std::mutex> hold(host->lock_);
  // Replaces the earlier status, so a waiter sees only the latest bits.
  host->status_ = status;
  host->changed_.notify_all();
}

void ToneHost::OnProgress(int32_t frame, float, float, int32_t last) {
  ToneHost *host = gHost.load();
  if (host == nullptr) return;
  std::lock_guard<std::mutex> hold(host->lock_);
  host->progress_.push_back({frame, last});
  host->changed_.notify_all();
}

std::vector<Delivered> ToneHost::Results() {
  std::lock_guard<std::mutex> hold(lock_);
  return results_;
}

std::vector<std::string> ToneHost::Errors() {
  std::lock_guard<std::mutex> hold(lock_);
  return errors_;
}

uint32_t ToneHost::Status() {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

std::vector<ToneHost::Progress> ToneHost::ProgressReports() {
  std::lock_guard<std::mutex> hold(lock_);
  return progress_;
}

bool ToneHost::Wait(const std::function<bool()> &done) {
  std::unique_lock<std::mutex> hold(lock_);
  // done runs with lock_ held, so it must read the members directly: calling Results() or another
  // locking getter from it would lock the mutex twice. On timeout the result is done's last value.
  return changed_.wait_for(hold, std::chrono::minutes(1), done);
}

bool ToneHost::WaitForResults(const std::function<bool(const std::vector<Delivered> &)> &done) {
  return Wait([&] { return done(results_); });
}

bool ToneHost::WaitForProgress(int32_t frame) {
  return Wait([&] { return !progress_.empty() && progress_.back().frame >= frame; });
}

bool ToneHost::WaitForErrors(size_t count) {
  return Wait([&] { return errors_.size() >= count; });
}

bool ToneHost::WaitForStatus(uint32_t mask) {
  return Wait([&] { return (status_ & mask) == mask; });
}

void ToneHost::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  results_.clear();
  errors_.clear();
  // After this, WaitForStatus with a nonzero mask needs a new status report.
  status_ = 0;
  progress_.clear();
}

void AddSamples(const std::vector<int16_t> &samples, bool last, const char *name) {
  size_t at = 0;
  // Runs at least once, so empty input still sends one block of count 0 that can carry the last
  // flag. 2500 samples with capacity 1000 go out as 1000, 1000 and 500, with last on the third.
  do {
    SoundBlock *block = GetEmptyDataPointer();
    // A failure returns from AddSamples only; the calling test goes on.
    ASSERT_NE(block, nullptr);
    const size_t n = std::min<size_t>(static_cast<size_t>(block->capacity), samples.size() - at);
    std::memcpy(block->samples, samples.data() + at, n * sizeof(int16_t));
    block->count = static_cast<int32_t>(n);
    at += n;
    block->last = last && at == samples.size();
    block->end = false;
    block->tag1 = 0;
    block->tag2 = 0;
    std::snprintf(block->name, sizeof block->name, "%s", name);
    AddData(true);
  } while (at < samples.size());
}

}  // namespace zento::fixtures
