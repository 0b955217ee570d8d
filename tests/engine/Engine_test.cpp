/*
 * Runs the engine on fake modules through its life cycle: initialize, start, feed or switch the
 * source, stop, and wait for completion. Blocks fed by a test pass through the module threads and
 * come back as results in a recording handler, which also collects errors and status changes.
 * Those threads work concurrently with the test, so results are read only after waiting for
 * completion. Other tests make a module fail, before or after its start handshake, or change
 * status bits from several threads at once.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/FakeModules.h"

namespace zento {
namespace {

using testing::Failure;
using testing::FakeModules;
using testing::FakeSettings;
using testing::GoodSettings;
using testing::RecordingHandler;

std::string MessageOf(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    return e->message;
  }
  return "";
}

// The source and playback bits are left out because they depend on the source and the devices
// chosen; these four are expected from a drained pipeline with either source used here.
constexpr uint32_t kPipelineFinished = ZENTO_STATUS_PARAMETERIZER_FINISHED |
                                       ZENTO_STATUS_LABELER_FINISHED |
                                       ZENTO_STATUS_DECODER_FINISHED | ZENTO_STATUS_RESULT_FINISHED;

class EngineThreads : public ::testing::Test {
 protected:
  void Make(FakeSettings settings = {}) {
    modules = std::make_unique<FakeModules>(settings);
    engine = std::make_unique<Engine>(*modules);
  }
  // Taking an empty block and calling AddData form a pair; true delivers the block. The tag
  // returns as the word of the result and the name as its name, so a test can tell which block a
  // result came from.
  void Feed(int32_t tag, const char *name) {
    SoundBlock *block = engine->GetEmptyDataPointer();
    block->count = 10;
    block->last = true;
    block->tag1 = tag;
    std::snprintf(block->name, sizeof block->name, "%s", name);
    block->end = false;
    engine->AddData(true);
  }
  // A callback counts only if it names exactly the given bits and its status has them set. One
  // that clears the bit, or reports further bits with it, does not match.
  bool SawStatus(uint32_t changed) {
    auto s = handler.Statuses();
    return std::any_of(s.begin(), s.end(), [&](auto &x) {
      return x.changed == changed && (x.status & changed) == changed;
    });
  }

  // Members are destroyed in reverse order, so the engine goes first, while the modules it was
  // built on and the handler it calls still exist.
  RecordingHandler handler;
  std::unique_ptr<FakeModules> modules;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineThreads, StateChecksGiveTheirMessagesInEveryState) {
  Make();
  RunSettings settings = GoodSettings();
  struct Step {
    std::function<void()> call;
    const char *message;
  };
  auto run = [&](const std::vector<Step> &steps) {
    for (const Step &step : steps) EXPECT_EQ(MessageOf(step.call), step.message);
  };
  run({{[&] { engine->Start(); }, "ZENTO system not initialized"},
       {[&] { engine->CheckStarted(); }, "ZENTO system not initialized"}});
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, settings, false, false);
  run({{[&] { engine->Initialize(3, &handler, settings, false, false); },
        "ZENTO system already initialized"},
       {[&] { engine->Stop(true); }, "ZENTO system not started"},
       {[&] { engine->WaitForCompletion(); }, "ZENTO system not started"},
       {[&] { engine->GetFrequency(); }, "ZENTO system not started"}});
  engine->Start();
  run({{[&] { engine->Start(); }, "ZENTO system already started"},
       {[&] { engine->WaitForCompletion(); }, "ZENTO system not stopped"},
       {[&] { engine->GetFrequency(); }, ""}});
  engine->Stop(true);
  // Stopping does not clear the started state: a second start is still refused as already started
  // and the frequency can still be read, while new data is turned away.
  run({{[&] { engine->Stop(true); }, "ZENTO system already stopped"},
       {[&] { engine->Start(); }, "ZENTO system already started"},
       {[&] { engine->AddData(true); }, "ZENTO system already stopped"},
       {[&] { engine->GetFrequency(); }, ""}});
  engine->WaitForCompletion();
  EXPECT_TRUE(handler.Errors().empty());
}

TEST_F(EngineThreads, InvalidSourceLeavesTheStatusWordZero) {
  Make();
  EXPECT_EQ(MessageOf([&] { engine->Initialize(4, &handler, GoodSettings(), false, false); }),
            "Invalid source");
  EXPECT_EQ(engine->GetStatus(), 0u);
  EXPECT_TRUE(handler.Statuses().empty());
}

TEST_F(EngineThreads, GracefulStopDrainsHostBlocksThroughEveryModule) {
  Make();
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
  engine->Start();
  Feed(1, "first");
  engine->GetEmptyDataPointer();
  engine->AddData(false);  // given back, never delivered
  Feed(2, "second");
  Feed(3, "third");
  engine->Stop(true);
  engine->WaitForCompletion();

  auto results = handler.Results();
  // Four blocks were taken but only three delivered, so the one given back must leave neither a
  // result nor a gap in the order.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].word, 1u);
  EXPECT_EQ(results[1].word, 2u);
  EXPECT_EQ(results[2].word, 3u);
  EXPECT_EQ(results[2].name, "third");
  EXPECT_TRUE(handler.Errors().empty());
  const uint32_t status = engine->GetStatus();
  EXPECT_EQ(status & kPipelineFinished, kPipelineFinished);
  EXPECT_EQ(status & 0xE, 0xEu);
  for (uint32_t bit : {ZENTO_STATUS_INITIALIZED, ZENTO_STATUS_STARTED, ZENTO_STATUS_STOPPED,
                       ZENTO_STATUS_PARAMETERIZER_FINISHED, ZENTO_STATUS_RESULT_FINISHED}) {
    EXPECT_TRUE(SawStatus(bit)) << std::hex << bit;
  }

  int32_t requests, sound, features, likelihoods, resultsSize;
  engine->GetBufferSizes(&requests, &sound, &features, &likelihoods, &resultsSize);
  // Host data needs no request buffer, so its size is 0; with the file source the same settings
  // give 10.
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(sound, 2000);  // 20 s of 10 ms frames
  EXPECT_EQ(features, 2000);
  EXPECT_EQ(likelihoods, 2000);
  EXPECT_EQ(resultsSize, 10);
}

TEST_F(EngineThreads, FileSourceEndsWithTheEndRequestAndChangeSourceKeepsThePipeline) {
  Make();
  engine->Initialize(ZENTO_SOURCE_FILES, &handler, GoodSettings(), false, false);
  engine->Start();
  int32_t requests, sound, features, likelihoods, results;
  engine->GetBufferSizes(&requests, &sound, &features, &likelihoods, &results);
  EXPECT_EQ(requests, 10);
  // Leaving the file source stops its thread without a finished bit.
  engine->ChangeSource(ZENTO_SOURCE_HOST_DATA, false);
  EXPECT_EQ(engine->GetStatus() & ZENTO_STATUS_SOURCE_FILE_FINISHED, 0u);
  engine->ChangeSource(ZENTO_SOURCE_HOST_DATA, false);  // begins no thread
  Feed(7, "host");
  // Going back to files gives the graceful stop a file thread to end, and this time its finished
  // bit must be set, unlike after the earlier switch away. The host block fed in between must
  // still give its result.
  engine->ChangeSource(ZENTO_SOURCE_FILES, false);
  engine->Stop(true);
  engine->WaitForCompletion();
  const uint32_t status = engine->GetStatus();
  EXPECT_EQ(status & kPipelineFinished, kPipelineFinished);
  EXPECT_NE(status & ZENTO_STATUS_SOURCE_FILE_FINISHED, 0u);
  ASSERT_EQ(handler.Results().size(), 1u);
  EXPECT_EQ(handler.Results()[0].word, 7u);
  EXPECT_TRUE(handler.Errors().empty());
}

TEST_F(EngineThreads, NonGracefulStopEndsWaitingThreadsPromptlyWithoutFinishedBits) {
  Make();
  engine->Initialize(ZENTO_SOURCE_FILES, &handler, GoodSettings(), false, true);
  engine->Start();
  // Every module thread now waits on an empty buffer or its messages.
  engine->Stop(false);
  engine->WaitForCompletion();
  const uint32_t status = engine->GetStatus();
  // Threads that are cut off rather than drained must not claim to have finished, so a host can
  // tell the two kinds of stop apart by these bits.
  EXPECT_EQ(status & (kPipelineFinished | ZENTO_STATUS_SOURCE_FILE_FINISHED), 0u);
  // The playback thread ends on its end message and reports it.
  EXPECT_NE(status & ZENTO_STATUS_SOUND_OUTPUT_FINISHED, 0u);
  EXPECT_TRUE(handler.Errors().empty());
  EXPECT_TRUE(handler.Results().empty());
}

TEST_F(EngineThreads, ErrorInAModuleThreadIsReportedOnceAndEndsThePipeline) {
  // The decoder fails only after its handshake, so Start succeeds and the error can reach the test
  // only through the handler.
  Make(FakeSettings{.decoder = Failure::AfterHandshake});
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
  engine->Start();
  // The modules before it end on their shut buffers and the result module
  // on the end marker: every finished bit is set, with one error, and a
  // graceful stop returns (at most 10 s are waited for the bits).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The bits are polled because WaitForCompletion raises until Stop has been called, and here the
  // pipeline has to end by itself before any stop.
  while ((engine->GetStatus() & kPipelineFinished) != kPipelineFinished &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(engine->GetStatus() & kPipelineFinished, kPipelineFinished);
  engine->Stop(true);
  engine->WaitForCompletion();
  EXPECT_EQ(handler.Errors(), std::vector<std::string>{"decoder failed"});
}

// Status changes made on several threads at once reach the host in the
// order they were made: each callback's status differs from the one before
// only in the bits it names, and the last one is the engine's status.
TEST_F(EngineThreads, ConcurrentStatusChangesReachTheHostInOrder) {
  Make();
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
  // Callbacks made by Initialize come before this index. The comparison below starts one further
  // on, so both statuses of each pair come from the competing threads.
  const size_t before = handler.Statuses().size();
  constexpr uint32_t kBits[] = {1u << 20, 1u << 21, 1u << 22, 1u << 23,
                                1u << 24, 1u << 25, 1u << 26, 1u << 27};
  std::vector<std::thread> threads;
  for (uint32_t bit : kBits) {
    threads.emplace_back([&, bit] {
      // Even rounds set the bit and odd ones clear it. The last round is 299, so each thread
      // leaves its own bit cleared.
      for (int i = 0; i < 300; ++i) engine->SetStatusBits(bit, i % 2 == 0);
    });
  }
  for (std::thread &t : threads) t.join();
  const std::vector<RecordingHandler::Status> statuses = handler.Statuses();
  ASSERT_GT(statuses.size(), before);
  for (size_t k = before + 1; k < statuses.size(); ++k) {
    // The XOR gives the bits that really differ, and masking out the named ones must leave
    // nothing. If bit 21 is added to a status holding bit 20 and the callback names bit 21, the
    // result is 0. Had a change of bit 22 been delivered out of turn, bit 22 would remain.
    EXPECT_EQ((statuses[k].status ^ statuses[k - 1].status) & ~statuses[k].changed, 0u) << k;
  }
  EXPECT_EQ(statuses.back().status, engine->GetStatus());
}

TEST_F(EngineThreads, DeviceThreadsTakeMessagesRightAfterStart) {
  Make();
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), true, true);
  engine->Start();
  // Offline recording is ignored for host data: no such thread to post to.
  EXPECT_EQ(MessageOf([&] { engine->StartOfflineRecording(1, 2, nullptr); }),
            "Cannot send message, error 3");
  EXPECT_EQ(MessageOf([&] { engine->StartRecording(1, 2, "x"); }), "Cannot send message, error 3");
  // A null name is refused at once on the calling thread, whereas a file that fails to open is
  // noticed later on the playback thread and so raises nothing here.
  EXPECT_EQ(MessageOf([&] { engine->StartPlaying(nullptr, 0, 0, 0); }),
            "Invalid file name for playing (NULL)");
  EXPECT_EQ(MessageOf([&] { engine->WaveSaving(true, nullptr, false); }),
            "Invalid wave saving path (NULL)");
  // A file that cannot be opened is a warning of the playback thread.
  engine->StartPlaying("some.wav", 0.0f, 0.0f, 0);
  engine->Stop(true);
  engine->WaitForCompletion();
  // The warning about the file must not be counted among the errors.
  EXPECT_EQ(handler.Errors(), std::vector<std::string>{});
}

TEST_F(EngineThreads, StartTimesOutWhenAThreadFailsBeforeItsHandshake) {
  Make(FakeSettings{.parameterizer = Failure::BeforeHandshake});
  engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
  // Start waits for the handshakes of the threads, and the failed one never gives its own, so the
  // call ends by timing out. The real cause arrives separately through the handler.
  EXPECT_EQ(MessageOf([&] { engine->Start(); }), "Cannot start - system too slow");
  EXPECT_EQ(engine->GetStatus() & ZENTO_STATUS_STARTED, 0u);
  EXPECT_EQ(handler.Errors(), std::vector<std::string>{"parameterizer failed while preparing"});
  // The finished bit is set even though the thread failed while preparing, so it means that the
  // thread has ended, not that it succeeded.
  EXPECT_NE(engine->GetStatus() & ZENTO_STATUS_PARAMETERIZER_FINISHED, 0u);
  // Destroying the engine ends the threads still waiting.
  engine.reset();
}

}  // namespace
}  // namespace zento
