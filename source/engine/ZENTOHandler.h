// The callback handler that all engine code calls; the interface layer
// derives the one that forwards to the host's callback table.
#pragma once

#include <cstdint>

#include "engine/Exception.h"
#include "zento.h"

namespace zento {

class ZENTOHandler {
 public:
  virtual ~ZENTOHandler() = default;
  virtual void OnResult(ResultRecord *record) = 0;
  virtual void OnError(Exception *exception) = 0;
  virtual void OnWarning(int32_t, const char *) {}
  virtual void OnStatus(uint32_t, uint32_t) {}
  virtual void OnProgress(int32_t, float, float, int32_t) {}
  virtual void OnPlayback(float, const char *) {}
  virtual void OnVolume(int32_t, float) {}
  virtual void OnSoundData(int16_t *, int32_t, int32_t) {}
};

// Reports an exception at a boundary through the handler and deletes it.
// A null record (it could not be allocated) is not reported.
inline void Report(ZENTOHandler *handler, Exception *exception) {
  if (exception != nullptr && handler != nullptr) handler->OnError(exception);
  delete exception;
}

}  // namespace zento
