#include "engine/ZENTOModule.h"

#include "POSIX/SemaTexPOSIX.h"
#include "engine/Engine.h"

namespace zento {

void ZENTOModule::ThreadEntry(void *argument) {
  ZENTOModule *module = static_cast<ZENTOModule *>(argument);
  Engine *engine = module->engine_;
  try {
    module->ThreadBody();
  } catch (Exception *e) {
    Report(engine->Handler(), e);
  }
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
