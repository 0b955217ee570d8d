// The pipeline stage between the labeler and the result module.
#pragma once

#include "engine/PipelineStages.h"

namespace zento {

class Decoder : public DecoderStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_DECODER_FINISHED;
  // Checks the settings: processor count, periods and stability limits.
  Decoder(Engine *engine, Buffer<LikelihoodFrame> *input, Buffer<ResultRecord> *output,
          ControlQueue *queue, const RunSettings &settings);

  DynArray<WordEntry> *AddUnit(const DecoderUnitInfo &record, uint8_t *network,
                               uint8_t *bigram) override;
  int SetWorkerPriority(ThreadPriority priority) override;
  int32_t GetCurrentUnit() const override { return currentUnit_; }
  int32_t GetTreePruningBandwidth(int32_t unit) const override;
  void ThreadBody() override;

 private:
  Buffer<LikelihoodFrame> *input_;
  Buffer<ResultRecord> *output_;
  ControlQueue *queue_;
  int32_t processorCount_;
  int32_t progressPeriod_;
  int32_t resultPeriod_;
  int32_t resultMinimumFrames_;
  int32_t resultMinimumWords_;
  int32_t units_ = 0;
  int32_t currentUnit_ = 0;
};

}  // namespace zento
