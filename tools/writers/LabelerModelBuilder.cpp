/*
 * Builds small synthetic acoustic models whose content depends only on the arguments, and extends
 * a model in place. MakeSmallLabelerModel gives the starting point with every slot filled; the
 * other functions that take a model then replace its regression tree, its transforms or its fast
 * tables. AddFastData derives the tables from the Gaussian means as they are when it is called, so
 * later changes to the Gaussians need another call. It also widens the layout to 32 slots per
 * leaf, after which records with Gaussian −1 occur and have to be skipped.
 */
#include "writers/LabelerModelBuilder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/Exception.h"

namespace zento {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kFast = LabelerImage::kFastSlots;

// A deterministic value in [0, 1) for the pair (a, b).
float Unit(uint32_t a, uint32_t b) {
  // The arithmetic relies on the defined wrap-around of unsigned integers, so the same pair gives
  // the same value on every platform.
  uint32_t x = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  // Only the upper 24 bits are kept because a float holds them exactly. The largest result is
  // (2^24 − 1) / 2^24; with all 32 bits the conversion could round up to 1.0.
  return static_cast<float>(x >> 8) / static_cast<float>(1u << 24);
}

// Counts the thresholds not above x, which must be ascending. A value equal to a threshold belongs
// to the upper bin: with thresholds 1 to 9, x = 3 gives bin 3, x = 0.5 bin 0 and x = 9 bin 9.
uint32_t Bin(const float *thresholds, float x) {
  uint32_t q = 0;
  while (q < LabelerImage::kThresholds && thresholds[q] <= x) ++q;
  return q;
}

}  // namespace

// Computes −2 ln w + D ln 2π − Σ ln(1/σ²), the part of −2 ln(w · N(x)) that does not depend on the
// frame x. Weight and inverse variances must be positive for a finite result. For w = 0.5, D = 1
// and 1/σ² = 1 it is 1.386 + 1.838 = 3.224. The sum runs in double so that it is rounded to float
// only once.
float LabelerCostConstant(float weight, const std::vector<float> &inverseVariance) {
  double g = -2.0 * std::log(static_cast<double>(weight)) +
             static_cast<double>(inverseVariance.size()) * std::log(kTwoPi);
  for (float p : inverseVariance) g -= std::log(static_cast<double>(p));
  return static_cast<float>(g);
}

LabelerModel MakeSmallLabelerModel(uint16_t leaves, uint8_t gaussiansPerLeaf, uint8_t dimension) {
  if (leaves < 3 || gaussiansPerLeaf == 0 || dimension == 0) {
    ZENTO_RAISE(Tools, "Small labeler model needs 3 leaves, a Gaussian and a dimension");
  }
  LabelerModel m;
  m.identifier = "small";
  m.inputDimension = dimension;
  m.dimension = dimension;
  m.slots = gaussiansPerLeaf;
  m.leafCount = leaves;
  const float weight = 1.0f / static_cast<float>(gaussiansPerLeaf);
  for (uint32_t n = 0; n < uint32_t{leaves} * gaussiansPerLeaf; ++n) {
    LabelerGaussian g;
    // Means fall in [−2, 2) and inverse variances in [0.5, 2), so the logarithm in the cost
    // constant is always defined. The offset 1000 keeps the two series of draws apart, since a
    // dimension is at most 255.
    for (uint32_t i = 0; i < dimension; ++i) {
      g.mean.push_back(4.0f * Unit(n, i) - 2.0f);
      g.inverseVariance.push_back(0.5f + 1.5f * Unit(n, i + 1000));
    }
    // No slot is empty, so Gaussian n belongs to record n: with 4 slots per leaf, Gaussian 9 is
    // slot 1 of leaf 2. The cost constant must be taken before g is moved away.
    m.mixtures.push_back(MixtureRecord{LabelerCostConstant(weight, g.inverseVariance),
                                       static_cast<int32_t>(n), 0, 0, 0xFFFF});
    m.gaussians.push_back(std::move(g));
  }
  m.tiedTable = MakeTiedTable(kSmallModelPhones, leaves);
  m.regressionTree = MakeRegressionTree(1);
  return m;
}

TiedlistRecord MakeTriphone(char left, char centre, char right, uint16_t s1, uint16_t s2,
                            uint16_t s3) {
  TiedlistRecord r{};
  r.left = static_cast<uint8_t>(left);
  r.centre = static_cast<uint8_t>(centre);
  r.right = static_cast<uint8_t>(right);
  const float p[6] = {0.6f, 0.6f, 0.6f, 0.4f, 0.4f, 0.4f};
  std::copy(p, p + 6, r.probabilities);
  r.states[0] = s1;
  r.states[1] = s2;
  r.states[2] = s3;
  return r;
}

