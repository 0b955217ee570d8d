// The worker threads of a decoder unit and their message queue.
//
// The decoder thread appends messages to the queue (a ring of the reserved
// capacity) and publishes them by advancing the shared write position;
// workers and the decoder thread itself take the next message by advancing
// the shared read position with an atomic compare-and-swap, execute it
// through the unit and count it done. A worker without a message spins a
// short while (longer while the decoder thread says a frame is being
// searched, since its next hand-off is then near), then registers as
// sleeping and waits on the work semaphore; posting releases the semaphore
// once per registered sleeper it wakes (never more than the messages it
// posts). The decoder thread, in Wait, executes messages until none is
// left to take, spins until the last one taken by a worker is done, then
// sleeps on the done semaphore, which the worker that completes the last
// outstanding message releases when the decoder thread has registered. A
// barrier thus costs one wait at most, and no semaphore or mutex operation
// while the threads keep up with each other. The queue is reserved for its
// whole capacity when the workers start, so posting never moves it while
// workers read it.
//
// Workers are engine threads: a worker that the engine terminates leaves
// its wait with ThreadTermination. An Exception raised while a message is
// executed (on a worker or on the decoder thread) is reported through the
// handler; the message still counts as done and the thread goes on with
// the next one. A Quit message ends a worker (it is not counted as done);
// the decoder thread never takes one.
#pragma once

#include <atomic>
#include <cstdint>

#include "POSIX/SemaTexPOSIX.h"
#include "POSIX/ZENTOPOSIX.h"
#include "engine/DynArray.h"

namespace zento {

class ZENTOHandler;

// One 16-byte message of the worker queue. The unit folds normalisation
// into Propagate (its value is the amount, 0 for none); a Normalise
// message is still executed when posted.
struct WorkerMessage {
  static constexpr uint32_t kPropagate = 0;  // subtree: all active copies, value = normalisation
  // copy, subtree, value = 1 for a copy just started (its roots are entered
  // first), 0 for the look-ahead alone; roots get the look-ahead
  static constexpr uint32_t kLookAhead = 1;
  static constexpr uint32_t kNormalise = 2;  // copy, subtree, value = amount
  static constexpr uint32_t kQuit = 3;
  static constexpr uint32_t kReenter = 4;  // copy, subtree: roots take the copy's re-entry
  // subtree = chunk, value = 0 for the frame's scored leaves, 1 for the
  // merged states
  static constexpr uint32_t kEmissions = 5;
  // the messages the unit has given the executing thread, then those that
  // other threads have not begun
  static constexpr uint32_t kRunOwned = 6;

  uint32_t type;
  uint32_t copy;
  uint32_t subTree;
  uint32_t value;
};
static_assert(sizeof(WorkerMessage) == 16);

class DecoderUnitPOSIX {
 public:
  // Executes one message (not Quit) on a worker thread or, from Wait, on
  // the decoder thread.
  using Execute = void (*)(void *unit, const WorkerMessage &message);

  DecoderUnitPOSIX() = default;
  // Ends the workers (Quit), reporting a failure through the handler.
  ~DecoderUnitPOSIX();
  DecoderUnitPOSIX(const DecoderUnitPOSIX &) = delete;
  DecoderUnitPOSIX &operator=(const DecoderUnitPOSIX &) = delete;

  // Creates the semaphores (initial 0, maximum capacity), reserves the
  // queue for capacity messages and begins threads workers. "Cannot begin
  // worker thread, error " + errno (Decoder); the SemaTex messages; "Not
  // enough memory" (Decoder).
  void Start(void *unit, Execute execute, ZENTOHandler *handler, uint32_t threads,
             uint32_t capacity);

  // Appends count messages and wakes sleeping workers for them. The
  // messages posted since the last Wait must not exceed the capacity
  // ("Worker queue overflow", Decoder).
  void Post(const WorkerMessage *messages, uint32_t count);
  // Executes posted messages on the calling (decoder) thread until none is
  // left to take, then waits until every message posted is done. A
  // terminated engine thread leaves with ThreadTermination; the messages
  // still count as outstanding then.
  void Wait();
  // Messages posted and not yet done.
  uint32_t Outstanding() const {
    return static_cast<uint32_t>(written_.load(std::memory_order_acquire) -
                                 done_.load(std::memory_order_acquire));
  }

  // Waits for the outstanding messages (executing what no worker has
  // taken), posts one Quit per worker and waits for each worker to end
  // ("Cannot wait for worker thread, error " + error number, Decoder).
  // Idempotent.
  void Quit();

  // Decoder thread: a frame is being searched (true) or not. Within a
  // frame the pauses between hand-offs (the decoder thread's word ends,
  // the tail of the propagation) can outlast the short spin, and a worker
  // that sleeps costs the next post a wake-up; so while a frame is searched
  // workers spin up to about 2 ms before they sleep.
  void SetSearching(bool searching) { searching_.store(searching, std::memory_order_relaxed); }

  uint32_t ThreadCount() const { return threadCount_; }
  // The calling thread's number among this queue's workers (0 to
  // ThreadCount() − 1), or ThreadCount() for any other thread, such as the
  // decoder thread. Workers are numbered in the order they first run.
  uint32_t CurrentWorker() const;
  // 0 or the system error code of the first thread whose priority could
  // not be set.
  int SetPriority(ThreadPriority priority);

 private:
  static void WorkerEntry(void *self);
  void WorkerLoop();
  // Takes the next published message into *message; false when there is
  // none, with the write position it saw in *written (when not null).
  bool Take(WorkerMessage *message, uint64_t *written = nullptr);
  // Executes a message and counts it done.
  void Run(const WorkerMessage &message);
  // Waits on the work semaphore as a registered sleeper unless the write
  // position moves on from written (what a failed Take saw) in time.
  void Sleep(uint64_t written);
  // Waits for done == written, spinning, then sleeping on the done
  // semaphore; false when milliseconds ran out first.
  bool AwaitDone(uint32_t milliseconds);
  void Append(const WorkerMessage *messages, uint32_t count);

  void *unit_ = nullptr;
  Execute execute_ = nullptr;
  ZENTOHandler *handler_ = nullptr;
  SemaphoreHandle work_ = nullptr;
  SemaphoreHandle doneSemaphore_ = nullptr;
  DynArray<WorkerMessage> queue_;  // the ring, capacity_ entries
  uint32_t capacity_ = 0;
  uint64_t waitedFor_ = 0;  // decoder thread only: the write position at the last Wait
  // Positions count every message ever posted; the ring slot is the
  // position modulo the capacity. Each on a cache line of its own, written
  // by different threads.
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
  alignas(64) std::atomic<uint64_t> done_{0};
  alignas(64) std::atomic<uint32_t> sleepers_{0};
  std::atomic<bool> waiterAsleep_{false};
  alignas(64) std::atomic<bool> searching_{false};
  alignas(64) Thread **threads_ = nullptr;
  std::atomic<uint32_t> numbered_{0};  // workers numbered so far
  uint32_t threadCount_ = 0;
};

}  // namespace zento
