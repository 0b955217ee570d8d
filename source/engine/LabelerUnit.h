// One acoustic model of the labeler: its labeler image, the scorer bound
// to it in place, the digest of its tied triphone table and the unit
// settings of its record.
//
// The labeler thread scores under the scoring lock; whatever replaces the
// image takes the same lock. The adaptation state is kept under the
// adaptation lock, which is always taken before the scoring lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Image/Md5.h"
#include "POSIX/SemaTexPOSIX.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/AdaptationSource.h"
#include "zento.h"

namespace zento {

class ClassAdapt;
class Engine;
class HMM_MODELS;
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

  // The runs of at least three words of the result whose confidences reach
  // the threshold are aligned (their inner words) and added to the
  // statistics; returns the progress toward the next iteration. A result
  // of fewer than 3 words, without posteriors or without adaptation frames
  // adds nothing. Raises (Labeler) "Labeler adaptation not started",
  // "Adaptation data from a decoder unit of another acoustic model" and
  // what the alignment raises; the statistics gathered before an error
  // stay.
  float AddAdaptationData(const ResultRecord &result, const AdaptationSource &source,
                          const Tiedlist &tiedlist, float threshold);
  // Estimates the transforms from all statistics gathered since the start,
  // rebuilds the image from the adapted model and scores with it from now
  // on; returns the progress. Raises (Labeler) "Labeler adaptation not
  // started" and what estimation and the image rebuild raise; after an
  // error the unit keeps its model, image and iteration count.
  float Adapt();
  // Frames aligned since adaptation started.
  int32_t Collected();
  // Calls write with the current image and its size while no Adapt can
  // replace it.
  void WithImage(const std::function<void(const uint8_t *, uint32_t)> &write);

  // Builds the list from the unit's tied triphone table. Raises
  // "Tiedlist missing" (Labeler) without a table, and what the list raises.
  void CreateTiedlist(Tiedlist &list, uint32_t multiplier);

  Engine *Owner() const { return owner_; }
  uint16_t AdaptationType() const { return adaptationType_; }
  uint16_t OutputCount() const { return config_.outputCount; }
  bool IsFull() const { return config_.full != 0; }
  // Fixed at creation: adaptation keeps the input dimension of the image.
  uint32_t InputDimension() const { return inputDimension_; }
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
  uint32_t inputDimension_ = 0;
  MutexHandle scoringLock_ = nullptr;
  MutexHandle adaptationLock_ = nullptr;
  uint16_t iterations_ = 0;
  bool adaptationStarted_ = false;

  // Adaptation objects, present while adaptation has started.
  void ReleaseAdaptation();
  float Progress() const;
  TavoLabelerAlg2 *second_ = nullptr;
  HMM_MODELS *model_ = nullptr;
  ClassAdapt *adapt_ = nullptr;
  std::vector<uint8_t> active_;
  std::vector<float> scores_;
  std::vector<uint16_t> leaves_;
  std::vector<uint32_t> leafCosts_;
  int32_t collected_ = 0;
  int32_t nextThreshold_ = kFirstThreshold;
  int32_t previousThreshold_ = 0;
  static constexpr int32_t kFirstThreshold = 3334;
};

}  // namespace zento
