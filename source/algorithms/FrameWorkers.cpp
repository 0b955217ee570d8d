/*
 * Run publishes a frame by filling task_, context_ and running_ and then raising generation_ with
 * release order; each Body loop that sees the new value with acquire order can read those fields.
 * Run returns only once running_ is back at zero, so the next frame can overwrite them. Stop wakes
 * the threads through the same counter, with stopping_ set first.
 */
#include "algorithms/FrameWorkers.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZENTO_PAUSE() _mm_pause()
#else
#define ZENTO_PAUSE() std::this_thread::yield()
#endif

namespace zento {
namespace {

// Checks of the generation before a thread of the pool sleeps: about a
// hundred microseconds.
constexpr uint32_t kSpins = 20000;

}  // namespace

FrameWorkers::FrameWorkers(uint32_t threads) : threads_(std::max<uint32_t>(threads, 1)) {
  try {
    pool_.reserve(threads_ - 1);
    for (uint32_t part = 1; part < threads_; ++part) {
      pool_.emplace_back([this, part] { Body(part); });
    }
  } catch (...) {
    // The threads already started end before the failure goes on.
    Stop();
    throw;
  }
}

FrameWorkers::~FrameWorkers() { Stop(); }

void FrameWorkers::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread &t : pool_) t.join();
  pool_.clear();
}

void FrameWorkers::Run(Task task, void *context) {
  if (threads_ == 1) {
    task(context, 0);
    return;
  }
  task_ = task;
  context_ = context;
  // Must precede the new generation: a quick thread could otherwise count down first and this
  // store would erase it, leaving Run waiting forever. With threads_ 4 it starts at 3.
  running_.store(threads_ - 1, std::memory_order_relaxed);
  {
    // Under the lock, so that a thread about to sleep sees the new frame.
    std::lock_guard<std::mutex> hold(lock_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  task(context, 0);
  for (uint32_t spins = 0; running_.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < kSpins) {
      ZENTO_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }
}

void FrameWorkers::Body(uint32_t part) {
  // Matches the initial generation, so a thread that starts after the first Run finds 1 and still
  // does its part.
  uint64_t seen = 0;
  for (;;) {
    uint64_t now = generation_.load(std::memory_order_acquire);
    for (uint32_t spins = 0; now == seen && spins < kSpins; ++spins) {
      ZENTO_PAUSE();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      now = generation_.load(std::memory_order_acquire);
    }
    seen = now;
    // Tested before task_, since the generation raised by Stop carries no frame.
    if (stopping_.load(std::memory_order_relaxed)) return;
    task_(context_, part);
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace zento
