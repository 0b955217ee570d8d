/*
 * Scores the same frames through TavoLabelerAlg2 and through plain reference loops over the
 * LabelerModel, then compares leaves, scores and evaluation counts, mostly for exact equality. A
 * test shapes a model in memory, turns it into an image with WriteLabelerImage and binds a scorer
 * to those bytes, so changes made to the model afterwards reach only scorers bound later. The full
 * labeler is held against summed likelihoods, the fast one against the best single cost of each
 * leaf. The forced path and the thread count are static settings shared by all scorers, so they
 * have to be in place before a scorer is created.
 */
#include "algorithms/TavoLabelerAlg2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

// The reference arithmetic rounds every operation on its own, as the scorer
// does.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using Config = TavoLabelerAlg2::Config;
// The cost ceiling that FastConfig hands to the scorer. ReferenceCost clamps to it and Scaled
// recognises it by exact equality, so all three must use this one constant.
constexpr float kMaxCost = 2000.1f;

// The message of the Exception that f raises with ModuleCode Labeler, or
// "no error".
std::string RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    // The exception is thrown as a pointer, so the handler has to free it. The returned string is
    // built before the unique_ptr goes out of scope, so the message is still alive when it is
    // copied.
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Labeler));
    return e->message;
  }
  return "no error";
}

Config FullConfig(uint16_t outputCount) {
  Config c;
  c.outputCount = outputCount;
  c.full = 1;
  return c;
}

// The minimum of 500 is what drives expansion: a test that wants only the selection scored needs
// neighbour lists that add nothing new, and a test that wants everything scored needs a larger
// minimum.
Config FastConfig(uint16_t outputCount, uint16_t neighbours = 1, uint16_t minimum = 500) {
  Config c;
  c.outputCount = outputCount;
  c.full = 0;
  c.neighbourCount = neighbours;
  c.minimumEvaluations = minimum;
  c.maximumCost = kMaxCost;
  return c;
}

// A scorer bound to the image of a model; the image lives as long as it.
struct Bound {
  // Declared before the scorer on purpose: members are destroyed in reverse order, so the scorer
  // goes before the bytes it was bound to.
  Bytes image;
  std::unique_ptr<TavoLabelerAlg2> scorer;

  Bound(const LabelerModel &model, const Config &config)
      : image(WriteLabelerImage(model)), scorer(new TavoLabelerAlg2(config)) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // Create is only recorded here and the test carries on.
    EXPECT_EQ(scorer->Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
  }
};

// Renumbers the Gaussians after slots were emptied, keeping record order.
void Compact(LabelerModel &m, const std::vector<LabelerGaussian> &all) {
  m.gaussians.clear();
  for (MixtureRecord &r : m.mixtures) {
    if (r.gaussian == -1) continue;
    // Read from the separate list, because m.gaussians is being refilled in the same loop. Each
    // used record gets its own entry: records holding 0, -1, 2 end up with 0, -1, 1.
    const LabelerGaussian g = all[r.gaussian];
    r.gaussian = static_cast<int32_t>(m.gaussians.size());
    m.gaussians.push_back(g);
  }
}

// Takes (leaf, slot) pairs. The Gaussians are copied first because Compact clears the model's
// list. Tests that also need fast data call this before AddFastData, since neighbour lists follow
// the Gaussian numbers that change here.
void EmptySlots(LabelerModel &m, const std::vector<std::pair<uint32_t, uint32_t>> &slots) {
  const std::vector<LabelerGaussian> all = m.gaussians;
  for (auto [leaf, slot] : slots) m.Mixture(leaf, slot) = EmptyMixtureRecord();
  Compact(m, all);
}

// ---- Reference arithmetic, written out plainly ----

// The per-transform input vectors.
std::vector<std::vector<float>> ReferenceInputs(const LabelerModel &m, const float *x) {
  const uint32_t d = m.dimension, din = m.inputDimension;
  // Without transforms the input itself is the single vector, which is why ReferenceFull then
  // reads index 0 and ignores the record's transform number.
  if (m.transformType == LabelerImage::kTransformNone) return {std::vector<float>(x, x + d)};
  std::vector<std::vector<float>> ys;
  for (const LabelerTransform &t : m.transforms) {
    std::vector<float> y(d);
    for (uint32_t i = 0; i < d; ++i) {
      // An empty matrix stands for a pure offset, which pairs input i with output i and so needs
      // at least as many inputs as outputs.
      if (t.matrix.empty()) {
        y[i] = t.offset[i] + x[i];
        continue;
      }
      float sum = 0.0f;
      // The sum runs in float from the first input to the last, and the offset joins only at the
      // end. Another order would round differently and spoil the exact comparisons.
      for (uint32_t j = 0; j < din; ++j) sum = t.matrix[i * din + j] * x[j] + sum;
      y[i] = t.offset.empty() ? sum : t.offset[i] + sum;
    }
    ys.push_back(y);
  }
  return ys;
}

float ReferenceDistance(const std::vector<float> &y, const LabelerGaussian &g) {
  float d = 0.0f;
  for (size_t i = 0; i < g.mean.size(); ++i) {
    const double diff = double{y[i]} - double{g.mean[i]};
    // The difference and its square are taken in double, but the running sum is rounded to float
    // after every dimension. Keeping it in double would change last bits. With y 3, mean 1 and
    // inverse variance 0.5, a dimension adds 0.5 · 4 = 2.
    d = static_cast<float>(double{g.inverseVariance[i]} * (diff * diff) + double{d});
  }
  return d;
}

// Entry r of both vectors describes the same place, with the lowest score, and so the most likely
// leaf, first.
struct Ranked {
  std::vector<uint16_t> leaves;
  std::vector<float> scores;
};

