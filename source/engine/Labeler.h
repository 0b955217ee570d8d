// The pipeline stage between the parameterizer and the decoder. Its thread
// takes feature frames, scores every speech frame with the acoustic model
// of the current labeler unit and delivers one likelihood frame per feature
// frame: the best leaves with their negative base-10 log likelihoods, or an
// empty frame at the end of an utterance. While adaptation of any unit has
// started, scored frames also carry a copy of their feature vector.
//
// Control messages: 6 start (non-zero) or stop (zero) adaptation of a unit,
// 7 make a unit current. Deferred ones take effect after the next empty
// frame, the others before the next frame.
//
// All units carry the same tied triphone table and the same volume levels;
// the labeler keeps the table's digest, the levels and the shared tied
// triphone list built from unit 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/DynArray.h"
#include "engine/LabelerUnit.h"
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
  ~Labeler() override;
  Labeler(const Labeler &) = delete;
  Labeler &operator=(const Labeler &) = delete;

  // Creates a unit from its record and image (record.imageSize bytes) and
  // takes ownership of the image. Its volume levels and tied triphone table
  // must equal those of the units before it. A unit that fails is not
  // added. Raises (Labeler).
  void AddUnit(const LabelerUnitInfo &record, uint8_t *image) override;
  // The largest output count of the units: the room the likelihood frames
  // need for scores and leaves.
  int32_t GetMaxOutputCount() const override { return maxOutputCount_; }
  bool IsUnitZeroFull() const override;
  int32_t GetCurrentUnit() const override { return currentUnit_.load(std::memory_order_relaxed); }
  void GetVolumeLevels(float *low, float *high) const override {
    *low = volumeOkLow_;
    *high = volumeOkHigh_;
  }
  float GetVolumeSilence() const override { return volumeSilence_; }
  // Raises "Invalid labeler unit number " + unit (Labeler).
  uint16_t GetLabelerAdaptationIteration(int32_t unit) override;
  const Digest &GetTiedTableDigest() const override { return digest_; }
  // Raises "No labeler unit", "Tiedlist missing", "Not enough memory"
  // (Labeler), what building the list raises (Tiedlist), and
  // "Tiedlist built for another multiplier (" + multiplier + ")" when a
  // later request asks for other costs than the first.
  Tiedlist *GetTiedlist(uint32_t multiplier) override;
  // Raise "Invalid labeler unit number " + unit (Labeler) and what the
  // unit raises.
  float AddAdaptationData(int32_t unit, const ResultRecord &result, const AdaptationSource &source,
                          float threshold) override;
  float Adapt(int32_t unit) override;
  int32_t GetUnitCount() const override { return units_.count; }
  void WithUnitImage(int32_t unit,
                     const std::function<void(const uint8_t *, uint32_t)> &use) override;
  void ThreadBody() override;

  int32_t UnitCount() const { return units_.count; }
  LabelerUnit &Unit(int32_t unit) { return *units_[unit]; }
  // Kept for the host, not used by the labeler.
  uint8_t FlagA() const { return flagA_; }
  uint8_t FlagB() const { return flagB_; }

 private:
  void CheckUnitNumber(int32_t unit) const;
  void TakeMessages(bool any);
  void HandleMessage(const ControlMessage &message);
  void DiscardMessages();
  void PassEmptyFrame(const FeatureFrame &frame);
  void PassFrame(const FeatureFrame &frame);
  static void CopyFrameFields(const FeatureFrame &frame, LikelihoodFrame &out);

  Buffer<FeatureFrame> *input_;
  Buffer<LikelihoodFrame> *output_;
  ControlQueue *queue_;
  uint8_t flagA_;
  uint8_t flagB_;

  DynArray<LabelerUnit *> units_;
  std::atomic<int32_t> currentUnit_{0};
  int32_t maxOutputCount_ = 0;
  Digest digest_{};
  float volumeOkLow_ = 0.0f;
  float volumeOkHigh_ = 0.0f;
  float volumeSilence_ = 0.0f;

  // The shared tied triphone list, made under its lock.
  MutexHandle tiedlistLock_ = nullptr;
  Tiedlist *tiedlist_ = nullptr;
  uint32_t tiedlistMultiplier_ = 0;

  // The thread's own.
  bool boundary_ = true;
  bool collecting_ = false;
};

}  // namespace zento
