/*
 * Feeds a capture device with the free slots of a sound buffer from a separate thread. Begin
 * allocates one header per slot and starts the thread, and Run then queues each slot as it becomes
 * free. End stops the thread but keeps the headers until destruction, because buffers the device
 * still returns point to them.
 */
#include "engine/SoundSupplier.h"

#include "engine/ZENTOHandler.h"

namespace zento {

SoundSupplier::~SoundSupplier() {
  // Only reached with a thread if End was not called or did not complete.
  if (thread_ != nullptr) {
    thread_->Terminate();
    thread_->Wait();
    Thread::Close(thread_);
  }
  delete[] headers_;
}

void SoundSupplier::Begin(Buffer<SoundBlock> *buffer, WaveInDevice *device) {
  buffer_ = buffer;
  device_ = device;
  slots_ = static_cast<uint32_t>(buffer->Capacity());
  headers_ = new (std::nothrow) WaveBuffer[slots_];
  if (headers_ == nullptr) RaiseNoMemory(__FILE_NAME__, __LINE__, code_);
  stop_.store(false);
  int error = 0;
  thread_ = Thread::Begin(&SoundSupplier::Entry, this, &error);
  if (thread_ == nullptr) {
    RaiseNumber(__FILE_NAME__, __LINE__, code_, "Cannot begin supplier thread, error ", error);
  }
  int rc = thread_->SetPriority(ThreadPriority::TimeCritical);
  if (rc != 0) {
    RaiseSystem(__FILE_NAME__, __LINE__, code_, "Cannot set supplier thread priority, error ", rc);
  }
}

void SoundSupplier::End() {
  if (thread_ == nullptr) return;
  SetStop();
  if (!thread_->Wait(500)) {
    thread_->Terminate();
    thread_->Wait();
  }
  Thread::Close(thread_);
  thread_ = nullptr;
}

void SoundSupplier::Entry(void *self) {
  SoundSupplier *supplier = static_cast<SoundSupplier *>(self);
  // Exceptions are caught here so that none leaves the thread's entry function.
  try {
    supplier->Run();
  } catch (Exception *e) {
    Report(supplier->handler_, e);
  } catch (SemaphoreShut &) {
    // The parameterizer has failed: nothing more is wanted.
  }
}

void SoundSupplier::Run() {
  for (;;) {
    SoundBlock *block = buffer_->TakeFree();
    // Checked after the wait for a slot, so the slot just taken has to be given back.
    if (stop_.load()) {
      buffer_->GiveBack();
      return;
    }
    WaveBuffer *header = Header(added_.load());
    header->data = block->samples;
    header->length = static_cast<uint32_t>(block->capacity) * 2;
    header->user = reinterpret_cast<uintptr_t>(block);
    int rc = device_->AddBuffer(header);
    if (rc < 0) {
      buffer_->GiveBack();
      RaiseNumber(__FILE_NAME__, __LINE__, code_, "Cannot add sound buffer, error ", rc);
    }
    // Counted only once the device has the buffer, so a failed add does not shift the header
    // order.
    added_.fetch_add(1);
  }
}

}  // namespace zento
