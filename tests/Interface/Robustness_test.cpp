// The engine as a careless or hostile host drives it, through the exports
// on the tone language set: a module that fails ends the pipeline without
// leaving anyone waiting and reports every file it did not process; host
// threads that queue files at the same time lose and duplicate nothing;
// calls from callbacks either work or are refused; a lent block that the
// host damaged is refused on the host's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/SetFileWriter.h"
#include "writers/WaveWriter.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::TempDir;
using fixtures::Tones;
using fixtures::ToneSetPath;
using Strings = std::vector<std::string>;

constexpr const char *kPipelineEnded = "Pipeline ended - input not accepted";
constexpr const char *kNotProcessed = "Input file not processed ";

// What the callbacks received; one host at a time.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  Strings errors;
  Strings warnings;
  int results = 0;
  uint32_t status = 0;
  // Run once by the error, result or warning callback, if set.
  std::function<void()> onError;
  std::function<void()> onResult;
  std::function<void()> onWarning;

  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return done(*this); });
  }
  Strings Errors() {
    std::lock_guard<std::mutex> hold(lock);
    return errors;
  }
  Strings Warnings() {
    std::lock_guard<std::mutex> hold(lock);
    return warnings;
  }
};

Host *gHost = nullptr;

void Record(const std::function<void(Host &)> &change) {
  {
    std::lock_guard<std::mutex> hold(gHost->lock);
    change(*gHost);
  }
  gHost->changed.notify_all();
}

void OnError(const char *message) {
  Record([&](Host &h) { h.errors.emplace_back(message); });
  std::function<void()> once;
  {
    std::lock_guard<std::mutex> hold(gHost->lock);
    std::swap(once, gHost->onError);
  }
  if (once) once();
}

void OnWarning(int32_t kind, const char *text) {
  Record([&](Host &h) { h.warnings.push_back(std::to_string(kind) + " " + text); });
  std::function<void()> once;
  {
    std::lock_guard<std::mutex> hold(gHost->lock);
    std::swap(once, gHost->onWarning);
  }
  if (once) once();
}

void OnResult(ResultRecord *) {
  Record([](Host &h) { h.results++; });
  std::function<void()> once;
  {
    std::lock_guard<std::mutex> hold(gHost->lock);
    std::swap(once, gHost->onResult);
  }
  if (once) once();
}

void OnStatus(uint32_t status, uint32_t) {
  Record([&](Host &h) { h.status = status; });
}

constexpr uint32_t kPipelineFinished = ZENTO_STATUS_PARAMETERIZER_FINISHED |
                                       ZENTO_STATUS_LABELER_FINISHED |
                                       ZENTO_STATUS_DECODER_FINISHED | ZENTO_STATUS_RESULT_FINISHED;

// Runs f on a thread of its own; false when it has not returned within 30 s
// (the thread is then left behind: the test has found a hang).
bool Returns(const std::function<void()> &f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  std::thread([f, done] {
    f();
    done->set_value();
  }).detach();
  return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

class RobustnessThreads : public ::testing::Test {
 protected:
  void SetUp() override { gHost = &host_; }
  void TearDown() override {
    DeInitialize();
    gHost = nullptr;
  }

  void Begin(int16_t source) {
    callbacks_.ErrorCallback = &OnError;
    callbacks_.WarningCallback = &OnWarning;
    callbacks_.ResultCallback = &OnResult;
    callbacks_.StatusCallback = &OnStatus;
    settings_.processorCount = 2;
    Initialize(ToneSetPath().c_str(), source, &callbacks_, &settings_, false, false);
    ASSERT_EQ(host_.Errors(), Strings{});
    Start();
    ASSERT_EQ(host_.Errors(), Strings{});
  }

  std::string Sentence(const std::string &name) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, Pcm16Wave(Tones().Synthesise(0, {Tones().Sentence(0, 3)}, 3).samples,
                                   ToneLanguage::kFrequency));
    return path;
  }

  // Stop(true) and WaitForCompletion return, every pipeline thread has set
  // its finished bit.
  void ExpectGracefulEnd() {
    ExpectPipelineEnd();
    EXPECT_NE(GetStatus() & ZENTO_STATUS_SOURCE_FILE_FINISHED, 0u);
  }
  void ExpectPipelineEnd() {
    EXPECT_TRUE(Returns([] {
      Stop(true);
      WaitForCompletion();
    }));
    EXPECT_EQ(GetStatus() & kPipelineFinished, kPipelineFinished);
  }

  Host host_;
  TempDir dir_;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
};

