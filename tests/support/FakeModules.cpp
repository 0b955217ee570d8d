/*
 * Stands in for the middle of the pipeline with three stages that do no recognition. Each stage
 * signals its start, then loops: it takes a filled input record and a free output record, copies
 * the marker and labels, releases the input and delivers the output. An end marker is passed on
 * before the loop returns, so the next stage can stop as well. FakeModules creates these stages
 * and leaves the others to DefaultModuleFactory, while RecordingHandler collects what comes out,
 * under a lock.
 */
#include "support/FakeModules.h"

#include <cstring>
#include <new>

namespace zento::testing {

namespace {

// Raises only if the failure chosen in the settings is the point being passed; Failure::None
// matches no call. The file and line are those of this helper, so the text is what tells the
// callers apart.
void Fail(Failure when, Failure failure, ModuleCode code, const char *text) {
  if (when == failure) Raise(__FILE_NAME__, __LINE__, code, text);
}

class FakeParameterizer : public ParameterizerStage {
 public:
  FakeParameterizer(Engine *engine, Buffer<SoundBlock> *in, Buffer<FeatureFrame> *out,
                    const FakeSettings &s)
      : ParameterizerStage(engine, ZENTO_STATUS_PARAMETERIZER_FINISHED),
        in_(in),
        out_(out),
        s_(s) {}
  void AddUnit(const ParameterizerUnitInfo &, uint8_t *, uint8_t *) override {}
  int32_t GetFrequency() const override { return s_.frequency; }
  float GetTimeFrameRatio() const override { return s_.timeFrameRatio; }
  int32_t GetFeatureDimension() const override { return s_.featureDimension; }
  void ThreadBody() override {
    Fail(s_.parameterizer, Failure::BeforeHandshake, ModuleCode::Parameterizer,
         "parameterizer failed while preparing");
    // Divides the two failure points: an error above this call comes before the start handshake,
    // one below it after the stage has reported itself started.
    SignalStarted();
    Fail(s_.parameterizer, Failure::AfterHandshake, ModuleCode::Parameterizer,
         "parameterizer failed");
    for (;;) {
      SoundBlock *block = in_->TakeFilled();
      FeatureFrame *frame = out_->TakeFree();
      frame->end = block->end;
      // A block with data gives 39 values at the default dimension of 13, whatever the block
      // holds; only the count is set, not the values. An empty frame without the end marker
      // therefore comes from the real parameterizer, unless the dimension is set to 0.
      frame->count = block->end ? 0 : 3 * s_.featureDimension;
      frame->tag1 = block->tag1;
      frame->tag2 = block->tag2;
      // Copies the whole destination array, so the source name must be at least as large.
      std::memcpy(frame->name, block->name, sizeof frame->name);
      // Kept in a local because the block must not be read once its slot is released and can be
      // filled again.
      const bool end = block->end;
      in_->ReleaseSlot();
      out_->Deliver();
      if (end) return;
    }
  }

 private:
  Buffer<SoundBlock> *in_;
  Buffer<FeatureFrame> *out_;
  FakeSettings s_;
};

class FakeLabeler : public LabelerStage {
 public:
  FakeLabeler(Engine *engine, Buffer<FeatureFrame> *in, Buffer<LikelihoodFrame> *out,
              const FakeSettings &s)
      : LabelerStage(engine, ZENTO_STATUS_LABELER_FINISHED), in_(in), out_(out), s_(s) {}
  void AddUnit(const LabelerUnitInfo &, uint8_t *) override {}
  int32_t GetMaxOutputCount() const override { return s_.maxOutputCount; }
  bool IsUnitZeroFull() const override { return false; }
  int32_t GetCurrentUnit() const override { return 0; }
  void GetVolumeLevels(float *low, float *high) const override {
    *low = 0.2f;
    *high = 0.6f;
  }
  void ThreadBody() override {
    SignalStarted();
    for (;;) {
      FeatureFrame *frame = in_->TakeFilled();
      // Frames fall into three kinds: data, empty (the end of an utterance) and the end marker,
      // which neither counter includes. The counters are atomic, so a test may read them while
      // this thread runs.
      if (!frame->end && frame->count > 0 && s_.featureFrames != nullptr) (*s_.featureFrames)++;
      if (!frame->end && frame->count == 0 && s_.utteranceEnds != nullptr) (*s_.utteranceEnds)++;
      LikelihoodFrame *out = out_->TakeFree();
      // Passes on the marker, tag1 and the name; no likelihoods are written.
      out->end = frame->end;
      out->tag1 = frame->tag1;
      std::memcpy(out->name, frame->name, sizeof out->name);
      const bool end = frame->end;
      in_->ReleaseSlot();
      out_->Deliver();
      if (end) return;
    }
  }

