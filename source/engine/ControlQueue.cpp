/*
 * Guards a list of messages with one mutex, which each method holds for its whole body; Take scans
 * from the oldest entry, so skipped deferred messages keep their place.
 */
#include "engine/ControlQueue.h"

namespace zento {

ControlQueue::ControlQueue() {
  lock_ = CreateMutex();
  try {
    messages_.Reserve(10, 10);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the mutex is closed here.
    CloseMutex(lock_);
    throw;
  }
}

ControlQueue::~ControlQueue() {
  CloseMutex(lock_);
  messages_.Free();
}

void ControlQueue::Put(int32_t type, int32_t first, intptr_t second, bool deferred) {
  MutexLock hold(lock_);
  messages_.Append(ControlMessage{type, first, second, deferred});
}

ControlMessage ControlQueue::Take(bool any) {
  MutexLock hold(lock_);
  for (int32_t i = 0; i < messages_.count; i++) {
    if (any || !messages_[i].deferred) {
      ControlMessage message = messages_[i];
      messages_.Remove(i);
      return message;
    }
  }
  return ControlMessage{-1, -1, 0, true};
}

int32_t ControlQueue::Count() {
  MutexLock hold(lock_);
  return messages_.count;
}

int32_t ControlQueue::Capacity() {
  MutexLock hold(lock_);
  return messages_.capacity;
}

}  // namespace zento
