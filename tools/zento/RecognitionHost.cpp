#include "RecognitionHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "Console.h"
#include "WaveInput.h"

namespace zento {

namespace {

// After an error, the run is stopped once the pipeline has been quiet for
// this long.
constexpr int64_t kSettleMilliseconds = 500;
// Frames between two progress reports of the decoder: they tell that the
// pipeline still works.
constexpr int32_t kProgressPeriod = 10;

std::atomic<RecognitionHost *> gHost{nullptr};
// Set by the signal handler, which may run on any thread: a lock-free
// atomic, so that both sides may touch it.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
int gWakeWrite = -1;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Error(const std::string &text) { Console::Message("error: " + text); }

// The names of a list file: one per line, without the blanks and control
// characters around it; empty lines are skipped.
bool ReadList(const std::string &path, std::vector<std::string> *names, std::string *problem) {
  std::ifstream list(path);
  if (!list) {
    *problem = "cannot open list file " + path + ": " + std::strerror(errno);
    return false;
  }
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  for (std::string line; std::getline(list, line);) {
    const auto first = std::find_if_not(line.begin(), line.end(), blank);
    const auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
    if (first < last) names->emplace_back(first, last);
  }
  if (list.bad()) {
    *problem = "cannot read list file " + path;
    return false;
  }
  return true;
}

}  // namespace

RecognitionHost::RecognitionHost(RecogniseOptions options) : options_(std::move(options)) {}

RecognitionHost::~RecognitionHost() {
  if (feeder_.joinable()) feeder_.detach();
  gHost.store(nullptr);
}

// ---------------------------------------------------------------------------
// Callbacks, on the engine's threads (errors also on the caller's)

void RecognitionHost::OnResult(ResultRecord *record) {
  RecognitionHost *host = gHost.load();
  if (host == nullptr || record == nullptr) return;
  host->Activity();
  if (ResultPrinter *printer = host->printer_.load()) printer->OnResult(*record);
}

void RecognitionHost::OnError(const char *message) {
  RecognitionHost *host = gHost.load();
  if (host != nullptr && host->quiet_.load()) return;
  Error(message != nullptr ? message : "(no message)");
  if (host == nullptr) return;
  host->errors_.fetch_add(1);
  host->Activity();
  host->Wake();
}

void RecognitionHost::OnWarning(int32_t, const char *text) {
  Console::Message(std::string("warning: ") + (text != nullptr ? text : "(no message)"));
  if (RecognitionHost *host = gHost.load()) host->Activity();
}

void RecognitionHost::OnStatus(uint32_t, uint32_t) {
  if (RecognitionHost *host = gHost.load()) host->Wake();
}

void RecognitionHost::OnProgress(int32_t, float, float, int32_t) {
  if (RecognitionHost *host = gHost.load()) host->Activity();
}

void RecognitionHost::OnInterrupt(int) {
  // A second Ctrl-C while the first is being handled leaves at once.
  if (gInterrupted.exchange(1) != 0) _exit(130);
  const int saved = errno;
  const ssize_t written = write(gWakeWrite, "i", 1);
  (void)written;
  errno = saved;
}

void RecognitionHost::Activity() { lastActivity_.store(Now()); }

void RecognitionHost::Wake() {
  const ssize_t written = write(wake_[1], "w", 1);
  (void)written;  // a full pipe wakes the main thread as well
}

// ---------------------------------------------------------------------------
// The run

bool RecognitionHost::CollectHostWaves() {
  std::string problem;
  if (!options_.list.empty()) {
    if (!ReadList(options_.list, &hostWaves_, &problem)) {
      Error(problem);
      return false;
    }
  } else {
    hostWaves_ = options_.waves;
  }
  bool accepted = true;
  for (const std::string &path : hostWaves_) {
    WaveInput wave;
    if (!wave.Open(path, &problem)) {
      Error(problem);
      accepted = false;
    }
  }
  return accepted;
}

bool RecognitionHost::CheckHostWaves(int32_t frequency) {
  bool accepted = true;
  for (const std::string &path : hostWaves_) {
    WaveInput wave;
    std::string problem;
    if (!wave.Open(path, &problem)) {
      Error(problem);
      accepted = false;
    } else if (wave.Frequency() != static_cast<uint32_t>(frequency)) {
      Error(path + ": sampled at " + std::to_string(wave.Frequency()) + " Hz; the set takes " +
            std::to_string(frequency) + " Hz");
      accepted = false;
    }
  }
  return accepted;
}

int RecognitionHost::Run() {
  if (options_.host && !CollectHostWaves()) return 1;

  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    Error(std::string("cannot create a pipe: ") + std::strerror(errno));
    return 1;
  }
  gWakeWrite = wake_[1];
  gHost.store(this);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  callbacks.WarningCallback = OnWarning;
  callbacks.StatusCallback = OnStatus;
  callbacks.ProgressCallback = OnProgress;
  RunSettings settings{};
  settings.processorCount = options_.processors;
  settings.progressPeriod = kProgressPeriod;
  settings.resultPeriod = options_.resultPeriod;
  const int16_t source = options_.host ? ZENTO_SOURCE_HOST_DATA : ZENTO_SOURCE_FILES;
  finishedMask_ = ZENTO_STATUS_PARAMETERIZER_FINISHED | ZENTO_STATUS_LABELER_FINISHED |
                  ZENTO_STATUS_DECODER_FINISHED | ZENTO_STATUS_RESULT_FINISHED;
  if (!options_.host) finishedMask_ |= ZENTO_STATUS_SOURCE_FILE_FINISHED;

