// The trainer's units where a fault would hide behind a model that still
// trains: the decision-tree split gain, the forced alignment on hand-made
// cases, variance flooring and the re-estimation's minimum occupancy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AcousticModel.h"
#include "AlignmentGraph.h"
#include "DecisionTree.h"
#include "GaussianMixture.h"
#include "Reestimation.h"
#include "ViterbiAligner.h"

namespace zento::train {
namespace {

// Single-Gaussian statistics of n one-dimensional frames of the given
// mean and variance.
GaussianStats Stats(double n, double mean, double variance) {
  GaussianStats s(1);
  s.occupancy = n;
  s.sum[0] = n * mean;
  s.square[0] = n * (variance + mean * mean);
  return s;
}

TEST(ZentoTrainTreeTest, LogLikelihoodIsMinusHalfOccupancyTimesLogVariance) {
  EXPECT_NEAR(Stats(100, 3.0, 4.0).LogLikelihood({0.01f}), -50.0 * std::log(4.0), 1e-9);
  // The floor replaces a smaller variance.
  EXPECT_NEAR(Stats(10, 1.0, 0.0).LogLikelihood({0.5f}), -5.0 * std::log(0.5), 1e-6);
}

TEST(ZentoTrainTreeTest, SplitTakesTheQuestionOfLargestGainAndIsBoundedByTheTarget) {
  // Left context 'a' or 'b' sees mean 0, 'c' mean 10 (variance 1 each);
  // the right context carries nothing.
  std::vector<TreeItem> items;
  for (char l : std::string("abc")) {
    for (char r : std::string("abc")) {
      items.push_back({l, r, Stats(100, l == 'c' ? 10.0 : 0.0, 1.0)});
    }
  }
  const std::vector<PhoneQuestion> questions = {{"A", "a"}, {"AB", "ab"}, {"BC", "bc"}, {"C", "c"}};
  TreeGrowth growth;
  growth.floor = {0.01f};
  growth.minimumOccupancy = 50;
  growth.targetLeaves = 2;
  std::vector<PhoneticTree> trees;
  const double gain = GrowTrees({items}, questions, growth, trees);
  ASSERT_EQ(trees.size(), 1u);
  ASSERT_EQ(trees[0].LeafCount(), 2u);
  const PhoneticTree::Node &root = trees[0].Nodes()[0];
  EXPECT_FALSE(root.askRight);
  EXPECT_TRUE(root.question == 1 || root.question == 3);  // {a, b} against {c}
  // Parent: 900 frames, 600 at 0 and 300 at 10: variance 1 + 200/9.
  const double expected = -0.5 * 600 * std::log(1.0) - 0.5 * 300 * std::log(1.0) +
                          0.5 * 900 * std::log(1.0 + 200.0 / 9.0);
  EXPECT_NEAR(gain, expected, 1e-6 * expected);
  EXPECT_EQ(trees[0].Find('a', 'x', questions), trees[0].Find('b', 'c', questions));
  EXPECT_NE(trees[0].Find('a', 'a', questions), trees[0].Find('c', 'a', questions));

  // Nothing to gain on uniform data, and no split below the occupancy.
  growth.targetLeaves = 10;
  std::vector<TreeItem> flat;
  for (char l : std::string("abc")) flat.push_back({l, 'a', Stats(100, 0.0, 1.0)});
  GrowTrees({flat}, questions, growth, trees);
  EXPECT_EQ(trees[0].LeafCount(), 1u);
  growth.minimumOccupancy = 400;
  GrowTrees({items}, questions, growth, trees);
  EXPECT_EQ(trees[0].LeafCount(), 1u);
}

PhoneSet Phones() {
  PhoneSet p;
  p.phones = "#~ab";
  p.names = {"SIL", "NSN", "A", "B"};
  return p;
}

// One-dimensional monophones: silence at 0, non-speech at -50, 'a' at 10,
// 'b' at 20.
AcousticModel Model() {
  AcousticModel m(Phones(), {0.0f}, {1.0f});
  const float means[] = {0.0f, -50.0f, 10.0f, 20.0f};
  for (uint32_t l = 0; l < m.LeafCount(); l++) m.Leaf(l) = GaussianMixture({means[l / 3]}, {1.0f});
  return m;
}

std::string AlignedPhones(const AcousticModel &m,
                          const std::vector<std::vector<std::string>> &words,
                          const std::vector<float> &frames) {
  std::vector<const std::vector<std::string> *> transcript;
  for (const auto &w : words) transcript.push_back(&w);
  const AlignmentGraph g = BuildAlignmentGraph(transcript, m);
  ViterbiAligner aligner(m, 100.0);
  std::vector<uint32_t> path;
  double logLikelihood = 0.0;
  if (!aligner.Align(g, frames.data(), static_cast<uint32_t>(frames.size()), path, logLikelihood)) {
    return "none";
  }
  std::string out;
  for (const FrameLabel &l : LabelPath(g, path)) out += l.phone;
  return out;
}

TEST(ZentoTrainAlignmentTest, ViterbiFollowsTheFramesThroughOptionalSilencesAndPronunciations) {
  const AcousticModel m = Model();
  struct Case {
    std::vector<std::vector<std::string>> words;
    std::vector<float> frames;
    std::string phones;
  };
  const std::vector<Case> cases = {
      // Silence at both ends of the word "ab".
      {{{"ab"}}, {0, 0, 0, 10, 10, 10, 10, 20, 20, 20, 0, 0, 0}, "###aaaabbb###"},
      // No silence at all: the optional ones are skipped.
      {{{"ab"}}, {10, 10, 10, 20, 20, 20}, "aaabbb"},
      // Between two words the pause is optional too.
      {{{"a"}, {"b"}}, {10, 10, 10, 0, 0, 0, 20, 20, 20}, "aaa###bbb"},
      // The pronunciation that fits the frames.
      {{{"ab", "ba"}}, {20, 20, 20, 10, 10, 10}, "bbbaaa"},
      // Non-speech only where the transcript has it.
      {{{"a"}, {"~"}, {"b"}}, {10, 10, 10, -50, -50, -50, 20, 20, 20}, "aaa~~~bbb"},
      // Too few frames for three states per phone.
      {{{"ab"}}, {10, 10, 20, 20, 20}, "none"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AlignedPhones(m, c.words, c.frames), c.phones) << c.phones;
  }
}

TEST(ZentoTrainAlignmentTest, PathLabelsCarryCrossWordContexts) {
  const AcousticModel m = Model();
  const std::vector<std::string> a = {"a"}, b = {"b"};
  const AlignmentGraph g = BuildAlignmentGraph({&a, &b}, m);
  const std::vector<float> frames = {10, 10, 10, 20, 20, 20};
  ViterbiAligner aligner(m, 0.0);
  std::vector<uint32_t> path;
  double logLikelihood = 0.0;
  ASSERT_TRUE(aligner.Align(g, frames.data(), 6, path, logLikelihood));
  const std::vector<FrameLabel> labels = LabelPath(g, path);
  EXPECT_EQ(labels[0].left, '#');
  EXPECT_EQ(labels[0].right, 'b');
  EXPECT_EQ(labels[5].left, 'a');
  EXPECT_EQ(labels[5].right, '#');
  // Three frames per phone: every state lasts one frame and is left.
  for (const FrameLabel &l : labels) EXPECT_TRUE(l.leaves);
  // Six unit-variance frames at their means and the transitions.
  EXPECT_LT(logLikelihood, 6 * -0.5 * std::log(2 * M_PI));
}

TEST(ZentoTrainMixtureTest, UpdateFloorsVariancesAndKeepsComponentsWithoutData) {
  GaussianMixture m({0.0f, 0.0f}, {1.0f, 1.0f});
  m.SplitTo(2);
  ASSERT_EQ(m.Components(), 2u);
  EXPECT_FLOAT_EQ(m.Weight(0), 0.5f);
  MixtureStats stats;
  stats.Reset(2, 2);
  // Component 0: 10 frames all at (3, 4); component 1: one frame.
  stats.occupancy = {10.0, 1.0};
  stats.sum = {30.0, 40.0, 5.0, 5.0};
  stats.square = {90.0, 160.0, 25.0, 25.0};
  const float oldMean = m.Mean(1)[0];
  m.Update(stats, {0.25f, 0.5f}, 2.0);
  EXPECT_FLOAT_EQ(m.Mean(0)[0], 3.0f);
  EXPECT_FLOAT_EQ(m.Mean(0)[1], 4.0f);
  EXPECT_FLOAT_EQ(m.Variance(0)[0], 0.25f);  // zero variance, floored
  EXPECT_FLOAT_EQ(m.Variance(0)[1], 0.5f);
  EXPECT_FLOAT_EQ(m.Mean(1)[0], oldMean);  // below the minimum occupancy
  EXPECT_NEAR(m.Weight(0), 10.0 / 11.0, 1e-6);
  EXPECT_TRUE(std::isfinite(m.LogLikelihood(m.Mean(0))));
}

TEST(ZentoTrainMixtureTest, HardAssignmentGoesToTheBestComponentAlone) {
  GaussianMixture m({0.0f, 0.0f}, {1.0f, 1.0f});
  m.SplitTo(2);
  const float x[2] = {m.Mean(1)[0], m.Mean(1)[1]};
  double soft[2], hard[2];
  const double sum = m.Posteriors(x, soft);
  const double best = m.BestComponent(x, hard);
  EXPECT_EQ(hard[1], 1.0);
  EXPECT_EQ(hard[0], 0.0);
  EXPECT_GT(soft[0], 0.0);  // the soft form shares the frame
  EXPECT_LT(best, sum);     // one component's density is below the mixture's
  EXPECT_GT(best, sum - std::log(2.0) - 1e-9);
  EXPECT_DOUBLE_EQ(m.BestLogLikelihood(x), best);
}

TEST(ZentoTrainMixtureTest, SelfLoopsAreClampedInsideTheOpenInterval) {
  AcousticModel m = Model();
  m.SetSelfLoop(0, 1.0f);
  m.SetSelfLoop(1, 0.0f);
  EXPECT_FLOAT_EQ(m.SelfLoop(0), AcousticModel::kMaximumLoop);
  EXPECT_FLOAT_EQ(m.SelfLoop(1), AcousticModel::kMinimumLoop);
}

}  // namespace
}  // namespace zento::train
