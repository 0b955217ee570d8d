// The pipeline stage between the audio source and the labeler. Its thread
// takes sound blocks, computes PLP cepstra, adds deltas and accelerations,
// marks every frame as speech or silence with two silence detectors in
// series (the first selects the frames of the running mean, the second sets
// the status sent on), subtracts the running mean (which starts from the
// PLP image's starting mean when it has one) and delivers feature frames. It
// also rates the signal quality of every block, saves the audio to wave
// files on request, can suspend recognition while still reporting the signal
// level, and can hand the level to a callback instead of recognising (the
// input volume monitors).
//
// Control messages: 2 wave saving (heap prefix, or null for off), 3 nothing,
// 4 level callback (a LevelCallback, or null to remove it), 5 recognition
// on (non-zero) or off.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "Image/PlpImage.h"
#include "Image/SilenceDetectorImage.h"
#include "algorithms/TavoParamOutData.h"
#include "algorithms/TavoParamPlpAlg2.h"
#include "algorithms/TavoSilenceDetectorAlg.h"
#include "engine/DynArray.h"
#include "engine/PipelineStages.h"
#include "engine/SignalQualityNG.h"

namespace zento {

// The level callback of control message 4: called on the parameterizer
// thread for every sound block with samples while it is installed, with the
// block's clipping and level quality.
using LevelCallback = void (*)(Engine *engine, float clippingQuality, float levelQuality);

class Parameterizer : public ParameterizerStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_PARAMETERIZER_FINISHED;
  // Frames of the running mean's history.
  static constexpr int32_t kMeanHistory = 500;
  // Vectors of the delta ring.
  static constexpr int32_t kRingSlots = 5;
  // Characters of the wave path, NUL included.
  static constexpr size_t kWavePathSize = 256;

  Parameterizer(Engine *engine, Buffer<SoundBlock> *input, Buffer<FeatureFrame> *output,
                ControlQueue *queue)
      : ParameterizerStage(engine, kCompletionMask),
        input_(input),
        output_(output),
        queue_(queue) {}
  ~Parameterizer() override;
  Parameterizer(const Parameterizer &) = delete;
  Parameterizer &operator=(const Parameterizer &) = delete;

  // Creates the one unit from its images, whose sizes the record gives;
  // takes ownership of both (the PLP image is freed, the silence detector
  // image kept for the unit's lifetime). Raises (Parameterizer).
  void AddUnit(const ParameterizerUnitInfo &record, uint8_t *plpImage, uint8_t *sdImage) override;
  int32_t GetFrequency() const override { return frequency_; }
  float GetTimeFrameRatio() const override { return timeFrameRatio_; }
  // The largest static dimension P of the units; frames hold 3 × P floats.
  int32_t GetFeatureDimension() const override { return maxStaticDimension_; }
  void ThreadBody() override;

  int16_t StaticDimension() const { return order_; }

 private:
  void ReleaseUnit();
  // One block of the loop.
  void TakeMessages(bool any);
  void HandleMessage(const ControlMessage &message);
  void DiscardMessages();
  void Recognise(SoundBlock *block);
  void EndUtterance(SoundBlock *block);

  // Frames.
  void ProcessFrame(FeatureFrame *record, const TavoParamOutData &carrier);
  void AdvanceRing(FeatureFrame *record);
  void PassOn(FeatureFrame *record);
  void FromFirstDetector(FeatureFrame *record, TavoParamOutData &carrier);
  void FromSecondDetector(FeatureFrame *record, TavoParamOutData &carrier);
  // Hands a frame to a detector without flushing: true when the detector
  // hands a frame back; otherwise the record is given back (and a failure
  // raised).
  bool Detect(TavoSilenceDetectorAlg &detector, TavoParamOutData &carrier);
  // Flushes a detector at the end of an utterance, passing every frame it
  // hands back on through next, then resets it.
  void FlushDetector(TavoSilenceDetectorAlg &detector,
                     void (Parameterizer::*next)(FeatureFrame *, TavoParamOutData &));
  // Starts the running mean from the image's starting mean.
  void StartMean(const PlpImage &plp);
  void AddToMean(const float *x);
  void Send(FeatureFrame *record, int32_t count, int16_t status);
  void SendMarker(FeatureFrame *record);
  void SendPendingMarkers();
  float *Slot(int32_t frame) const;
  void Differences(int32_t frame, int32_t from, int32_t to);

  // Wave saving.
  void OpenWaveFile(const SoundBlock *block);
  void CloseWaveFile();

  Buffer<SoundBlock> *input_;
  Buffer<FeatureFrame> *output_;
  ControlQueue *queue_;
  bool takeDeferred_ = true;

  int32_t units_ = 0;
  uint8_t *sdImageBlock_ = nullptr;
  std::optional<SilenceDetectorImage> sdImage_;
  int16_t maxStaticDimension_ = 0;
  int32_t frequency_ = 0;
  float timeFrameRatio_ = 0.0f;

  bool waveSaving_ = false;
  char *wavePrefix_ = nullptr;  // from a wave saving message (new[])
  FILE *waveFile_ = nullptr;
  char wavePath_[kWavePathSize] = {};

  LevelCallback levelCallback_ = nullptr;
  SignalQualityNG<int16_t> *quality_ = nullptr;
  bool recognitionOn_ = true;

  int16_t order_ = 0;  // P
  int16_t energyIndex_ = 0;
  int32_t floats_ = 0;  // 3 × P
  TavoParamPlpAlg2 *plp_ = nullptr;
  TavoSilenceDetectorAlg *detector1_ = nullptr;
  TavoSilenceDetectorAlg *detector2_ = nullptr;
  float *ring_ = nullptr;         // kRingSlots vectors of 3 × P
  double *mean_ = nullptr;        // 3 × P
  float *meanHistory_ = nullptr;  // 3 × P rows of kMeanHistory
  int32_t historyPosition_ = 0;
  bool historyFull_ = false;

  // The utterance in progress (the thread's own).
  const SoundBlock *block_ = nullptr;  // the block being processed
  int32_t ringFrames_ = 0;             // n: frames taken into the delta ring
  int32_t emitted_ = 0;
  int32_t obtained_ = 0;
  DynArray<int32_t> pendingMarkers_;
};

}  // namespace zento
