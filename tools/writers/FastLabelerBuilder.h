// Fast-labeler tables for a trained acoustic model.
//
// The fast labeler scores a frame on a few Gaussians: per dimension it
// finds the frame's bin among 9 thresholds and ANDs the leaves' slot masks
// of those bins; a selection above 450 slots is cut to the restriction
// masks, an empty one replaced by the fallback masks; the three silence
// leaves are always scored on their common slots; then the best Gaussians
// of the best leaves are expanded through their neighbour lists until a
// minimum number of evaluations is reached. The builder makes the tables
// from the model and a sample of the frames the labeler will see:
//
// - thresholds: per dimension the deciles of the frames;
// - bin masks: a slot is a candidate in bin q of dimension d when the bin's
//   interval meets μ_d ± k·σ_d of its Gaussian, so a frame selects the
//   Gaussians within k standard deviations of it in every dimension;
//   optionally each leaf's heaviest slots (the survey) in every bin;
// - restriction masks: each leaf's heaviest slots up to a share of its
//   weight, so that an overflowing selection keeps the likely ones;
// - fallback masks: each leaf's heaviest slots;
// - neighbour lists: per Gaussian the K nearest Gaussians by the symmetric
//   Kullback-Leibler divergence of the diagonal Gaussians, itself first.
//
// The Gaussians are re-laid to 32 slots per leaf in descending weight, and
// renumbered in record order; the cost constants, the tied triphone table,
// the regression tree and each Gaussian's regression class are kept. The
// silence leaves 0, 1 and 2 then share their first min(Gaussians) slots.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/LabelerImageWriter.h"

namespace zento {

struct FastLabelerSettings {
  uint16_t neighbourCount = 50;  // K, neighbours stored per Gaussian (the unit takes 50)
  float sigmaRange = 3.0f;       // k of the bin masks
  // Restriction masks: the heaviest slots of each leaf until their weights
  // reach this share of the leaf's weight (at least one slot); 1 keeps
  // every slot (with the survey of more than 450 leaves every selection
  // overflows).
  float restrictionShare = 1.0f;
  uint8_t fallbackSlots = 1;  // fallback masks: this many heaviest slots per leaf
  // This many heaviest slots of every leaf are candidates in every bin, so
  // that every frame gives every leaf a score (kept by restriction masks
  // that hold them). They count as evaluations: expansions then happen only
  // with a minimum evaluation count above L × surveySlots plus the
  // selection, so the survey pays only with such a count.
  uint8_t surveySlots = 0;
  unsigned threads = 0;  // neighbour search; 0: the processor count, at most 8
};

// Replaces the model's layout and fast tables as described above. frames:
// feature vectors of D floats each, as the labeler receives them. Needs a
// model of at most 32 slots per leaf, at least three leaves with Gaussians
// in leaves 0 to 2, no transform (transform type 0, Din = D), at least one
// frame, K ≥ 1 and k > 0; raises (ModuleCode Tools) otherwise.
void BuildFastLabelerData(LabelerModel &model, const std::vector<float> &frames,
                          const FastLabelerSettings &settings = {});

// The symmetric Kullback-Leibler divergence of two diagonal Gaussians,
// ½ Σᵢ (σ²ₐ/σ²ᵦ + σ²ᵦ/σ²ₐ − 2 + (μₐ − μᵦ)²·(1/σ²ₐ + 1/σ²ᵦ)): the distance of
// the neighbour lists.
double GaussianDivergence(const LabelerGaussian &a, const LabelerGaussian &b);

// How the fast labeler of one image agrees with the full labeler of
// another on the same frames (both images of the same leaves).
struct FastLabelerComparison {
  uint32_t frames = 0;               // frames scored by both
  uint32_t gaussians = 0;            // G of the fast image
  double evaluationsPerFrame = 0.0;  // Gaussians the fast labeler evaluated, mean
  double bestLeafAgreement = 0.0;    // share of frames with the same best leaf
  double fullBestInFastList = 0.0;   // share where the full best leaf is in the fast list
  double topOverlap = 0.0;           // mean share of the full top N found in the fast top N
  double bestScoreDifference = 0.0;  // mean |fast best score − full best score|
  // Against the best single Gaussian of all (the fast labeler scores a leaf
  // by its best Gaussian): the share of frames whose fast best leaf is that
  // Gaussian's leaf, and the mean amount by which the fast best score is
  // worse than that Gaussian's score.
  double bestGaussianAgreement = 0.0;
  double bestGaussianShortfall = 0.0;
};

// Runs both labelers (N = outputCount leaves per frame, the fast one with
// the unit's neighbour count 50, its maximum cost and minimumEvaluations)
// on every frame (D floats each) and compares their outputs. Frames the
// labelers reject (a component exactly 0.0) are not counted. Raises
// (ModuleCode Tools) for images the labelers cannot bind.
FastLabelerComparison CompareFastLabeler(const std::vector<uint8_t> &fullImage,
                                         const std::vector<uint8_t> &fastImage,
                                         const std::vector<float> &frames, uint16_t outputCount,
                                         uint16_t minimumEvaluations);

}  // namespace zento