std::vector<TiedlistRecord> MakeTiedTable(std::string_view phones, uint16_t leaves) {
  if (leaves == 0) ZENTO_RAISE(Tools, "Tied table needs leaves");
  std::vector<TiedlistRecord> table;
  for (size_t i = 0; i < phones.size(); ++i) {
    // Each phone takes the next three leaves and wraps at the end: with 4 leaves, phone 0 gets 0,
    // 1, 2 and phone 1 gets 3, 0, 1.
    auto state = [&](size_t j) { return static_cast<uint16_t>((3 * i + j) % leaves); };
    table.push_back(MakeTriphone(' ', phones[i], ' ', state(0), state(1), state(2)));
  }
  return table;
}

std::vector<RegressionTreeRecord> MakeRegressionTree(uint16_t classes) {
  // With 16384 classes the last node is 32767, the largest number an int16_t can hold.
  if (classes == 0 || classes > 16384)
    ZENTO_RAISE(Tools, "Regression tree needs 1 to 16384 classes");
  std::vector<RegressionTreeRecord> tree;
  const int nodes = 2 * classes - 1;
  for (int k = 1; k <= nodes; ++k) {
    RegressionTreeRecord r{};
    r.node = static_cast<int16_t>(k);
    // Nodes are numbered like a binary heap: those below classes have children 2k and 2k + 1, the
    // rest are terminal, marked by second = −1. For 3 classes, node 1 leads to 2 and 3, node 2 to
    // 4 and 5, and nodes 3, 4 and 5 carry 1, 2 and 3.
    if (k < classes) {
      r.first = static_cast<int16_t>(2 * k);
      r.second = static_cast<int16_t>(2 * k + 1);
    } else {
      r.first = static_cast<int16_t>(k - classes + 1);
      r.second = -1;
    }
    tree.push_back(r);
  }
  return tree;
}

void SetRegressionClasses(LabelerModel &model, uint16_t classes) {
  // Building the tree first rejects a class count of 0 before the modulo below would divide by it,
  // and before the model is changed.
  model.regressionTree = MakeRegressionTree(classes);
  for (uint32_t l = 0; l < model.leafCount; ++l) {
    for (uint32_t s = 0; s < model.slots; ++s) {
      MixtureRecord &r = model.Mixture(l, s);
      if (r.gaussian != -1) r.regressionClass = static_cast<uint16_t>(l % classes);
    }
  }
}

void SetTransforms(LabelerModel &model, uint8_t type, uint32_t count, uint8_t inputDimension) {
  if (type > LabelerImage::kTransformMatrix) ZENTO_RAISE(Tools, "Unknown transform type");
  if (type != LabelerImage::kTransformNone && count == 0) {
    ZENTO_RAISE(Tools, "Transforms need a count");
  }
  const bool matrices =
      type == LabelerImage::kTransformMatrixOffset || type == LabelerImage::kTransformMatrix;
  const bool offsets =
      type == LabelerImage::kTransformOffset || type == LabelerImage::kTransformMatrixOffset;
  const uint32_t d = model.dimension;
  model.transformType = type;
  // The inputDimension argument counts only for types with a matrix; the others map D values to D
  // values.
  model.inputDimension = matrices ? inputDimension : model.dimension;
  model.transforms.clear();
  if (type == LabelerImage::kTransformNone) count = 0;
  for (uint32_t t = 0; t < count; ++t) {
    LabelerTransform transform;
    if (matrices) {
      // The matrix is an identity cut to D × Din. For D = 2 and Din = 3 the ones are at 0 and 4,
      // so the third input is ignored; with Din below D the surplus rows stay zero.
      transform.matrix.assign(size_t{d} * model.inputDimension, 0.0f);
      for (uint32_t i = 0; i < std::min<uint32_t>(d, model.inputDimension); ++i) {
        transform.matrix[size_t{i} * model.inputDimension + i] = 1.0f;
      }
    }
    if (offsets) transform.offset.assign(d, 0.0f);
    model.transforms.push_back(std::move(transform));
  }
  // Gaussians are dealt to the transforms in turn: with 2 transforms Gaussian 5 uses number 1.
  // Testing count first avoids a modulo by zero when there are none, and resets references left
  // from earlier transforms.
  for (MixtureRecord &r : model.mixtures) {
    r.transform = r.gaussian != -1 && count != 0 ? static_cast<int32_t>(r.gaussian % count) : 0;
  }
}

