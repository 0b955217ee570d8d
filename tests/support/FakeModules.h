// Pipeline stages for engine tests: they pass records from buffer to buffer
// like the real modules (one feature frame per sound block, one likelihood
// frame per feature frame, one result per likelihood frame, end markers
// passed on), and can be told to fail before or after the start handshake.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/PipelineStages.h"

namespace zento::testing {

enum class Failure { None, BeforeHandshake, AfterHandshake };

struct FakeSettings {
  Failure parameterizer = Failure::None;
  Failure decoder = Failure::None;
  int32_t frequency = 16000;
  float timeFrameRatio = 0.01f;
  int32_t featureDimension = 13;
  int32_t maxOutputCount = 5;
  // The real parameterizer in place of the fake one.
  bool realParameterizer = false;
  // When set, the fake labeler counts the feature frames with data and the
  // empty frames that end utterances.
  std::atomic<int32_t> *featureFrames = nullptr;
  std::atomic<int32_t> *utteranceEnds = nullptr;
};

class FakeModules : public ModuleFactory {
 public:
  explicit FakeModules(FakeSettings settings = {}) : settings_(settings) {}
  SourceFileStage *CreateSourceFile(Engine *engine) override;
  SourceSoundStage *CreateSourceSound(Engine *engine) override;
  ParameterizerStage *CreateParameterizer(Engine *engine, Buffer<SoundBlock> *input,
                                          Buffer<FeatureFrame> *output,
                                          ControlQueue *queue) override;
  LabelerStage *CreateLabeler(Engine *engine, Buffer<FeatureFrame> *input,
                              Buffer<LikelihoodFrame> *output, ControlQueue *queue, uint8_t flagA,
                              uint8_t flagB) override;
  DecoderStage *CreateDecoder(Engine *engine, Buffer<LikelihoodFrame> *input,
                              Buffer<ResultRecord> *output, ControlQueue *queue,
                              const RunSettings &settings) override;
  ZENTOModule *CreateResult(Engine *engine, Buffer<ResultRecord> *input,
                            ControlQueue *queue) override;
  SoundSavingStage *CreateSoundSaving(Engine *engine) override;
  SoundOutputStage *CreateSoundOutput(Engine *engine) override;

 private:
  FakeSettings settings_;
};

// Records every callback the engine makes.
class RecordingHandler : public ZENTOHandler {
 public:
  struct Status {
    uint32_t status;
    uint32_t changed;
  };
  struct Word {
    uint32_t word;
    std::string name;
  };
  void OnResult(ResultRecord *record) override;
  void OnError(Exception *exception) override;
  void OnStatus(uint32_t status, uint32_t changed) override;

  std::vector<std::string> Errors();
  std::vector<Status> Statuses();
  std::vector<Word> Results();

 private:
  std::mutex lock_;
  std::vector<std::string> errors_;
  std::vector<Status> statuses_;
  std::vector<Word> results_;
};

// Settings that pass the decoder's checks.
RunSettings GoodSettings();

}  // namespace zento::testing
