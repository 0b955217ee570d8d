// A small pool of threads that splits one frame's work: Run calls a task
// once for each part 0..Threads()−1, part 0 on the calling thread and the
// others on the pool's threads, and returns when every part is done.
//
// Between frames the pool's threads spin for a short while before they
// sleep, so that frames arriving one after the other do not pay for a
// wake-up each. Run allocates nothing. One thread at a time calls Run;
// tasks must not throw.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zento {

class FrameWorkers {
 public:
  using Task = void (*)(void *context, uint32_t part);

  // threads: parts per frame, at least 1 (1 starts no thread). Raises
  // what std::thread raises when a thread cannot be started.
  explicit FrameWorkers(uint32_t threads);
  ~FrameWorkers();
  FrameWorkers(const FrameWorkers &) = delete;
  FrameWorkers &operator=(const FrameWorkers &) = delete;

  uint32_t Threads() const { return threads_; }
  void Run(Task task, void *context);

 private:
  void Body(uint32_t part);
  void Stop();

  uint32_t threads_;
  std::vector<std::thread> pool_;
  Task task_ = nullptr;
  void *context_ = nullptr;
  // Each frame raises the generation; the pool's threads count down the
  // parts still running.
  alignas(64) std::atomic<uint64_t> generation_{0};
  alignas(64) std::atomic<uint32_t> running_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zento
