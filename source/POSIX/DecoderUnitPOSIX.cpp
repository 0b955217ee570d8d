#include "POSIX/DecoderUnitPOSIX.h"

#include <algorithm>
#include <new>

#include "engine/ZENTOHandler.h"

namespace zento {

namespace {

// Polls of a spin before a thread sleeps: about 70 microseconds (a pause
// takes some 35 ns). Most gaps between the hand-offs within a frame of a
// large network are shorter (the decoder thread's word ends and emission
// costs), so workers seldom sleep within a frame; with 8 threads this
// searched 13 % more frames per second than a 15 microsecond spin for the
// same processor time, and a longer spin gained nothing more.
constexpr uint32_t kSpins = 2000;
// Polls while a frame is being searched: about 2 ms, beyond the longest
// pause within a frame of the large networks measured.
constexpr uint32_t kFrameSpins = 60000;

// The number of the worker running on this thread, and its queue.
thread_local const DecoderUnitPOSIX *tWorkerQueue = nullptr;
thread_local uint32_t tWorker = 0;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

DecoderUnitPOSIX::~DecoderUnitPOSIX() {
  try {
    Quit();
  } catch (Exception *e) {
    Report(handler_, e);
  }
  for (uint32_t i = 0; i < threadCount_; ++i) Thread::Close(threads_[i]);
  delete[] threads_;
  queue_.Free();
  CloseSemaphore(work_);
  CloseSemaphore(doneSemaphore_);
}

void DecoderUnitPOSIX::Start(void *unit, Execute execute, ZENTOHandler *handler, uint32_t threads,
                             uint32_t capacity) {
  unit_ = unit;
  execute_ = execute;
  handler_ = handler;
  if (capacity < threads) capacity = threads;
  if (capacity == 0 || capacity > INT32_MAX) ZENTO_RAISE_NO_MEMORY(Decoder);
  capacity_ = capacity;
  work_ = CreateSemaphore(0, static_cast<int32_t>(capacity));
  doneSemaphore_ = CreateSemaphore(0, static_cast<int32_t>(capacity));
  try {
    queue_.Reserve(static_cast<int32_t>(capacity), 1);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  queue_.count = static_cast<int32_t>(capacity);
  threads_ = new (std::nothrow) Thread *[threads]();
  if (threads_ == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  for (uint32_t i = 0; i < threads; ++i) {
    int error = 0;
    threads_[i] = Thread::Begin(&DecoderUnitPOSIX::WorkerEntry, this, &error);
    if (threads_[i] == nullptr) {
      ZENTO_RAISE_NUMBER(Decoder, "Cannot begin worker thread, error ", error);
    }
    threadCount_ = i + 1;
  }
}

void DecoderUnitPOSIX::Append(const WorkerMessage *messages, uint32_t count) {
  const uint64_t position = written_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) queue_.data[(position + i) % capacity_] = messages[i];
  // Publishes the messages; sequentially consistent against a worker's
  // registration as a sleeper (Sleep), so that one of the two sees the other.
  written_.store(position + count, std::memory_order_seq_cst);
  // Wakes at most one registered sleeper per message.
  uint32_t sleepers = sleepers_.load(std::memory_order_seq_cst);
  while (sleepers > 0) {
    const uint32_t woken = std::min(sleepers, count);
    if (sleepers_.compare_exchange_weak(sleepers, sleepers - woken, std::memory_order_seq_cst)) {
      ReleaseSemaphore(work_, static_cast<int32_t>(woken));
      break;
    }
  }
}

void DecoderUnitPOSIX::Post(const WorkerMessage *messages, uint32_t count) {
  if (count == 0) return;
  // The unit sizes the queue for the most messages a frame leaves
  // outstanding; going past it would overwrite messages not yet done.
  if (written_.load(std::memory_order_relaxed) - waitedFor_ + count > capacity_) {
    ZENTO_RAISE(Decoder, "Worker queue overflow");
  }
  Append(messages, count);
}

bool DecoderUnitPOSIX::Take(WorkerMessage *message, uint64_t *written) {
  uint64_t position = read_.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t end = written_.load(std::memory_order_acquire);
    if (position >= end) {
      if (written != nullptr) *written = end;
      return false;
    }
    // A claimed slot stays as it is until its message is done and waited
    // for; it is read only once claimed.
    if (read_.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      *message = queue_.data[position % capacity_];
      return true;
    }
  }
}

void DecoderUnitPOSIX::Run(const WorkerMessage &message) {
  try {
    execute_(unit_, message);
  } catch (Exception *e) {
    Report(handler_, e);
  }
  const uint64_t done = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (done == written_.load(std::memory_order_seq_cst) &&
      waiterAsleep_.load(std::memory_order_seq_cst) &&
      waiterAsleep_.exchange(false, std::memory_order_seq_cst)) {
    try {
      ReleaseSemaphore(doneSemaphore_);
    } catch (Exception *e) {
      Report(handler_, e);
    }
  }
}

bool DecoderUnitPOSIX::AwaitDone(uint32_t milliseconds) {
  auto finished = [&] {
    return done_.load(std::memory_order_seq_cst) == written_.load(std::memory_order_relaxed);
  };
  for (uint32_t i = 0; i < kSpins; ++i) {
    if (finished()) return true;
    Pause();
  }
  for (;;) {
    waiterAsleep_.store(true, std::memory_order_seq_cst);
    if (finished()) {
      // A worker that saw the registration has released the semaphore or
      // is about to: that count is taken here.
      if (!waiterAsleep_.exchange(false, std::memory_order_seq_cst)) WaitSemaphore(doneSemaphore_);
      return true;
    }
    if (!WaitSemaphore(doneSemaphore_, milliseconds)) {
      if (!waiterAsleep_.exchange(false, std::memory_order_seq_cst)) WaitSemaphore(doneSemaphore_);
      return finished();
    }
  }
}

void DecoderUnitPOSIX::Wait() {
  if (capacity_ == 0) return;  // not started
  WorkerMessage message;
  while (Take(&message)) Run(message);
  AwaitDone(kInfinite);
  waitedFor_ = written_.load(std::memory_order_relaxed);
}

void DecoderUnitPOSIX::Quit() {
  if (threads_ == nullptr) return;
  uint32_t running = 0;
  for (uint32_t i = 0; i < threadCount_; ++i) running += threads_[i]->Ended() ? 0 : 1;
  if (running == 0) return;
  // Outstanding messages are completed first; what a worker that has ended
  // took and left undone is given up.
  WorkerMessage message;
  while (Take(&message)) Run(message);
  while (!AwaitDone(50)) {
    bool anyEnded = false;
    for (uint32_t i = 0; i < threadCount_; ++i) anyEnded = anyEnded || threads_[i]->Ended();
    if (anyEnded) break;
  }
  waitedFor_ = written_.load(std::memory_order_relaxed);
  WorkerMessage quit[1] = {{WorkerMessage::kQuit, 0, 0, 0}};
  // One at a time: every live worker must get its Quit, and a release
  // failure must not keep the others from theirs.
  for (uint32_t i = 0; i < threadCount_; ++i) {
    try {
      Append(quit, 1);
    } catch (Exception *e) {
      delete e;
    }
  }
  for (uint32_t i = 0; i < threadCount_; ++i) {
    if (!threads_[i]->Wait(kInfinite)) {
      ZENTO_RAISE_NUMBER(Decoder, "Cannot wait for worker thread, error ", errno);
    }
  }
}

int DecoderUnitPOSIX::SetPriority(ThreadPriority priority) {
  for (uint32_t i = 0; i < threadCount_ && threads_ != nullptr; ++i) {
    int rc = threads_[i]->SetPriority(priority);
    if (rc != 0) return rc;
  }
  return 0;
}

void DecoderUnitPOSIX::WorkerEntry(void *self) {
  static_cast<DecoderUnitPOSIX *>(self)->WorkerLoop();
}

void DecoderUnitPOSIX::Sleep(uint64_t written) {
  // The read position never falls back, so nothing can be taken until the
  // write position moves; the spin reads only that (the read position's
  // cache line is the one that taking threads write).
  for (uint32_t i = 0;
       i < kSpins || (i < kSpins + kFrameSpins && searching_.load(std::memory_order_relaxed));
       ++i) {
    if (written_.load(std::memory_order_acquire) != written) return;
    Pause();
  }
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  if (read_.load(std::memory_order_seq_cst) < written_.load(std::memory_order_seq_cst)) {
    // Work came in: unregister, unless a poster has already counted this
    // registration and released the semaphore for it.
    uint32_t sleepers = sleepers_.load(std::memory_order_seq_cst);
    while (sleepers > 0) {
      if (sleepers_.compare_exchange_weak(sleepers, sleepers - 1, std::memory_order_seq_cst)) {
        return;
      }
    }
  }
  WaitSemaphore(work_);
}

uint32_t DecoderUnitPOSIX::CurrentWorker() const {
  return tWorkerQueue == this ? tWorker : threadCount_;
}

void DecoderUnitPOSIX::WorkerLoop() {
  tWorker = numbered_.fetch_add(1, std::memory_order_relaxed);
  tWorkerQueue = this;
  for (;;) {
    WorkerMessage message;
    uint64_t written = 0;
    try {
      while (!Take(&message, &written)) Sleep(written);
    } catch (Exception *e) {
      // The queue cannot be waited for: this worker ends.
      Report(handler_, e);
      return;
    }
    if (message.type == WorkerMessage::kQuit) return;
    Run(message);
  }
}

}  // namespace zento
