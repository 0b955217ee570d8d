// What the engine needs of each pipeline module beyond the common module
// base: wiring, units and the values it sizes the buffers with. The module
// classes derive from these; tests may put their own stages in.
#pragma once

#include <cstdint>
#include <functional>

#include "Image/Md5.h"
#include "POSIX/ZENTOPOSIX.h"
#include "engine/AdaptationSource.h"
#include "engine/Buffer.h"
#include "engine/ControlQueue.h"
#include "engine/DynArray.h"
#include "engine/ZENTOModule.h"
#include "zento.h"

namespace zento {

class Tiedlist;

// One word of a decoder unit's vocabulary. Same layout as NVIItem, so that
// new words are copied field by field.
struct WordEntry {
  char *first;
  char *second;
  DynArray<char *> transcriptions;
};

class SourceFileStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  virtual void Setup(Buffer<InputFileRequest> *requests, Buffer<SoundBlock> *sound,
                     ControlQueue *queue, int32_t frequency, float timeFrameRatio) = 0;
  // The requests of the host, behind the engine's state checks; they work
  // after Setup.
  virtual void AddFile(const char *file, int32_t tag1, int32_t tag2) = 0;
  virtual void AddListFile(const char *listFile) = 0;
  virtual bool GetInputFileLength(const char *file, int32_t *frames) = 0;
};

class SourceSoundStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  virtual void Setup(Buffer<SoundBlock> *sound, int32_t frequency, uint32_t inputDevice) = 0;
  // The input volume in [0, 1], read and set on the caller's thread.
  virtual float GetVolume() {
    ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
  }
  virtual void SetVolume(float volume) {
    (void)volume;
    ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
  }
};

class ParameterizerStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  // Takes ownership of the images.
  virtual void AddUnit(const ParameterizerUnitInfo &record, uint8_t *plpImage,
                       uint8_t *sdImage) = 0;
  virtual int32_t GetFrequency() const = 0;
  virtual float GetTimeFrameRatio() const = 0;
  virtual int32_t GetFeatureDimension() const = 0;
};

class LabelerStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  // Takes ownership of the image.
  virtual void AddUnit(const LabelerUnitInfo &record, uint8_t *image) = 0;
  virtual int32_t GetMaxOutputCount() const = 0;
  virtual bool IsUnitZeroFull() const = 0;
  virtual int32_t GetCurrentUnit() const = 0;
  // The "volume OK low" and "volume OK high" levels of the units.
  virtual void GetVolumeLevels(float *low, float *high) const = 0;
  // What the other modules and the exports read of the units (a labeler
  // without units has none to give):
  // the "volume silence" level of the units;
  virtual float GetVolumeSilence() const { ZENTO_RAISE(Labeler, "No labeler unit"); }
  // the adaptation iterations of unit `unit`'s current model;
  virtual uint16_t GetLabelerAdaptationIteration(int32_t unit) {
    (void)unit;
    ZENTO_RAISE(Labeler, "No labeler unit");
  }
  // the MD5 digest of the tied triphone table that every unit carries,
  // which the decoder compares with the digest its networks were built for;
  virtual const Digest &GetTiedTableDigest() const { ZENTO_RAISE(Labeler, "No labeler unit"); }
  // the shared tied triphone list, built on first demand from unit 0 with
  // the decoder's probability-to-cost multiplier; it stays the labeler's.
  virtual Tiedlist *GetTiedlist(uint32_t multiplier) {
    (void)multiplier;
    ZENTO_RAISE(Labeler, "No labeler unit");
  }
  // Speaker adaptation of unit `unit` (client threads): a result with the
  // decoder unit it came from, and the model update; both return the
  // progress toward the next iteration.
  virtual float AddAdaptationData(int32_t unit, const ResultRecord &result,
                                  const AdaptationSource &source, float threshold) {
    (void)unit, (void)result, (void)source, (void)threshold;
    ZENTO_RAISE(Labeler, "No labeler unit");
  }
  virtual float Adapt(int32_t unit) {
    (void)unit;
    ZENTO_RAISE(Labeler, "No labeler unit");
  }
  // The number of units, and a call with unit `unit`'s current image
  // (which no adaptation replaces meanwhile).
  virtual int32_t GetUnitCount() const { return 0; }
  virtual void WithUnitImage(int32_t unit,
                             const std::function<void(const uint8_t *, uint32_t)> &use) {
    (void)unit, (void)use;
    ZENTO_RAISE(Labeler, "No labeler unit");
  }
};

class DecoderStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  // What the adaptation-data intake reads from decoder unit `unit`.
  virtual AdaptationSource GetAdaptationSource(int32_t unit) {
    (void)unit;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  // Takes ownership of the images; returns the unit's vocabulary, which
  // stays the unit's.
  virtual DynArray<WordEntry> *AddUnit(const DecoderUnitInfo &record, uint8_t *network,
                                       uint8_t *bigram) = 0;
  // Returns 0 or the system error code.
  virtual int SetWorkerPriority(ThreadPriority priority) = 0;
  // Refuses units that cannot run: none at all, or a network built for
  // other tied states than the labeler's. Called once the set is loaded.
  virtual void CheckUnits() {}
  virtual int32_t GetCurrentUnit() const = 0;
  virtual int32_t GetTreePruningBandwidth(int32_t unit) const = 0;
  // What the exports read of decoder unit `unit` (a valid unit number):
  // the phone set and loop phone strings of its network (Net::GetPhones),
  // the transcriptions of one word of its vocabulary
  // (Net::GetWordTranscriptions) and a bigram probability
  // (BLM::GetBigramProbability). A decoder without units has none to give.
  virtual void GetPhones(int32_t unit, const char **phones, const char **loopPhones) const {
    (void)unit, (void)phones, (void)loopPhones;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  virtual char **GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count) {
    (void)unit, (void)word, (void)count;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  virtual float GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor) const {
    (void)unit, (void)word, (void)predecessor;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  // Vocabulary extension of unit `unit` on the client's thread: the
  // preparation of new words and the queuing of control message 10, and
  // the removal request with message 11.
  virtual void AddNewWords(int32_t unit, NVIItem *const *items, int32_t count, bool deferred) {
    (void)unit, (void)items, (void)count, (void)deferred;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  virtual void DeleteNewWords(int32_t unit) {
    (void)unit;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
  // The transcriptions unit `unit` generates for a written word, handed to
  // append(context, text) one by one.
  virtual void GeneratePhoneticTranscriptions(int32_t unit, const char *word,
                                              void (*append)(void *, const char *),
                                              void *context) {
    (void)unit, (void)word, (void)append, (void)context;
    ZENTO_RAISE(Decoder, "No decoder unit");
  }
};

class SoundSavingStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  virtual void Setup(int32_t frequency, uint32_t inputDevice, bool toFileSource) = 0;
};

class SoundOutputStage : public ZENTOModule {
 public:
  using ZENTOModule::ZENTOModule;
  virtual void SetOutputDevice(uint32_t device) = 0;
  virtual void SetVolumeFactor(float factor) = 0;
};

// Makes the modules of an engine. Each returns a new object or null when
// memory runs out.
class ModuleFactory {
 public:
  virtual ~ModuleFactory() = default;
  virtual SourceFileStage *CreateSourceFile(Engine *engine) = 0;
  virtual SourceSoundStage *CreateSourceSound(Engine *engine) = 0;
  virtual ParameterizerStage *CreateParameterizer(Engine *engine, Buffer<SoundBlock> *input,
                                                  Buffer<FeatureFrame> *output,
                                                  ControlQueue *queue) = 0;
  virtual LabelerStage *CreateLabeler(Engine *engine, Buffer<FeatureFrame> *input,
                                      Buffer<LikelihoodFrame> *output, ControlQueue *queue,
                                      uint8_t flagA, uint8_t flagB) = 0;
  // The decoder checks the settings as it is made (and raises).
  virtual DecoderStage *CreateDecoder(Engine *engine, Buffer<LikelihoodFrame> *input,
                                      Buffer<ResultRecord> *output, ControlQueue *queue,
                                      const RunSettings &settings) = 0;
  virtual ZENTOModule *CreateResult(Engine *engine, Buffer<ResultRecord> *input,
                                    ControlQueue *queue) = 0;
  virtual SoundSavingStage *CreateSoundSaving(Engine *engine) = 0;
  virtual SoundOutputStage *CreateSoundOutput(Engine *engine) = 0;
};

// The factory of the real modules.
ModuleFactory &DefaultModuleFactory();

}  // namespace zento
