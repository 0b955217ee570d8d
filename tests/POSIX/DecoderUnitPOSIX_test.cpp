// The worker queue of a decoder unit: every message posted runs once, on a
// worker or on the waiting thread, and its effects are visible when Wait
// returns; a message that raises is reported and the others still run;
// more messages than the capacity between two waits are refused.
#include "POSIX/DecoderUnitPOSIX.h"

#include <gtest/gtest.h>

#include <string>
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
