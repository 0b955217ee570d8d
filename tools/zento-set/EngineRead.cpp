/*
 * Loads a set file into a short-lived engine and turns an Exception raised on the way into text.
 */
#include "EngineRead.h"

#include <memory>
#include <new>

#include "Interface/EngineInterface.h"
#include "engine/Engine.h"
#include "engine/Exception.h"

namespace zento {

namespace {

// Quiet handler of the engine that verify loads the set into.
class SilentHandler : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *) override {}
};

}  // namespace

std::string EngineRead(const std::string &path) {
  // Declared before object, so it is destroyed after it and outlives the pointer given to
  // Initialize.
  SilentHandler handler;
  EngineInterface object;
  try {
    object.engine = new (std::nothrow) Engine;
    if (object.engine == nullptr) return "Not enough memory";
    RunSettings settings{};
    settings.processorCount = 1;
    object.engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, settings, false, false);
    object.engine->LoadSet(path.c_str(), object);
  } catch (Exception *e) {
    // Exceptions are thrown as pointers, so the catcher frees them; the message is copied out
    // first.
    std::unique_ptr<Exception> held(e);
    return e != nullptr ? e->message : "failure without a message (no memory)";
  }
  return "";
}

}  // namespace zento
