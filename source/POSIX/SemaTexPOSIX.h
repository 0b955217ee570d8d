// Semaphores and mutexes of the engine, with their fixed messages
// (ModuleCode SemaTex; each message ends with the system error code).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "POSIX/ZENTOPOSIX.h"
#include "engine/Exception.h"

namespace zento {

// Thrown by a wait on a shut semaphore (see ShutSemaphore). Not an
// Exception: the owner of the wait decides what it means.
struct SemaphoreShut {};

// Counting semaphore with a maximum count. A wait of an engine thread that
// the engine terminates throws ThreadTermination; a wait on a shut
// semaphore throws SemaphoreShut.
struct Semaphore {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  int32_t count;
  int32_t maximum;
  bool shut;
};
using SemaphoreHandle = Semaphore *;

// Mutex; when its owner ends without unlocking, the next lock acquires it.
struct Mutex {
  pthread_mutex_t mutex;
};
using MutexHandle = Mutex *;

// "Cannot create semaphore, error "
SemaphoreHandle CreateSemaphore(int32_t initial, int32_t maximum);
// True when a count was taken, false when the time ran out.
// "Cannot wait for semaphore, error "
bool WaitSemaphore(SemaphoreHandle semaphore, uint32_t milliseconds = kInfinite);
// "Cannot release semaphore, error " (also when the maximum would be passed)
void ReleaseSemaphore(SemaphoreHandle semaphore, int32_t count = 1);
void CloseSemaphore(SemaphoreHandle semaphore);
// Wakes every wait on the semaphore; this and every later wait throws
// SemaphoreShut. Releases still count, so that TryTakeSemaphore can empty
// what is left.
void ShutSemaphore(SemaphoreHandle semaphore);
bool IsSemaphoreShut(SemaphoreHandle semaphore);
// Takes a count without waiting, shut or not; false when there is none.
bool TryTakeSemaphore(SemaphoreHandle semaphore);

// "Cannot create mutex, error "
MutexHandle CreateMutex();
// "Cannot wait for mutex, error "; an abandoned mutex counts as acquired.
void LockMutex(MutexHandle mutex);
// Takes the mutex only if no other thread holds it; false when one does.
// "Cannot wait for mutex, error "; an abandoned mutex counts as acquired.
bool TryLockMutex(MutexHandle mutex);
// Takes the mutex if it becomes free within `milliseconds`; false if not.
// "Cannot wait for mutex, error "; an abandoned mutex counts as acquired.
bool TryLockMutexFor(MutexHandle mutex, uint32_t milliseconds);
// "Cannot release mutex, error "
void UnlockMutex(MutexHandle mutex);
void CloseMutex(MutexHandle mutex);

// Holds a mutex for a scope.
class MutexLock {
 public:
  explicit MutexLock(MutexHandle mutex) : mutex_(mutex) { LockMutex(mutex_); }
  // Unlocking a mutex the thread owns cannot fail; a failure here would
  // otherwise escape a destructor during unwinding.
  ~MutexLock() {
    try {
      UnlockMutex(mutex_);
    } catch (Exception *e) {
      delete e;
    }
  }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  MutexHandle mutex_;
};

// Holds a mutex for a scope, waiting for it, or (wait false) only if it
// becomes free within kShortWait milliseconds: Owned() tells. The short
// wait lets a holder that is about to release it (a producer that has just
// delivered) finish, but never waits on one that waits itself.
class MutexHold {
 public:
  static constexpr uint32_t kShortWait = 50;
  MutexHold(MutexHandle mutex, bool wait) : mutex_(mutex) {
    if (wait) {
      LockMutex(mutex_);
      owned_ = true;
    } else {
      owned_ = TryLockMutexFor(mutex_, kShortWait);
    }
  }
  ~MutexHold() {
    if (!owned_) return;
    try {
      UnlockMutex(mutex_);
    } catch (Exception *e) {
      delete e;
    }
  }
  MutexHold(const MutexHold &) = delete;
  MutexHold &operator=(const MutexHold &) = delete;
  bool Owned() const { return owned_; }

 private:
  MutexHandle mutex_;
  bool owned_ = false;
};

}  // namespace zento