  Initialize(options_.set.c_str(), source, &callbacks, &settings, false, false);
  if (errors_.load() > 0 || gInterrupted.load() != 0) {
    DeInitialize();
    return gInterrupted.load() != 0 ? 130 : 1;
  }
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  std::vector<ResultPrinter::Vocabulary> vocabularies;
  for (int32_t unit = 0; header != nullptr && unit < header->decoderUnits; unit++) {
    WordPair *words = nullptr;
    int32_t count = 0;
    DecoderUnitInfo *record = nullptr;
    GetDecoderUnitInfo(unit, &words, &count, &record);
    vocabularies.push_back({words, words != nullptr ? count : 0});
  }

  Start();
  if ((GetStatus() & ZENTO_STATUS_STARTED) == 0) {
    // A failed start may leave threads running that no stop reaches (the
    // engine is not running) and that must not run when it is destroyed.
    Console::FlushAndExit(gInterrupted.load() != 0 ? 130 : 1);
  }
  const float secondsPerFrame = GetTimeFrameRatio();
  frequency_ = GetFrequency();
  if (options_.host && !CheckHostWaves(frequency_)) errors_.fetch_add(1);
  printerOwner_ = std::make_unique<ResultPrinter>(std::move(vocabularies), secondsPerFrame,
                                                  options_.json, options_.partial);
  printer_.store(printerOwner_.get());
  Activity();
  feeder_ = std::thread([this] { Feed(); });
  return Watch();
}

