/*
 * Binds the abstract stages to their concrete classes through one factory. Each call allocates
 * with a non-throwing new, so running out of memory for the object comes back as null, which the
 * caller has to test. Buffers, queues and settings are passed straight on to the constructors, and
 * nothing made here is kept.
 */
#include "engine/PipelineStages.h"

#include <new>

#include "engine/Decoder.h"
#include "engine/DeviceModules.h"
#include "engine/Labeler.h"
#include "engine/Parameterizer.h"
#include "engine/Result.h"
#include "engine/SourceFile.h"

namespace zento {

namespace {

class RealModules : public ModuleFactory {
 public:
  SourceFileStage *CreateSourceFile(Engine *engine) override {
    return new (std::nothrow) SourceFile(engine);
  }
  SourceSoundStage *CreateSourceSound(Engine *engine) override {
    return new (std::nothrow) SourceSound(engine);
  }
  ParameterizerStage *CreateParameterizer(Engine *engine, Buffer<SoundBlock> *input,
                                          Buffer<FeatureFrame> *output,
                                          ControlQueue *queue) override {
    return new (std::nothrow) Parameterizer(engine, input, output, queue);
  }
  LabelerStage *CreateLabeler(Engine *engine, Buffer<FeatureFrame> *input,
                              Buffer<LikelihoodFrame> *output, ControlQueue *queue, uint8_t flagA,
                              uint8_t flagB) override {
    return new (std::nothrow) Labeler(engine, input, output, queue, flagA, flagB);
  }
  DecoderStage *CreateDecoder(Engine *engine, Buffer<LikelihoodFrame> *input,
                              Buffer<ResultRecord> *output, ControlQueue *queue,
                              const RunSettings &settings) override {
    // The nothrow form covers only the allocation: when the constructor raises over the settings,
    // that exception still leaves this call, and the language frees the memory.
    return new (std::nothrow) Decoder(engine, input, output, queue, settings);
  }
  ZENTOModule *CreateResult(Engine *engine, Buffer<ResultRecord> *input,
                            ControlQueue *queue) override {
    return new (std::nothrow) Result(engine, input, queue);
  }
  SoundSavingStage *CreateSoundSaving(Engine *engine) override {
    return new (std::nothrow) SoundSaving(engine);
  }
  SoundOutputStage *CreateSoundOutput(Engine *engine) override {
    return new (std::nothrow) SoundOutput(engine);
  }
};

}  // namespace

ModuleFactory &DefaultModuleFactory() {
  // Built on first use, once even if threads race for it. The object has no fields, so sharing it
  // carries no state between engines.
  static RealModules modules;
  return modules;
}

}  // namespace zento