void AddFastData(LabelerModel &model, uint16_t neighbourCount) {
  if (model.slots > kFast) ZENTO_RAISE(Tools, "Fast data needs at most 32 slots per leaf");
  if (model.inputDimension < model.dimension) ZENTO_RAISE(Tools, "Fast data needs Din >= D");
  const uint32_t leaves = model.leafCount, d = model.dimension;

  // 32 slots per leaf, the leaf's own first. The Gaussians keep their
  // numbers: the order of the non-empty records does not change.
  std::vector<MixtureRecord> records(size_t{leaves} * kFast, EmptyMixtureRecord());
  // Mixture() computes its index from model.slots, so the old records must be copied before slots
  // becomes 32. With 4 slots per leaf, slot 1 of leaf 2 moves from record 9 to record 65.
  for (uint32_t l = 0; l < leaves; ++l) {
    for (uint32_t s = 0; s < model.slots; ++s) records[l * kFast + s] = model.Mixture(l, s);
  }
  model.mixtures = std::move(records);
  model.slots = static_cast<uint8_t>(kFast);
  model.fastData = true;
  model.neighbourCount = neighbourCount;

  const size_t gaussians = model.gaussians.size();
  std::vector<uint32_t> recordOf(gaussians, 0);
  // Running from the last record down lets the lowest record win if several name the same
  // Gaussian.
  for (uint32_t r = static_cast<uint32_t>(model.mixtures.size()); r-- > 0;) {
    if (model.mixtures[r].gaussian != -1) recordOf[model.mixtures[r].gaussian] = r;
  }

  FastLabelerTables &f = model.fast;
  f = FastLabelerTables{};
  for (size_t n = 0; n < gaussians; ++n) {
    const std::vector<float> &mean = model.gaussians[n].mean;
    std::vector<double> distance(gaussians);
    for (size_t k = 0; k < gaussians; ++k) {
      double sum = 0.0;
      for (uint32_t i = 0; i < d; ++i) {
        const double diff = double{model.gaussians[k].mean[i]} - mean[i];
        sum += diff * diff;
      }
      // The lists are ordered by the squared distance of the means alone. A value of −1 puts the
      // Gaussian before others with an identical mean, whose distance is 0, and the stable sort
      // keeps ties in number order.
      distance[k] = k == n ? -1.0 : sum;  // the Gaussian itself first
    }
    std::vector<size_t> order(gaussians);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    // With fewer Gaussians than neighbours the order repeats to fill the list: 3 Gaussians and K =
    // 5 store positions 0, 1, 2, 0, 1.
    for (uint32_t j = 0; j < neighbourCount; ++j)
      f.neighbours.push_back(recordOf[order[j % gaussians]]);
  }

  for (uint32_t i = 0; i < d; ++i) {
    std::vector<float> values;
    for (const LabelerGaussian &g : model.gaussians) values.push_back(g.mean[i]);
    // One placeholder keeps size() − 1 from wrapping below zero when the model has no Gaussians.
    if (values.empty()) values.push_back(0.0f);
    std::sort(values.begin(), values.end());
    // Picks the deciles of the sorted means. Few values give repeated thresholds: with 3 means the
    // nine indices are 0, 0, 0, 1, 1, 1, 2, 2, 2.
    for (uint32_t q = 1; q <= LabelerImage::kThresholds; ++q) {
      f.thresholds.push_back(values[std::min(values.size() - 1, q * values.size() / 10)]);
    }
  }
  f.binMasks.assign(size_t{d} * LabelerImage::kBins * leaves, 0);
  for (uint32_t i = 0; i < d; ++i) {
    for (uint32_t l = 0; l < leaves; ++l) {
      for (uint32_t s = 0; s < kFast; ++s) {
        const MixtureRecord &r = model.Mixture(l, s);
        if (r.gaussian == -1) continue;
        const uint32_t bin =
            Bin(&f.thresholds[i * LabelerImage::kThresholds], model.gaussians[r.gaussian].mean[i]);
        // A slot is a candidate in the bin of its mean and in the bins next to it, clamped at the
        // ends: bin 0 sets bins 0 and 1, bin 9 sets 8 and 9. The test for 0 is needed because bin
        // − 1 would wrap.
        for (uint32_t q = bin == 0 ? 0 : bin - 1; q <= std::min(bin + 1, LabelerImage::kBins - 1);
             ++q) {
          f.binMasks[(size_t{i} * LabelerImage::kBins + q) * leaves + l] |= 1u << s;
        }
      }
    }
  }
  for (uint32_t l = 0; l < leaves; ++l) {
    uint32_t used = 0, count = 0;
    for (uint32_t s = 0; s < kFast; ++s) {
      if (model.Mixture(l, s).gaussian != -1) {
        used |= 1u << s;
        ++count;
      }
    }
    // The restriction mask takes the lowest-numbered half of the used slots, rounded up, so it is
    // a subset of the fallback mask. Slots 0 to 4 give 0x1F as fallback and 0x07 as restriction;
    // an empty leaf gives 0 for both.
    uint32_t half = 0;
    for (uint32_t s = 0, taken = 0; s < kFast && taken < (count + 1) / 2; ++s) {
      if (used & (1u << s)) {
        half |= 1u << s;
        ++taken;
      }
    }
    f.fallbackMasks.push_back(used);
    f.restrictionMasks.push_back(half);
  }
}

}  // namespace zento
