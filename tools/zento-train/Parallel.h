// Runs work(index, worker) for index = 0 .. count − 1 on `threads` worker
// threads (each index once, in no fixed order). An Exception raised by the
// work stops the remaining indices and is rethrown on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zento::train {

template <typename Work>
void ParallelFor(size_t count, unsigned threads, Work &&work) {
  if (threads == 0) threads = 1;
  if (threads > count) threads = count == 0 ? 1 : static_cast<unsigned>(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::exception_ptr error;
  auto body = [&](unsigned worker) {
    try {
      for (;;) {
        if (failed.load()) return;
        const size_t i = next.fetch_add(1);
        if (i >= count) return;
        work(i, worker);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = std::current_exception();
      failed.store(true);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; t++) pool.emplace_back(body, t);
  body(0);
  for (std::thread &t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace zento::train
