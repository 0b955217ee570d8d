// The pipeline stage between the audio source and the labeler.
#pragma once

#include "engine/PipelineStages.h"

namespace zento {

class Parameterizer : public ParameterizerStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_PARAMETERIZER_FINISHED;
  Parameterizer(Engine *engine, Buffer<SoundBlock> *input, Buffer<FeatureFrame> *output,
                ControlQueue *queue)
      : ParameterizerStage(engine, kCompletionMask),
        input_(input),
        output_(output),
        queue_(queue) {}

  void AddUnit(const ParameterizerUnitInfo &record, uint8_t *plpImage, uint8_t *sdImage) override;
  int32_t GetFrequency() const override { return frequency_; }
  float GetTimeFrameRatio() const override { return timeFrameRatio_; }
  int32_t GetFeatureDimension() const override { return featureDimension_; }
  void ThreadBody() override;

 private:
  Buffer<SoundBlock> *input_;
  Buffer<FeatureFrame> *output_;
  ControlQueue *queue_;
  int32_t units_ = 0;
  int32_t frequency_ = 0;
  float timeFrameRatio_ = 0.0f;
  int32_t featureDimension_ = 0;
};

}  // namespace zento
