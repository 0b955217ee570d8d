/*
 * Counting semaphores and robust, recursive mutexes on top of pthreads, handed out as raw pointers
 * that the Close calls free. A semaphore's count, maximum and shut flag are guarded by its one
 * lock; a release or a shut wakes waiters, and each looks at the state again under that lock.
 * Failing system codes are raised as engine errors, while a timeout or a busy mutex is a plain
 * false.
 */
#include "POSIX/SemaTexPOSIX.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "engine/Exception.h"

namespace zento {

SemaphoreHandle CreateSemaphore(int32_t initial, int32_t maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot create semaphore, error ", EINVAL);
  }
  Semaphore *semaphore = new (std::nothrow) Semaphore;
  if (semaphore == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot create semaphore, error ", ENOMEM);
  int rc = pthread_mutex_init(&semaphore->lock, nullptr);
  if (rc != 0) {
    delete semaphore;
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot create semaphore, error ", rc);
  }
  InitMonotonicCond(&semaphore->cond);
  semaphore->count = initial;
  semaphore->maximum = maximum;
  semaphore->shut = false;
  return semaphore;
}

bool WaitSemaphore(SemaphoreHandle semaphore, uint32_t milliseconds) {
  if (semaphore == nullptr)
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for semaphore, error ", EINVAL);
  // Made before the lock is taken and destroyed after it is released: ThreadControl::Terminate
  // locks its wait lock first and the waiter's mutex second, so the opposite order could deadlock.
  WaitRegistration wait(&semaphore->lock, &semaphore->cond);
  timespec deadline{};
  if (milliseconds != kInfinite) deadline = DeadlineAfter(milliseconds);
  pthread_mutex_lock(&semaphore->lock);
  bool taken = false;
  for (;;) {
    if (wait.Terminated()) {
      pthread_mutex_unlock(&semaphore->lock);
      throw ThreadTermination{};
    }
    // Tested before the count, so that a wait throws even when counts are left.
    if (semaphore->shut) {
      pthread_mutex_unlock(&semaphore->lock);
      throw SemaphoreShut{};
    }
    if (semaphore->count > 0) {
      semaphore->count--;
      taken = true;
      break;
    }
    int rc = milliseconds == kInfinite
                 ? pthread_cond_wait(&semaphore->cond, &semaphore->lock)
                 : pthread_cond_timedwait(&semaphore->cond, &semaphore->lock, &deadline);
    if (rc == ETIMEDOUT) {
      // A release may have come just as the time ran out; its count is still taken on the next
      // pass. With 0 milliseconds the wait therefore takes a count that is there or returns false.
      if (semaphore->count > 0) continue;
      break;
    }
    if (rc != 0) {
      pthread_mutex_unlock(&semaphore->lock);
      ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for semaphore, error ", rc);
    }
  }
  pthread_mutex_unlock(&semaphore->lock);
  return taken;
}

void ReleaseSemaphore(SemaphoreHandle semaphore, int32_t count) {
  if (semaphore == nullptr || count <= 0) {
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot release semaphore, error ", EINVAL);
  }
  pthread_mutex_lock(&semaphore->lock);
  // Compared by subtraction, as the sum could overflow int32_t. With 3 of 5 counted, releasing 3
  // gives 3 > 2 and raises with the count unchanged; releasing 2 fills the semaphore.
  if (count > semaphore->maximum - semaphore->count) {
    pthread_mutex_unlock(&semaphore->lock);
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot release semaphore, error ", EOVERFLOW);
  }
  semaphore->count += count;
  // One count can serve one waiter; several may serve several, and those that find none left wait
  // again.
  if (count == 1) {
    pthread_cond_signal(&semaphore->cond);
  } else {
    pthread_cond_broadcast(&semaphore->cond);
  }
  pthread_mutex_unlock(&semaphore->lock);
}

// No thread may still be using the semaphore. ShutSemaphore wakes the waiters but does not wait
// until they have left.
void CloseSemaphore(SemaphoreHandle semaphore) {
  if (semaphore == nullptr) return;
  pthread_cond_destroy(&semaphore->cond);
  pthread_mutex_destroy(&semaphore->lock);
  delete semaphore;
}

void ShutSemaphore(SemaphoreHandle semaphore) {
  if (semaphore == nullptr) return;
  pthread_mutex_lock(&semaphore->lock);
  semaphore->shut = true;
  pthread_cond_broadcast(&semaphore->cond);
  pthread_mutex_unlock(&semaphore->lock);
}

bool IsSemaphoreShut(SemaphoreHandle semaphore) {
  if (semaphore == nullptr) return false;
  pthread_mutex_lock(&semaphore->lock);
  const bool shut = semaphore->shut;
  pthread_mutex_unlock(&semaphore->lock);
  return shut;
}

bool TryTakeSemaphore(SemaphoreHandle semaphore) {
  if (semaphore == nullptr) return false;
  pthread_mutex_lock(&semaphore->lock);
  const bool taken = semaphore->count > 0;
  if (taken) semaphore->count--;
  pthread_mutex_unlock(&semaphore->lock);
  return taken;
}

MutexHandle CreateMutex() {
  Mutex *mutex = new (std::nothrow) Mutex;
  if (mutex == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot create mutex, error ", ENOMEM);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Robust, so that a lock reports EOWNERDEAD when the owning thread ended with the mutex held,
  // instead of blocking forever.
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  // Recursive like the system mutexes the engine was designed on: the owner
  // may lock again.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&mutex->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (rc != 0) {
    delete mutex;
    ZENTO_RAISE_SYSTEM(SemaTex, "Cannot create mutex, error ", rc);
  }
  return mutex;
}

void LockMutex(MutexHandle mutex) {
  if (mutex == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", EINVAL);
  int rc = pthread_mutex_lock(&mutex->mutex);
  if (rc == EOWNERDEAD) {
    // The previous owner ended without unlocking: the mutex is ours.
    pthread_mutex_consistent(&mutex->mutex);
    // Without the consistent call, the next unlock would leave the mutex unusable for good
    // (ENOTRECOVERABLE).
    rc = 0;
  }
  if (rc != 0) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", rc);
}

bool TryLockMutex(MutexHandle mutex) {
  if (mutex == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", EINVAL);
  int rc = pthread_mutex_trylock(&mutex->mutex);
  // Another thread holds it. The owner itself would get it again and owe one more unlock.
  if (rc == EBUSY) return false;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex->mutex);
    rc = 0;
  }
  if (rc != 0) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", rc);
  return true;
}

bool TryLockMutexFor(MutexHandle mutex, uint32_t milliseconds) {
  if (mutex == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", EINVAL);
  timespec deadline{};
  // pthread_mutex_timedlock measures against the realtime clock, so the monotonic DeadlineAfter
  // does not fit here. 1500 ms from 10.7 s gives 11 s + 1.2 s, carried to 12.2 s.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = pthread_mutex_timedlock(&mutex->mutex, &deadline);
  if (rc == ETIMEDOUT) return false;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex->mutex);
    rc = 0;
  }
  if (rc != 0) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for mutex, error ", rc);
  return true;
}

// Undoes one lock: a mutex its owner locked twice is free after two unlocks. A thread that does
// not own it gets EPERM, which is raised.
void UnlockMutex(MutexHandle mutex) {
  if (mutex == nullptr) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot release mutex, error ", EINVAL);
  int rc = pthread_mutex_unlock(&mutex->mutex);
  if (rc != 0) ZENTO_RAISE_SYSTEM(SemaTex, "Cannot release mutex, error ", rc);
}

void CloseMutex(MutexHandle mutex) {
  if (mutex == nullptr) return;
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

}  // namespace zento
