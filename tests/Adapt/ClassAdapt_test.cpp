/*
 * Checks the adaptation on a small model with synthetic frames whose correct transform is known.
 * The fixture builds the model, scorer and adapter; Frames distorts samples of the model's own
 * Gaussians, and Pairs attaches the leaf labels. A test then runs CreateStats, AdaptModel and,
 * where the model should change, Apply. The cases cover a recovered distortion, an identity result
 * and data that must be refused.
 */
#include "Adapt/ClassAdapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HTK/HMM_MODELS.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

constexpr int kD = 3;

// A model of four one-Gaussian leaves, its scorer and the in-memory model.
struct Fixture {
  LabelerModel description = MakeSmallLabelerModel(4, 1, kD);
  std::vector<uint8_t> image;
  TavoLabelerAlg2 scorer{TavoLabelerAlg2::Config{4, 1, 50, 500, 2000.1f, 1}};
  HMM_MODELS model;

  // The scorer and the in-memory model are both loaded from the same image, so their leaves and
  // Gaussians agree.
  Fixture() {
    image = WriteLabelerImage(description);
    EXPECT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
    model.FromImage(image.data(), image.size());
  }
  // The adapter gets pointers to members of the fixture, and Apply later writes to that model, so
  // the fixture has to outlive the adapter.
  std::unique_ptr<ClassAdapt> Adapter(int32_t prior = 1) {
    AdaptSETTINGS settings = AdaptSETTINGS::Labeler();
    settings.prior = prior;
    return std::make_unique<ClassAdapt>(settings, &scorer, &model,
                                        description.regressionTree.data(),
                                        static_cast<int32_t>(description.regressionTree.size()));
  }
  // Frames drawn from the leaves' Gaussians, then x = A⁻¹·(y − b).
  std::vector<std::vector<float>> Frames(int count, const double A[kD][kD], const double b[kD],
                                         std::vector<uint16_t> &leaves) {
    // The fixed seed makes runs repeatable, but the standard leaves the normal_distribution
    // algorithm to the library, so the tests compare with tolerances.
    std::mt19937 random(5);
    std::normal_distribution<double> normal;
    // The inverse of A by cofactors (3 × 3).
    MATRIX a;
    a.Create(kD, kD);
    for (int i = 0; i < kD; i++) {
      for (int j = 0; j < kD; j++) a(i, j) = A[i][j];
    }
    MATRIX inverse = a;
    EXPECT_EQ(inverse.Invert(), MATRIX::kOk);
    std::vector<std::vector<float>> frames;
    for (int n = 0; n < count; n++) {
      // Leaves take turns, so 20000 frames give each of the four 5000.
      const uint16_t leaf = static_cast<uint16_t>(n % 4);
      const LabelerGaussian &g = description.gaussians[description.Mixture(leaf, 0).gaussian];
      double y[kD];
      for (int i = 0; i < kD; i++) {
        // Noise is scaled by 1 / sqrt(inverseVariance), the standard deviation. Undoing b here and
        // A below means that A·x + b follows the leaf's Gaussian again, which makes A and b the
        // transform to be found.
        y[i] = g.mean[i] + normal(random) / std::sqrt(g.inverseVariance[i]) - b[i];
      }
      std::vector<float> x(kD);
      for (int i = 0; i < kD; i++) {
        double sum = 0.0;
        for (int j = 0; j < kD; j++) sum += inverse(i, j) * y[j];
        x[i] = static_cast<float>(sum);
      }
      frames.push_back(x);
      leaves.push_back(leaf);
    }
    return frames;
  }
};

std::vector<ClassAdapt::Pair> Pairs(const std::vector<std::vector<float>> &frames,
                                    const std::vector<uint16_t> &leaves) {
  std::vector<ClassAdapt::Pair> pairs;
  // The pairs point into frames, which must stay alive and unchanged while they are in use.
  for (size_t i = 0; i < frames.size(); i++) pairs.push_back({frames[i].data(), leaves[i]});
  return pairs;
}