int RecognitionHost::Watch() {
  for (;;) {
    if (gInterrupted.load() != 0) return Abort(130);
    if ((GetStatus() & finishedMask_) == finishedMask_) {
      return Teardown(errors_.load() > 0 ? 1 : 0, std::chrono::milliseconds(2000));
    }
    int timeout = -1;
    if (errors_.load() > 0) {
      if (!fedAny_.load()) return Abort(1);
      const int64_t quietFor = Now() - lastActivity_.load();
      if (quietFor >= kSettleMilliseconds) return Abort(1);
      timeout = static_cast<int>(kSettleMilliseconds - quietFor);
    }
    pollfd wake{wake_[0], POLLIN, 0};
    if (poll(&wake, 1, timeout) > 0) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

int RecognitionHost::Abort(int code) {
  bool canStop;
  {
    std::lock_guard<std::mutex> hold(lock_);
    canStop = phase_ == Phase::Feeding;
    abort_ = true;
  }
  // Once the graceful stop has been asked for, the engine takes no other.
  if (!canStop) Console::FlushAndExit(code);
  quiet_.store(true);
  Stop(false);
  return Teardown(code, std::chrono::milliseconds(200));
}

int RecognitionHost::Teardown(int code, std::chrono::milliseconds feederLimit) {
  // The feeder may be stuck waiting for buffer room that no module will
  // free any more.
  if (!WaitForFeeder(feederLimit)) Console::FlushAndExit(code);
  feeder_.join();
  if ((GetStatus() & ZENTO_STATUS_STOPPED) == 0) {
    quiet_.store(true);
    Stop(false);
  }
  WaitForCompletion();
  printer_.store(nullptr);
  DeInitialize();
  Console::Flush();
  return code;
}

bool RecognitionHost::WaitForFeeder(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  return feederChanged_.wait_for(hold, limit, [this] { return feederDone_; });
}

// ---------------------------------------------------------------------------
// The feeder thread

bool RecognitionHost::FeedingEnds() {
  std::lock_guard<std::mutex> hold(lock_);
  return abort_ || errors_.load() > 0;
}

void RecognitionHost::Feed() {
  const bool fed = options_.host ? FeedHost() : FeedFiles();
  bool stop;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop = fed && !abort_ && errors_.load() == 0;
    if (stop) phase_ = Phase::Stopping;
  }
  if (stop) {
    Stop(true);
    std::lock_guard<std::mutex> hold(lock_);
    phase_ = Phase::Draining;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    feederDone_ = true;
  }
  feederChanged_.notify_all();
  Wake();
}

bool RecognitionHost::FeedFiles() {
  if (!options_.list.empty()) {
    if (FeedingEnds()) return false;
    fedAny_.store(true);
    AddListFile(options_.list.c_str());
  }
  for (const std::string &path : options_.waves) {
    if (FeedingEnds()) return false;
    fedAny_.store(true);
    AddFile(path.c_str(), 0, 0);
  }
  return errors_.load() == 0;
}

bool RecognitionHost::FeedHost() {
  for (const std::string &path : hostWaves_) {
    if (FeedingEnds()) return false;
    WaveInput wave;
    std::string problem;
    // Checked before the start; the file may have changed since.
    if (!wave.Open(path, &problem) || wave.Frequency() != static_cast<uint32_t>(frequency_)) {
      if (problem.empty()) problem = path + ": its sampling frequency has changed";
      OnToolError(problem);
      return false;
    }
    // Every file is one utterance: its last block (an empty one for a file
    // without samples) carries the flag.
    bool first = true;
    while (first || wave.Remaining() > 0) {
      first = false;
      if (FeedingEnds()) return false;
      fedAny_.store(true);
      SoundBlock *block = GetEmptyDataPointer();
      if (block == nullptr) return false;
      if (block->capacity <= 0) {
        AddData(false);
        OnToolError("the engine lends sample blocks without room");
        return false;
      }
      const uint32_t count = std::min(wave.Remaining(), static_cast<uint32_t>(block->capacity));
      if (!wave.Read(block->samples, count, &problem)) {
        AddData(false);
        OnToolError(problem);
        return false;
      }
      block->count = static_cast<int32_t>(count);
      block->last = wave.Remaining() == 0;
      block->tag1 = 0;
      block->tag2 = 0;
      std::snprintf(block->name, sizeof block->name, "%s", path.c_str());
      block->end = false;
      AddData(true);
    }
  }
  return true;
}

void RecognitionHost::OnToolError(const std::string &text) {
  Error(text);
  errors_.fetch_add(1);
  Activity();
  Wake();
}

}  // namespace zento
