// Bounded single-producer, single-consumer ring of pre-allocated records.
// The producer fills a free element in place and delivers it; the consumer
// reads it in place and releases the slot. Two counting semaphores give the
// back-pressure; the indices belong one to each side.
//
// Buffers that several host threads fill (requests, host blocks, the end
// marker of a graceful stop, the wake-up of a source change) serialise
// their producers with the producer lock. When the consumer of a buffer
// has failed, the buffer is shut: every producer that waits on it, and
// every later take, throws SemaphoreShut instead of waiting for ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "POSIX/SemaTexPOSIX.h"
#include "engine/Exception.h"
#include "engine/PipelineRecords.h"

namespace zento {

template <typename T, typename Element = BufferElement<T>>
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { Destroy(); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  // Gives the buffer its storage: the type's fixed number of elements, each
  // with storage for elementParameter.
  void Prepare(int32_t elementParameter) {
    capacity_ = Element::kCapacity;
    elements_ = new (std::nothrow) T[capacity_]();
    if (elements_ == nullptr) {
      capacity_ = 0;
      ZENTO_RAISE_NO_MEMORY(Buffer);
    }
    elementParameter_ = elementParameter;
    for (int32_t i = 0; i < capacity_; i++) {
      if (!Element::Prepare(elements_[i], elementParameter)) ZENTO_RAISE_NO_MEMORY(Buffer);
    }
    freeSlots_ = CreateSemaphore(capacity_, capacity_);
    filledSlots_ = CreateSemaphore(0, capacity_);
    producerLock_ = CreateMutex();
  }

  bool Prepared() const { return elements_ != nullptr; }
  int32_t Capacity() const { return capacity_; }
  int32_t ElementParameter() const { return elementParameter_; }

  // Producer: the next free element, waiting while every element is full.
  // Throws SemaphoreShut when the buffer is shut.
  T *TakeFree() {
    WaitSemaphore(freeSlots_);
    T *element = &elements_[writeIndex_];
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    held_ = true;
    return element;
  }
  // Producer: the next free element if there is one now, else null; for
  // a producer that must not wait (an engine thread, in a callback).
  // Throws SemaphoreShut when the buffer is shut.
  T *TryTakeFree() {
    if (IsShut()) throw SemaphoreShut{};
    if (!TryTakeSemaphore(freeSlots_)) return nullptr;
    T *element = &elements_[writeIndex_];
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    held_ = true;
    return element;
  }
  // Producer, holding the producer lock: whether TakeFree would return at
  // once (with an element, or by throwing on a shut buffer).
  bool FreeNow() {
    if (IsShut()) return true;
    if (TryTakeFree() == nullptr) return false;
    GiveBack();
    return true;
  }
  // Producer: hands the element taken last to the consumer.
  void Deliver() {
    held_ = false;
    ReleaseSemaphore(filledSlots_);
  }
  // Producer whose elements another thread takes (sound capture: the
  // supplier takes, the capture thread delivers): hands on the oldest
  // element taken and not yet delivered, leaving the taker's mark alone.
  void DeliverTaken() { ReleaseSemaphore(filledSlots_); }
  // Producer: undoes the last TakeFree.
  void GiveBack() {
    held_ = false;
    writeIndex_ = (writeIndex_ + capacity_ - 1) % capacity_;
    ReleaseSemaphore(freeSlots_);
  }
  // Producer: an end-of-stream marker, in the element taken last if it has
  // not been delivered (a producer that failed while filling it), else in
  // a new one.
  void DeliverEnd() {
    T *element = held_.load() ? &elements_[(writeIndex_ + capacity_ - 1) % capacity_] : TakeFree();
    element->end = true;
    Deliver();
  }
  // Serialises the producers that are host threads.
  MutexHandle ProducerLock() const { return producerLock_; }
  // Consumer: the next filled element, waiting while every element is empty.
  T *TakeFilled() {
    WaitSemaphore(filledSlots_);
    T *element = &elements_[readIndex_];
    readIndex_ = (readIndex_ + 1) % capacity_;
    return element;
  }
  // Consumer: the element taken last may be reused.
  void ReleaseSlot() { ReleaseSemaphore(freeSlots_); }
  // Consumer: the next filled element if there is one, without waiting,
  // also on a shut buffer (for emptying it); null when there is none.
  T *TakeFilledNow() {
    if (!TryTakeSemaphore(filledSlots_)) return nullptr;
    T *element = &elements_[readIndex_];
    readIndex_ = (readIndex_ + 1) % capacity_;
    return element;
  }

  // Releases every wait on the buffer; later takes throw SemaphoreShut.
  void Shut() {
    ShutSemaphore(freeSlots_);
    ShutSemaphore(filledSlots_);
  }
  bool IsShut() const { return IsSemaphoreShut(freeSlots_); }

  void Destroy() {
    if (elements_ != nullptr) {
      for (int32_t i = 0; i < capacity_; i++) Element::Release(elements_[i]);
      delete[] elements_;
      elements_ = nullptr;
    }
    CloseSemaphore(filledSlots_);
    CloseSemaphore(freeSlots_);
    CloseMutex(producerLock_);
    filledSlots_ = nullptr;
    freeSlots_ = nullptr;
    producerLock_ = nullptr;
  }

 private:
  T *elements_ = nullptr;
  int32_t capacity_ = 0;
  int32_t writeIndex_ = 0;
  int32_t readIndex_ = 0;
  int32_t elementParameter_ = 0;
  SemaphoreHandle freeSlots_ = nullptr;
  SemaphoreHandle filledSlots_ = nullptr;
  MutexHandle producerLock_ = nullptr;
  // A taken element not yet delivered or given back (producer side).
  // Written by TakeFree and Deliver, which the sound buffer's producer side
  // calls from two threads (the thread that queues empty slots at the
  // device, and the capture thread that delivers them filled).
  std::atomic<bool> held_{false};
};

}  // namespace zento
