/*
 * Aligns frames to graph states by dynamic programming. Align gives the graph's leaves compact
 * columns, runs forward with two score rows and a table of back pointers, then walks those
 * pointers back from the best final state. Emission fills the score table on demand, so it relies
 * on the tables Align has just set up for the current graph and frames.
 */
#include "ViterbiAligner.h"

#include <cmath>
#include <limits>

namespace zento::train {

float ViterbiAligner::Emission(const AlignmentGraph &graph, uint32_t state, uint32_t t,
                               const float *frames) {
  const uint16_t leaf = graph.states[state].leaf;
  const size_t at = static_cast<size_t>(t) * usedLeaves_.size() + localLeaf_[leaf];
  float &e = emissions_[at];
  // NaN marks a cell not yet computed. States with the same leaf share a cell: with 3 used leaves,
  // frame 2 and column 1 give cell 2 × 3 + 1 = 7.
  if (std::isnan(e)) {
    const float *x = frames + static_cast<size_t>(t) * model_.Dimension();
    e = static_cast<float>(best_ ? model_.Leaf(leaf).BestLogLikelihood(x)
                                 : model_.Leaf(leaf).LogLikelihood(x));
  }
  return e;
}

bool ViterbiAligner::Align(const AlignmentGraph &graph, const float *frames, uint32_t frameCount,
                           std::vector<uint32_t> &path, double &logLikelihood) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const uint32_t n = static_cast<uint32_t>(graph.states.size());
  path.clear();
  if (frameCount == 0 || n == 0) return false;

  localLeaf_.assign(model_.LeafCount(), -1);
  usedLeaves_.clear();
  for (const GraphState &s : graph.states) {
    if (localLeaf_[s.leaf] < 0) {
      localLeaf_[s.leaf] = static_cast<int32_t>(usedLeaves_.size());
      usedLeaves_.push_back(s.leaf);
    }
  }
  emissions_.assign(static_cast<size_t>(frameCount) * usedLeaves_.size(),
                    std::numeric_limits<float>::quiet_NaN());
  previous_.assign(n, kNone);
  current_.assign(n, kNone);
  backPointers_.assign(static_cast<size_t>(frameCount) * n, -1);

  double best = kNone;
  for (uint32_t j = 0; j < n; j++) {
    if (graph.initial[j] != 0) {
      previous_[j] = Emission(graph, j, 0, frames);
      best = std::max(best, previous_[j]);
    }
  }
  for (uint32_t t = 1; t < frameCount; t++) {
    // Taken from the previous frame's best and compared before this frame's emission is added, so
    // a pruned state costs no likelihood evaluation. A best of -100 with a beam of 20 drops scores
    // below -120.
    const double threshold = beam_ > 0.0 ? best - beam_ : kNone;
    if (best == kNone) return false;
    best = kNone;
    int32_t *pointers = &backPointers_[static_cast<size_t>(t) * n];
    for (uint32_t j = 0; j < n; j++) {
      const GraphState &s = graph.states[j];
      // Staying in the state is the first candidate; a predecessor must be strictly better to
      // replace it.
      double score = previous_[j] + s.selfLog;
      int32_t from = static_cast<int32_t>(j);
      for (uint32_t k = graph.first[j]; k < graph.first[j + 1]; k++) {
        const uint32_t i = graph.predecessors[k];
        const double v = previous_[i] + graph.states[i].exitLog;
        if (v > score) {
          score = v;
          from = static_cast<int32_t>(i);
        }
      }
      if (score == kNone || score < threshold) {
        current_[j] = kNone;
        continue;
      }
      current_[j] = score + Emission(graph, j, t, frames);
      pointers[j] = from;
      best = std::max(best, current_[j]);
    }
    previous_.swap(current_);
  }
  double end = kNone;
  int32_t last = -1;
  for (uint32_t j = 0; j < n; j++) {
    if (graph.final[j] == 0 || previous_[j] == kNone) continue;
    const double v = previous_[j] + graph.states[j].exitLog;
    if (v > end) {
      end = v;
      last = static_cast<int32_t>(j);
    }
  }
  if (last < 0) return false;
  path.resize(frameCount);
  // Frame 0 has no predecessor, so its back pointers stay -1 and are not followed.
  for (uint32_t t = frameCount; t-- > 0;) {
    path[t] = static_cast<uint32_t>(last);
    if (t > 0) last = backPointers_[static_cast<size_t>(t) * n + last];
  }
  logLikelihood = end;
  return true;
}

}  // namespace zento::train
