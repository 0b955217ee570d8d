// Forced alignment: the most likely state sequence of an alignment graph
// for a run of feature frames (Viterbi, natural log likelihoods), with a
// beam relative to the best partial path of each frame. One aligner per
// thread; its buffers are reused from one utterance to the next.
#pragma once

#include <cstdint>
#include <vector>

#include "AcousticModel.h"
#include "AlignmentGraph.h"

namespace zento::train {

class ViterbiAligner {
 public:
  // beam ≤ 0: no pruning. With best, a leaf scores a frame by its best
  // mixture component alone.
  ViterbiAligner(const AcousticModel &model, double beam, bool best = false)
      : model_(model), beam_(beam), best_(best) {}

  // Aligns frames × dimension values. On success path holds one state per
  // frame and logLikelihood the path's total (emissions and transitions,
  // the final exit included). False when no path ends in a final state
  // (too few frames for the graph, or everything pruned).
  bool Align(const AlignmentGraph &graph, const float *frames, uint32_t frameCount,
             std::vector<uint32_t> &path, double &logLikelihood);

 private:
  float Emission(const AlignmentGraph &graph, uint32_t state, uint32_t t, const float *frames);

  const AcousticModel &model_;
  double beam_;
  bool best_;
  std::vector<int32_t> localLeaf_;    // model leaf → column of the emission table, −1
  std::vector<uint16_t> usedLeaves_;  // the leaves of the graph
  std::vector<float> emissions_;      // frames × used leaves, NaN = not computed
  std::vector<double> previous_, current_;
  std::vector<int32_t> backPointers_;  // frames × states
};

}  // namespace zento::train
