// One acoustic model of the labeler: its labeler image, the scorer bound
// to it in place, the digest of its tied triphone table and the unit
// settings of its record.
//
// The labeler thread scores under the scoring lock; whatever replaces the
// image takes the same lock. The adaptation state is kept under the
// adaptation lock, which is always taken before the scoring lock.
#pragma once

#include <cstdint>

#include "Image/Md5.h"
#include "POSIX/SemaTexPOSIX.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "zento.h"

namespace zento {

class Engine;
class Tiedlist;

class LabelerUnit {
 public:
  static constexpr uint16_t kNotAdaptable = 0;
  static constexpr uint16_t kAdaptable = 3;
  static constexpr uint16_t kNeighbourCount = 50;
  static constexpr float kMaximumCost = 2000.1f;

  explicit LabelerUnit(Engine *owner) : owner_(owner) {}
  ~LabelerUnit();
  LabelerUnit(const LabelerUnit &) = delete;
  LabelerUnit &operator=(const LabelerUnit &) = delete;

  // Creates the unit from its record and image (record.imageSize bytes);
  // the unit owns the image from the call on, also when it fails. The image
  // is validated before anything reads it. Raises (Labeler).
  void Create(const LabelerUnitInfo &record, uint8_t *image);

  // Scores one frame of the scorer's input dimension. With status 1 on
  // return: scores and leaves hold count entries, best first, trailing
  // entries at the maximum cost removed. Raises (Labeler)
  // "TavoLabelerAlg2::Compute() error " + result and, when no entry is
  // left, "Algorithm error 0x00000001".
  void Compute(const float *x, float *scores, uint16_t *leaves, float *bestScore, uint32_t *count,
               uint16_t &status);

  // Control message 6. Start: the image must carry a regression tree
  // ("Regression tree missing") and the unit must be adaptable
  // ("Unsupported labeler adaptation type"); nothing happens when
  // adaptation has started already. Stop releases what start made.
  void StartAdaptation();
  void StopAdaptation();
  bool AdaptationStarted();

  // Adaptation iterations of the current model.
  uint16_t AdaptationIteration();

  // Builds the list from the unit's tied triphone table. Raises
  // "Tiedlist missing" (Labeler) without a table, and what the list raises.
  void CreateTiedlist(Tiedlist &list, uint32_t multiplier);

  Engine *Owner() const { return owner_; }
  uint16_t AdaptationType() const { return adaptationType_; }
  uint16_t OutputCount() const { return config_.outputCount; }
  bool IsFull() const { return config_.full != 0; }
  uint32_t InputDimension() const { return scorer_ != nullptr ? scorer_->InputDimension() : 0; }
  const Digest &TiedTableDigest() const { return digest_; }
  float VolumeOkLow() const { return volumeOkLow_; }
  float VolumeOkHigh() const { return volumeOkHigh_; }
  float VolumeSilence() const { return volumeSilence_; }
  // The current image and its size in bytes.
  const uint8_t *Image() const { return image_; }
  uint32_t ImageSize() const { return imageSize_; }

 private:
  Engine *owner_;
  uint16_t adaptationType_ = kNotAdaptable;
  uint32_t imageSize_ = 0;
  uint8_t *image_ = nullptr;  // malloc'ed
  Digest digest_{};
  float volumeOkLow_ = 0.0f;
  float volumeOkHigh_ = 0.0f;
  float volumeSilence_ = 0.0f;
  TavoLabelerAlg2::Config config_;
  TavoLabelerAlg2 *scorer_ = nullptr;
  MutexHandle scoringLock_ = nullptr;
  MutexHandle adaptationLock_ = nullptr;
  uint16_t iterations_ = 0;
  bool adaptationStarted_ = false;
};

}  // namespace zento
