// The regression tree of an adaptation run: the nodes built from the
// image's tree records, their occupations and fMLLR statistics, and the
// grouping that decides which nodes carry a transform of their own and
// which node's transform each regression class uses.
#pragma once

#include <cstdint>
#include <vector>

#include "HTK/MATRIX.h"
#include "Image/RegressionTreeRecord.h"

namespace zento {

class RegressionTree {
 public:
  static constexpr int kNotEnoughData = 237;

  struct Node {
    int32_t index = 0;
    float occupation = 0.0f;
    int32_t parent = -1;
    int32_t sibling = -1;
    int32_t firstChild = -1;
    int32_t ownTransform = 0;
    int32_t transformNumber = 0;  // 1-based position in the transform list
    // Per transform row r: G_r ((D+1) × (D+1), row-major) and k_r (D+1);
    // empty until the node has statistics.
    std::vector<double> G;
    std::vector<double> k;
    // The transform W = [A | b], D × (D+1); empty until estimated.
    MATRIX W;
    bool HasStatistics() const { return !G.empty(); }
  };
  struct ClassEntry {
    int32_t terminalNode;  // 1-based node number
    int32_t assigned;      // node index
  };

  // Reads the records (Inicialization_MLLR). Raises (Adaptation) for a
  // tree that breaks the numbering rules: nodes 1 .. count, two children of
  // larger numbers, classes 1 .. terminals.
  void Read(const RegressionTreeRecord *records, int32_t count, int32_t dimension);

  // createTRN: the nodes on the first call, reset on every call; every
  // terminal node gets its flag and zeroed statistics.
  void Reset();
  // Adds to the terminal node of class c (0-based), for every row r:
  // G_r += scale·p_r·M and k_r += scale·p_r·μ_r·v, with M (D+1) × (D+1)
  // and v D+1 values.
  void AddStatistics(int32_t regressionClass, const double *M, const double *v, double scale,
                     const double *mean, const double *precision);
  // The occupation of class c's terminal node grows by w (the prior).
  void AddOccupation(int32_t regressionClass, float w);
  // Grouping, transform list and class assignment; 1, or kNotEnoughData
  // when the root's occupation is below 1.0 and below minimumOcc.
  int Group(int32_t minimumOcc);

  int32_t Classes() const { return terminals_; }
  int32_t NodeCount() const { return count_; }
  Node &NodeAt(int32_t index) { return nodes_[index]; }
  const Node &NodeAt(int32_t index) const { return nodes_[index]; }
  const std::vector<int32_t> &TransformList() const { return transformList_; }
  // The node whose transform class c uses.
  int32_t AssignedNode(int32_t regressionClass) const { return classes_[regressionClass].assigned; }
  int32_t TerminalIndex(int32_t regressionClass) const {
    return classes_[regressionClass].terminalNode - 1;
  }
  int32_t Dimension() const { return d_; }

 private:
  void AllocateStatistics(Node &node);
  void Upgrade(int32_t parent);

  int32_t d_ = 0;
  int32_t count_ = 0;
  int32_t terminals_ = 0;
  int32_t withTransform_ = 0;
  std::vector<RegressionTreeRecord> records_;
  std::vector<ClassEntry> classes_;  // terminals + sentinel
  std::vector<Node> nodes_;          // count + sentinel
  std::vector<int32_t> transformList_;
};

}  // namespace zento
