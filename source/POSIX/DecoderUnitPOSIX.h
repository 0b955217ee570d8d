// The worker threads of a decoder unit and their message queue.
//
// The decoder thread appends messages to the queue and releases the work
// semaphore by their number; each worker waits on the work semaphore, takes
// the next message by advancing the shared read position under the queue
// mutex, executes it through the unit and releases the done semaphore once.
// The decoder thread waits on the done semaphore once per posted message
// before it touches what the messages work on, then empties the queue.
// The queue is reserved for its whole capacity when the workers start, so
// posting never moves it while workers read it.
//
// Workers are engine threads: a worker that the engine terminates leaves
// its wait with ThreadTermination. An Exception raised while a message is
// executed is reported through the handler; the worker still counts the
// message as done and goes on with the next one. A Quit message ends a
// worker (it is not counted as done).
#pragma once

#include <cstdint>

#include "POSIX/SemaTexPOSIX.h"
#include "POSIX/ZENTOPOSIX.h"
#include "engine/DynArray.h"

namespace zento {

class ZENTOHandler;

// One 16-byte message of the worker queue.
struct WorkerMessage {
  static constexpr uint32_t kPropagate = 0;  // subtree: all active copies
  static constexpr uint32_t kLookAhead = 1;  // copy, subtree; roots get the look-ahead
  static constexpr uint32_t kNormalise = 2;  // copy, subtree, value = amount
  static constexpr uint32_t kQuit = 3;

  uint32_t type;
  uint32_t copy;
  uint32_t subTree;
  uint32_t value;
};
static_assert(sizeof(WorkerMessage) == 16);

class DecoderUnitPOSIX {
 public:
  // Executes one message (not Quit) on a worker thread.
  using Execute = void (*)(void *unit, const WorkerMessage &message);

  DecoderUnitPOSIX() = default;
  // Ends the workers (Quit), reporting a failure through the handler.
  ~DecoderUnitPOSIX();
  DecoderUnitPOSIX(const DecoderUnitPOSIX &) = delete;
  DecoderUnitPOSIX &operator=(const DecoderUnitPOSIX &) = delete;

  // Creates the semaphores (initial 0, maximum capacity) and the mutex,
  // reserves the queue for capacity messages and begins threads workers.
  // "Cannot begin worker thread, error " + errno (Decoder); the SemaTex
  // messages; "Not enough memory" (Decoder).
  void Start(void *unit, Execute execute, ZENTOHandler *handler, uint32_t threads,
             uint32_t capacity);

  // Appends count messages and releases the work semaphore by count. The
  // messages posted since the last Wait must not exceed the capacity.
  void Post(const WorkerMessage *messages, uint32_t count);
  // Waits until every message posted since the last Wait is done, then
  // empties the queue. A terminated engine thread leaves with
  // ThreadTermination; the messages still count as outstanding then.
  void Wait();
  // Messages posted and not yet waited for.
  uint32_t Outstanding() const { return posted_ - waited_; }

  // Waits for the outstanding messages, posts one Quit per worker and
  // waits for each worker to end ("Cannot wait for worker thread, error "
  // + error number, Decoder). Idempotent.
  void Quit();

  uint32_t ThreadCount() const { return threadCount_; }
  // 0 or the system error code of the first thread whose priority could
  // not be set.
  int SetPriority(ThreadPriority priority);

 private:
  static void WorkerEntry(void *self);
  void WorkerLoop();

  void *unit_ = nullptr;
  Execute execute_ = nullptr;
  ZENTOHandler *handler_ = nullptr;
  SemaphoreHandle work_ = nullptr;
  SemaphoreHandle done_ = nullptr;
  MutexHandle mutex_ = nullptr;
  DynArray<WorkerMessage> queue_;
  int32_t readPosition_ = 0;  // under mutex_
  uint32_t capacity_ = 0;
  uint32_t posted_ = 0;  // decoder thread only
  uint32_t waited_ = 0;  // decoder thread only
  Thread **threads_ = nullptr;
  uint32_t threadCount_ = 0;
};

}  // namespace zento
