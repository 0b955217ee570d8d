// The wave-input device through the ALSA test device: which buffer a stop
// hands back as the end of the recording.
#include "POSIX/SourceSoundPOSIX.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "POSIX/TestSoundDevice.h"
#include "support/SetFixtures.h"

namespace zento {
namespace {

using fixtures::TempDir;
using fixtures::TestSoundDevice;

struct Returned {
  WaveBuffer *buffer;
  bool ended;
  uint32_t recorded;
};

// Takes the buffer messages of the calling thread that come within `ms`.
void TakeBuffers(std::vector<Returned> *out, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  ThreadMessage message;
  while (std::chrono::steady_clock::now() < until) {
    if (!Thread::PeekMessage(&message, kWaveInData, kWaveInData, true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    WaveBuffer *buffer = reinterpret_cast<WaveBuffer *>(message.wParam);
    out->push_back({buffer, buffer->ended, buffer->recorded});
  }
}

// What the owner of the device sees around a stop: the buffers that come
// back before the reset, and those the reset gives back.
struct Capture {
  bool stopWithQueueEmpty;
  std::vector<Returned> beforeReset;
  std::vector<Returned> fromReset;
  bool ok = false;
};

void Owner(void *argument) {
  Capture &run = *static_cast<Capture *>(argument);
  Thread::EnsureMessageQueue();
  std::vector<int16_t> storage(4 * 1600);
  WaveBuffer buffers[4];
  for (int i = 0; i < 4; i++) {
    buffers[i].data = storage.data() + i * 1600;
    buffers[i].length = 1600 * 2;
  }
  WaveInDevice device;
  if (device.Open(0, 16000, Thread::Current()->Id()) < 0) return;
  if (device.AddBuffer(&buffers[0]) < 0 || device.Start() < 0) return;
  // The first buffer comes back full before the stop.
  std::vector<Returned> first;
  for (int tries = 0; tries < 1000 && first.empty(); tries++) TakeBuffers(&first, 10);
  if (first.size() != 1 || first[0].ended) return;
  int next = 1;
  if (!run.stopWithQueueEmpty && device.AddBuffer(&buffers[next++]) < 0) return;
  if (device.Stop() < 0) return;
  // Buffers added after the stop: the first ends the recording when the
  // stop found none queued (or the queued one filled up just before it);
  // the others stay at the stopped device.
  while (next < 4) {
    if (device.AddBuffer(&buffers[next++]) < 0) return;
  }
  TakeBuffers(&run.beforeReset, 100);
  device.Reset();
  TakeBuffers(&run.fromReset, 100);
  device.Close();
  run.ok = true;
}

TEST(WaveInDeviceThreads, OnlyTheBufferAStopHandsBackEndsTheRecording) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "stopped with no buffer queued" : "stopped with a buffer queued");
    TempDir dir;
    TestSoundDevice sound(dir.Path());
    sound.SetCapture(std::vector<int16_t>(16000, 300));
    Capture run{empty, {}, {}};
    int error = 0;
    Thread *owner = Thread::Begin(&Owner, &run, &error);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(owner->Wait(30000));
    Thread::Close(owner);
    ASSERT_TRUE(run.ok);
    // Exactly one buffer ends the recording: the last to come back before
    // the reset.
    ASSERT_FALSE(run.beforeReset.empty());
    for (size_t i = 0; i + 1 < run.beforeReset.size(); i++) {
      EXPECT_FALSE(run.beforeReset[i].ended) << i;
      EXPECT_EQ(run.beforeReset[i].recorded, 1600u * 2) << i;
    }
    EXPECT_TRUE(run.beforeReset.back().ended);
    if (empty) {
      EXPECT_EQ(run.beforeReset.size(), 1u);
    }
    // The reset gives back the rest, empty and not marked.
    EXPECT_EQ(run.beforeReset.size() + run.fromReset.size(), 3u);
    for (const Returned &r : run.fromReset) {
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(r.recorded, 0u);
    }
  }
}

}  // namespace
}  // namespace zento
