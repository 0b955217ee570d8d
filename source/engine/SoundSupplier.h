// The supplier of a capture thread: it keeps every empty slot of a sound
// buffer queued at the wave-input device, one device buffer per slot, and
// runs in a thread of its own at time-critical priority. Buffers come back
// in the order they were added, so the header of the k-th buffer added is
// headers[k mod slots] and its user value the slot's SoundBlock.
#pragma once

#include <atomic>
#include <cstdint>

#include "POSIX/SourceSoundPOSIX.h"
#include "engine/Buffer.h"
#include "engine/Exception.h"

namespace zento {

class ZENTOHandler;

class SoundSupplier {
 public:
  SoundSupplier(ModuleCode code, ZENTOHandler *handler) : code_(code), handler_(handler) {}
  ~SoundSupplier();
  SoundSupplier(const SoundSupplier &) = delete;
  SoundSupplier &operator=(const SoundSupplier &) = delete;

  // Allocates the headers and begins the thread. Raises.
  void Begin(Buffer<SoundBlock> *buffer, WaveInDevice *device);
  // Tells the thread to end at its next slot.
  void SetStop() { stop_.store(true); }
  // Waits at most 500 ms for the thread, then terminates it. Raises.
  void End();

  // The header of the index-th buffer added (its slot's header).
  WaveBuffer *Header(uint32_t index) { return &headers_[index % slots_]; }
  uint32_t Added() const { return added_.load(); }
  uint32_t Returned() const { return returned_.load(); }
  void CountReturned() { returned_.fetch_add(1); }

 private:
  static void Entry(void *self);
  void Run();

  ModuleCode code_;
  ZENTOHandler *handler_;
  Buffer<SoundBlock> *buffer_ = nullptr;
  WaveInDevice *device_ = nullptr;
  WaveBuffer *headers_ = nullptr;
  uint32_t slots_ = 0;
  Thread *thread_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> added_{0};
  std::atomic<uint32_t> returned_{0};
};

}  // namespace zento
