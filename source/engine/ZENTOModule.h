// Base of every module that runs its body in a thread of its own.
#pragma once

#include <cstdint>

namespace zento {

class Engine;

class ZENTOModule {
 public:
  ZENTOModule(Engine *engine, uint32_t completionMask)
      : engine_(engine), completionMask_(completionMask) {}
  virtual ~ZENTOModule() = default;
  virtual void ThreadBody() = 0;

  Engine *GetEngine() const { return engine_; }
  uint32_t CompletionMask() const { return completionMask_; }

  // The entry of every module thread: runs the body, reports an exception
  // through the engine's handler, ends the pipeline around a module that
  // failed (Engine::EndAfterFailure), then sets the module's finished bit.
  // A thread the engine terminates unwinds past this without setting it.
  static void ThreadEntry(void *module);

 protected:
  // A module that ends without a report clears its mask.
  void ClearCompletionMask() { completionMask_ = 0; }
  // Releases the engine's start semaphore (the start handshake).
  void SignalStarted();

 private:
  Engine *engine_;
  uint32_t completionMask_;
};

}  // namespace zento