 private:
  Buffer<FeatureFrame> *in_;
  Buffer<LikelihoodFrame> *out_;
  // A copy of the settings, but the counters are shared through their pointers and must outlive
  // the stage.
  FakeSettings s_;
};

class FakeDecoder : public DecoderStage {
 public:
  FakeDecoder(Engine *engine, Buffer<LikelihoodFrame> *in, Buffer<ResultRecord> *out,
              const FakeSettings &s)
      : DecoderStage(engine, ZENTO_STATUS_DECODER_FINISHED), in_(in), out_(out), s_(s) {}
  // Builds no word list, so the caller gets null.
  DynArray<WordEntry> *AddUnit(const DecoderUnitInfo &, uint8_t *, uint8_t *) override {
    return nullptr;
  }
  int SetWorkerPriority(ThreadPriority) override { return 0; }
  int32_t GetCurrentUnit() const override { return 0; }
  int32_t GetTreePruningBandwidth(int32_t) const override { return 0; }
  void ThreadBody() override {
    Fail(s_.decoder, Failure::BeforeHandshake, ModuleCode::Decoder, "decoder failed early");
    SignalStarted();
    Fail(s_.decoder, Failure::AfterHandshake, ModuleCode::Decoder, "decoder failed");
    for (;;) {
      LikelihoodFrame *frame = in_->TakeFilled();
      ResultRecord *record = out_->TakeFree();
      // For an end marker this is the only field set here, so a reader has to test it before
      // looking at the words.
      record->end = frame->end;
      if (!frame->end) {
        // Room for one word must exist before words[0] is written.
        EnsureWords(*record, 1);
        // The tag travels in the word, which lets a test match a result to its input: tag1 = 7
        // gives {0, 1, 7, 0, 1.0}.
        record->words[0] = ResultWord{0, 1, static_cast<uint32_t>(frame->tag1), 0, 1.0};
        record->wordCount = 1;
        // Every result gets this type, even when more frames follow.
        record->type = ZENTO_RESULT_END_OF_INPUT;
        std::memcpy(record->name, frame->name, sizeof record->name);
      }
      const bool end = frame->end;
      in_->ReleaseSlot();
      out_->Deliver();
      if (end) return;
    }
  }

 private:
  Buffer<LikelihoodFrame> *in_;
  Buffer<ResultRecord> *out_;
  FakeSettings s_;
};

}  // namespace

SourceFileStage *FakeModules::CreateSourceFile(Engine *engine) {
  return DefaultModuleFactory().CreateSourceFile(engine);
}
SourceSoundStage *FakeModules::CreateSourceSound(Engine *engine) {
  return DefaultModuleFactory().CreateSourceSound(engine);
}
ParameterizerStage *FakeModules::CreateParameterizer(Engine *engine, Buffer<SoundBlock> *input,
                                                     Buffer<FeatureFrame> *output,
                                                     ControlQueue *queue) {
  // The real parameterizer also needs the control queue, which the fake one does without.
  if (settings_.realParameterizer) {
    return DefaultModuleFactory().CreateParameterizer(engine, input, output, queue);
  }
  // With nothrow, a failed allocation gives the caller null instead of an exception.
  return new (std::nothrow) FakeParameterizer(engine, input, output, settings_);
}
LabelerStage *FakeModules::CreateLabeler(Engine *engine, Buffer<FeatureFrame> *input,
                                         Buffer<LikelihoodFrame> *output, ControlQueue *, uint8_t,
                                         uint8_t) {
  return new (std::nothrow) FakeLabeler(engine, input, output, settings_);
}
DecoderStage *FakeModules::CreateDecoder(Engine *engine, Buffer<LikelihoodFrame> *input,
                                         Buffer<ResultRecord> *output, ControlQueue *,
                                         const RunSettings &) {
  return new (std::nothrow) FakeDecoder(engine, input, output, settings_);
}
ZENTOModule *FakeModules::CreateResult(Engine *engine, Buffer<ResultRecord> *input,
                                       ControlQueue *queue) {
  return DefaultModuleFactory().CreateResult(engine, input, queue);
}
SoundSavingStage *FakeModules::CreateSoundSaving(Engine *engine) {
  return DefaultModuleFactory().CreateSoundSaving(engine);
}
SoundOutputStage *FakeModules::CreateSoundOutput(Engine *engine) {
  return DefaultModuleFactory().CreateSoundOutput(engine);
}

// Stores one entry per word, each with the record's name, so a record without words leaves no
// trace.
void RecordingHandler::OnResult(ResultRecord *record) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = 0; i < record->wordCount; i++) {
    results_.push_back(Word{record->words[i].word, record->name});
  }
}
void RecordingHandler::OnError(Exception *exception) {
  std::lock_guard<std::mutex> hold(lock_);
  // Keeps the message alone; the exception is neither stored nor freed here.
  errors_.push_back(exception->message);
}
void RecordingHandler::OnStatus(uint32_t status, uint32_t changed) {
  std::lock_guard<std::mutex> hold(lock_);
  statuses_.push_back(Status{status, changed});
}
// Returns a copy made under the lock, as do the two getters below. It can be read while callbacks
// go on, but does not grow with them; call again for later entries.
std::vector<std::string> RecordingHandler::Errors() {
  std::lock_guard<std::mutex> hold(lock_);
  return errors_;
}
std::vector<RecordingHandler::Status> RecordingHandler::Statuses() {
  std::lock_guard<std::mutex> hold(lock_);
  return statuses_;
}
std::vector<RecordingHandler::Word> RecordingHandler::Results() {
  std::lock_guard<std::mutex> hold(lock_);
  return results_;
}

RunSettings GoodSettings() {
  // The braces value-initialise the settings, so fields not set below hold zero or their own
  // default.
  RunSettings settings{};
  settings.processorCount = 1;
  return settings;
}

}  // namespace zento::testing
