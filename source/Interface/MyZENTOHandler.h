// The callback handler of the library: forwards every event to the host's
// callback table, of which it keeps a copy made at Initialize.
#pragma once

#include <cstdint>

#include "engine/ZENTOHandler.h"
#include "zento.h"

namespace zento {

class MyZENTOHandler : public ZENTOHandler {
 public:
  // Copies the eight pointers; a null table counts as a table of nulls.
  explicit MyZENTOHandler(const ClientCallbacks *callbacks);

  void OnResult(ResultRecord *record) override;
  // Passes the record's message text on.
  void OnError(Exception *exception) override;
  void OnWarning(int32_t kind, const char *text) override;
  void OnStatus(uint32_t status, uint32_t changed) override;
  void OnProgress(int32_t frame, float quality1, float quality2, int32_t final) override;
  void OnPlayback(float seconds, const char *file) override;
  void OnVolume(int32_t event, float volume) override;
  void OnSoundData(int16_t *samples, int32_t count, int32_t last) override;

  const ClientCallbacks &Callbacks() const { return callbacks_; }

 private:
  ClientCallbacks callbacks_{};
};

}  // namespace zento
