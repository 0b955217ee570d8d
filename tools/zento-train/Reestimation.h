// One pass of Viterbi training over the corpus: every utterance is aligned
// (forced alignment over its transcript graph, or the uniform segmentation
// of a flat start), and the frames of every leaf are accumulated into its
// mixture statistics (component posteriors within the leaf), its
// occupancy and its exits (for the self-loop probability). A pass may also
// collect single-Gaussian statistics per triphone state with the contexts
// of the alignment, for the decision trees.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "AcousticModel.h"
#include "AlignmentGraph.h"
#include "DecisionTree.h"
#include "TrainingData.h"

namespace zento::train {

// What the alignment says about one frame.
struct FrameLabel {
  uint16_t leaf;
  uint8_t position;
  bool leaves;  // the last frame of its state occurrence
  char phone, left, right;
};

struct PassStatistics {
  std::vector<MixtureStats> mixtures;  // per leaf
  std::vector<double> frames;          // per leaf
  std::vector<double> exits;           // per leaf
  double logLikelihood = 0.0;          // over the aligned frames
  uint64_t alignedFrames = 0;
  uint32_t aligned = 0;
  uint32_t failed = 0;
  // Key ((centre × n + left) × n + right) × 3 + position (phone numbers).
  std::unordered_map<uint32_t, GaussianStats> triphones;

  void Reset(const AcousticModel &model);
  void Add(const PassStatistics &other);
};

struct PassSettings {
  bool uniform = false;  // flat start: uniform segmentation
  bool collectTriphones = false;
  double beam = 600.0;  // natural log; retried without beam on failure
  unsigned threads = 1;
  // Frames scored and counted by each mixture's best component alone.
  bool hardMixtures = false;
};

// The labels of an aligned utterance from its state path: contexts are the
// neighbouring phones of the path, '#' at both ends.
std::vector<FrameLabel> LabelPath(const AlignmentGraph &graph, const std::vector<uint32_t> &path);

// The uniform segmentation of the transcript's first pronunciations with
// silence at both ends (without them when the frames are too few); empty
// when even that does not fit.
std::vector<FrameLabel> UniformLabels(const TrainingUtterance &utterance,
                                      const AcousticModel &model);

PassStatistics RunPass(const AcousticModel &model, const TrainingData &data,
                       const PassSettings &settings);

// Re-estimates every leaf with occupancy (mixtures, then self-loops).
void UpdateModel(AcousticModel &model, const PassStatistics &stats,
                 const std::vector<float> &floor);

}  // namespace zento::train
