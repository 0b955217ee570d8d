/*
 * Runs a playback thread that has no device behind it. ThreadBody makes the message queue first
 * and signals second, so a message posted after the handshake finds a queue. The loop then answers
 * a start message with a reported error and goes on until the end message, whose wParam it
 * returns.
 */
#include "engine/DeviceModules.h"

#include "engine/Engine.h"

namespace zento {

namespace {

// Runs the message loop of a device thread without a device. Returns the
// wParam of the end message, or -1 after a quit message.
intptr_t RunWithoutDevice(ZENTOModule &module, ModuleCode code, const char *unavailable,
                          bool acceptsQuit) {
  for (;;) {
    ThreadMessage message;
    int rc = Thread::GetMessage(&message);
    if (rc != 0) RaiseSystem(__FILE_NAME__, __LINE__, code, "Cannot get message, error ", rc);
    switch (message.id) {
      case kStartMessage:
        // The payload is owned by this thread once received: a PlayRequest with its file for
        // playback, otherwise a name in wParam and a TagPair in lParam.
        if (code == ModuleCode::SoundOutput) {
          PlayRequest *request = reinterpret_cast<PlayRequest *>(message.wParam);
          if (request != nullptr) delete[] request->file;
          delete request;
        } else {
          delete[] reinterpret_cast<char *>(message.wParam);
          delete reinterpret_cast<TagPair *>(message.lParam);
        }
        // Raised and caught on the spot: the handler gets the error and the loop lives on.
        try {
          Raise(__FILE_NAME__, __LINE__, code, unavailable);
        } catch (Exception *e) {
          Report(module.GetEngine()->Handler(), e);
        }
        break;
      case kEndMessage:
        return static_cast<intptr_t>(message.wParam);
      case kQuitMessage:
        if (acceptsQuit) return -1;
        break;
      default:
        break;
    }
  }
}

void PrepareDeviceThread(ZENTOModule &module, ModuleCode code) {
  if (!Thread::EnsureMessageQueue()) RaiseNoMemory(__FILE_NAME__, __LINE__, code);
  (void)module;
}

}  // namespace

SoundOutput::~SoundOutput() {}

void SoundOutput::ThreadBody() {
  PrepareDeviceThread(*this, ModuleCode::SoundOutput);
  SignalStarted();
  RunWithoutDevice(*this, ModuleCode::SoundOutput, "Playback is not available in this version",
                   false);
  (void)device_;
  (void)volumeFactor_;
}

}  // namespace zento
