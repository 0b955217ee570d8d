/*
 * Checks the tree records, collects statistics at the terminal nodes and merges nodes with too
 * little data into their parents. After one Read, each run goes through Reset, any number of
 * AddOccupation and AddStatistics calls, then Group. Children have larger numbers than their
 * parent, which lets Group handle children before parents in one descending loop. Outside Read,
 * node indices are 0-based, one less than the record's node number.
 */
#include "Adapt/RegressionTree.h"

#include <new>
#include <string>

#include "engine/Exception.h"

namespace zento {

namespace {

[[noreturn]] void BadTree(const char *what, int64_t value) {
  ZENTO_RAISE_VALUE(Adaptation, (std::string("Invalid regression tree: ") + what + " (").c_str(),
                    value);
}

}  // namespace

void RegressionTree::Read(const RegressionTreeRecord *records, int32_t count, int32_t dimension) {
  if (records == nullptr || count <= 0) BadTree("record count", count);
  d_ = dimension;
  count_ = count;
  records_.assign(static_cast<size_t>(count), RegressionTreeRecord{0, 0, 0, 0});
  std::vector<bool> seen(static_cast<size_t>(count), false);
  terminals_ = 0;
  for (int32_t i = 0; i < count; i++) {
    const RegressionTreeRecord &r = records[i];
    // Records may come in any order. With count records, all in range and none repeated, every
    // place in records_ gets filled.
    if (r.node < 1 || r.node > count || seen[r.node - 1]) BadTree("node number", r.node);
    seen[r.node - 1] = true;
    records_[r.node - 1] = r;
    if (IsTerminal(r)) terminals_++;
  }
  classes_.assign(static_cast<size_t>(terminals_) + 1, ClassEntry{0, 0});
  std::vector<bool> classSeen(static_cast<size_t>(terminals_), false);
  std::vector<int32_t> parents(static_cast<size_t>(count), 0);
  for (const RegressionTreeRecord &r : records_) {
    if (IsTerminal(r)) {
      if (r.first < 1 || r.first > terminals_ || classSeen[r.first - 1]) {
        BadTree("class number", r.first);
      }
      classSeen[r.first - 1] = true;
      classes_[r.first - 1] = ClassEntry{r.node, 0};
    } else {
      for (const int16_t child : {r.first, r.second}) {
        // A child number above its parent's rules out cycles, and the counter refuses a second
        // parent. The range tests come first because they guard the index.
        if (child <= r.node || child > count || parents[child - 1]++ != 0) {
          BadTree("child node", child);
        }
      }
      if (r.first == r.second) BadTree("child node", r.second);
    }
  }
  for (int32_t n = 2; n <= count; n++) {
    if (parents[n - 1] != 1) BadTree("node without parent", n);
  }
  classes_[terminals_] = ClassEntry{count + 1, count};
  // Dropping the nodes makes the next Reset rebuild the links from the new records.
  nodes_.clear();
}

// Large: D = 39 needs 39 × 40 × 40 = 62400 doubles for G, about half a megabyte per node, so inner
// nodes get theirs only in Upgrade.
void RegressionTree::AllocateStatistics(Node &node) {
  const size_t e = static_cast<size_t>(d_) + 1;
  node.G.assign(static_cast<size_t>(d_) * e * e, 0.0);
  node.k.assign(static_cast<size_t>(d_) * e, 0.0);
}

void RegressionTree::Reset() {
  try {
    if (nodes_.empty()) {
      nodes_.resize(static_cast<size_t>(count_) + 1);
      for (int32_t i = 0; i <= count_; i++) nodes_[i].index = i;
      for (const RegressionTreeRecord &r : records_) {
        if (IsTerminal(r)) continue;
        const int32_t p = r.node - 1, a = r.first - 1, b = r.second - 1;
        nodes_[a].parent = p;
        nodes_[b].parent = p;
        nodes_[a].sibling = b;
        nodes_[b].sibling = a;
        nodes_[p].firstChild = a;
      }
    }
    for (Node &n : nodes_) {
      n.occupation = 0.0f;
      n.ownTransform = 0;
      n.transformNumber = 0;
      // An empty G means "no statistics". Sums left in an inner node from an earlier run would
      // make Upgrade return early and keep them.
      n.G.clear();
      n.G.shrink_to_fit();
      n.k.clear();
      n.W.Clear();
    }
    for (int32_t c = 0; c < terminals_; c++) {
      Node &n = nodes_[classes_[c].terminalNode - 1];
      n.ownTransform = 1;
      AllocateStatistics(n);
    }
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE(Adaptation, "createTRN -> Not enough memory!");
  }
  withTransform_ = terminals_;
  transformList_.clear();
}

void RegressionTree::AddOccupation(int32_t regressionClass, float w) {
  nodes_[TerminalIndex(regressionClass)].occupation += w;
}

void RegressionTree::AddStatistics(int32_t regressionClass, const double *M, const double *v,
                                   double scale, const double *mean, const double *precision) {
  Node &n = nodes_[TerminalIndex(regressionClass)];
  const size_t e = static_cast<size_t>(d_) + 1;
  // With diagonal covariances the rows are independent: all share M and v and differ only in the
  // factors taken from precision and mean.
  for (int32_t r = 0; r < d_; r++) {
    const double pr = scale * precision[r];
    const double pm = pr * mean[r];
    double *G = n.G.data() + r * e * e;
    for (size_t i = 0; i < e * e; i++) G[i] += pr * M[i];
    double *k = n.k.data() + r * e;
    for (size_t i = 0; i < e; i++) k[i] += pm * v[i];
  }
}

// Sums the two children, filling in their statistics first where they lack them. A node that
// already has statistics is left alone, so calling this for both children of a parent adds nothing
// twice.
void RegressionTree::Upgrade(int32_t parent) {
  Node &p = nodes_[parent];
  if (p.HasStatistics()) return;
  const int32_t a = p.firstChild;
  if (a < 0) return;
  const int32_t b = nodes_[a].sibling;
  if (!nodes_[a].HasStatistics()) Upgrade(a);
  if (!nodes_[b].HasStatistics()) Upgrade(b);
  try {
    AllocateStatistics(p);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE(Adaptation, "upgradeNode -> Not enough memory!");
  }
  const Node &na = nodes_[a], &nb = nodes_[b];
  for (size_t i = 0; i < p.G.size(); i++) p.G[i] = na.G[i] + nb.G[i];
  for (size_t i = 0; i < p.k.size(); i++) p.k[i] = na.k[i] + nb.k[i];
}

int RegressionTree::Group(int32_t minimumOcc) {
  const float minimum = static_cast<float>(minimumOcc);
  withTransform_ = terminals_;
  for (int32_t k = count_ - 1; k >= 1; k--) {
    Node &n = nodes_[k];
    const int32_t p = n.parent;
    // A node below the minimum hands its flag to the parent; if its sibling did so already, two
    // transforms become one. With minimum 700 and terminals of 300 and 900 under the root, the
    // first class moves to the root and the second keeps its own, so two remain.
    if (n.occupation < minimum) {
      n.ownTransform = 0;
      if (nodes_[p].ownTransform == 1) {
        withTransform_--;
      } else {
        nodes_[p].ownTransform = 1;
      }
      Upgrade(p);
    }
    // Assigned, not added, because it runs once for each child. The run for the lower-numbered
    // child is the final one, as both occupations are complete by then.
    nodes_[p].occupation = n.occupation + nodes_[n.sibling].occupation;
  }
  nodes_[count_].ownTransform = 0;

  transformList_.clear();
  // Fewer than two transforms means one global transform at the root, for all classes.
  if (withTransform_ < 2) {
    transformList_.push_back(0);
    Upgrade(0);
    for (int32_t c = 0; c < terminals_; c++) classes_[c].assigned = 0;
  } else {
    for (int32_t k = 0; k < count_; k++) {
      if (nodes_[k].ownTransform == 1) transformList_.push_back(k);
    }
    for (int32_t c = 0; c < terminals_; c++) {
      // A class uses the nearest flagged node on the way up from its terminal, or the root if
      // there is none.
      int32_t k = classes_[c].terminalNode - 1;
      while (nodes_[k].ownTransform != 1 && nodes_[k].parent >= 0) k = nodes_[k].parent;
      classes_[c].assigned = k;
    }
  }
  const float root = nodes_[0].occupation;
  // A root occupation of 1.0 or more is enough even when it is below the minimum, which matters
  // when a huge minimum is set to force one transform.
  if (root < minimum && root < 1.0f) return kNotEnoughData;
  return 1;
}

}  // namespace zento
