// Commands from the host to a running pipeline module. Messages keep their
// order; deferred ones are taken only at the module's utterance boundary.
#pragma once

#include <cstdint>

#include "POSIX/SemaTexPOSIX.h"
#include "engine/DynArray.h"

namespace zento {

struct ControlMessage {
  int32_t type;
  int32_t first;
  intptr_t second;  // a value, or a heap payload that belongs to the receiver
  bool deferred;
};

class ControlQueue {
 public:
  // "Cannot create mutex, error "; room for 10 messages, growth step 10.
  ControlQueue();
  ~ControlQueue();
  ControlQueue(const ControlQueue &) = delete;
  ControlQueue &operator=(const ControlQueue &) = delete;

  void Put(int32_t type, int32_t first, intptr_t second, bool deferred);
  // The oldest message when any is true, else the oldest one that is not
  // deferred; the empty message {-1, -1, 0, true} when nothing is taken.
  ControlMessage Take(bool any);
  int32_t Count();
  int32_t Capacity();

 private:
  MutexHandle lock_ = nullptr;
  DynArray<ControlMessage> messages_;
};

}  // namespace zento
