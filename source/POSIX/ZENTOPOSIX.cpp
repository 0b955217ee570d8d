/*
 * Engine threads that can be told to end and can receive messages, on top of pthreads. Begin
 * starts a thread, Run calls its entry, removes its queue and reports the end to Wait, and Close
 * joins and frees it. Terminate sets a flag and wakes the registered wait, which throws
 * ThreadTermination up to Run. Queues are looked up by thread id in a list under registryLock, are
 * created on first need and go with their thread.
 */
#include "POSIX/ZENTOPOSIX.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace zento {

namespace {

// Initial-exec TLS: the two pointers live in the static TLS block, not in
// TLS allocated on demand for a loaded library, which is left dangling in
// the host's threads when a host unloads the library (the leak checker
// then walks it at exit and fails).
__attribute__((tls_model("initial-exec"))) thread_local ThreadControl *currentControl = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local Thread *currentThread = nullptr;

// Registry of live message queues by thread id. Ids start at 1, so that 0
// is never a thread.
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> nextThreadId{1};

struct MessageNode {
  ThreadMessage message;
  MessageNode *next;
};

}  // namespace

// The messages of one thread, oldest first. The queue owns its nodes, and head_ and tail_ are both
// null when it is empty. Other threads may post, but only the owning thread takes messages out.
class MessageQueue {
 public:
  explicit MessageQueue(uint32_t threadId) : threadId_(threadId) { InitMonotonicCond(&cond_); }
  ~MessageQueue() {
    while (head_ != nullptr) {
      MessageNode *next = head_->next;
      delete head_;
      head_ = next;
    }
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&lock_);
  }

  int Post(const ThreadMessage &message) {
    MessageNode *node = new (std::nothrow) MessageNode{message, nullptr};
    if (node == nullptr) return ENOMEM;
    pthread_mutex_lock(&lock_);
    if (tail_ == nullptr) {
      head_ = tail_ = node;
    } else {
      tail_->next = node;
      tail_ = node;
    }
    pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&lock_);
    return 0;
  }

  // Waits for the next message; terminable.
  void Get(ThreadMessage *message) {
    WaitRegistration wait(&lock_, &cond_);
    pthread_mutex_lock(&lock_);
    while (head_ == nullptr) {
      if (wait.Terminated()) {
        pthread_mutex_unlock(&lock_);
        throw ThreadTermination{};
      }
      pthread_cond_wait(&cond_, &lock_);
    }
    // Termination goes before delivery: a message that is already there stays queued.
    if (wait.Terminated()) {
      pthread_mutex_unlock(&lock_);
      throw ThreadTermination{};
    }
    Unlink(nullptr, head_, message);
    pthread_mutex_unlock(&lock_);
  }

  // Finds the oldest message whose id lies in first..last, both included, and passes over the
  // others without changing their order.
  bool Peek(ThreadMessage *message, uint32_t first, uint32_t last, bool remove) {
    pthread_mutex_lock(&lock_);
    MessageNode *previous = nullptr;
    for (MessageNode *node = head_; node != nullptr; previous = node, node = node->next) {
      if (node->message.id >= first && node->message.id <= last) {
        if (remove) {
          Unlink(previous, node, message);
        } else {
          *message = node->message;
        }
        pthread_mutex_unlock(&lock_);
        return true;
      }
    }
    pthread_mutex_unlock(&lock_);
    return false;
  }

  uint32_t threadId_;
  MessageQueue *nextQueue_ = nullptr;

 private:
  // With lock_ held. `previous` is the node before, null for the head. Taking the last node moves
  // tail_ back to it, so taking the only node leaves both ends null.
  void Unlink(MessageNode *previous, MessageNode *node, ThreadMessage *message) {
    *message = node->message;
    if (previous == nullptr) {
      head_ = node->next;
    } else {
      previous->next = node->next;
    }
    if (tail_ == node) tail_ = previous;
    delete node;
  }

  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond_;
  MessageNode *head_ = nullptr;
  MessageNode *tail_ = nullptr;
};