// Adds up exp(-cost / 2) over a leaf's used slots and reports -log10 of the sum. The caller must
// keep n at or below the leaf count, as the sorted list is read without a bounds check.
Ranked ReferenceFull(const LabelerModel &m, const float *x, uint16_t n,
                     const uint8_t *active = nullptr) {
  const auto ys = ReferenceInputs(m, x);
  std::vector<std::pair<double, uint16_t>> sums;
  for (uint16_t l = 0; l < m.leafCount; ++l) {
    double sum = 0.0;
    for (uint32_t s = 0; s < m.slots; ++s) {
      const MixtureRecord &r = m.Mixture(l, s);
      // The test for inactive leaves sits inside the slot loop, so such a leaf still enters the
      // ranking, with a sum of zero.
      if (r.gaussian == -1 || (active != nullptr && active[l] == 0)) continue;
      const float d =
          ReferenceDistance(ys[m.transformType == 0 ? 0 : r.transform], m.gaussians[r.gaussian]);
      sum += std::exp(-0.5 * (double{r.costConstant} + double{d}));
    }
    sums.push_back({sum, l});
  }
  // Larger sums come first and equal sums go by leaf number. std::sort is not stable, so without
  // the second key tied leaves could come out in any order.
  std::sort(sums.begin(), sums.end(), [](const auto &a, const auto &b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  Ranked out;
  for (uint16_t r = 0; r < n; ++r) {
    out.leaves.push_back(sums[r].second);
    // The logarithm of zero would give infinity, so a zero sum gets the fixed score 9999 instead.
    // A sum of 0.01 scores 2.
    out.scores.push_back(sums[r].first == 0.0 ? 9999.0f
                                              : static_cast<float>(-std::log10(sums[r].first)));
  }
  return out;
}

// The fast labeler's cost of one component, on the untransformed input.
float ReferenceCost(const LabelerModel &m, const float *x, uint32_t leaf, uint32_t slot) {
  // The slot must be in use: an empty record's Gaussian number of -1 would index outside the list.
  const MixtureRecord &r = m.Mixture(leaf, slot);
  const float d =
      ReferenceDistance(std::vector<float>(x, x + m.dimension), m.gaussians[r.gaussian]);
  const float cost = static_cast<float>(double{d} + double{r.costConstant});
  // Clamping makes a component above the ceiling indistinguishable from none: a constant of 3000
  // yields 2000.1 whatever the distance.
  return std::min(cost, kMaxCost);
}

float Scaled(float cost) {
  // The factor is about half of log10(e), which turns a cost c, with likelihood exp(-c / 2), into
  // -log10 of that likelihood: 10 becomes 2.171472. The ceiling passes through unscaled because it
  // marks an unreached place. The product is formed in double and rounded once.
  return cost == kMaxCost ? kMaxCost : static_cast<float>(cost * 0.2171472);
}

// A frame of d components, none of them zero.
std::vector<float> Frame(uint32_t d, uint32_t seed) {
  std::vector<float> x;
  for (uint32_t i = 0; i < d; ++i) {
    // Zero would need a remainder of 13.6, so it cannot occur; this matters because frames with a
    // zero first or last component are not scored. Values run from -1.7 to 1.8. For i = 0 and seed
    // = 1 the result is 11 / 8 - 1.7 = -0.325.
    x.push_back(static_cast<float>((i * 37 + seed * 11) % 29) / 8.0f - 1.7f);
  }
  return x;
}

Ranked Score(TavoLabelerAlg2 &scorer, const float *x, uint16_t n, const uint8_t *active = nullptr) {
  // The fill values are ones no test expects as a result, so a place that Compute leaves unwritten
  // shows up in the comparison.
  Ranked out{std::vector<uint16_t>(n, 0xBEEF), std::vector<float>(n, -1.0f)};
  uint16_t status = TavoLabelerAlg2::kScoreFrame;
  EXPECT_EQ(scorer.Compute(x, out.scores.data(), out.leaves.data(), status, active),
            TavoLabelerAlg2::kOk);
  EXPECT_EQ(status, TavoLabelerAlg2::kScoreFrame);
  return out;
}

// A small model whose transforms are not the identity.
LabelerModel TransformedModel(uint8_t type) {
  LabelerModel m = MakeSmallLabelerModel(7, 3, 3);
  if (type == LabelerImage::kTransformNone) return m;
  // An offset is added component by component, so its input must have the model's 3 dimensions.
  // The matrix types map 4 inputs to 3, which exposes any mix-up of the two sizes.
  SetTransforms(m, type, 2, type == LabelerImage::kTransformOffset ? 3 : 4);
  for (size_t t = 0; t < m.transforms.size(); ++t) {
    for (size_t k = 0; k < m.transforms[t].matrix.size(); ++k) {
      // Shifts entries by -0.2 to 0.2 in a pattern that depends on the transform number, so that
      // picking the wrong transform changes the scores. The offsets below differ for the same
      // reason: they start at -0.4 for transform 0 and at -0.1 for transform 1.
      m.transforms[t].matrix[k] += 0.1f * static_cast<float>((k * 7 + t * 3) % 5) - 0.2f;
    }
    for (size_t k = 0; k < m.transforms[t].offset.size(); ++k) {
      m.transforms[t].offset[k] = 0.3f * static_cast<float>(k + t) - 0.4f;
    }
  }
  return m;
}

TEST(TavoLabelerAlg2, CreateRefusesWhatItCannotScore) {
  TavoLabelerAlg2 scorer(FullConfig(3));
  EXPECT_EQ(scorer.Create(nullptr, 0), TavoLabelerAlg2::kNoImage);

  const Bytes plain = WriteLabelerImage(MakeSmallLabelerModel(6, 2, 3));
  LabelerModel fast40 = MakeSmallLabelerModel(6, 2, 3);
  AddFastData(fast40, 40);
  Bytes badType = plain;
  // The finished image is patched directly, so this position and the one at 0x48 are tied to the
  // image layout: the expected messages show them to be the transform type and the offset of the
  // means.
  badType[0x31] = 4;
  Bytes outside = plain;
  const uint32_t past = static_cast<uint32_t>(plain.size()) + 8;
  memcpy(outside.data() + 0x48, &past, 4);
  // Leaves 0 and 1 use only slot 0, leaf 2 only slot 1.
  LabelerModel apart = MakeSmallLabelerModel(4, 2, 2);
  // Each of the three leaves keeps one used slot, but their slot masks 01, 01 and 10 have no bit
  // in common, and that is what Create must refuse.
  EmptySlots(apart, {{0, 1}, {1, 1}, {2, 0}});

  struct Case {
    Bytes image;
    Config config;
    std::string message;
  };
  // Messages are compared character by character, tabs and trailing newlines included. FullConfig
  // sets no neighbour count, yet the full labeler is also expected to refuse an image with 40
  // neighbours, naming 50 as the wanted number.
  const Case cases[] = {
      {plain, FastConfig(3), "Unsuported Labeler type \"fast\""},
      {WriteLabelerImage(fast40), FastConfig(3, 50), "Too many NNs 50 40"},
      {WriteLabelerImage(fast40), FullConfig(3), "Too many NNs 50 40"},
      {plain, FullConfig(7), "Too many output Leaves 7 6"},
      {badType, FullConfig(3), "Unsuported type of transformation\n\treal     \x04"},
      {WriteLabelerImage(apart), FullConfig(3), "No active mixtures in sil states\n"},
      {outside, FullConfig(3),
       "Invalid labeler image: offset of the means outside the image (" + std::to_string(past) +
           ")"},
  };
  for (const Case &c : cases) {
    // Declared outside the lambda so that it survives the exception: a failed Create must leave
    // the scorer unbound, and Compute must then answer with a status instead of reading the image.
    TavoLabelerAlg2 s(c.config);
    EXPECT_EQ(RaisedBy([&] { s.Create(c.image.data(), c.image.size()); }), c.message);
    EXPECT_FALSE(s.IsCreated());
    float score;
    uint16_t leaf, status = 1;
    const float x[3] = {1, 1, 1};
    EXPECT_EQ(s.Compute(x, &score, &leaf, status), TavoLabelerAlg2::kNotCreated);
  }

  // Without fast data the full labeler takes the neighbour count from the
  // image.
  TavoLabelerAlg2 full(FullConfig(3));
  ASSERT_EQ(full.Create(plain.data(), plain.size()), TavoLabelerAlg2::kOk);
  EXPECT_EQ(full.NeighbourCount(), 0);
}

TEST(TavoLabelerAlg2, ReleaseThenCreateBindsAnotherModel) {
  LabelerModel first = MakeSmallLabelerModel(5, 2, 3);
  // The two models lack different optional parts, the first its tree and the second its tied
  // table, so a pointer or count left over from the first binding would be noticed after the
  // second.
  first.regressionTree.clear();
  // Expected to read back as 0, not 4, since this model has no regression tree; the second model
  // has one and reports its 2.
  first.iterations = 4;
  LabelerModel second = MakeSmallLabelerModel(9, 4, 6);
  second.tiedTable.clear();
  second.iterations = 2;
  const Bytes a = WriteLabelerImage(first), b = WriteLabelerImage(second);

  TavoLabelerAlg2 scorer(FullConfig(5));
  ASSERT_EQ(scorer.Create(a.data(), a.size()), TavoLabelerAlg2::kOk);
  EXPECT_EQ(scorer.Leaves(), 5u);
  EXPECT_EQ(scorer.TiedCount(), 6);
  EXPECT_NE(scorer.TiedTable(), nullptr);
  // A count of -1 together with a null pointer means that the part is absent.
  EXPECT_EQ(scorer.TreeCount(), -1);
  EXPECT_EQ(scorer.RegressionTree(), nullptr);
  EXPECT_EQ(scorer.Iterations(), 0);
  // Both slots are in use in the silence leaves, which gives bits 0 and 1.
  EXPECT_EQ(scorer.SilenceMask(), 0x3u);
  scorer.Release();
  EXPECT_FALSE(scorer.IsCreated());
  ASSERT_EQ(scorer.Create(b.data(), b.size()), TavoLabelerAlg2::kOk);
  EXPECT_EQ(scorer.Dimension(), 6u);
  EXPECT_EQ(scorer.Slots(), 4u);
  EXPECT_EQ(scorer.TiedCount(), -1);
  EXPECT_EQ(scorer.TiedTable(), nullptr);
  EXPECT_EQ(scorer.TreeCount(), 1);
  EXPECT_EQ(scorer.Iterations(), 2);

  const float x[6] = {0.5f, -1, 1.5f, 0.25f, -0.75f, 2};
  const Ranked got = Score(scorer, x, 5);
  const Ranked want = ReferenceFull(second, x, 5);
  EXPECT_EQ(got.leaves, want.leaves);
  EXPECT_EQ(got.scores, want.scores);
}

TEST(TavoLabelerAlg2, FullLabelerMatchesThePlainComputation) {
  // 35 Gaussians of 39 dimensions: evaluated eight at a time, in a pair and
  // alone.
  {
    // 7 · 5 = 35 = 4 · 8 + 2 + 1, so one frame passes through each of the group sizes. Other
    // counts could leave one of them untested.
    const LabelerModel m = MakeSmallLabelerModel(7, 5, 39);
    Bound bound(m, FullConfig(7));
    for (uint32_t seed = 0; seed < 3; ++seed) {
      const std::vector<float> x = Frame(39, seed);
      const Ranked got = Score(*bound.scorer, x.data(), 7);
      const Ranked want = ReferenceFull(m, x.data(), 7);
      EXPECT_EQ(got.leaves, want.leaves) << seed;
      EXPECT_EQ(got.scores, want.scores) << seed;
    }
  }
  for (uint8_t type = 0; type <= LabelerImage::kTransformMatrix; ++type) {
    LabelerModel m = TransformedModel(type);
    EmptySlots(m, {{4, 1}});
    // Leaf 5's components underflow to a zero sum.
    for (uint32_t s = 0; s < m.slots; ++s) m.Mixture(5, s).costConstant = 5000.0f;
    Bound bound(m, FullConfig(m.leafCount));
    // Four values serve every type: without a matrix only the first three are read.
    const float x[4] = {0.75f, -1.25f, 0.5f, 1.5f};
    const Ranked got = Score(*bound.scorer, x, m.leafCount);
    const Ranked want = ReferenceFull(m, x, m.leafCount);
    EXPECT_EQ(got.leaves, want.leaves) << int{type};
    EXPECT_EQ(got.scores, want.scores) << int{type};
    // A cost of 5000 means exp(-2500), far below the smallest double, so leaf 5 alone sums to zero
    // and must come last.
    EXPECT_EQ(got.leaves.back(), 5) << int{type};
    EXPECT_EQ(got.scores.back(), 9999.0f) << int{type};
    // The full labeler counts a place with the score 9999 as reached too, hence the whole leaf
    // count.
    EXPECT_EQ(bound.scorer->ReachedCount(got.scores.data()), m.leafCount) << int{type};
    EXPECT_TRUE(std::is_sorted(got.scores.begin(), got.scores.end())) << int{type};
    EXPECT_EQ(bound.scorer->Evaluations(), m.gaussians.size());
  }

  // Fewer outputs than leaves, and leaves switched off: they sum to zero and
  // rank by number after the others.
  LabelerModel m = TransformedModel(LabelerImage::kTransformMatrixOffset);
  Bound bound(m, FullConfig(6));
  const float x[4] = {-0.5f, 1.25f, 0.75f, -1.5f};
  // Leaves 1 and 4 are off. The five others fill the first places and leaf 1, the lower of the two
  // tied at zero, takes the sixth. Only active leaves are evaluated: 5 · 3 = 15.
  const uint8_t active[7] = {1, 0, 1, 1, 0, 1, 1};
  const Ranked got = Score(*bound.scorer, x, 6, active);
  const Ranked want = ReferenceFull(m, x, 6, active);
  EXPECT_EQ(got.leaves, want.leaves);
  EXPECT_EQ(got.scores, want.scores);
  EXPECT_EQ(got.leaves[5], 1);
  EXPECT_EQ(got.scores[5], 9999.0f);
  EXPECT_EQ(bound.scorer->Evaluations(), 15u);
}

// Forces the labeler path of the scorers created while it lives.
struct ForcedPath {
  // The destructor goes back to kAuto, not to the path forced before, so an inner object would
  // also end the effect of an outer one.
  explicit ForcedPath(TavoLabelerAlg2::Path path) { TavoLabelerAlg2::ForcePath(path); }
  ~ForcedPath() { TavoLabelerAlg2::ForcePath(TavoLabelerAlg2::Path::kAuto); }
};

constexpr TavoLabelerAlg2::Path kVectorPaths[] = {
    TavoLabelerAlg2::Path::kPairs, TavoLabelerAlg2::Path::kSse2, TavoLabelerAlg2::Path::kAvx2,
    TavoLabelerAlg2::Path::kAvx512};

bool SameBits(const Ranked &a, const Ranked &b) {
  // memcmp is stricter than comparing floats: it tells 0.0 from -0.0. It reads as many scores from
  // b as a has, which holds because both vectors of a Ranked have the same length.
  return a.leaves == b.leaves &&
         memcmp(a.scores.data(), b.scores.data(), a.scores.size() * sizeof(float)) == 0;
}

TEST(TavoLabelerAlg2, EveryPathScoresBitForBitAsTheScalarOne) {
  struct Shape {
    uint16_t leaves;
    uint8_t perLeaf;
    uint8_t dimension;
    uint8_t transform;  // 0: none, else the type, over two transforms
    bool holes;         // some slots empty
  };
  // The shapes without a transform reach from 3 Gaussians to 640, from 1 dimension to 39 and from
  // 1 slot to all 32, so full groups and leftovers both occur.
  const Shape shapes[] = {{3, 1, 1, 0, false},    {5, 1, 13, 0, false}, {7, 3, 39, 0, true},
                          {40, 16, 39, 0, false}, {20, 32, 7, 0, true}, {9, 5, 17, 0, true},
                          {6, 7, 4, 2, true},     {11, 9, 4, 1, false}, {300, 2, 39, 0, false}};
  for (const Shape &shape : shapes) {
    LabelerModel m = shape.transform == 0
                         ? MakeSmallLabelerModel(shape.leaves, shape.perLeaf, shape.dimension)
                         : TransformedModel(shape.transform);
    if (shape.transform != 0) {
      // Alternate the transforms record by record: groups of one transform.
      for (size_t r = 0; r < m.mixtures.size(); ++r) m.mixtures[r].transform = (r / 3) % 2;
    }
    // Needs at least five leaves. Leaves 3 and 4 are used because emptying slots in leaves 0 to 2
    // could leave the silence leaves without a common slot, which Create refuses.
    if (shape.holes) EmptySlots(m, {{3, 0}, {4, m.slots - 1u}});
    // A leaf far from every frame: its sum underflows, ties with others.
    for (uint32_t s = 0; s < m.slots; ++s) m.Mixture(m.leafCount - 1, s).costConstant = 3000.0f;
    const std::string what = std::to_string(shape.leaves) + "x" + std::to_string(shape.perLeaf) +
                             "x" + std::to_string(shape.dimension) + " transform " +
                             std::to_string(shape.transform);
    std::vector<uint8_t> active(m.leafCount, 1);
    // Switches off leaves 1, 4, 7 and so on. Only the frame with seed 3 uses this list; the others
    // score all leaves.
    for (size_t l = 1; l < active.size(); l += 3) active[l] = 0;
    std::vector<Ranked> reference;
    std::vector<uint32_t> referenceEvaluations;
    {
      // The block ends the forced scalar path before the loop below forces the next one.
      ForcedPath forced(TavoLabelerAlg2::Path::kScalar);
      Bound bound(m, FullConfig(m.leafCount));
      ASSERT_EQ(bound.scorer->ActivePath(), TavoLabelerAlg2::Path::kScalar);
      for (uint32_t seed = 0; seed < 4; ++seed) {
        const std::vector<float> x = Frame(m.inputDimension, seed);
        reference.push_back(
            Score(*bound.scorer, x.data(), m.leafCount, seed == 3 ? active.data() : nullptr));
        referenceEvaluations.push_back(bound.scorer->Evaluations());
        // Ties the scalar path itself to the plain computation. The other paths are then compared
        // with the scalar results, so this check anchors the whole chain.
        if (seed == 0) {
          const Ranked plain = ReferenceFull(m, x.data(), m.leafCount);
          EXPECT_TRUE(SameBits(reference.back(), plain)) << what;
        }
      }
    }
    for (TavoLabelerAlg2::Path path : kVectorPaths) {
      if (!TavoLabelerAlg2::PathAvailable(path)) continue;
      ForcedPath forced(path);
      // The vector paths also split the leaves over threads.
      const bool splits = path != TavoLabelerAlg2::Path::kPairs;
      for (uint32_t threads : {1u, 3u, 8u}) {
        if (threads > 1 && !splits) continue;
        // The count has to be set before the scorer is created and can be reset right after,
        // because a created scorer keeps its own. The reset keeps later scorers from inheriting
        // it.
        TavoLabelerAlg2::SetThreads(threads);
        Bound bound(m, FullConfig(m.leafCount));
        TavoLabelerAlg2::SetThreads(0);
        ASSERT_EQ(bound.scorer->ActivePath(), path);
        EXPECT_LE(bound.scorer->Threads(), threads);
        // A scorer may use fewer threads than asked for. From 40 leaves on it must really split,
        // otherwise the comparison would pass without ever testing the threaded code.
        if (threads > 1 && m.leafCount >= 40) {
          EXPECT_GT(bound.scorer->Threads(), 1u) << what;
        }
        for (uint32_t seed = 0; seed < 4; ++seed) {
          const std::vector<float> x = Frame(m.inputDimension, seed);
          const Ranked got =
              Score(*bound.scorer, x.data(), m.leafCount, seed == 3 ? active.data() : nullptr);
          EXPECT_TRUE(SameBits(got, reference[seed]))
              << what << " path " << TavoLabelerAlg2::PathName(path) << " threads " << threads
              << " frame " << seed;
          EXPECT_EQ(bound.scorer->Evaluations(), referenceEvaluations[seed]) << what;
        }
      }
    }
  }
}

TEST(TavoLabelerAlg2, TermsNearTheLastPlaceStillCount) {
  // Every component sits on the frame (distance 0), so a component's cost
  // is its cost constant; 3000 underflows. Against the 100 of a leaf's
  // first slot, a term 69 higher is about 1e-15 of the sum and changes its
  // last bits, which only the order of the leaves shows: leaf 2 (two such
  // terms) before leaf 1 (one term 69.2 higher). A term 77 higher changes
  // nothing: leaf 0 ties with leaf 3 and comes first by number.
  LabelerModel m = MakeSmallLabelerModel(4, 4, 3);
  const std::vector<float> x = Frame(3, 1);
  for (LabelerGaussian &g : m.gaussians) g.mean = x;
  // Relative to a leaf's first term, leaf 2 gains 2 · exp(-34.5), about 2.1e-15, and leaf 1 gains
  // exp(-34.6), about 9.4e-16. Leaf 0 gains exp(-38.5), about 1.9e-17, which is too small to move
  // a double sum. A path that drops small terms too early would turn the first two into ties.
  const float costs[4][4] = {{100.0f, 177.0f, 3000.0f, 3000.0f},
                             {100.0f, 169.2f, 3000.0f, 3000.0f},
                             {100.0f, 169.0f, 169.0f, 3000.0f},
                             {100.0f, 3000.0f, 3000.0f, 3000.0f}};
  for (uint32_t l = 0; l < 4; ++l) {
    for (uint32_t s = 0; s < 4; ++s) m.Mixture(l, s).costConstant = costs[l][s];
  }
  const Ranked want = ReferenceFull(m, x.data(), 4);
  // Checks the reference first: if its own arithmetic did not separate these leaves, agreement
  // with it would prove nothing about the small terms.
  ASSERT_EQ(want.leaves, (std::vector<uint16_t>{2, 1, 0, 3}));
  for (TavoLabelerAlg2::Path path : kVectorPaths) {
    if (!TavoLabelerAlg2::PathAvailable(path)) continue;
    ForcedPath forced(path);
    Bound bound(m, FullConfig(4));
    EXPECT_TRUE(SameBits(Score(*bound.scorer, x.data(), 4), want))
        << TavoLabelerAlg2::PathName(path);
  }
}

TEST(TavoLabelerAlg2, PathFromTheEnvironment) {
  const LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  const Bytes image = WriteLabelerImage(m);
  // Builds a fresh scorer on every call, so that each one meets the environment and forced path in
  // force at that moment.
  const auto bound = [&] {
    TavoLabelerAlg2 scorer(FullConfig(4));
    EXPECT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
    return scorer.ActivePath();
  };
  using Path = TavoLabelerAlg2::Path;
  // The widest available path is the default. kSse2 is taken as the last resort without asking
  // whether it is available.
  const Path best = TavoLabelerAlg2::PathAvailable(Path::kAvx512) ? Path::kAvx512
                    : TavoLabelerAlg2::PathAvailable(Path::kAvx2) ? Path::kAvx2
                                                                  : Path::kSse2;
  // Cleared first, so that a value set outside the test run cannot decide the result.
  ASSERT_EQ(unsetenv("ZENTO_LABELER_PATH"), 0);
  EXPECT_EQ(bound(), best);
  ASSERT_EQ(setenv("ZENTO_LABELER_PATH", "scalar", 1), 0);
  EXPECT_EQ(bound(), TavoLabelerAlg2::Path::kScalar);
  if (TavoLabelerAlg2::PathAvailable(Path::kAvx2)) {
    ASSERT_EQ(setenv("ZENTO_LABELER_PATH", "avx2", 1), 0);
    EXPECT_EQ(bound(), Path::kAvx2);
  }
  {
    // A forced path comes before the environment.
    ForcedPath forced(TavoLabelerAlg2::Path::kPairs);
    EXPECT_EQ(bound(), TavoLabelerAlg2::Path::kPairs);
  }
  // An unknown name must act as if the variable were not set.
  ASSERT_EQ(setenv("ZENTO_LABELER_PATH", "no-such-path", 1), 0);
  EXPECT_EQ(bound(), best);
  ASSERT_EQ(unsetenv("ZENTO_LABELER_PATH"), 0);
}

TEST(TavoLabelerAlg2, FramesNotToScoreAreLeftAlone) {
  LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  // Bound before AddFastData, so its image carries no fast data; the second scorer gets an image
  // written afterwards.
  Bound full(m, FullConfig(4));
  AddFastData(m, 2);
  Bound fast(m, FastConfig(4, 2));
  for (TavoLabelerAlg2 *scorer : {full.scorer.get(), fast.scorer.get()}) {
    struct Case {
      float x[3];
      uint16_t status;
    };
    // The first three frames have a zero at one end, once as -0.0, which compares equal to zero.
    // The last frame has none and is held back by its status alone. In every case only the status
    // may change.
    for (const Case &c : {Case{{1, 2, 0.0f}, 1}, Case{{0.0f, 2, 3}, 1}, Case{{1, 2, -0.0f}, 1},
                          Case{{1, 2, 3}, 2}}) {
      float scores[4] = {-1, -1, -1, -1};
      uint16_t leaves[4] = {7, 7, 7, 7};
      uint16_t status = c.status;
      EXPECT_EQ(scorer->Compute(c.x, scores, leaves, status), TavoLabelerAlg2::kOk);
      EXPECT_EQ(status, TavoLabelerAlg2::kNotScored);
      EXPECT_EQ(std::vector<float>(scores, scores + 4), std::vector<float>(4, -1.0f));
      EXPECT_EQ(std::vector<uint16_t>(leaves, leaves + 4), std::vector<uint16_t>(4, 7));
    }
  }
}

// Every bin mask, restriction and fallback mask of every leaf set to the
// given slot masks.
void SetMasks(LabelerModel &m, uint32_t bins, uint32_t restriction, uint32_t fallback) {
  // Fills the vectors at their present size, so AddFastData must have run first; on empty vectors
  // nothing would be set.
  std::fill(m.fast.binMasks.begin(), m.fast.binMasks.end(), bins);
  std::fill(m.fast.restrictionMasks.begin(), m.fast.restrictionMasks.end(), restriction);
  std::fill(m.fast.fallbackMasks.begin(), m.fast.fallbackMasks.end(), fallback);
}

TEST(TavoLabelerAlg2, FastLabelerCoveringEveryGaussianAgreesWithTheFullLabeler) {
  // One slot per leaf makes the two labelers comparable: the full one sums over components and the
  // fast one takes the best, which is the same only when there is a single component.
  LabelerModel m = MakeSmallLabelerModel(30, 1, 3);
  Bound full(m, FullConfig(30));
  AddFastData(m, 4);
  SetMasks(m, 1, 1, 1);
  Bound fast(m, FastConfig(30, 4));
  for (const auto &x : {std::vector<float>{0.5f, -1, 1.5f}, std::vector<float>{-2, 0.25f, 1},
                        std::vector<float>{1, 1, -0.5f}}) {
    const Ranked a = Score(*full.scorer, x.data(), 30);
    const Ranked b = Score(*fast.scorer, x.data(), 30);
    EXPECT_EQ(a.leaves, b.leaves);
    // The same cost, through exp and log10 against a rounded scale.
    for (int r = 0; r < 30; ++r) EXPECT_NEAR(a.scores[r], b.scores[r], 1e-6 * a.scores[r]) << r;
    EXPECT_EQ(fast.scorer->Evaluations(), 30u);
  }
}

// A fast model of 20 leaves using all 32 slots over 39 dimensions, whose
// neighbour lists hold only the Gaussian itself: nothing is expanded.
LabelerModel SelectionModel() {
  LabelerModel m = MakeSmallLabelerModel(20, 32, 39);
  AddFastData(m, 1);
  return m;
}

TEST(TavoLabelerAlg2, SelectionRestrictionAndFallback) {
  struct Case {
    const char *name;
    uint32_t bins, restriction, fallback;
    uint32_t scored;  // the slots that each leaf from 3 on is scored on
  };
  // 20 leaves with 32 bits make 640 components, which are cut to the 8 slots of 0xF0F0. 20 · 16 =
  // 320 stays whole although its restriction is only 0x3. With no bin bits anywhere, the fallback
  // decides; its mask includes bit 31, the sign bit of a signed word.
  const Case cases[] = {
      {"selection", 0x3FF, 0x1, 0x2, 0x3FF},                 // 200 selected
      {"restricted", 0xFFFFFFFF, 0xF0F0, 0x2, 0xF0F0},       // 640 selected
      {"restricted below limit", 0xFFFF, 0x3, 0x2, 0xFFFF},  // 320 selected
      {"fallback", 0, 0x1, 0x8000000C, 0x8000000C},
  };
  // Held in a named vector because x points into it for the whole test.
  const std::vector<float> frame = Frame(39, 1);
  const float *x = frame.data();
  for (const Case &c : cases) {
    LabelerModel m = SelectionModel();
    SetMasks(m, c.bins, c.restriction, c.fallback);
    Bound bound(m, FastConfig(20, 1, 500));
    const Ranked got = Score(*bound.scorer, x, 20);
    // The silence leaves on all 32 slots, the others on their selection.
    std::vector<std::pair<float, uint16_t>> want;
    for (uint16_t l = 0; l < 20; ++l) {
      const uint32_t mask = l < 3 ? 0xFFFFFFFF : c.scored;
      float best = kMaxCost;
      for (uint32_t s = 0; s < 32; ++s) {
        if (mask & (1u << s)) best = std::min(best, ReferenceCost(m, x, l, s));
      }
      want.push_back({best, l});
    }
    // Pairs sort by cost and then by leaf number, which settles ties.
    std::sort(want.begin(), want.end());
    for (int r = 0; r < 20; ++r) {
      EXPECT_EQ(got.leaves[r], want[r].second) << c.name << " " << r;
      EXPECT_EQ(got.scores[r], Scaled(want[r].first)) << c.name << " " << r;
    }
    // Three silence leaves with 32 slots give 96, the 17 others add their mask's bits: the first
    // case makes 96 + 170 = 266. That stays below the minimum of 500 because the neighbour lists
    // offer nothing new.
    EXPECT_EQ(bound.scorer->Evaluations(), 96u + 17u * std::popcount(c.scored)) << c.name;
  }
}

TEST(TavoLabelerAlg2, UnreachedPlacesHoldTheSentinelAtTheMaximumCost) {
  LabelerModel m = SelectionModel();
  // The full fallback masks must have no effect here: leaves 3 and 4 do select slots, and the
  // fallback steps in only when the selection as a whole is empty.
  SetMasks(m, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  for (uint32_t q = 0; q < m.fast.binMasks.size(); ++q) {
    // The masks are stored with the leaf number running fastest, one run of 20 per bin.
    const uint32_t leaf = q % 20;
    m.fast.binMasks[q] = leaf == 3 || leaf == 4 ? 0xFFFFFFFF : 0;
  }
  // Every cost of leaf 4 lies above the maximum: it never enters the list.
  for (uint32_t s = 0; s < 32; ++s) m.Mixture(4, s).costConstant = 3000.0f;
  Bound bound(m, FastConfig(8, 1, 500));
  const Ranked got = Score(*bound.scorer, Frame(39, 2).data(), 8);
  // Their order depends on the frame, so only the set is checked: the three silence leaves and
  // leaf 3.
  std::vector<uint16_t> reached(got.leaves.begin(), got.leaves.begin() + 4);
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_TRUE(std::is_sorted(got.scores.begin(), got.scores.begin() + 4));
  EXPECT_LT(got.scores[3], 2000.0f * 0.2171472f);
  for (int r = 4; r < 8; ++r) {
    // An unreached place holds the leaf count as its leaf number, one past the last valid leaf,
    // and the unscaled ceiling as its score.
    EXPECT_EQ(got.leaves[r], 20) << r;
    EXPECT_EQ(got.scores[r], kMaxCost) << r;
  }
  EXPECT_EQ(bound.scorer->ReachedCount(got.scores.data()), 4);
  // Leaf 4 is evaluated in full, hence 2 · 32 = 64, even though none of its costs is low enough to
  // be listed.
  EXPECT_EQ(bound.scorer->Evaluations(), 96u + 64u);
}

TEST(TavoLabelerAlg2, ExpansionReachesTheMinimumEvaluations) {
  LabelerModel m = MakeSmallLabelerModel(40, 32, 2);
  AddFastData(m, 50);
  SetMasks(m, 0, 0, 0x1);  // the selection: one slot per leaf (the fallback)
  // Gaussian n is record n; its neighbour list holds the records 50·n + 1
  // to 50·n + 50 (modulo 1280), so that expansions rarely meet the same
  // records.
  for (uint32_t k = 0; k < m.fast.neighbours.size(); ++k) m.fast.neighbours[k] = (k + 1) % 1280;
  // The fallback yields 40 components, one per leaf. With at most 50 new ones per expansion, a
  // minimum of 500 takes at least ten expansions.
  for (uint16_t minimum : {500, 700}) {
    Bound bound(m, FastConfig(30, 50, minimum));
    const float x[2] = {0.3f, -0.7f};
    const Ranked got = Score(*bound.scorer, x, 30);
    // The count that the minimum is held against leaves out the silence
    // leaves' own slots beyond the fallback: 3 × 31.
    const uint32_t counted = bound.scorer->Evaluations() - 93;
    EXPECT_GE(counted, minimum);
    // An expansion begins only while the count is below the minimum and adds at most 50, so the
    // count cannot reach minimum + 50.
    EXPECT_LT(counted, minimum + 50u);
    EXPECT_TRUE(std::is_sorted(got.scores.begin(), got.scores.end()));
    for (int r = 0; r < 30; ++r) EXPECT_LT(got.leaves[r], 40) << r;
  }
}

TEST(TavoLabelerAlg2, SelectionOfAnEmptySlotIsInconsistent) {
  LabelerModel base = MakeSmallLabelerModel(6, 3, 2);
  EmptySlots(base, {{4, 1}});
  AddFastData(base, 2);
  const float x[2] = {0.3f, -0.7f};
  {
    LabelerModel m = base;
    // Selects slots 0 to 2 of each leaf, and with them the emptied slot 1 of leaf 4.
    SetMasks(m, 0x7, 0x7, 0x7);
    Bound bound(m, FastConfig(4, 2));
    EXPECT_EQ(RaisedBy([&] { Score(*bound.scorer, x, 4); }),
              "Inconsistent [leave:mixture] [4:1]\n");
  }
  {
    // A neighbour list that names the empty slot.
    LabelerModel m = base;
    SetMasks(m, 0x1, 0x1, 0x1);
    // A neighbour is named as leaf · 32 + slot, with the stride of 32 even though this model has 3
    // slots, so leaf 4, slot 1 is 129. Each list has two entries and the second is replaced. The
    // 17 Gaussians lie far below the minimum of 500, which makes the scorer read the lists.
    for (size_t k = 0; k < m.fast.neighbours.size(); k += 2) m.fast.neighbours[k + 1] = 4 * 32 + 1;
    Bound bound(m, FastConfig(4, 2));
    EXPECT_EQ(RaisedBy([&] { Score(*bound.scorer, x, 4); }),
              "Inconsistent [leave:mixture] [4:1]\n");
  }
}

// Random fast models on which every component gets evaluated: a selection
// from random masks, then one expansion whose neighbour list is a random
// permutation of all records. Means, precisions and cost constants come
// from a few values, so equal costs are common. The candidate list must
// end up holding the best leaves by their best cost, each once.
TEST(TavoLabelerAlg2, CandidateListHoldsTheBestLeavesOnceEach) {
  // The fixed seed repeats the same models on every run, so a reported trial number can be found
  // again.
  std::mt19937 rng(20240517);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int trial = 0; trial < 300; ++trial) {
    const uint16_t leaves = static_cast<uint16_t>(4 + pick(37));
    LabelerModel m;
    m.identifier = "random";
    m.inputDimension = m.dimension = 2;
    m.slots = 32;
    m.leafCount = leaves;
    m.fastData = true;
    std::vector<uint32_t> used(leaves, 0);
    std::vector<uint32_t> records;
    for (uint32_t l = 0; l < leaves; ++l) {
      for (uint32_t s = 0; s < 32; ++s) {
        // Slot 0 is always used in leaves 0 to 2, which gives the silence leaves the common slot
        // that Create demands.
        const bool on = (l < 3 && s == 0) || pick(2) == 0;
        if (!on) {
          m.mixtures.push_back(EmptyMixtureRecord());
          continue;
        }
        LabelerGaussian g;
        for (int i = 0; i < 2; ++i) {
          g.mean.push_back(static_cast<float>(pick(3)) - 1.0f);
          g.inverseVariance.push_back(static_cast<float>(1 + pick(2)));
        }
        float constant = static_cast<float>(pick(3));
        // 3000 lies above the ceiling, while ordinary costs stay below about 26. The very first
        // component is exempt, so leaf 0 can always be reached.
        if (pick(20) == 0 && !(l == 0 && s == 0)) constant = 3000.0f;
        // The Gaussian's number is the list's size before it is appended, so the record has to be
        // written first.
        m.mixtures.push_back({constant, static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
        m.gaussians.push_back(g);
        used[l] |= 1u << s;
        records.push_back(l * 32 + s);
      }
    }
    const uint32_t g = static_cast<uint32_t>(m.gaussians.size());
    // A list as long as the number of Gaussians names every record, so a single expansion reaches
    // all of them.
    m.neighbourCount = static_cast<uint16_t>(g);
    for (uint32_t n = 0; n < g; ++n) {
      std::shuffle(records.begin(), records.end(), rng);
      m.fast.neighbours.insert(m.fast.neighbours.end(), records.begin(), records.end());
    }
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 9; ++k) m.fast.thresholds.push_back(-2.0f + 0.5f * static_cast<float>(k));
    }
    for (int q = 0; q < 2 * 10; ++q) {
      // Masking with the used slots keeps empty ones out of the selection, which would raise an
      // exception. Two random words leave about a quarter of the bits. Nine thresholds make ten
      // bins for each of the two dimensions.
      for (uint32_t l = 0; l < leaves; ++l) m.fast.binMasks.push_back(used[l] & rng() & rng());
    }
    for (uint32_t l = 0; l < leaves; ++l) {
      m.fast.fallbackMasks.push_back(used[l] & rng());
      m.fast.restrictionMasks.push_back(used[l] & rng());
    }

    const uint16_t n = static_cast<uint16_t>(1 + pick(leaves));
    // At most 40 · 32 = 1280 components exist, so a minimum of 65535 is never met and the scorer
    // cannot stop before the expansion.
    Bound bound(m, FastConfig(n, static_cast<uint16_t>(g), 65535));
    std::vector<uint8_t> active(leaves, 1);
    const bool someActive = pick(2) == 0;
    if (someActive) {
      // Starts at 1: leaf 0 stays active, so at least one leaf is listed.
      for (uint32_t l = 1; l < leaves; ++l) active[l] = pick(3) != 0;
    }
    // Two frames on the same scorer: the second starts from what the first
    // left behind.
    for (int frame = 0; frame < 2; ++frame) {
      float x[2];
      // The small shift keeps the value from being exactly zero, which would stop the frame from
      // being scored: a pick of 1000 gives 0.0001.
      for (float &v : x) v = (static_cast<float>(pick(2001)) - 1000.0f) / 700.0f + 0.0001f;

      const Ranked got = Score(*bound.scorer, x, n, someActive ? active.data() : nullptr);

      std::vector<float> best(leaves, kMaxCost);
      uint32_t components = 0;
      for (uint32_t l = 0; l < leaves; ++l) {
        if (!active[l]) continue;
        for (uint32_t s = 0; s < 32; ++s) {
          if (!(used[l] & (1u << s))) continue;
          best[l] = std::min(best[l], ReferenceCost(m, x, l, s));
          ++components;
        }
      }
      std::vector<float> ranked;
      for (uint32_t l = 0; l < leaves; ++l) {
        if (best[l] < kMaxCost) ranked.push_back(best[l]);
      }
      std::sort(ranked.begin(), ranked.end());
      // Pads the list with the ceiling up to n places, the cost that an unreached place stands
      // for. A longer list keeps its length.
      ranked.resize(std::max<size_t>(ranked.size(), n), kMaxCost);

      std::set<uint16_t> seen;
      for (uint16_t r = 0; r < n; ++r) {
        const uint16_t leaf = got.leaves[r];
        const float cost = leaf == leaves ? kMaxCost : best[leaf];
        ASSERT_LE(leaf, leaves) << trial;
        if (leaf < leaves) {
          // insert reports false when the leaf was already there, which is how a leaf listed twice
          // is caught.
          EXPECT_TRUE(seen.insert(leaf).second)
              << "trial " << trial << ": leaf " << leaf << " twice";
          EXPECT_TRUE(active[leaf]) << trial;
        }
        // Compares costs, not leaf numbers: with many equal costs, more than one order of the tied
        // leaves is acceptable.
        EXPECT_EQ(cost, ranked[r]) << "trial " << trial << " place " << r;
        EXPECT_EQ(got.scores[r], Scaled(cost)) << "trial " << trial << " place " << r;
      }
      EXPECT_EQ(bound.scorer->Evaluations(), components) << trial;
      EXPECT_EQ(bound.scorer->ReachedCount(got.scores.data()), seen.size()) << trial;
    }
  }
}

TEST(TavoLabelerAlg2, MixtureLikelihoodOfOneComponent) {
  LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  EmptySlots(m, {{3, 1}});
  const float x[3] = {0.5f, -0.25f, 1.0f};
  {
    Bound bound(m, FullConfig(4));
    TavoLabelerAlg2 &scorer = *bound.scorer;
    float out = -1.0f;
    ASSERT_EQ(scorer.MixtureLikelihood(x, 2, 1, &out), TavoLabelerAlg2::kOk);
    const MixtureRecord &r = m.Mixture(2, 1);
    const float d = ReferenceDistance({x, x + 3}, m.gaussians[r.gaussian]);
    // The result is the likelihood itself, not its logarithm as in the scores of Compute.
    EXPECT_EQ(out, static_cast<float>(std::exp(-0.5 * (double{r.costConstant} + double{d}))));
    // Three ways to miss: leaf 4 is past the last leaf, slot 1 of leaf 3 was emptied, and slot 2
    // is past the last slot.
    EXPECT_EQ(scorer.MixtureLikelihood(x, 4, 0, &out), TavoLabelerAlg2::kNotFound);
    EXPECT_EQ(scorer.MixtureLikelihood(x, 3, 1, &out), TavoLabelerAlg2::kNotFound);
    EXPECT_EQ(scorer.MixtureLikelihood(x, 0, 2, &out), TavoLabelerAlg2::kNotFound);
  }
  {
    // A matrix transform on 3 inputs with det A = 2: det(AᵀA) = 4, and x is
    // taken as given.
    SetTransforms(m, LabelerImage::kTransformMatrix, 1, 3);
    m.transforms[0].matrix = {1, 2, 0, 0, 1, 0, 3, 0, 2};
    Bound bound(m, FullConfig(4));
    float out = -1.0f;
    // The second round must give the same value, which shows that the determinant's share is not
    // subtracted again on each call.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(bound.scorer->MixtureLikelihood(x, 1, 0, &out), TavoLabelerAlg2::kOk);
      const MixtureRecord &r = m.Mixture(1, 0);
      const float d = ReferenceDistance({x, x + 3}, m.gaussians[r.gaussian]);
      // Taking log 4 off the constant multiplies the likelihood by exp(0.5 · log 4) = 2, the
      // determinant of A.
      const double g = double{r.costConstant} - std::log(4.0);
      EXPECT_FLOAT_EQ(out, static_cast<float>(std::exp(-0.5 * (g + double{d}))));
    }
    EXPECT_EQ(bound.scorer->MixtureLikelihood(nullptr, 0, 0, nullptr), TavoLabelerAlg2::kOk);
  }
}

}  // namespace
}  // namespace zento
