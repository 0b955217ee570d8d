/*
 * Clusters the Gaussians' means top-down and rewrites the model's tree and regression classes.
 * BuildRegressionTree checks the input, Scale turns the means into Points, and Measure and Split
 * then work on a growing list of Cluster nodes, in which a split node keeps its place and gains
 * two child indices. Final node and class numbers are given only afterwards, by a breadth-first
 * walk. The model is written after the last check, so a refused input leaves it unchanged.
 */
#include "writers/RegressionTreeBuilder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "engine/Exception.h"

namespace zento {

namespace {

// A binary tree with C terminals has 2C − 1 nodes, so 16384 classes give 32767, the largest node
// number an int16_t holds.
constexpr uint16_t kMaxClasses = 16384;

// Means scaled by the global standard deviation, G × D, and the weights.
struct Points {
  uint32_t dimension = 0;
  std::vector<double> x;
  std::vector<double> w;
  // The widening to size_t keeps the product from wrapping in 32 bits.
  const double *At(uint32_t n) const { return &x[size_t{n} * dimension]; }
};

// A node of the tree under construction, terminal while first is -1. Members stay in place after a
// split, but only those of terminals are used for the class assignment.
struct Cluster {
  std::vector<uint32_t> members;
  int first = -1, second = -1;  // children (indices into the node list)
  bool fixed = false;           // never split (the silence class)
  bool splittable = true;
  // Sums of squared distances to the centroid, with and without the weights. The plain one still
  // tells clusters apart when their members weigh 0.
  double weightedScatter = 0.0, scatter = 0.0;
};

// The global variance per dimension is the mean of (m² + the Gaussian's own variance) less the
// squared global mean. For two equally weighted Gaussians with means 0 and 2 and variance 1 that
// is (1 + 5) / 2 − 1 = 2, so their means become 0 and about 1.41.
Points Scale(const LabelerModel &model, const std::vector<double> &weights) {
  const uint32_t d = model.dimension;
  const size_t g = model.gaussians.size();
  std::vector<double> mean(d, 0.0), second(d, 0.0);
  double total = 0.0;
  for (double w : weights) total += w;
  // Equal weights when the given ones are all 0: the spread is still the
  // model's.
  const bool weighted = total > 0.0;
  total = weighted ? total : static_cast<double>(g);
  for (size_t n = 0; n < g; ++n) {
    const LabelerGaussian &gauss = model.gaussians[n];
    const double w = weighted ? weights[n] : 1.0;
    for (uint32_t i = 0; i < d; ++i) {
      const double m = gauss.mean[i];
      mean[i] += w * m;
      second[i] += w * (m * m + 1.0 / static_cast<double>(gauss.inverseVariance[i]));
    }
  }
  Points p;
  p.dimension = d;
  // The given weights are kept even when all are 0; Centroid has its own fallback for that case.
  p.w = weights;
  p.x.resize(g * d);
  for (uint32_t i = 0; i < d; ++i) {
    // A dimension stays unscaled when its variance is 0, negative through rounding, or infinite
    // because of an inverse variance of 0.
    double scale = 1.0;
    const double mu = mean[i] / total;
    const double variance = second[i] / total - mu * mu;
    if (variance > 0.0 && std::isfinite(variance)) scale = 1.0 / std::sqrt(variance);
    for (size_t n = 0; n < g; ++n) p.x[n * d + i] = model.gaussians[n].mean[i] * scale;
  }
  return p;
}

// The squared distance: it orders points as the true one does, and the scatter is a sum of squares
// anyway.
double Distance(const double *a, const double *b, uint32_t d) {
  double sum = 0.0;
  for (uint32_t i = 0; i < d; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

// The weighted centroid of the members (unweighted when they weigh 0).
std::vector<double> Centroid(const Points &p, const std::vector<uint32_t> &members) {
  const uint32_t d = p.dimension;
  std::vector<double> c(d, 0.0);
  double total = 0.0;
  for (uint32_t n : members) total += p.w[n];
  const bool weighted = total > 0.0;
  if (!weighted) total = static_cast<double>(members.size());
  for (uint32_t n : members) {
    const double w = weighted ? p.w[n] : 1.0;
    for (uint32_t i = 0; i < d; ++i) c[i] += w * p.At(n)[i];
  }
  for (double &v : c) v /= total;
  return c;
}

void Measure(const Points &p, Cluster &c) {
  const std::vector<double> centre = Centroid(p, c.members);
  c.weightedScatter = c.scatter = 0.0;
  for (uint32_t n : c.members) {
    const double s = Distance(p.At(n), centre.data(), p.dimension);
    c.scatter += s;
    c.weightedScatter += p.w[n] * s;
  }
  // Equal points have nothing to separate. If rounding leaves them a tiny scatter, Split still
  // turns them down.
  c.splittable = !c.fixed && c.members.size() >= 2 && c.scatter > 0.0;
}

// Splits the members in two by 2-means from the two points farthest apart
// (the farthest from the centroid, then the farthest from that one).
// Returns false when they do not separate.
bool Split(const Points &p, const std::vector<uint32_t> &members, uint32_t iterations,
           std::vector<uint32_t> &a, std::vector<uint32_t> &b) {
  const uint32_t d = p.dimension;
  const std::vector<double> centre = Centroid(p, members);
  auto farthest = [&](const double *from) {
    uint32_t best = members[0];
    // Starting below 0 lets the first member win even at distance 0, and the strict comparison
    // gives ties to the earlier member, so results are repeatable.
    double bestDistance = -1.0;
    for (uint32_t n : members) {
      const double s = Distance(p.At(n), from, d);
      if (s > bestDistance) bestDistance = s, best = n;
    }
    return best;
  };
  // With equally weighted points 0, 1 and 10 on a line the centroid is about 3.67, so first is 10
  // and second is 0. The first pass gives a = {10} and b = {0, 1}; the second, from centres 10 and
  // 0.5, changes nothing and ends the loop.
  const uint32_t first = farthest(centre.data());
  const uint32_t second = farthest(p.At(first));
  std::vector<double> ca(p.At(first), p.At(first) + d), cb(p.At(second), p.At(second) + d);
  // 2 is neither side, so the first pass counts as a change and the centres are refined at least
  // once if iterations allow.
  std::vector<uint8_t> side(members.size(), 2);
  for (uint32_t it = 0; it < std::max<uint32_t>(iterations, 1); ++it) {
    bool changed = false;
    a.clear();
    b.clear();
    for (size_t k = 0; k < members.size(); ++k) {
      const uint32_t n = members[k];
      // Ties go to a. When both seeds coincide, b therefore stays empty and the split fails.
      const uint8_t s = Distance(p.At(n), cb.data(), d) < Distance(p.At(n), ca.data(), d) ? 1 : 0;
      changed |= s != side[k];
      side[k] = s;
      (s == 0 ? a : b).push_back(n);
    }
    if (a.empty() || b.empty()) return false;
    if (!changed) break;
    ca = Centroid(p, a);
    cb = Centroid(p, b);
  }
  return true;
}

}  // namespace

void BuildRegressionTree(LabelerModel &model, uint16_t baseClasses,
                         const RegressionTreeSettings &settings) {
  if (baseClasses == 0 || baseClasses > kMaxClasses) {
    ZENTO_RAISE_VALUE(Tools, "Regression tree needs 1 to 16384 classes (", baseClasses);
  }
  const size_t g = model.gaussians.size();
  if (g == 0) ZENTO_RAISE(Tools, "Regression tree needs Gaussians");
  for (const LabelerGaussian &gauss : model.gaussians) {
    if (gauss.mean.size() != model.dimension || gauss.inverseVariance.size() != model.dimension) {
      ZENTO_RAISE(Tools, "Regression tree: a Gaussian is not of dimension D");
    }
  }
  std::vector<double> weights(g, 1.0);
  if (!settings.weights.empty()) {
    if (settings.weights.size() != g) {
      ZENTO_RAISE_VALUE(Tools, "Regression tree weights are not one per Gaussian (",
                        static_cast<int64_t>(settings.weights.size()));
    }
    for (size_t n = 0; n < g; ++n) {
      // Written as a negated comparison so that NaN is refused too.
      if (!(settings.weights[n] >= 0.0f) || !std::isfinite(settings.weights[n])) {
        ZENTO_RAISE(Tools, "Regression tree weights must be finite and not negative");
      }
      weights[n] = settings.weights[n];
    }
  }
  const Points points = Scale(model, weights);

  // Which Gaussians the silence leaves use.
  std::vector<uint8_t> silence(g, 0);
  for (size_t r = 0; r < model.mixtures.size(); ++r) {
    const int32_t n = model.mixtures[r].gaussian;
    // -1 marks an empty record. The cast keeps the comparison signed; against a size_t a negative
    // n would turn into a huge number.
    if (n < -1 || n >= static_cast<int64_t>(g)) {
      ZENTO_RAISE_VALUE(Tools, "Regression tree: record names no Gaussian (", n);
    }
    // Records lie leaf by leaf, slots to each: with 4 slots, record 9 belongs to leaf 2.
    const bool silenceLeaf =
        model.slots != 0 && r / model.slots < LabelerImage::kFirstNonSilenceLeaf;
    // One use in a silence leaf is enough, so a Gaussian shared with other leaves counts as
    // silence.
    if (n != -1 && silenceLeaf) silence[n] = 1;
  }

  std::vector<Cluster> nodes(1);
  for (uint32_t n = 0; n < g; ++n) nodes[0].members.push_back(n);
  std::vector<int> terminals{0};
  const size_t silent = static_cast<size_t>(std::count(silence.begin(), silence.end(), 1));
  // This makes two terminals at once, hence at least 2 classes, and neither side may be empty.
  if (settings.silenceClass && baseClasses >= 2 && silent > 0 && silent < g) {
    Cluster quiet, rest;
    for (uint32_t n = 0; n < g; ++n) (silence[n] ? quiet : rest).members.push_back(n);
    quiet.fixed = true;
    nodes[0].first = 1;
    nodes[0].second = 2;
    nodes.push_back(std::move(quiet));
    nodes.push_back(std::move(rest));
    terminals = {1, 2};
  }
  for (int t : terminals) Measure(points, nodes[t]);
  // Each successful split adds one terminal, so 32 classes from the root alone take 31 splits. A
  // failed split clears splittable instead, so the loop ends either way.
  while (terminals.size() < baseClasses) {
    // The splittable class of the largest weighted scatter (then scatter).
    int pick = -1;
    for (int t : terminals) {
      const Cluster &c = nodes[t];
      if (!c.splittable) continue;
      if (pick < 0 || std::make_pair(c.weightedScatter, c.scatter) >
                          std::make_pair(nodes[pick].weightedScatter, nodes[pick].scatter)) {
        pick = t;
      }
    }
    if (pick < 0) break;
    Cluster a, b;
    if (!Split(points, nodes[pick].members, settings.iterations, a.members, b.members)) {
      nodes[pick].splittable = false;
      continue;
    }
    Measure(points, a);
    Measure(points, b);
    // The indices are taken before the pushes, when size() is the place a will get. Nodes are
    // linked by index because push_back may move them.
    nodes[pick].first = static_cast<int>(nodes.size());
    nodes[pick].second = static_cast<int>(nodes.size() + 1);
    nodes.push_back(std::move(a));
    nodes.push_back(std::move(b));
    terminals.erase(std::find(terminals.begin(), terminals.end(), pick));
    terminals.push_back(nodes[pick].first);
    terminals.push_back(nodes[pick].second);
  }

  // Breadth-first numbering; classes in the same order.
  std::vector<int> order;
  std::deque<int> queue{0};
  while (!queue.empty()) {
    const int k = queue.front();
    queue.pop_front();
    order.push_back(k);
    if (nodes[k].first >= 0) {
      queue.push_back(nodes[k].first);
      queue.push_back(nodes[k].second);
    }
  }
  // List order is split order, not breadth first. If node 2 is split before node 1, the children
  // of 1 are nodes 5 and 6 but get the numbers 4 and 5.
  std::vector<int16_t> number(nodes.size(), 0);
  for (size_t i = 0; i < order.size(); ++i) number[order[i]] = static_cast<int16_t>(i + 1);
  std::vector<uint16_t> classOf(g, 0);
  std::vector<RegressionTreeRecord> tree;
  int16_t classes = 0;
  for (int k : order) {
    const Cluster &c = nodes[k];
    RegressionTreeRecord r{};
    r.node = number[k];
    if (c.first >= 0) {
      r.first = number[c.first];
      r.second = number[c.second];
    } else {
      // A terminal is marked by second = -1 and holds its class, counted from 1, in first; classOf
      // counts from 0.
      r.first = ++classes;
      r.second = -1;
      for (uint32_t n : c.members) classOf[n] = static_cast<uint16_t>(classes - 1);
    }
    tree.push_back(r);
  }
  model.regressionTree = std::move(tree);
  for (MixtureRecord &r : model.mixtures) {
    // Empty records keep the regression class they had.
    if (r.gaussian != -1) r.regressionClass = classOf[r.gaussian];
  }
}

}  // namespace zento