namespace {

MessageQueue *queues = nullptr;  // guarded by registryLock

// With registryLock held. After unlocking, the result stays valid only for the queue's own thread,
// which alone removes it.
MessageQueue *FindQueueLocked(uint32_t threadId) {
  for (MessageQueue *q = queues; q != nullptr; q = q->nextQueue_) {
    if (q->threadId_ == threadId) return q;
  }
  return nullptr;
}

void RemoveQueue(uint32_t threadId) {
  pthread_mutex_lock(&registryLock);
  MessageQueue **link = &queues;
  while (*link != nullptr && (*link)->threadId_ != threadId) link = &(*link)->nextQueue_;
  MessageQueue *queue = *link;
  if (queue != nullptr) *link = queue->nextQueue_;
  pthread_mutex_unlock(&registryLock);
  // Deleted outside the lock: PostMessage finds and fills a queue under registryLock, so no poster
  // can still hold one that is unlinked.
  delete queue;
}

}  // namespace

// For conditions made by InitMonotonicCond; a change of the system time does not move the
// deadline. 2750 ms from 10.5 s gives 12 s + 1.25 s, carried to 13.25 s, as tv_nsec must stay
// below a second.
timespec DeadlineAfter(uint32_t milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

void InitMonotonicCond(pthread_cond_t *cond) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

ThreadControl *ThreadControl::Current() { return currentControl; }

void ThreadControl::SetCurrent(ThreadControl *control) { currentControl = control; }

// The flag comes first, so a wait that registers later sees it at its first check. A registered
// wait checks it with its mutex held; as the broadcast takes that mutex too, the waiter either
// sees the flag or is already waiting and wakes. waitLock_ is held throughout to keep EndWait from
// returning meanwhile.
void ThreadControl::Terminate() {
  terminated_.store(true, std::memory_order_release);
  pthread_mutex_lock(&waitLock_);
  if (waitCond_ != nullptr) {
    pthread_mutex_lock(waitMutex_);
    pthread_cond_broadcast(waitCond_);
    pthread_mutex_unlock(waitMutex_);
  }
  pthread_mutex_unlock(&waitLock_);
}

void ThreadControl::CheckTerminated() const {
  if (Terminated()) throw ThreadTermination{};
}

// Holds one wait per thread; a second would replace the first. The caller must not hold `mutex`,
// since Terminate locks waitLock_ before it.
void ThreadControl::BeginWait(pthread_mutex_t *mutex, pthread_cond_t *cond) {
  pthread_mutex_lock(&waitLock_);
  waitMutex_ = mutex;
  waitCond_ = cond;
  pthread_mutex_unlock(&waitLock_);
}

// Once this returns, Terminate no longer touches the mutex or the condition, so they may be
// destroyed.
void ThreadControl::EndWait() {
  pthread_mutex_lock(&waitLock_);
  waitMutex_ = nullptr;
  waitCond_ = nullptr;
  pthread_mutex_unlock(&waitLock_);
}

Thread::~Thread() {
  pthread_cond_destroy(&endCond_);
  pthread_cond_destroy(&startCond_);
  pthread_mutex_destroy(&endLock_);
  pthread_mutex_destroy(&startLock_);
}

// The caller owns the returned thread and frees it with Close. On failure the result is null and
// the error is a positive errno code.
Thread *Thread::Begin(Entry entry, void *argument, int *error) {
  Thread *thread = new (std::nothrow) Thread;
  if (thread == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  InitMonotonicCond(&thread->endCond_);
  pthread_cond_init(&thread->startCond_, nullptr);
  thread->entry_ = entry;
  thread->argument_ = argument;
  thread->id_ = nextThreadId.fetch_add(1);
  // The counter has wrapped round to 0, which stands for no thread.
  if (thread->id_ == 0) thread->id_ = nextThreadId.fetch_add(1);
  int rc = pthread_create(&thread->pthread_, nullptr, &Thread::Run, thread);
  if (rc != 0) {
    *error = rc;
    delete thread;
    return nullptr;
  }
  // The kernel thread id is needed for priorities; wait until it is known.
  pthread_mutex_lock(&thread->startLock_);
  while (thread->tid_.load() == 0) pthread_cond_wait(&thread->startCond_, &thread->startLock_);
  pthread_mutex_unlock(&thread->startLock_);
  return thread;
}

void *Thread::Run(void *self) {
  Thread *thread = static_cast<Thread *>(self);
  currentThread = thread;
  ThreadControl::SetCurrent(&thread->control_);
  pthread_mutex_lock(&thread->startLock_);
  // Stored under startLock_, so that Begin cannot miss the signal between its test and its wait.
  thread->tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
  pthread_cond_signal(&thread->startCond_);
  pthread_mutex_unlock(&thread->startLock_);
  try {
    thread->entry_(thread->argument_);
  } catch (ThreadTermination &) {
    // Terminated: the thread ends here without reporting anything.
  }
  // Done before the end is reported: once Wait returns true, a post to this id gives ESRCH.
  RemoveQueue(thread->id_);
  ThreadControl::SetCurrent(nullptr);
  currentThread = nullptr;
  pthread_mutex_lock(&thread->endLock_);
  thread->ended_.store(true, std::memory_order_release);
  pthread_cond_broadcast(&thread->endCond_);
  pthread_mutex_unlock(&thread->endLock_);
  return nullptr;
}

// True once Run has reported the end; 0 milliseconds only asks. It does not join, and terminating
// the calling thread does not cut it short.
bool Thread::Wait(uint32_t milliseconds) {
  pthread_mutex_lock(&endLock_);
  if (milliseconds == kInfinite) {
    while (!ended_.load()) pthread_cond_wait(&endCond_, &endLock_);
  } else {
    timespec deadline = DeadlineAfter(milliseconds);
    while (!ended_.load()) {
      if (pthread_cond_timedwait(&endCond_, &endLock_, &deadline) == ETIMEDOUT) break;
    }
  }
  bool ended = ended_.load();
  pthread_mutex_unlock(&endLock_);
  return ended;
}

Thread *Thread::Current() { return currentThread; }

void Thread::Close(Thread *thread) {
  if (thread == nullptr) return;
  // Needed even after a successful Wait: ended_ is set while Run still holds endLock_, which must
  // not be destroyed under it. The join blocks until the thread ends, but does not tell it to.
  if (!thread->joined_) {
    pthread_join(thread->pthread_, nullptr);
    thread->joined_ = true;
  }
  delete thread;
}

int Thread::SetPriority(ThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Normal:
      nice = 0;
      break;
    case ThreadPriority::AboveNormal:
      nice = -2;
      break;
    case ThreadPriority::Highest:
      nice = -5;
      break;
    case ThreadPriority::TimeCritical:
      nice = -10;
      break;
  }
  // After the end, the kernel may give the id to another thread.
  if (ended_.load()) return 0;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid_.load()), nice) == 0) return 0;
  int error = errno;
  // Raising a priority needs a privilege the process may not have: the
  // thread then keeps its priority. A thread that has just ended is no error.
  if (error == EPERM || error == EACCES || error == ESRCH) return 0;
  return error;
}

