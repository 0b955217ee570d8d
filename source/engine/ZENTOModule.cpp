#include "engine/ZENTOModule.h"

#include "POSIX/SemaTexPOSIX.h"
#include "engine/Engine.h"

namespace zento {

void ZENTOModule::ThreadEntry(void *argument) {
  ZENTOModule *module = static_cast<ZENTOModule *>(argument);
  Engine *engine = module->engine_;
  bool failed = false;
  try {
    module->ThreadBody();
  } catch (Exception *e) {
    Report(engine->Handler(), e);
    failed = true;
  } catch (SemaphoreShut &) {
    // A buffer of this module was shut after a failure elsewhere: the
    // module ends with the pipeline, without an error of its own.
    failed = true;
  }
  // A host that stopped the engine from the error callback has terminated
  // this thread: it ends without touching the pipeline.
  ThreadControl *control = ThreadControl::Current();
  if (control != nullptr && control->Terminated()) throw ThreadTermination{};
  if (failed) engine->EndAfterFailure(module);
  try {
    engine->SetStatusBits(module->completionMask_, true);
  } catch (Exception *e) {
    Report(engine->Handler(), e);
  }
}

void ZENTOModule::SignalStarted() {
  SemaphoreHandle start = engine_->StartSemaphore();
  if (start != nullptr) ReleaseSemaphore(start);
}

}  // namespace zento
