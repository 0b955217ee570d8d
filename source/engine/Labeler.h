// The pipeline stage between the parameterizer and the decoder.
#pragma once

#include "engine/PipelineStages.h"

namespace zento {

class Labeler : public LabelerStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_LABELER_FINISHED;
  Labeler(Engine *engine, Buffer<FeatureFrame> *input, Buffer<LikelihoodFrame> *output,
          ControlQueue *queue, uint8_t flagA, uint8_t flagB)
      : LabelerStage(engine, kCompletionMask),
        input_(input),
        output_(output),
        queue_(queue),
        flagA_(flagA),
        flagB_(flagB) {}

  void AddUnit(const LabelerUnitInfo &record, uint8_t *image) override;
  int32_t GetMaxOutputCount() const override { return maxOutputCount_; }
  bool IsUnitZeroFull() const override { return false; }
  int32_t GetCurrentUnit() const override { return currentUnit_; }
  void GetVolumeLevels(float *low, float *high) const override {
    *low = volumeOkLow_;
    *high = volumeOkHigh_;
  }
  void ThreadBody() override;

 private:
  Buffer<FeatureFrame> *input_;
  Buffer<LikelihoodFrame> *output_;
  ControlQueue *queue_;
  uint8_t flagA_;
  uint8_t flagB_;
  int32_t units_ = 0;
  int32_t currentUnit_ = 0;
  int32_t maxOutputCount_ = 0;
  float volumeOkLow_ = 0.0f;
  float volumeOkHigh_ = 0.0f;
};

}  // namespace zento
