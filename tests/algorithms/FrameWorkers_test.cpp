#include "algorithms/FrameWorkers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zento {
namespace {

// What each part of a frame leaves behind, read by the caller after Run.
struct Frame {
  uint32_t number = 0;
  std::vector<uint32_t> seen;  // per part: the frame it last ran for
  std::vector<uint32_t> runs;  // per part: how often it ran
  std::vector<std::thread::id> by;
};

void Mark(void *context, uint32_t part) {
  auto *f = static_cast<Frame *>(context);
  f->seen[part] = f->number;
  ++f->runs[part];
  f->by[part] = std::this_thread::get_id();
}

TEST(FrameWorkers, ThreadsRunEveryPartOncePerFrame) {
  for (uint32_t threads : {1u, 2u, 5u}) {
    FrameWorkers workers(threads);
    ASSERT_EQ(workers.Threads(), threads);
    Frame f;
    f.seen.assign(threads, 0);
    f.runs.assign(threads, 0);
    f.by.assign(threads, std::thread::id());
    for (uint32_t frame = 1; frame <= 300; ++frame) {
      f.number = frame;
      workers.Run(Mark, &f);
      // Every part has run for this frame by the time Run returns.
      for (uint32_t p = 0; p < threads; ++p) ASSERT_EQ(f.seen[p], frame) << threads << " " << p;
      if (frame == 150) {
        // Long enough for the pool's threads to fall asleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (uint32_t p = 0; p < threads; ++p) EXPECT_EQ(f.runs[p], 300u);
    // Part 0 runs on the caller, the others each on a thread of their own.
    EXPECT_EQ(f.by[0], std::this_thread::get_id());
    for (uint32_t p = 1; p < threads; ++p) {
      EXPECT_NE(f.by[p], std::this_thread::get_id());
      for (uint32_t q = 1; q < p; ++q) EXPECT_NE(f.by[p], f.by[q]);
    }
  }
}

TEST(FrameWorkers, ZeroThreadsActsAsOne) {
  FrameWorkers workers(0);
  EXPECT_EQ(workers.Threads(), 1u);
  Frame f;
  f.number = 7;
  f.seen.assign(1, 0);
  f.runs.assign(1, 0);
  f.by.assign(1, std::thread::id());
  workers.Run(Mark, &f);
  EXPECT_EQ(f.seen[0], 7u);
  EXPECT_EQ(f.by[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace zento
