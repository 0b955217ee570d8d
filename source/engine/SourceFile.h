// The file source: takes file requests and delivers their samples.
#pragma once

#include "engine/PipelineStages.h"

namespace zento {

class SourceFile : public SourceFileStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOURCE_FILE_FINISHED;
  explicit SourceFile(Engine *engine) : SourceFileStage(engine, kCompletionMask) {}
  void Setup(Buffer<InputFileRequest> *requests, Buffer<SoundBlock> *sound, ControlQueue *queue,
             int32_t frequency, float timeFrameRatio) override;
  void ThreadBody() override;

 private:
  Buffer<InputFileRequest> *requests_ = nullptr;
  Buffer<SoundBlock> *sound_ = nullptr;
  ControlQueue *queue_ = nullptr;
  int32_t frequency_ = 0;
  float timeFrameRatio_ = 0.0f;
};

}  // namespace zento
