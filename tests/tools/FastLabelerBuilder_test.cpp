/*
 * Checks the tables that let a labeler score only a few Gaussians per frame, on synthetic models
 * and mostly on frames drawn from them. A test builds a model, lets the builder change it in
 * place, and compares the tables with values recomputed from the means, inverse variances and cost
 * constants. Some tests also write the image and bind or run the scorer on it. The generator is
 * seeded, so the data depends on the exact order of its random draws: adding or moving a draw
 * changes all later values and may upset the limits the tests expect.
 */
#include "writers/FastLabelerBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/TavoLabelerAlg2.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/RegressionTreeBuilder.h"

namespace zento {
namespace {

constexpr uint32_t kBins = LabelerImage::kBins;
// A value's bin is the number of thresholds not above it, 0 to kThresholds, so a value equal to a
// threshold falls in the upper bin.
constexpr uint32_t kThresholds = LabelerImage::kThresholds;

// A model grouped as acoustic models are: broad classes of nearby leaves,
// each leaf a mixture of Gaussians around its own centre with unequal
// weights, and frames drawn from the leaves' mixtures.
struct Speechlike {
  LabelerModel model;
  // Frames lie one after another, model.dimension floats each.
  std::vector<float> frames;
  std::vector<uint16_t> frameLeaves;  // the leaf each frame was drawn from
};

// leafSpread: spread of the leaf centres around their class centre;
// gaussianSpread: of the Gaussians' means around their leaf centre.
Speechlike MakeSpeechlike(uint16_t leaves, uint8_t perLeaf, uint8_t dimension, uint32_t frames,
                          uint32_t seed, float leafSpread = 0.5f, float gaussianSpread = 0.4f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  // 24 leaves give 3 classes and 200 give 25; the leaves are dealt to them in turn by l % classes.
  const uint32_t classes = std::max<uint32_t>(3, leaves / 8);
  std::vector<std::vector<float>> classCentre(classes, std::vector<float>(dimension));
  for (auto &c : classCentre) {
    for (float &v : c) v = 1.5f * normal(rng);
  }
  Speechlike s;
  LabelerModel &m = s.model;
  m.identifier = "speech";
  m.inputDimension = m.dimension = dimension;
  m.slots = perLeaf;
  m.leafCount = leaves;
  std::vector<std::vector<float>> weights(leaves);
  for (uint32_t l = 0; l < leaves; ++l) {
    const auto &base = classCentre[l % classes];
    std::vector<float> centre(dimension);
    for (uint32_t i = 0; i < dimension; ++i) centre[i] = base[i] + leafSpread * normal(rng);
    // Silence leaves with fewer Gaussians than the others, unequal counts.
    const uint32_t used = l < 3 ? perLeaf - 1 - l : perLeaf - (l % 3 == 0 ? 1 : 0);
    // With perLeaf 7, leaves 0, 1 and 2 use 6, 5 and 4 slots, leaf 3 uses 6 and leaf 4 uses 7.
    // perLeaf must be at least 4, or leaf 2 would get no Gaussian.
    double total = 0.0;
    for (uint32_t s2 = 0; s2 < used; ++s2) {
      weights[l].push_back(0.2f + uniform(rng));
      total += weights[l].back();
    }
    for (float &w : weights[l]) w = static_cast<float>(w / total);
    for (uint32_t slot = 0; slot < perLeaf; ++slot) {
      // Unused slots get an empty record too, so that every leaf has perLeaf records and
      // Mixture(l, slot) finds its place.
      if (slot >= used) {
        m.mixtures.push_back(EmptyMixtureRecord());
        continue;
      }
      LabelerGaussian g;
      for (uint32_t i = 0; i < dimension; ++i) {
        g.mean.push_back(centre[i] + gaussianSpread * normal(rng));
        // Sigma lies between 0.25 and 0.5, so the inverse variance lies between 4 and 16.
        const float sigma = 0.25f + 0.25f * uniform(rng);
        g.inverseVariance.push_back(1.0f / (sigma * sigma));
      }
      // The record takes the current size of gaussians as its index and reads g's variances, so it
      // must be added before g is moved in.
      m.mixtures.push_back(MixtureRecord{LabelerCostConstant(weights[l][slot], g.inverseVariance),
                                         static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
      m.gaussians.push_back(std::move(g));
    }
  }
  m.tiedTable = MakeTiedTable(kSmallModelPhones, leaves);
  m.regressionTree = MakeRegressionTree(1);

  for (uint32_t t = 0; t < frames; ++t) {
    const auto l = static_cast<uint16_t>(rng() % leaves);
    // Picks a slot by weight, taking each passed weight off u. With weights 0.5, 0.3 and 0.2, u =
    // 0.7 drops to 0.2 and stops at slot 1. The last slot takes whatever rounding leaves over.
    float u = uniform(rng);
    uint32_t slot = 0;
    while (slot + 1 < weights[l].size() && u >= weights[l][slot]) u -= weights[l][slot++];
    const LabelerGaussian &g = m.gaussians[m.Mixture(l, slot).gaussian];
    for (uint32_t i = 0; i < dimension; ++i) {
      float x = g.mean[i] + normal(rng) / std::sqrt(g.inverseVariance[i]);
      if (x == 0.0f) x = 1e-6f;  // the labeler rejects exact zeros
      s.frames.push_back(x);
    }
    s.frameLeaves.push_back(l);
  }
  return s;
}

template <class T>
bool SameBytes(const std::vector<T> &a, const std::vector<T> &b) {
  // Sizes are compared first, and memcmp is not called for empty vectors, whose data() may be
  // null.
  return a.size() == b.size() &&
         (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

std::string RaisedBy(const std::function<void()> &action) {
  try {
    action();
  } catch (Exception *e) {
    // The exception is thrown as a pointer, so the catcher must delete it; unique_ptr does so
    // after the message has been copied out.
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    return e->message;
  }
  return "no error";
}

// The means and weights of a leaf's Gaussians, as a sorted list.
std::vector<std::vector<float>> LeafContent(const LabelerModel &m, uint32_t leaf) {
  std::vector<std::vector<float>> out;
  for (uint32_t s = 0; s < m.slots; ++s) {
    const MixtureRecord &r = m.Mixture(leaf, s);
    if (r.gaussian == -1) continue;
    // The Gaussian's index is left out of the content, because the builder renumbers the Gaussians
    // while their values must stay equal.
    std::vector<float> v = m.gaussians[r.gaussian].mean;
    const auto &p = m.gaussians[r.gaussian].inverseVariance;
    v.insert(v.end(), p.begin(), p.end());
    v.push_back(r.costConstant);
    v.push_back(static_cast<float>(r.regressionClass));
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FastLabelerBuilder, RelaysTheSameGaussiansAndTheScorerBindsTheImage) {
  Speechlike s = MakeSpeechlike(24, 7, 5, 400, 1);
  // Done before the copy is taken, so the comparison below covers the finished tree and the
  // classes in the records.
  BuildRegressionTree(s.model, 4);
  const LabelerModel before = s.model;
  FastLabelerSettings settings;
  settings.threads = 3;
  BuildFastLabelerData(s.model, s.frames, settings);
  const LabelerModel &m = s.model;

  EXPECT_TRUE(m.fastData);
  EXPECT_EQ(m.slots, 32);
  EXPECT_EQ(m.neighbourCount, 50);
  EXPECT_EQ(m.gaussians.size(), before.gaussians.size());
  EXPECT_TRUE(SameBytes(m.tiedTable, before.tiedTable));
  EXPECT_TRUE(SameBytes(m.regressionTree, before.regressionTree));
  int32_t next = 0;
  for (uint32_t l = 0; l < m.leafCount; ++l) {
    EXPECT_EQ(LeafContent(m, l), LeafContent(before, l)) << "leaf " << l;
    // Used slots first, in descending weight (for equal variances the cost
    // constant orders the weights; here it is recomputed), numbered in
    // record order.
    bool empty = false;
    for (uint32_t slot = 0; slot < 32; ++slot) {
      const MixtureRecord &r = m.Mixture(l, slot);
      if (r.gaussian == -1) {
        empty = true;
        continue;
      }
      EXPECT_FALSE(empty) << "leaf " << l << " slot " << slot;
      EXPECT_EQ(r.gaussian, next++);
    }
  }

  const std::vector<uint8_t> image = WriteLabelerImage(m);
  EXPECT_EQ(ReadLabelerImage(image), m);
  TavoLabelerAlg2::Config config;
  config.outputCount = 5;
  config.full = 0;
  TavoLabelerAlg2 scorer(config);
  ASSERT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
  // The silence leaves have 6, 5 and 4 Gaussians: they share the first 4.
  EXPECT_EQ(scorer.SilenceMask(), 0xFu);
  std::vector<float> scores(5);
  std::vector<uint16_t> leaves(5);
  for (size_t at = 0; at < s.frames.size(); at += m.dimension) {
    uint16_t status = TavoLabelerAlg2::kScoreFrame;
    ASSERT_EQ(scorer.Compute(&s.frames[at], scores.data(), leaves.data(), status),
              TavoLabelerAlg2::kOk);
  }
}

TEST(FastLabelerBuilder, SlotsAreInDescendingWeight) {
  Speechlike s = MakeSpeechlike(6, 9, 3, 50, 2);
  BuildFastLabelerData(s.model, s.frames);
  for (uint32_t l = 0; l < 6; ++l) {
    double previous = INFINITY;
    for (uint32_t slot = 0; slot < 32 && s.model.Mixture(l, slot).gaussian != -1; ++slot) {
      const MixtureRecord &r = s.model.Mixture(l, slot);
      const auto &p = s.model.gaussians[r.gaussian].inverseVariance;
      // ln w = (−g + D ln 2π − Σ ln p) / 2, up to a constant of the leaf.
      double logWeight = -r.costConstant;
      // This sums to 2 ln w - D ln 2π. The factor 2 and the constant do not alter the order within
      // a leaf, so they are left in.
      for (float v : p) logWeight -= std::log(v);
      EXPECT_LE(logWeight, previous + 1e-4) << "leaf " << l << " slot " << slot;
      previous = logWeight;
    }
  }
}

TEST(FastLabelerBuilder, ThresholdsAreTheDecilesOfTheFrames) {
  Speechlike s = MakeSpeechlike(8, 4, 4, 2000, 3);
  const std::vector<float> frames = s.frames;
  BuildFastLabelerData(s.model, frames);
  const uint32_t d = 4;
  const size_t n = frames.size() / d;
  for (uint32_t i = 0; i < d; ++i) {
    const float *t = &s.model.fast.thresholds[i * kThresholds];
    size_t inBin[kBins] = {};
    for (size_t f = 0; f < n; ++f) {
      const float x = frames[f * d + i];
      uint32_t q = 0;
      while (q < kThresholds && t[q] <= x) ++q;
      ++inBin[q];
    }
    for (uint32_t q = 0; q < kBins; ++q) {
      // 2000 frames over 10 bins make 200 in each; 0.002 allows a difference of 4 frames.
      EXPECT_NEAR(static_cast<double>(inBin[q]) / n, 0.1, 0.002)
          << "dimension " << i << " bin " << q;
    }
  }
}

// Whether the tables select slot s of leaf l for the frame x.
bool Selected(const LabelerModel &m, const float *x, uint32_t l, uint32_t s) {
  // Dimensions are combined by AND: a slot missing from the mask of one dimension's bin is out for
  // the whole frame.
  for (uint32_t i = 0; i < m.dimension; ++i) {
    const float *t = &m.fast.thresholds[i * kThresholds];
    uint32_t q = 0;
    while (q < kThresholds && t[q] <= x[i]) ++q;
    // Rows run by dimension, then bin, with one mask for each leaf. With 10 bins and 12 leaves,
    // dimension 1, bin 3, leaf 2 is at (10 + 3) * 12 + 2 = 158.
    if ((m.fast.binMasks[(i * kBins + q) * m.leafCount + l] & (1u << s)) == 0) return false;
  }
  return true;
}

TEST(FastLabelerBuilder, BinMasksSelectTheGaussiansWithinKSigmaOfTheFrame) {
  for (float k : {1.0f, 2.5f}) {
    SCOPED_TRACE("k " + std::to_string(k));
    Speechlike s = MakeSpeechlike(12, 5, 4, 600, 4);
    FastLabelerSettings settings;
    settings.sigmaRange = k;
    // Survey slots are set in every bin and would break the checks that far slots are not
    // selected.
    settings.surveySlots = 0;
    BuildFastLabelerData(s.model, s.frames, settings);
    const LabelerModel &m = s.model;
    uint32_t inside = 0, far = 0;
    for (size_t at = 0; at < s.frames.size(); at += 4) {
      const float *x = &s.frames[at];
      for (uint32_t l = 0; l < m.leafCount; ++l) {
        for (uint32_t slot = 0; slot < 32; ++slot) {
          const MixtureRecord &r = m.Mixture(l, slot);
          if (r.gaussian == -1) {
            EXPECT_FALSE(Selected(m, x, l, slot));
            continue;
          }
          const LabelerGaussian &g = m.gaussians[r.gaussian];
          double worst = 0.0;  // the largest |x − μ| / σ over the dimensions
          for (uint32_t i = 0; i < 4; ++i) {
            worst = std::max<double>(worst,
                                     std::fabs(x[i] - g.mean[i]) * std::sqrt(g.inverseVariance[i]));
          }
          // Within k σ in every dimension: always selected. Far outside
          // in one dimension (beyond k σ plus that bin's width): never.
          if (worst <= k) {
            EXPECT_TRUE(Selected(m, x, l, slot)) << "leaf " << l << " slot " << slot;
            ++inside;
          }
          bool outside = false;
          for (uint32_t i = 0; i < 4; ++i) {
            const float *t = &m.fast.thresholds[i * kThresholds];
            const double reach = k / std::sqrt(g.inverseVariance[i]);
            // The first and last bins have no outer limit, so a Gaussian may touch the frame's bin
            // there however far it is from the frame.
            if (x[i] >= t[kThresholds - 1] || x[i] < t[0]) continue;  // open end bins
            // The span of all inner bins is at least as wide as the frame's own bin, so a Gaussian
            // whose mean is farther away than reach + width cannot touch that bin within k sigma.
            const double width = t[kThresholds - 1] - t[0];
            if (std::fabs(x[i] - g.mean[i]) > reach + width) outside = true;
          }
          if (outside) {
            EXPECT_FALSE(Selected(m, x, l, slot)) << "leaf " << l << " slot " << slot;
            ++far;
          }
        }
      }
    }
    // Without these counts the test would pass even if neither case had come up.
    EXPECT_GT(inside, 0u);
    EXPECT_GT(far, 0u);
  }
}

TEST(FastLabelerBuilder, SurveySlotsAreCandidatesInEveryBin) {
  Speechlike s = MakeSpeechlike(10, 6, 3, 200, 10);
  FastLabelerSettings settings;
  settings.surveySlots = 2;
  settings.sigmaRange = 0.01f;  // the bins select little else
  BuildFastLabelerData(s.model, s.frames, settings);
  const LabelerModel &m = s.model;
  for (size_t row = 0; row < size_t{m.dimension} * kBins; ++row) {
    for (uint32_t l = 0; l < m.leafCount; ++l) {
      // Slots 0 and 1 are bits 0 and 1, hence 3. With both bits in every row, the AND over the
      // dimensions keeps them for any frame. The smallest leaf has 3 Gaussians, so both slots are
      // in use.
      EXPECT_EQ(m.fast.binMasks[row * m.leafCount + l] & 3u, 3u) << "row " << row << " leaf " << l;
    }
  }
  for (size_t at = 0; at < s.frames.size(); at += 3) {
    for (uint32_t l = 0; l < m.leafCount; ++l) {
      EXPECT_TRUE(Selected(m, &s.frames[at], l, 0));
      EXPECT_TRUE(Selected(m, &s.frames[at], l, 1));
    }
  }
}

TEST(FastLabelerBuilder, RestrictionAndFallbackMasksHoldTheHeaviestSlots) {
  // Share 0 must still keep one slot, and 40 fallback slots are more than any leaf has, so that
  // mask is cut to the used ones.
  const struct {
    float share;
    uint8_t fallback;
  } cases[] = {{0.0f, 1}, {0.5f, 2}, {1.0f, 40}};
  for (const auto &c : cases) {
    SCOPED_TRACE("share " + std::to_string(c.share));
    Speechlike s = MakeSpeechlike(9, 8, 3, 100, 5);
    FastLabelerSettings settings;
    settings.restrictionShare = c.share;
    settings.fallbackSlots = c.fallback;
    BuildFastLabelerData(s.model, s.frames, settings);
    const LabelerModel &m = s.model;
    for (uint32_t l = 0; l < m.leafCount; ++l) {
      uint32_t used = 0;
      double total = 0.0;
      std::vector<double> w;
      // Ends at the first empty slot; with at most 8 used slots out of 32, each leaf has one.
      while (m.Mixture(l, used).gaussian != -1) {
        const MixtureRecord &r = m.Mixture(l, used);
        // The factor 3 is the model's dimension. lw is twice the log weight, hence the halving
        // before exp.
        double lw = -r.costConstant + 3 * std::log(2 * M_PI);
        for (float p : m.gaussians[r.gaussian].inverseVariance) lw -= std::log(p);
        w.push_back(std::exp(lw / 2));
        total += w.back();
        ++used;
      }
      // A mask of lowest slots only shares no bit with itself plus one: 0111 & 1000 is 0, while
      // 0101 & 0110 leaves 0100.
      const uint32_t restriction = m.fast.restrictionMasks[l];
      const uint32_t fallback = m.fast.fallbackMasks[l];
      // Lowest slots only, at least one.
      EXPECT_EQ(restriction & (restriction + 1), 0u);
      EXPECT_NE(restriction, 0u);
      const auto kept = static_cast<uint32_t>(std::popcount(restriction));
      double sum = 0.0;
      for (uint32_t slot = 0; slot < kept; ++slot) sum += w[slot];
      EXPECT_GE(sum, c.share * total * (1 - 1e-6));
      // The mask must be the shortest that reaches the share. Weights 0.4, 0.3, 0.2 and 0.1 with
      // share 0.5 keep two slots: 0.7 is enough, 0.4 is not. A single slot is exempt, since at
      // least one is kept.
      if (kept > 1) {
        EXPECT_LT(sum - w[kept - 1], c.share * total);
      }
      EXPECT_EQ(fallback, (1u << std::min<uint32_t>(c.fallback, used)) - 1u) << l;
    }
  }
}

TEST(FastLabelerBuilder, NeighbourListsHoldTheNearestGaussiansItselfFirst) {
  Speechlike s = MakeSpeechlike(30, 6, 4, 100, 6);
  FastLabelerSettings settings;
  // The model has 165 Gaussians, so 60 entries can be filled without repeats.
  settings.neighbourCount = 60;
  settings.threads = 4;
  BuildFastLabelerData(s.model, s.frames, settings);
  const LabelerModel &m = s.model;
  const size_t g = m.gaussians.size();
  ASSERT_EQ(m.fast.neighbours.size(), g * 60);
  for (size_t n = 0; n < g; ++n) {
    const uint32_t *list = &m.fast.neighbours[n * 60];
    // List entries are positions in mixtures, not in gaussians, so each is looked up through its
    // record.
    ASSERT_EQ(m.mixtures[list[0]].gaussian, static_cast<int32_t>(n));
    // The divergences to all other Gaussians, computed directly and sorted, are the reference. n
    // itself is left out, so all[j - 1] matches list entry j.
    std::vector<double> all;
    for (size_t k = 0; k < g; ++k) {
      if (k != n) all.push_back(GaussianDivergence(m.gaussians[n], m.gaussians[k]));
    }
    std::sort(all.begin(), all.end());
    double previous = -1.0;
    for (uint32_t j = 1; j < 60; ++j) {
      const int32_t other = m.mixtures[list[j]].gaussian;
      ASSERT_NE(other, -1);
      ASSERT_NE(other, static_cast<int32_t>(n));
      const double divergence = GaussianDivergence(m.gaussians[n], m.gaussians[other]);
      EXPECT_GE(divergence, previous * (1 - 1e-5));
      // The j-th entry is as near as the j-th nearest (float arithmetic).
      EXPECT_NEAR(divergence, all[j - 1], 1e-3 * (1 + all[j - 1])) << n << " " << j;
      previous = divergence;
    }
  }
  // The divergence is symmetric and 0 for a Gaussian with itself.
  EXPECT_EQ(GaussianDivergence(m.gaussians[3], m.gaussians[3]), 0.0);
  EXPECT_DOUBLE_EQ(GaussianDivergence(m.gaussians[3], m.gaussians[9]),
                   GaussianDivergence(m.gaussians[9], m.gaussians[3]));
}

TEST(FastLabelerBuilder, ModelsSmallerThanTheListRepeatTheirNearest) {
  LabelerModel m = MakeSmallLabelerModel(3, 1, 2);  // 3 Gaussians in all
  BuildFastLabelerData(m, {0.5f, -0.5f, 1.0f, 2.0f});
  ASSERT_EQ(m.gaussians.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    for (uint32_t j = 3; j < 50; ++j) {
      // The list repeats with period 3: entry 4 equals entry 1 and entry 5 equals entry 2.
      EXPECT_EQ(m.fast.neighbours[n * 50 + j], m.fast.neighbours[n * 50 + j % 3]);
    }
  }
  const std::vector<uint8_t> image = WriteLabelerImage(m);
  TavoLabelerAlg2::Config config;
  config.outputCount = 3;
  config.full = 0;
  TavoLabelerAlg2 scorer(config);
  EXPECT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
}

// The point of the tables: on frames of a model whose leaves overlap, the
// fast labeler finds the best Gaussian and most of the full labeler's best
// leaves on a quarter of the Gaussians or fewer. (Its best leaf differs
// from the full labeler's where a leaf's best Gaussian is not the best sum
// of Gaussians.)
TEST(FastLabelerBuilder, FastLabelerFindsTheBestLeavesOnFewGaussians) {
  Speechlike s = MakeSpeechlike(200, 16, 12, 3000, 8, 0.1f, 0.2f);
  const std::vector<uint8_t> full = WriteLabelerImage(s.model);
  // The tables are built from the first 2000 frames and compared on the other 1000, so they are
  // not judged on the data they came from.
  const std::vector<float> train(s.frames.begin(), s.frames.begin() + 2000 * 12);
  const std::vector<float> test(s.frames.begin() + 2000 * 12, s.frames.end());
  const LabelerModel model = s.model;
  auto compare = [&](const FastLabelerSettings &settings,
                     const std::function<void(LabelerModel &)> &spoil) {
    // Works on a copy, so each call starts from the model without tables; spoil changes them after
    // building and before the image is written.
    LabelerModel m = model;
    BuildFastLabelerData(m, train, settings);
    spoil(m);
    return CompareFastLabeler(full, WriteLabelerImage(m), test, 20, 500);
  };
  const auto keep = [](LabelerModel &) {};
  const FastLabelerComparison c = compare({}, keep);
  EXPECT_EQ(c.frames, 1000u);
  EXPECT_EQ(c.gaussians, model.gaussians.size());
  // The model has 3128 Gaussians, so the limit is 782 evaluations per frame.
  EXPECT_LE(c.evaluationsPerFrame, c.gaussians / 4.0);
  EXPECT_GE(c.bestGaussianAgreement, 0.98);
  EXPECT_LT(c.bestGaussianShortfall, 0.01);
  EXPECT_GE(c.fullBestInFastList, 0.98);
  EXPECT_GE(c.topOverlap, 0.4);
  EXPECT_GE(c.bestLeafAgreement, 0.7);

  // With the survey of every leaf (200 evaluations, below the minimum) the
  // list holds more of the full labeler's leaves; tables that select
  // nothing but silence miss the best Gaussian.
  FastLabelerSettings survey;
  survey.surveySlots = 1;
  const FastLabelerComparison surveyed = compare(survey, keep);
  EXPECT_GT(surveyed.topOverlap, c.topOverlap + 0.2);
  EXPECT_GE(surveyed.bestGaussianAgreement, 0.98);
  EXPECT_LE(surveyed.evaluationsPerFrame, c.gaussians / 4.0);
  // Shows that the agreement can fall: with empty bin masks, and fallback masks left only for
  // leaves 0 to 2, the best Gaussian is often out of reach.
  const FastLabelerComparison blind = compare({}, [](LabelerModel &m) {
    for (uint32_t &mask : m.fast.binMasks) mask = 0;
    for (uint32_t l = 3; l < m.leafCount; ++l) m.fast.fallbackMasks[l] = 0;
  });
  EXPECT_LT(blind.bestGaussianAgreement, 0.9);
}

TEST(FastLabelerBuilder, RefusesModelsItCannotServe) {
  // 20 frames of 3 floats make 60, so dropping one gives the 59 in the message.
  const Speechlike s = MakeSpeechlike(6, 4, 3, 20, 9);
  const struct {
    std::function<void(LabelerModel &, std::vector<float> &, FastLabelerSettings &)> change;
    const char *message;
  } cases[] = {
      {[](LabelerModel &m, auto &, auto &) {
         SetTransforms(m, LabelerImage::kTransformOffset, 1, 3);
       },
       "Fast labeler tables need a model without transforms (Din = D)"},
      {[](LabelerModel &m, auto &, auto &) { m = MakeSmallLabelerModel(4, 33, 3); },
       "Fast labeler tables need 1 to 32 slots per leaf"},
      {[](auto &, std::vector<float> &f, auto &) { f.clear(); },
       "Fast labeler tables need whole frames of D floats (0)"},
      {[](auto &, std::vector<float> &f, auto &) { f.pop_back(); },
       "Fast labeler tables need whole frames of D floats (59)"},
      {[](auto &, auto &, FastLabelerSettings &st) { st.neighbourCount = 0; },
       "Fast labeler tables need K >= 1"},
      {[](auto &, auto &, FastLabelerSettings &st) { st.sigmaRange = 0.0f; },
       "Fast labeler tables need k > 0"},
      {[](LabelerModel &m, auto &, auto &) {
         // Leaf 1 is one of the three silence leaves, which must each hold a Gaussian.
         for (uint32_t slot = 0; slot < m.slots; ++slot) m.Mixture(1, slot).gaussian = -1;
       },
       "Fast labeler tables: silence leaf is empty (1)"},
  };
  for (const auto &c : cases) {
    // Each case changes fresh copies, so its message comes from that one change.
    LabelerModel model = s.model;
    std::vector<float> frames = s.frames;
    FastLabelerSettings settings;
    c.change(model, frames, settings);
    EXPECT_EQ(RaisedBy([&] { BuildFastLabelerData(model, frames, settings); }), c.message);
  }
}

}  // namespace
}  // namespace zento
