// Phonetic decision trees: the triphone states of one centre phone and
// state position are clustered by yes/no questions about the left or the
// right context phone (phone classes), choosing at every step the split of
// largest single-Gaussian log-likelihood gain over all trees, until the
// trees have the wanted number of leaves together. A split whose children
// would hold less occupancy than the minimum is not taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::train {

// The statistics of one diagonal Gaussian.
struct GaussianStats {
  double occupancy = 0.0;
  std::vector<double> sum;
  std::vector<double> square;

  explicit GaussianStats(uint32_t dimension = 0) : sum(dimension, 0.0), square(dimension, 0.0) {}
  void Add(const GaussianStats &other);
  // −½·n·Σ ln σ²_d, with the variances floored (the constant terms cancel
  // in every gain).
  double LogLikelihood(const std::vector<float> &floor) const;
};

struct PhoneQuestion {
  std::string name;
  std::string phones;  // the class: one character per phone
};

// The questions file: "NAME TAB phones" per line; blank lines and lines
// starting with ';' are ignored.
std::vector<PhoneQuestion> ReadQuestions(const std::string &path);

// One triphone state seen in training: its contexts and statistics.
struct TreeItem {
  char left;
  char right;
  GaussianStats stats;
};

class PhoneticTree {
 public:
  struct Node {
    int32_t question = -1;  // −1: a leaf
    bool askRight = false;  // the question is about the right context
    int32_t yes = -1, no = -1;
    int32_t leaf = -1;  // leaf number within the tree
  };

  PhoneticTree() {
    nodes_.push_back({});
    nodes_[0].leaf = 0;
  }
  const std::vector<Node> &Nodes() const { return nodes_; }
  uint32_t LeafCount() const { return leafCount_; }
  // The tree's leaf for a triphone with these contexts (any phones).
  int32_t Find(char left, char right, const std::vector<PhoneQuestion> &questions) const;
  // Splits leaf node `node`; returns the yes and no children.
  std::pair<int32_t, int32_t> Split(int32_t node, int32_t question, bool askRight);

 private:
  std::vector<Node> nodes_;
  uint32_t leafCount_ = 1;
};

struct TreeGrowth {
  std::vector<float> floor;         // variance floor, D values
  double minimumOccupancy = 100.0;  // per child of a split
  uint32_t targetLeaves = 2500;     // over all trees
};

// Grows one tree per item list (trees[i] from items[i]; a list may be
// empty). Returns the log-likelihood gain of all splits. Leaves of each
// tree are numbered from 0 in the order of their creation.
double GrowTrees(const std::vector<std::vector<TreeItem>> &items,
                 const std::vector<PhoneQuestion> &questions, const TreeGrowth &growth,
                 std::vector<PhoneticTree> &trees);

}  // namespace zento::train
