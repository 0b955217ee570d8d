// Threads and per-thread message queues of the engine on Linux.
//
// Every engine thread (module, supplier and worker threads) is begun here and
// carries a ThreadControl. A thread is never killed from outside: the engine
// terminates it cooperatively. Termination marks the thread and wakes the
// blocking wait it is in (buffer semaphores, message waits, device waits);
// that wait, and every later one on the thread, throws ThreadTermination,
// which unwinds the thread without delivering anything more. The thread
// entry catches it and ends the thread without setting a finished bit.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace zento {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Thrown by a blocking wait of a thread that the engine terminates. Not an
// Exception: nothing reports it; the thread entry swallows it.
struct ThreadTermination {};

// One blocking point: the mutex and condition variable a thread sleeps on.
class ThreadControl {
 public:
  // The control of the calling thread, or null for threads the engine did
  // not begin (host threads), whose waits are not interruptible.
  static ThreadControl *Current();

  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Marks the thread terminated and wakes the wait it is blocked in.
  void Terminate();
  // Throws ThreadTermination when the thread has been terminated. Long
  // computations between waits may call it.
  void CheckTerminated() const;

  // A waiter registers the point it is about to sleep on before it locks
  // the mutex, and unregisters after it has unlocked it.
  void BeginWait(pthread_mutex_t *mutex, pthread_cond_t *cond);
  void EndWait();

 private:
  friend class Thread;
  static void SetCurrent(ThreadControl *control);

  std::atomic<bool> terminated_{false};
  pthread_mutex_t waitLock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t *waitMutex_ = nullptr;
  pthread_cond_t *waitCond_ = nullptr;
};

// Scoped registration of a wait with the calling thread's control.
class WaitRegistration {
 public:
  WaitRegistration(pthread_mutex_t *mutex, pthread_cond_t *cond)
      : control_(ThreadControl::Current()) {
    if (control_ != nullptr) control_->BeginWait(mutex, cond);
  }
  ~WaitRegistration() {
    if (control_ != nullptr) control_->EndWait();
  }
  WaitRegistration(const WaitRegistration &) = delete;
  WaitRegistration &operator=(const WaitRegistration &) = delete;
  bool Terminated() const { return control_ != nullptr && control_->Terminated(); }

 private:
  ThreadControl *control_;
};

// Absolute CLOCK_MONOTONIC time of now + milliseconds.
timespec DeadlineAfter(uint32_t milliseconds);
// Condition variable that times out against CLOCK_MONOTONIC.
void InitMonotonicCond(pthread_cond_t *cond);

// Thread message: an id and two parameters; heap payloads belong to the
// receiver.
struct ThreadMessage {
  uint32_t id;
  uintptr_t wParam;
  intptr_t lParam;
};

constexpr uint32_t kUserMessage = 1024;
constexpr uint32_t kStartMessage = kUserMessage + 1;
constexpr uint32_t kStopMessage = kUserMessage + 2;
constexpr uint32_t kPauseMessage = kUserMessage + 3;
constexpr uint32_t kUnpauseMessage = kUserMessage + 4;
constexpr uint32_t kEndMessage = kUserMessage + 5;
constexpr uint32_t kQuitMessage = kUserMessage + 6;

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

class MessageQueue;

// An engine thread. Created by Begin, which starts it at once.
class Thread {
 public:
  using Entry = void (*)(void *argument);

  // Begins a thread running entry(argument). Returns null and stores errno
  // in *error when the thread cannot be begun.
  static Thread *Begin(Entry entry, void *argument, int *error);
  // Ends the thread object: joins the thread if it has not been joined.
  static void Close(Thread *thread);
  // The engine thread that calls, or null on a host thread.
  static Thread *Current();

  uint32_t Id() const { return id_; }
  // Waits until the thread has ended; true when it has, false on time-out.
  bool Wait(uint32_t milliseconds = kInfinite);
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // Cooperative termination: see the top of this file. Does not wait.
  void Terminate() { control_.Terminate(); }
  // Returns 0 or the system error code. Where the process may not raise a
  // priority the thread keeps normal priority and 0 is returned.
  int SetPriority(ThreadPriority priority);

  // Calling thread's message queue, made on first use (device threads make
  // it before their start handshake).
  static bool EnsureMessageQueue();
  // Posts to the queue of the thread with this id. Returns 0, or the system
  // error code when no such thread or queue exists.
  static int PostMessage(uint32_t threadId, uint32_t id, uintptr_t wParam, intptr_t lParam);
  // Next message of the calling thread's queue, waiting without limit.
  // Returns the system error code, or 0 with *message filled.
  static int GetMessage(ThreadMessage *message);
  // Looks for a message in [first, last] without waiting; removes it when
  // remove is true. False when there is none.
  static bool PeekMessage(ThreadMessage *message, uint32_t first, uint32_t last, bool remove);

 private:
  Thread() = default;
  ~Thread();
  static void *Run(void *self);

  Entry entry_ = nullptr;
  void *argument_ = nullptr;
  pthread_t pthread_{};
  uint32_t id_ = 0;
  std::atomic<pid_t> tid_{0};
  ThreadControl control_;
  std::atomic<bool> ended_{false};
  bool joined_ = false;
  pthread_mutex_t endLock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t endCond_;
  pthread_mutex_t startLock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t startCond_;
};

}  // namespace zento