// Until a thread has called this, or got or peeked a message, posts to it fail with ESRCH. Further
// calls keep the existing queue.
bool Thread::EnsureMessageQueue() {
  Thread *self = currentThread;
  if (self == nullptr) return false;
  pthread_mutex_lock(&registryLock);
  bool exists = FindQueueLocked(self->id_) != nullptr;
  if (!exists) {
    MessageQueue *queue = new (std::nothrow) MessageQueue(self->id_);
    if (queue != nullptr) {
      queue->nextQueue_ = queues;
      queues = queue;
      exists = true;
    }
  }
  pthread_mutex_unlock(&registryLock);
  return exists;
}

// Holding registryLock during the post keeps the receiver from deleting its queue meanwhile.
// Returns 0, ESRCH or ENOMEM without waiting for the message to be read.
int Thread::PostMessage(uint32_t threadId, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  pthread_mutex_lock(&registryLock);
  MessageQueue *queue = threadId == 0 ? nullptr : FindQueueLocked(threadId);
  int rc = queue == nullptr ? ESRCH : queue->Post(ThreadMessage{id, wParam, lParam});
  pthread_mutex_unlock(&registryLock);
  return rc;
}

int Thread::GetMessage(ThreadMessage *message) {
  Thread *self = currentThread;
  if (self == nullptr) return EINVAL;
  EnsureMessageQueue();
  pthread_mutex_lock(&registryLock);
  MessageQueue *queue = FindQueueLocked(self->id_);
  // Released before the wait, or no thread could post the message waited for.
  pthread_mutex_unlock(&registryLock);
  if (queue == nullptr) return ENOMEM;
  // The queue is removed only by this thread when it ends.
  queue->Get(message);
  return 0;
}

// Does not wait for a message and does not check for termination; false also in a thread that
// Begin did not start.
bool Thread::PeekMessage(ThreadMessage *message, uint32_t first, uint32_t last, bool remove) {
  Thread *self = currentThread;
  if (self == nullptr) return false;
  EnsureMessageQueue();
  pthread_mutex_lock(&registryLock);
  MessageQueue *queue = FindQueueLocked(self->id_);
  pthread_mutex_unlock(&registryLock);
  return queue != nullptr && queue->Peek(message, first, last, remove);
}

}  // namespace zento