// A file that makes the source thread fail ends the pipeline: the error is
// reported, each file queued behind it is reported as not processed or its
// AddFile refused, and a graceful stop then ends every thread.
TEST_F(RobustnessThreads, AFailingFileEndsThePipelineAndNoQueuedFileVanishes) {
  std::vector<int16_t> samples(16000, 100);
  WaveFileSpec truncated;
  truncated.data.assign(2000, 0);
  truncated.dataSizeField = 64000;
  WaveFileSpec rate;
  rate.samplesPerSecond = 8000;
  rate.data.assign(2000, 0);
  WaveFileSpec stereo;
  stereo.channels = 2;
  stereo.data.assign(2000, 0);
  const struct {
    const char *label;
    std::vector<uint8_t> bytes;
    const char *error;  // followed by the file name
  } cases[] = {
      {"truncated", BuildWaveFile(truncated), "Invalid input file "},
      {"rate", BuildWaveFile(rate), "Unsupported frequency in input file "},
      {"stereo", BuildWaveFile(stereo), "Invalid format of input file "},
      {"folder", {}, "Cannot read from input file "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    host_.errors.clear();
    host_.warnings.clear();
    std::string bad = dir_.File(std::string(c.label) + ".wav");
    if (c.bytes.empty()) {
      bad = dir_.Path();
    } else {
      WriteFileBytes(bad, c.bytes);
    }
    Begin(ZENTO_SOURCE_FILES);
    AddFile(bad.c_str(), 0, 0);
    // Queued behind it by two host threads: names that do not exist, so
    // that a file that is processed gives a warning too.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
      threads.emplace_back([t] {
        for (int i = 0; i < 30; i++) {
          AddFile(("missing-" + std::to_string(t) + "-" + std::to_string(i)).c_str(), 0, 0);
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
    ExpectGracefulEnd();

    const Strings errors = host_.Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind(c.error + bad, 0), 0u) << errors[0];
    const size_t refused = std::count(errors.begin(), errors.end(), kPipelineEnded);
    EXPECT_EQ(errors.size(), 1 + refused);
    // Every queued file is accounted for exactly once.
    std::map<std::string, int> seen;
    for (const std::string &w : host_.Warnings()) {
      const size_t at = w.find("missing-");
      ASSERT_NE(at, std::string::npos) << w;
      EXPECT_TRUE(w.rfind(std::string("3 ") + kNotProcessed, 0) == 0 ||
                  w.rfind("1 Cannot open input file ", 0) == 0)
          << w;
      seen[w.substr(at, w.find_first_of(", ", at) - at)]++;
    }
    EXPECT_EQ(seen.size() + refused, 60u);
    for (const auto &[name, count] : seen) EXPECT_EQ(count, 1) << name;
    TearDown();
    SetUp();
  }
}

// 16 host threads queue 2000 requests between them: each is taken exactly
// once and arrives whole (a file that does not exist gives a warning that
// names it).
TEST_F(RobustnessThreads, ConcurrentAddFileCallersLoseAndDuplicateNothing) {
  Begin(ZENTO_SOURCE_FILES);
  constexpr int kThreads = 16;
  constexpr int kEach = 125;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; i++) {
        // Names of different lengths, so that a torn name shows.
        const std::string name = dir_.File("absent-" + std::string(static_cast<size_t>(t), 'x') +
                                           "-" + std::to_string(i));
        AddFile(name.c_str(), t, i);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  ExpectGracefulEnd();
  EXPECT_EQ(host_.Errors(), Strings{});
  std::map<std::string, int> seen;
  for (const std::string &w : host_.Warnings()) {
    const std::string prefix = "1 Cannot open input file " + dir_.File("absent-");
    ASSERT_EQ(w.rfind(prefix, 0), 0u) << w;
    seen[w.substr(prefix.size(), w.rfind(", error") - prefix.size())]++;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kEach; i++) {
      EXPECT_EQ(seen[std::string(static_cast<size_t>(t), 'x') + "-" + std::to_string(i)], 1);
    }
  }
}

// Only one thread at a time gets the host block; the others get the error
// at once instead of waiting.
TEST_F(RobustnessThreads, TheHostBlockGoesToOneThreadAtATime) {
  Begin(ZENTO_SOURCE_HOST_DATA);
  for (int round = 0; round < 20; round++) {
    std::atomic<int> ready{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
      threads.emplace_back([&] {
        ready++;
        while (ready.load() < 8) {
        }
        if (GetEmptyDataPointer() != nullptr) taken++;
      });
    }
    for (std::thread &thread : threads) thread.join();
    ASSERT_EQ(taken.load(), 1);
    AddData(false);
  }
  const Strings errors = host_.Errors();
  EXPECT_EQ(errors.size(), 20u * 7u);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Data block already taken"),
            static_cast<std::ptrdiff_t>(errors.size()));
  ExpectPipelineEnd();
}

// Unit numbers and a lent block's sample count are checked on the host's
// thread: the host gets the error and the pipeline goes on. Whatever the
// host wrote over the block's capacity or sample pointer is put back.
TEST_F(RobustnessThreads, BadUnitsAndDamagedBlocksAreRefusedOnTheCallersThread) {
  Begin(ZENTO_SOURCE_HOST_DATA);
  ChangeLabelerUnit(-2, false);
  ChangeDecoderUnit(50, false);
  SoundBlock *block = GetEmptyDataPointer();
  ASSERT_NE(block, nullptr);
  const int32_t capacity = block->capacity;
  block->count = capacity + 1;
  AddData(true);
  block = GetEmptyDataPointer();
  ASSERT_NE(block, nullptr);
  block->count = -1;
  AddData(true);
  EXPECT_EQ(host_.Errors(),
            (Strings{"Invalid labeler unit number -2", "Invalid decoder unit number 50",
                     "Invalid sample count in sound block (" + std::to_string(capacity + 1) + ")",
                     "Invalid sample count in sound block (-1)"}));
  // A block whose capacity and samples the host overwrote.
  block = GetEmptyDataPointer();
  ASSERT_NE(block, nullptr);
  block->count = capacity;
  block->capacity = 1 << 30;
  block->samples = nullptr;
  block->last = false;
  block->end = false;
  AddData(true);
  // Speech after it is recognised.
  fixtures::AddSamples(Tones().WarmUp().samples, true, "warm-up");
  EXPECT_TRUE(host_.WaitFor([](Host &h) { return h.results > 0; }));
  EXPECT_EQ(GetStatus() & kPipelineFinished, 0u);
  EXPECT_EQ(host_.Errors().size(), 4u);
  EXPECT_TRUE(Returns([] {
    Stop(true);
    WaitForCompletion();
  }));
}

// After a module failure a host thread that feeds blocks (waiting for room
// when the buffers are full) gets an error instead of waiting for ever, a
// change of source is refused, and a graceful stop ends every thread.
TEST_F(RobustnessThreads, AModuleFailureReleasesTheHostThatFeedsBlocks) {
  Begin(ZENTO_SOURCE_HOST_DATA);
  std::atomic<int> fed{0};
  std::thread feeder([&] {
    for (;;) {
      SoundBlock *block = GetEmptyDataPointer();
      if (block == nullptr) break;
      block->count = block->capacity;
      for (int32_t i = 0; i < block->count; i++) block->samples[i] = static_cast<int16_t>(i % 64);
      block->last = false;
      block->end = false;
      AddData(true);
      fed++;
    }
  });
  while (fed.load() < 100) std::this_thread::yield();
  // A word graph switch for a unit that does not exist ends the decoder
  // thread when it takes the message.
  WordGraphs(-1, true, false);
  EXPECT_TRUE(Returns([&] { feeder.join(); }));
  ChangeSource(ZENTO_SOURCE_FILES, false);
  ExpectPipelineEnd();
  EXPECT_EQ(host_.Errors(),
            (Strings{"Invalid decoder unit number -1", kPipelineEnded, kPipelineEnded}));
}

// Stop(false) from the error callback and from the result callback ends
// the run at once; WaitForCompletion and DeInitialize are refused there.
TEST_F(RobustnessThreads, CallbacksMayStopButNotWaitOrDeInitialize) {
  const std::string good = Sentence("good.wav");
  WaveFileSpec truncated;
  truncated.data.assign(2000, 0);
  truncated.dataSizeField = 64000;
  const std::string bad = dir_.File("bad.wav");
  WriteFileBytes(bad, BuildWaveFile(truncated));
  for (bool fromError : {true, false}) {
    SCOPED_TRACE(fromError ? "error callback" : "result callback");
    host_.errors.clear();
    Begin(ZENTO_SOURCE_FILES);
    std::atomic<bool> stopped{false};
    auto inCallback = [&] {
      Stop(false);
      WaitForCompletion();
      DeInitialize();
      stopped = true;
      Record([](Host &) {});
    };
    if (fromError) {
      Record([&](Host &h) { h.onError = inCallback; });
      AddFile(bad.c_str(), 0, 0);
    } else {
      Record([&](Host &h) { h.onResult = inCallback; });
      AddFile(good.c_str(), 0, 0);
    }
    for (int i = 0; i < 5; i++) AddFile(good.c_str(), 0, 0);
    EXPECT_TRUE(host_.WaitFor([&](Host &) { return stopped.load(); }));
    EXPECT_TRUE(Returns([] { WaitForCompletion(); }));
    EXPECT_NE(GetStatus() & ZENTO_STATUS_STOPPED, 0u);
    Strings expected = {"WaitForCompletion cannot be called in a callback",
                        "DeInitialize cannot be called in a callback"};
    if (fromError) expected.insert(expected.begin(), "Invalid input file " + bad);
    EXPECT_EQ(host_.Errors(), expected);
    TearDown();
    SetUp();
  }
}

// In a callback the calls that queue input never wait (the threads that
// would make room may be waiting for the callback): AddFile and a graceful
// Stop work while there is room and are refused with an error when there
// is none, so that no request is lost without a word; AddListFile is
// refused. The warning callback runs on the source thread, which takes the
// requests: before, its AddFile on a full ring waited for itself.
TEST_F(RobustnessThreads, CallbacksQueueAndStopWithoutWaiting) {
  const std::string list = dir_.File("list.txt");
  WriteFileBytes(list, {'a', '\n'});
  constexpr int kAdded = 14;  // the request ring holds 10
  for (bool room : {false, true}) {
    SCOPED_TRACE(room ? "stop with room" : "full ring");
    Record([](Host &h) { h.errors.clear(), h.warnings.clear(); });
    Begin(ZENTO_SOURCE_FILES);
    std::atomic<bool> returned{false};
    Record([&](Host &h) {
      h.onWarning = [&] {
        for (int i = 0; !room && i < kAdded; i++) {
          AddFile(dir_.File("queued-" + std::to_string(i)).c_str(), 0, 0);
        }
        AddListFile(list.c_str());
        Stop(true);
        returned = true;
        Record([](Host &) {});
      };
    });
    AddFile(dir_.File("first").c_str(), 0, 0);
    EXPECT_TRUE(host_.WaitFor([&](Host &) { return returned.load(); }));
    if (room) {
      // The callback's stop ended the input: the pipeline ends by itself.
      EXPECT_TRUE(Returns([] { WaitForCompletion(); }));
      EXPECT_EQ(GetStatus() & kPipelineFinished, kPipelineFinished);
      EXPECT_EQ(host_.Errors(), Strings{"AddListFile cannot be called in a callback"});
    } else {
      // The callback's stop was refused: the host's ends the run.
      EXPECT_EQ(GetStatus() & ZENTO_STATUS_STOPPED, 0u);
      ExpectGracefulEnd();
      const Strings errors = host_.Errors();
      const auto refused = std::count(errors.begin(), errors.end(),
                                      "Request buffer busy - AddFile cannot wait in a callback");
      EXPECT_GT(refused, 0);
      EXPECT_EQ(Strings(errors.begin() + refused, errors.end()),
                (Strings{"AddListFile cannot be called in a callback",
                         "Request buffer busy - Stop cannot wait in a callback"}));
      // Every file the callback queued is taken (its warning names it).
      int taken = 0;
      for (const std::string &w : host_.Warnings()) {
        if (w.find(dir_.File("queued-")) != std::string::npos) taken++;
      }
      EXPECT_EQ(taken + refused, kAdded);
    }
    TearDown();
    SetUp();
  }
}

// Host blocks from the result callback: with room in the sound ring a block
// is lent, added, and a graceful stop from the callback ends the run.
TEST_F(RobustnessThreads, CallbacksLendAndStopHostBlocksWithRoom) {
  Begin(ZENTO_SOURCE_HOST_DATA);
  std::atomic<bool> fed{false};
  std::atomic<bool> returned{false};
  Record([&](Host &h) {
    h.onResult = [&] {
      // The host has lent its last block (a short recording fits the ring
      // of 80 blocks, so the host never waits for this thread).
      while (!fed.load()) std::this_thread::yield();
      SoundBlock *block = GetEmptyDataPointer();
      if (block != nullptr) {
        block->count = 0;
        block->last = false;
        block->end = false;
        AddData(true);
      }
      Stop(true);
      returned = true;
      Record([](Host &) {});
    };
  });
  fixtures::AddSamples(Tones().WarmUp().samples, true, "warm-up");
  fed = true;
  EXPECT_TRUE(host_.WaitFor([&](Host &) { return returned.load(); }));
  EXPECT_TRUE(Returns([] { WaitForCompletion(); }));
  EXPECT_EQ(GetStatus() & kPipelineFinished, kPipelineFinished);
  EXPECT_EQ(host_.Errors(), Strings{});
}

// A set whose header claims more units than the engine takes is refused
// at Initialize with the count, before any unit is read.
TEST_F(RobustnessThreads, UnitCountsAreCapped) {
  std::vector<uint8_t> bytes = EncodeSet(Tones().BuildSet());
  const uint16_t units = 5000;
  std::memcpy(&bytes[offsetof(SetInfo, decoderUnits)], &units, sizeof units);
  const std::string path = dir_.File("many.set");
  WriteSetBytes(path, bytes);
  callbacks_.ErrorCallback = &OnError;
  settings_.processorCount = 2;
  Initialize(path.c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false, false);
  EXPECT_EQ(host_.Errors(), Strings{"Too many decoder units in set (5000)"});
}

// A change to a source that does not exist is refused before the old
// source goes: files are still taken afterwards.
TEST_F(RobustnessThreads, AnInvalidSourceChangeKeepsTheSource) {
  const std::string good = Sentence("good.wav");
  Begin(ZENTO_SOURCE_FILES);
  ChangeSource(7, false);
  EXPECT_EQ(host_.Errors(), Strings{"Invalid source"});
  AddFile(good.c_str(), 0, 0);
  EXPECT_TRUE(host_.WaitFor([](Host &h) { return h.results > 0; }));
  ExpectGracefulEnd();
  EXPECT_EQ(host_.Errors(), Strings{"Invalid source"});
}

// A stop without grace releases host threads that wait for room to queue
// files or blocks: their calls fail instead of waiting for ever.
TEST_F(RobustnessThreads, AStopWithoutGraceReleasesWaitingHostThreads) {
  const std::string good = Sentence("good.wav");
  for (int16_t source : {ZENTO_SOURCE_FILES, ZENTO_SOURCE_HOST_DATA}) {
    SCOPED_TRACE(source);
    Record([](Host &h) { h.errors.clear(); });
    Begin(source);
    std::atomic<int> queued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++) {
      threads.emplace_back([&, source] {
        for (int i = 0; i < 100000; i++) {
          if (source == ZENTO_SOURCE_FILES) {
            AddFile(good.c_str(), 0, 0);
          } else {
            SoundBlock *block = GetEmptyDataPointer();
            if (block == nullptr) {
              // Another thread holds the block, or the engine has stopped.
              if ((GetStatus() & ZENTO_STATUS_STOPPED) != 0) return;
              continue;
            }
            block->count = block->capacity;
            block->last = false;
            block->end = false;
            AddData(true);
          }
          queued++;
          if ((GetStatus() & ZENTO_STATUS_STOPPED) != 0) return;
        }
      });
    }
    // The request ring holds 10 files, the sound ring 80 blocks.
    while (queued.load() < 100) std::this_thread::yield();
    Stop(false);
    for (std::thread &thread : threads) EXPECT_TRUE(Returns([&] { thread.join(); }));
    EXPECT_TRUE(Returns([] { WaitForCompletion(); }));
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace zento
