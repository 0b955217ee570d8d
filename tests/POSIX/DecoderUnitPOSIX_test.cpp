// The worker queue of a decoder unit: every message posted runs once, on a
// worker or on the waiting thread, and its effects are visible when Wait
// returns; a message that raises is reported and the others still run;
// more messages than the capacity between two waits are refused; each
// worker has a number of its own.
#include "POSIX/DecoderUnitPOSIX.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ZENTOHandler.h"
#include "support/FakeModules.h"

namespace zento {
namespace {

using Recorder = testing::RecordingHandler;

constexpr uint32_t kFailing = 7;  // a message type that raises

// Plain counters: the messages of one batch write different entries, and
// only the barrier orders the batches.
struct Runs {
  std::vector<uint32_t> count = std::vector<uint32_t>(64, 0);
  std::vector<uint32_t> lastValue = std::vector<uint32_t>(64, 0);
};

void Execute(void *context, const WorkerMessage &message) {
  Runs &runs = *static_cast<Runs *>(context);
  ++runs.count[message.copy];
  runs.lastValue[message.copy] = message.value;
  if (message.type == kFailing) ZENTO_RAISE(Decoder, "Message failed");
}

TEST(DecoderUnitPOSIXThreads, EveryMessageRunsOnceBeforeWaitReturns) {
  for (uint32_t threads : {1, 2, 4, 8}) {
    Recorder recorder;
    Runs runs;
    std::vector<uint32_t> expected(64, 0);
    {
      DecoderUnitPOSIX queue;
      queue.Start(&runs, &Execute, &recorder, threads, 64);
      EXPECT_EQ(queue.ThreadCount(), threads);
      std::vector<WorkerMessage> batch;
      for (uint32_t round = 1; round <= 300; ++round) {
        // Batches of 1 to 64 messages, some in two posts before one wait.
        const uint32_t k = 1 + (round * 37) % 64;
        batch.clear();
        for (uint32_t i = 0; i < k; ++i) batch.push_back({WorkerMessage::kPropagate, i, 0, round});
        const uint32_t first = round % 3 == 0 ? k / 2 : k;
        queue.Post(batch.data(), first);
        if (first < k) queue.Post(batch.data() + first, k - first);
        queue.Wait();
        EXPECT_EQ(queue.Outstanding(), 0u);
        for (uint32_t i = 0; i < k; ++i) ++expected[i];
        ASSERT_EQ(runs.count, expected) << threads << " threads, round " << round;
        for (uint32_t i = 0; i < k; ++i) ASSERT_EQ(runs.lastValue[i], round);
      }
      queue.Quit();
      queue.Quit();  // a second time changes nothing
    }
    EXPECT_TRUE(recorder.Errors().empty());
  }
}

TEST(DecoderUnitPOSIXThreads, FailedMessagesAreReportedAndTheOthersRun) {
  Recorder recorder;
  Runs runs;
  DecoderUnitPOSIX queue;
  queue.Start(&runs, &Execute, &recorder, 3, 16);
  std::vector<WorkerMessage> batch;
  for (uint32_t i = 0; i < 12; ++i) {
    batch.push_back({i % 4 == 1 ? kFailing : WorkerMessage::kPropagate, i, 0, 1});
  }
  queue.Post(batch.data(), static_cast<uint32_t>(batch.size()));
  queue.Wait();
  std::vector<uint32_t> once(64, 0);
  for (uint32_t i = 0; i < 12; ++i) once[i] = 1;
  EXPECT_EQ(runs.count, once);
  queue.Quit();
  EXPECT_EQ(recorder.Errors(), std::vector<std::string>(3, "Message failed"));
}

// Each message records the number of the thread that ran it.
struct Numbers {
  const DecoderUnitPOSIX *queue = nullptr;
  std::vector<uint32_t> number = std::vector<uint32_t>(64, 0);
  std::vector<std::thread::id> thread = std::vector<std::thread::id>(64);
};

void RecordNumber(void *context, const WorkerMessage &message) {
  Numbers &numbers = *static_cast<Numbers *>(context);
  numbers.number[message.copy] = numbers.queue->CurrentWorker();
  numbers.thread[message.copy] = std::this_thread::get_id();
  // Long enough that the workers share the batch.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(DecoderUnitPOSIXThreads, WorkersHaveNumbersOfTheirOwn) {
  Recorder recorder;
  Numbers numbers;
  DecoderUnitPOSIX queue;
  numbers.queue = &queue;
  constexpr uint32_t kThreads = 4;
  queue.Start(&numbers, &RecordNumber, &recorder, kThreads, 64);
  std::map<std::thread::id, uint32_t> seen;
  for (uint32_t round = 0; round < 5; ++round) {
    std::vector<WorkerMessage> batch;
    for (uint32_t i = 0; i < 64; ++i) batch.push_back({WorkerMessage::kPropagate, i, 0, 0});
    queue.Post(batch.data(), 64);
    queue.Wait();
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t number = numbers.number[i];
      if (numbers.thread[i] == std::this_thread::get_id()) {
        EXPECT_EQ(number, kThreads);  // the waiting thread is none of the workers
      } else {
        EXPECT_LT(number, kThreads);
      }
      // A thread keeps its number, and no two threads share one.
      const auto [at, added] = seen.emplace(numbers.thread[i], number);
      EXPECT_EQ(at->second, number);
    }
  }
  std::set<uint32_t> distinct;
  for (const auto &[thread, number] : seen) distinct.insert(number);
  EXPECT_EQ(distinct.size(), seen.size());
  EXPECT_GE(seen.size(), 3u);  // the batches were shared
  EXPECT_EQ(queue.CurrentWorker(), kThreads);
  queue.Quit();
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST(DecoderUnitPOSIXThreads, MoreMessagesThanTheCapacityAreRefused) {
  Recorder recorder;
  Runs runs;
  DecoderUnitPOSIX queue;
  queue.Start(&runs, &Execute, &recorder, 2, 4);
  const WorkerMessage batch[4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}};
  queue.Post(batch, 4);
  try {
    queue.Post(batch, 1);
    ADD_FAILURE() << "no overflow";
  } catch (Exception *e) {
    EXPECT_EQ(e->message, "Worker queue overflow");
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Decoder));
    delete e;
  }
  queue.Wait();
  queue.Post(batch, 4);  // the ring's slots are free again
  queue.Wait();
  EXPECT_EQ(runs.count[0], 2u);
  EXPECT_EQ(runs.count[3], 2u);
  EXPECT_TRUE(recorder.Errors().empty());
}

}  // namespace
}  // namespace zento
