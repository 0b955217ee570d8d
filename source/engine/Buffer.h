// Bounded single-producer, single-consumer ring of pre-allocated records.
// The producer fills a free element in place and delivers it; the consumer
// reads it in place and releases the slot. Two counting semaphores give the
// back-pressure; the indices belong one to each side, so no lock is needed.
#pragma once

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
  }

  bool Prepared() const { return elements_ != nullptr; }
  int32_t Capacity() const { return capacity_; }
  int32_t ElementParameter() const { return elementParameter_; }

  // Producer: the next free element, waiting while every element is full.
  T *TakeFree() {
    WaitSemaphore(freeSlots_);
    T *element = &elements_[writeIndex_];
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    return element;
  }
  // Producer: hands the element taken last to the consumer.
  void Deliver() { ReleaseSemaphore(filledSlots_); }
  // Producer: undoes the last TakeFree.
  void GiveBack() {
    writeIndex_ = (writeIndex_ + capacity_ - 1) % capacity_;
    ReleaseSemaphore(freeSlots_);
  }
  // Consumer: the next filled element, waiting while every element is empty.
  T *TakeFilled() {
    WaitSemaphore(filledSlots_);
    T *element = &elements_[readIndex_];
    readIndex_ = (readIndex_ + 1) % capacity_;
    return element;
  }
  // Consumer: the element taken last may be reused.
  void ReleaseSlot() { ReleaseSemaphore(freeSlots_); }

  void Destroy() {
    if (elements_ != nullptr) {
      for (int32_t i = 0; i < capacity_; i++) Element::Release(elements_[i]);
      delete[] elements_;
      elements_ = nullptr;
    }
    CloseSemaphore(filledSlots_);
    CloseSemaphore(freeSlots_);
    filledSlots_ = nullptr;
    freeSlots_ = nullptr;
  }

 private:
  T *elements_ = nullptr;
  int32_t capacity_ = 0;
  int32_t writeIndex_ = 0;
  int32_t readIndex_ = 0;
  int32_t elementParameter_ = 0;
  SemaphoreHandle freeSlots_ = nullptr;
  SemaphoreHandle filledSlots_ = nullptr;
};

}  // namespace zento
