// The adaptation engine of a labeler unit: per-Gaussian statistics of
// aligned frames, the regression tree, and feature-space MLLR transforms
// (y = A·x + b, one per node of the tree that carries a transform),
// estimated by the row-by-row iterative update and written into the
// in-memory model.
//
// Not thread-safe: the labeler unit serialises every call under its
// adaptation lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Adapt/AdaptSETTINGS.h"
#include "Adapt/MixtureStats.h"
#include "Adapt/RegressionTree.h"
#include "HTK/HMM_MODELS.h"
#include "algorithms/TavoLabelerAlg2.h"

namespace zento {

class ClassAdapt {
 public:
  static constexpr int kUpdated = 1;
  static constexpr int kNotEnoughData = RegressionTree::kNotEnoughData;
  static constexpr double kConvergence = 0.001;

  // One aligned frame: its feature vector (D values) and leaf.
  struct Pair {
    const float *vector;
    uint16_t leaf;
  };

  // Raises (Adaptation) for a tree that the model's classes do not fit
  // ("Regression class out of range (" class ")") and what reading the
  // tree raises.
  ClassAdapt(const AdaptSETTINGS &settings, TavoLabelerAlg2 *scorer, HMM_MODELS *model,
             const RegressionTreeRecord *tree, int32_t treeCount);
  virtual ~ClassAdapt() = default;
  ClassAdapt(const ClassAdapt &) = delete;
  ClassAdapt &operator=(const ClassAdapt &) = delete;

  // The posterior of each mixture of the leaf for x (the leaf's mixture
  // count of values into gammas).
  void CompGammas(const float *x, uint16_t leaf, float *gammas);
  // Accumulates the statistics of every pair.
  void CreateStats(const Pair *pairs, int32_t count);
  // kUpdated when transforms were estimated, kNotEnoughData otherwise.
  int AdaptModel();
  // Writes the estimated transforms into the model (mode 2, one A and b
  // per node of the transform list) and every mixture's transform number.
  void Apply();

  float GlobalOccupation() const { return globalOccupation_; }
  const RegressionTree &Tree() const { return tree_; }
  RegressionTree &Tree() { return tree_; }
  // Null when the leaf has no statistics yet.
  const std::vector<MixtureStats> *Statistics(uint16_t leaf) const {
    return stats_[leaf].empty() ? nullptr : &stats_[leaf];
  }
  // Transforms estimated by the last AdaptModel, in transform-list order:
  // W = [A | b], D × (D+1).
  const MATRIX &Transform(size_t position) const {
    return tree_.NodeAt(tree_.TransformList()[position]).W;
  }
  int32_t IterationsUsed() const { return iterationsUsed_; }

 private:
  void updateStats(const float *gammas, const float *x, uint16_t leaf);
  int PreComputeStates();
  void computeMatrixA_fMLLR();
  // One row update of node n; false when the row is kept (singular A).
  bool UpdateRow(RegressionTree::Node &node, int32_t r, MATRIX &A, double &change);

  AdaptSETTINGS settings_;
  TavoLabelerAlg2 *scorer_;
  HMM_MODELS *model_;
  int32_t d_;
  int32_t l_;
  std::vector<std::vector<MixtureStats>> stats_;
  float globalOccupation_ = 0.0f;
  RegressionTree tree_;
  std::vector<float> gammas_;
  int32_t iterationsUsed_ = 0;
};

}  // namespace zento
