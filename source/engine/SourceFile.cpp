#include "engine/SourceFile.h"

#include "engine/Engine.h"

namespace zento {

void SourceFile::Setup(Buffer<InputFileRequest> *requests, Buffer<SoundBlock> *sound,
                       ControlQueue *queue, int32_t frequency, float timeFrameRatio) {
  requests_ = requests;
  sound_ = sound;
  queue_ = queue;
  frequency_ = frequency;
  timeFrameRatio_ = timeFrameRatio;
}

void SourceFile::ThreadBody() {
  SignalStarted();
  for (;;) {
    InputFileRequest *request = requests_->TakeFilled();
    if (request->end) {
      requests_->ReleaseSlot();
      SoundBlock *block = sound_->TakeFree();
      block->end = true;
      sound_->Deliver();
      while (queue_->Take(true).type != -1) {
      }
      return;
    }
    for (ControlMessage m = queue_->Take(true); m.type != -1; m = queue_->Take(true)) {
      if (m.type == kStopSourceFile) {
        requests_->ReleaseSlot();
        ClearCompletionMask();
        return;
      }
      if (m.type != kToggleFollowMode) {
        ZENTO_RAISE_NUMBER(SourceFile, "Unsupported message type ", m.type);
      }
    }
    requests_->ReleaseSlot();
    ZENTO_RAISE(SourceFile, "Reading wave files is not available in this version");
  }
}

}  // namespace zento
