/*
 * Grows one tree per list of context-labelled Gaussian statistics, taking the most profitable
 * split across all trees first. GrowTrees seeds a max-heap with the best split of each root, then
 * pops the top candidate, applies it through PhoneticTree::Split, divides its items between the
 * two children and scores these with BestSplit. Nodes store questions by index, so Find needs the
 * same question list, in the same order, that the trees were grown with.
 */
#include "DecisionTree.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <queue>

#include "engine/Exception.h"

namespace zento::train {

void GaussianStats::Add(const GaussianStats &other) {
  occupancy += other.occupancy;
  for (size_t d = 0; d < sum.size(); d++) {
    sum[d] += other.sum[d];
    square[d] += other.square[d];
  }
}

double GaussianStats::LogLikelihood(const std::vector<float> &floor) const {
  // An empty set adds nothing to a gain, and returning here avoids dividing by zero occupancy.
  if (occupancy <= 0.0) return 0.0;
  double logDet = 0.0;
  for (size_t d = 0; d < sum.size(); d++) {
    const double mean = sum[d] / occupancy;
    // Mean square minus squared mean: occupancy 4, sum 8 and square 20 give 5 - 4 = 1. The floor
    // keeps the logarithm finite when the items hardly vary or rounding takes the difference to
    // zero or below.
    const double variance =
        std::max(square[d] / occupancy - mean * mean, static_cast<double>(floor[d]));
    logDet += std::log(variance);
  }
  return -0.5 * occupancy * logDet;
}

std::vector<PhoneQuestion> ReadQuestions(const std::string &path) {
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "cannot open " + path);
  std::vector<PhoneQuestion> questions;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the newline, so with CRLF line ends the carriage return would become a
    // member of the phone class.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const size_t tab = line.find('\t');
    // Besides a missing tab, this rejects an empty name (tab at 0) and an empty class (tab as the
    // last character).
    if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) {
      ZENTO_RAISE(Tools, path + ": bad line: " + line);
    }
    questions.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  if (questions.empty()) ZENTO_RAISE(Tools, path + ": no questions");
  return questions;
}

int32_t PhoneticTree::Find(char left, char right,
                           const std::vector<PhoneQuestion> &questions) const {
  int32_t n = 0;
  // The walk ends because Split appends children behind their parent, so the index grows at each
  // step. A phone that is in no class takes the no branch throughout and still reaches a leaf.
  while (nodes_[n].question >= 0) {
    const Node &node = nodes_[n];
    const char c = node.askRight ? right : left;
    const bool yes = questions[node.question].phones.find(c) != std::string::npos;
    n = yes ? node.yes : node.no;
  }
  return nodes_[n].leaf;
}

std::pair<int32_t, int32_t> PhoneticTree::Split(int32_t node, int32_t question, bool askRight) {
  const int32_t yes = static_cast<int32_t>(nodes_.size());
  nodes_.push_back({});
  nodes_.push_back({});
  // The reference is taken after both push_back calls, since they may reallocate nodes_ and leave
  // an earlier one dangling.
  Node &n = nodes_[node];
  // Reusing the parent's number keeps leaf numbers dense: splitting leaf 0 of a new tree gives 0
  // and 1, and splitting leaf 0 again gives 0 and 2. The node must still be a leaf, or -1 would be
  // passed on here.
  nodes_[yes].leaf = n.leaf;  // the yes child keeps the number
  nodes_[yes + 1].leaf = static_cast<int32_t>(leafCount_++);
  n.question = question;
  n.askRight = askRight;
  n.yes = yes;
  n.no = yes + 1;
  n.leaf = -1;
  return {yes, yes + 1};
}

