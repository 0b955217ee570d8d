#include "POSIX/DecoderUnitPOSIX.h"

#include <new>

#include "engine/ZENTOHandler.h"

namespace zento {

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
  CloseSemaphore(done_);
  CloseMutex(mutex_);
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
  done_ = CreateSemaphore(0, static_cast<int32_t>(capacity));
  mutex_ = CreateMutex();
  try {
    queue_.Reserve(static_cast<int32_t>(capacity), 1);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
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

void DecoderUnitPOSIX::Post(const WorkerMessage *messages, uint32_t count) {
  if (count == 0) return;
  // The unit sizes the queue for the most messages a frame leaves
  // outstanding; going past it would move the queue under the workers.
  if (uint64_t{static_cast<uint32_t>(queue_.count)} + count > capacity_) {
    ZENTO_RAISE(Decoder, "Worker queue overflow");
  }
  for (uint32_t i = 0; i < count; ++i) queue_.data[queue_.count + i] = messages[i];
  queue_.count += static_cast<int32_t>(count);
  posted_ += count;
  ReleaseSemaphore(work_, static_cast<int32_t>(count));
}

void DecoderUnitPOSIX::Wait() {
  while (waited_ != posted_) {
    WaitSemaphore(done_);
    ++waited_;
  }
  if (mutex_ == nullptr) return;  // not started
  MutexLock lock(mutex_);
  queue_.count = 0;
  readPosition_ = 0;
}

void DecoderUnitPOSIX::Quit() {
  if (threads_ == nullptr) return;
  uint32_t running = 0;
  for (uint32_t i = 0; i < threadCount_; ++i) running += threads_[i]->Ended() ? 0 : 1;
  if (running == 0) return;
  // Outstanding messages are completed first (a worker that has ended
  // leaves them undone; then only the live workers are waited for).
  while (waited_ != posted_) {
    if (WaitSemaphore(done_, 50)) {
      ++waited_;
      continue;
    }
    bool anyEnded = false;
    for (uint32_t i = 0; i < threadCount_; ++i) anyEnded = anyEnded || threads_[i]->Ended();
    if (anyEnded) break;
  }
  {
    MutexLock lock(mutex_);
    queue_.count = 0;
    readPosition_ = 0;
  }
  waited_ = posted_ = 0;
  WorkerMessage quit{WorkerMessage::kQuit, 0, 0, 0};
  for (uint32_t i = 0; i < threadCount_; ++i) queue_.data[i] = quit;
  queue_.count = static_cast<int32_t>(threadCount_);
  // One at a time: counts that an ended worker left behind may keep the
  // semaphore near its maximum, and every live worker must get its Quit.
  for (uint32_t i = 0; i < threadCount_; ++i) {
    try {
      ReleaseSemaphore(work_, 1);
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
  for (uint32_t i = 0; i < threadCount_; ++i) {
    int rc = threads_[i]->SetPriority(priority);
    if (rc != 0) return rc;
  }
  return 0;
}

void DecoderUnitPOSIX::WorkerEntry(void *self) {
  static_cast<DecoderUnitPOSIX *>(self)->WorkerLoop();
}

void DecoderUnitPOSIX::WorkerLoop() {
  for (;;) {
    WorkerMessage message;
    try {
      WaitSemaphore(work_);
      MutexLock lock(mutex_);
      message = queue_.data[readPosition_++];
    } catch (Exception *e) {
      // The queue cannot be waited for: this worker ends.
      Report(handler_, e);
      return;
    }
    if (message.type == WorkerMessage::kQuit) return;
    try {
      execute_(unit_, message);
    } catch (Exception *e) {
      Report(handler_, e);
    }
    try {
      ReleaseSemaphore(done_);
    } catch (Exception *e) {
      Report(handler_, e);
    }
  }
}

}  // namespace zento