TEST(ClassAdapt, RecoversAnAffineDistortion) {
  Fixture f;
  const double A[kD][kD] = {{1.2, 0.1, 0.0}, {0.0, 0.8, 0.2}, {0.1, 0.0, 1.1}};
  const double b[kD] = {0.5, -0.3, 0.2};
  std::vector<uint16_t> leaves;
  const auto frames = f.Frames(20000, A, b, leaves);
  auto adapt = f.Adapter();
  const auto pairs = Pairs(frames, leaves);
  adapt->CreateStats(pairs.data(), static_cast<int32_t>(pairs.size()));
  // One aligned frame counts as an occupation of one.
  EXPECT_NEAR(adapt->GlobalOccupation(), 20000.0f, 1.0f);
  ASSERT_EQ(adapt->AdaptModel(), ClassAdapt::kUpdated);
  // The transform has kD rows and kD + 1 columns: A first, then b in the last column.
  const MATRIX &W = adapt->Transform(0);
  for (int r = 0; r < kD; r++) {
    for (int j = 0; j < kD; j++) EXPECT_NEAR(W(r, j), A[r][j], 0.03) << r << "," << j;
    EXPECT_NEAR(W(r, kD), b[r], 0.05) << r;
  }

  adapt->Apply();
  // Only Apply carries the result into the model: one matrix, one offset vector and transform 0
  // for the first mixture of each leaf.
  EXPECT_EQ(f.model.TR_MODE, HMM_MODELS::kTR_MEAN_COV_);
  ASSERT_EQ(f.model.T, 1);
  EXPECT_DOUBLE_EQ(f.model.matrices[0](1, 2), W(1, 2));
  EXPECT_DOUBLE_EQ(f.model.offsets[0](2, 0), W(2, kD));
  for (const LEAF &leaf : f.model.leaves) EXPECT_EQ(leaf.mixtures[0].transform, 0);
}

TEST(ClassAdapt, MatchingDataOrNoDataLeaveTheIdentity) {
  const double I[kD][kD] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double zero[kD] = {0, 0, 0};
  // With no frames at all, the default prior of 1 alone has to yield the identity. That case
  // allows almost no deviation, while 20000 random frames bring sampling noise and get 0.05.
  for (int count : {0, 20000}) {
    Fixture f;
    std::vector<uint16_t> leaves;
    const auto frames = f.Frames(count, I, zero, leaves);
    auto adapt = f.Adapter();
    const auto pairs = Pairs(frames, leaves);
    adapt->CreateStats(pairs.data(), static_cast<int32_t>(pairs.size()));
    ASSERT_EQ(adapt->AdaptModel(), ClassAdapt::kUpdated);
    const MATRIX &W = adapt->Transform(0);
    for (int r = 0; r < kD; r++) {
      // The column j == kD is the offset; r never equals it, so zero is expected there.
      for (int j = 0; j <= kD; j++) {
        EXPECT_NEAR(W(r, j), r == j ? 1.0 : 0.0, count == 0 ? 1e-6 : 0.05) << count;
      }
    }
    EXPECT_LE(adapt->IterationsUsed(), 5);
  }
}

TEST(ClassAdapt, TooLittleOrSingularDataIsRefused) {
  Fixture f;
  // With a prior of 0 nothing stands in for missing data, so adapting before any statistics exist
  // is refused.
  auto adapt = f.Adapter(0);
  EXPECT_EQ(adapt->AdaptModel(), ClassAdapt::kNotEnoughData);

  // Every frame the same vector: the statistics have rank one.
  const std::vector<float> x = {0.5f, 0.5f, 0.5f};
  // All 50 pairs share one vector, so there are enough frames but no spread to estimate a matrix
  // from.
  std::vector<ClassAdapt::Pair> pairs(50, ClassAdapt::Pair{x.data(), 1});
  adapt->CreateStats(pairs.data(), static_cast<int32_t>(pairs.size()));
  try {
    adapt->AdaptModel();
    ADD_FAILURE() << "singular statistics accepted";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Adaptation));
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(e->message).rfind("computeMatrixA_fMLLR() -> singular statistics", 0),
              0u);
  }
  // Neither refusal may leave a transform mode behind in the model.
  EXPECT_EQ(f.model.TR_MODE, HMM_MODELS::kNone);
}

}  // namespace
}  // namespace zento