namespace {

struct Candidate {
  double gain = 0.0;
  int32_t question = -1;
  bool askRight = false;
  uint32_t tree = 0;
  int32_t node = 0;
  std::vector<uint32_t> items;  // the node's items
  bool operator<(const Candidate &o) const { return gain < o.gain; }
};

// The best split of a node's items.
void BestSplit(const std::vector<TreeItem> &items, const std::vector<PhoneQuestion> &questions,
               const TreeGrowth &growth, Candidate &c) {
  c.gain = 0.0;
  c.question = -1;
  if (c.items.size() < 2) return;
  const uint32_t dimension = static_cast<uint32_t>(growth.floor.size());
  GaussianStats all(dimension);
  for (uint32_t i : c.items) all.Add(items[i].stats);
  // Two children at the minimum need twice the minimum together: with 100 per child, a node of 180
  // cannot be split.
  if (all.occupancy < 2.0 * growth.minimumOccupancy) return;
  const double parent = all.LogLikelihood(growth.floor);
  for (int side = 0; side < 2; side++) {
    for (size_t q = 0; q < questions.size(); q++) {
      GaussianStats yes(dimension);
      for (uint32_t i : c.items) {
        const char ctx = side == 1 ? items[i].right : items[i].left;
        if (questions[q].phones.find(ctx) != std::string::npos) yes.Add(items[i].stats);
      }
      if (yes.occupancy < growth.minimumOccupancy ||
          all.occupancy - yes.occupancy < growth.minimumOccupancy) {
        continue;
      }
      // The no side is the node's total minus the yes side, which saves a second pass over the
      // items.
      GaussianStats no = all;
      no.occupancy -= yes.occupancy;
      for (uint32_t d = 0; d < dimension; d++) {
        no.sum[d] -= yes.sum[d];
        no.square[d] -= yes.square[d];
      }
      const double gain = yes.LogLikelihood(growth.floor) + no.LogLikelihood(growth.floor) - parent;
      // Starting from 0, the strict comparison accepts only a real gain. On a tie the earlier
      // question stays, and left is tried before right.
      if (gain > c.gain) {
        c.gain = gain;
        c.question = static_cast<int32_t>(q);
        c.askRight = side == 1;
      }
    }
  }
}

}  // namespace

double GrowTrees(const std::vector<std::vector<TreeItem>> &items,
                 const std::vector<PhoneQuestion> &questions, const TreeGrowth &growth,
                 std::vector<PhoneticTree> &trees) {
  trees.assign(items.size(), PhoneticTree());
  std::priority_queue<Candidate> queue;
  for (uint32_t t = 0; t < items.size(); t++) {
    Candidate c;
    c.tree = t;
    for (uint32_t i = 0; i < items[t].size(); i++) c.items.push_back(i);
    BestSplit(items[t], questions, growth, c);
    // A list without a usable split, including an empty one, never enters the queue, and its tree
    // remains a single leaf.
    if (c.question >= 0) queue.push(std::move(c));
  }
  // Each root already counts as a leaf, so a target no larger than the number of trees leads to no
  // split.
  uint32_t leaves = static_cast<uint32_t>(trees.size());
  double total = 0.0;
  while (leaves < growth.targetLeaves && !queue.empty()) {
    Candidate c = queue.top();
    queue.pop();
    const std::vector<TreeItem> &list = items[c.tree];
    const auto [yes, no] = trees[c.tree].Split(c.node, c.question, c.askRight);
    total += c.gain;
    leaves++;
    Candidate y, n;
    y.tree = n.tree = c.tree;
    y.node = yes;
    n.node = no;
    for (uint32_t i : c.items) {
      // This must be the same test as in BestSplit, otherwise the children would not hold the
      // items whose gain was scored.
      const char ctx = c.askRight ? list[i].right : list[i].left;
      const bool inClass = questions[c.question].phones.find(ctx) != std::string::npos;
      (inClass ? y : n).items.push_back(i);
    }
    for (Candidate *child : {&y, &n}) {
      BestSplit(list, questions, growth, *child);
      if (child->question >= 0) queue.push(std::move(*child));
    }
  }
  return total;
}

}  // namespace zento::train
