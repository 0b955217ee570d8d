/*
 * Checks regression trees built over the Gaussians of a labeler model. MakeGrouped supplies data
 * whose right grouping is known, BuildRegressionTree stores a tree in the model and a class in its
 * mixture records, and CheckTree tests the shape of the tree. The tests then compare classes with
 * groups, or write the image and hand it to the labeler. Tree nodes and their classes count from
 * 1, while the classes in the mixture records count from 0.
 */
#include "writers/RegressionTreeBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Image/LabelerImage.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

// Leaves whose Gaussians lie around one of `groups` far-apart centres
// (leaf l around centre l mod groups; the silence leaves 0 to 2 around a
// centre of their own), each dimension on its own scale.
struct Grouped {
  LabelerModel model;
  std::vector<uint32_t> groupOf;  // by Gaussian number; groups for silence
};

// Draws the means at random around the group centres and gives each Gaussian the variance of its
// group's spread. The seed makes the data repeatable with one standard library, but
// normal_distribution may give other numbers with another. Needs at least one group, since leaves
// from 3 on are assigned modulo groups.
Grouped MakeGrouped(uint16_t leaves, uint8_t perLeaf, uint8_t dimension, uint32_t groups,
                    uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> scale(dimension);
  // The scales repeat as 0.1, 3.1, 6.1, 9.1, so a distance that ignored the variances would be
  // ruled by the wide dimensions.
  for (uint32_t i = 0; i < dimension; ++i) scale[i] = 0.1f + static_cast<float>(i % 4) * 3.0f;
  std::vector<std::vector<float>> centre(groups + 1, std::vector<float>(dimension));
  for (auto &c : centre) {
    // Centres spread 12 times as wide as the Gaussians around them, which keeps the groups apart
    // in the scaled space.
    for (uint32_t i = 0; i < dimension; ++i) c[i] = 12.0f * normal(rng) * scale[i];
  }
  Grouped g;
  LabelerModel &m = g.model;
  m.identifier = "grouped";
  m.inputDimension = m.dimension = dimension;
  m.slots = perLeaf;
  m.leafCount = leaves;
  for (uint32_t l = 0; l < leaves; ++l) {
    // With 7 groups, leaves 3 and 10 both fall in group 3, while leaves 0 to 2 get the extra
    // number 7.
    const uint32_t group = l < 3 ? groups : l % groups;
    for (uint32_t s = 0; s < perLeaf; ++s) {
      LabelerGaussian gauss;
      for (uint32_t i = 0; i < dimension; ++i) {
        gauss.mean.push_back(centre[group][i] + normal(rng) * scale[i]);
        gauss.inverseVariance.push_back(1.0f / (scale[i] * scale[i]));
      }
      // Must come before the push_back below: the Gaussian's number is the list's size so far, and
      // its inverse variances are still needed here before the move.
      m.mixtures.push_back(MixtureRecord{LabelerCostConstant(1.0f / perLeaf, gauss.inverseVariance),
                                         static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
      m.gaussians.push_back(std::move(gauss));
      g.groupOf.push_back(group);
    }
  }
  m.tiedTable = MakeTiedTable(kSmallModelPhones, leaves);
  return g;
}

// Returns the message of the exception the action throws, or "no error", which then shows up in
// the failed comparison. The exception is thrown by pointer, so the unique_ptr takes it over and
// frees it.
std::string RaisedBy(const std::function<void()> &action) {
  try {
    action();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    return e->message;
  }
  return "no error";
}

// Checks the tree as adaptation reads it: node numbers 1 .. count, children
// above their parent, each node but the root a child once, terminals with
// the classes 1 .. terminals. Returns the number of terminals.
uint32_t CheckTree(const std::vector<RegressionTreeRecord> &tree) {
  std::set<int> children, classes;
  uint32_t terminals = 0;
  for (size_t i = 0; i < tree.size(); ++i) {
    const RegressionTreeRecord &r = tree[i];
    EXPECT_EQ(r.node, static_cast<int16_t>(i + 1));
    if (IsTerminal(r)) {
      ++terminals;
      EXPECT_TRUE(classes.insert(r.first).second);
    } else {
      EXPECT_GT(r.first, r.node);
      EXPECT_GT(r.second, r.node);
      EXPECT_TRUE(children.insert(r.first).second);
      EXPECT_TRUE(children.insert(r.second).second);
    }
  }
  // Together with the checks above this makes a single tree: 15 nodes, for example, must give 14
  // different children, and the root is not among them.
  EXPECT_EQ(children.size(), tree.size() - 1);
  EXPECT_EQ(children.count(1), 0u);
  // The classes are distinct, so a lowest of 1 and a highest equal to their count leave no gaps.
  EXPECT_EQ(*classes.begin(), 1);
  EXPECT_EQ(*classes.rbegin(), static_cast<int>(terminals));
  return terminals;
}

TEST(RegressionTreeBuilder, ClassesGatherTheGaussiansOfOneGroupAndTheEngineAcceptsTheTree) {
  const struct {
    uint16_t classes;
    bool silenceClass;
  } cases[] = {{8, true}, {7, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.classes) + " classes");
    // 8 classes give 7 groups and silence, 7 classes give 6 and silence, so there is one class for
    // each group in both cases.
    const uint32_t groups = c.classes - 1;  // and the silence group
    Grouped g = MakeGrouped(40, 6, 8, groups, 11);
    RegressionTreeSettings settings;
    settings.silenceClass = c.silenceClass;
    BuildRegressionTree(g.model, c.classes, settings);
    const LabelerModel &m = g.model;
    ASSERT_EQ(CheckTree(m.regressionTree), c.classes);
    // Each split turns one terminal into a parent of two, so 8 classes take 15 records and 7 take
    // 13.
    ASSERT_EQ(m.regressionTree.size(), 2u * c.classes - 1);

    // Each class holds exactly the Gaussians of one group.
    std::map<uint16_t, std::set<uint32_t>> groupsOfClass;
    // Both directions are needed: the first map shows a class that mixes groups, this one a group
    // spread over several classes.
    std::map<uint32_t, std::set<uint16_t>> classesOfGroup;
    for (const MixtureRecord &r : m.mixtures) {
      ASSERT_LT(r.regressionClass, c.classes);
      groupsOfClass[r.regressionClass].insert(g.groupOf[r.gaussian]);
      classesOfGroup[g.groupOf[r.gaussian]].insert(r.regressionClass);
    }
    EXPECT_EQ(groupsOfClass.size(), c.classes);
    for (const auto &[k, set] : groupsOfClass) EXPECT_EQ(set.size(), 1u) << "class " << k;
    for (const auto &[k, set] : classesOfGroup) EXPECT_EQ(set.size(), 1u) << "group " << k;
    if (c.silenceClass) {
      // The silence class is the root's first child, a terminal.
      const RegressionTreeRecord &first = m.regressionTree[m.regressionTree[0].first - 1];
      ASSERT_TRUE(IsTerminal(first));
      // The first 3 × 6 = 18 records belong to the silence leaves 0 to 2.
      for (uint32_t s = 0; s < 3 * m.slots; ++s) {
        // The terminal's class counts from 1 and the record's from 0, hence the subtraction.
        EXPECT_EQ(m.mixtures[s].regressionClass, first.first - 1);
      }
    }

    const std::vector<uint8_t> image = WriteLabelerImage(m);
    const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools);
    EXPECT_EQ(view.TerminalCount(), c.classes);
    TavoLabelerAlg2::Config config;
    config.outputCount = 4;
    TavoLabelerAlg2 scorer(config);
    ASSERT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
    EXPECT_EQ(scorer.TreeCount(), static_cast<int32_t>(2 * c.classes - 1));
  }
}

TEST(RegressionTreeBuilder, SplitsTheHeaviestClassFirst) {
  // Two groups besides silence; group 0 carries nearly all the weight.
  // Asked for four classes, the tree splits group 0 again, not group 1.
  Grouped g = MakeGrouped(20, 4, 3, 2, 12);
  RegressionTreeSettings settings;
  // One weight per Gaussian, in Gaussian order. Group 1 has more Gaussians, 36 against 32, but
  // weighs only 0.036 against 32, so splitting by number would pick the wrong group.
  for (uint32_t group : g.groupOf) settings.weights.push_back(group == 1 ? 0.001f : 1.0f);
  BuildRegressionTree(g.model, 4, settings);
  EXPECT_EQ(CheckTree(g.model.regressionTree), 4u);
  std::map<uint32_t, std::set<uint16_t>> classesOfGroup;
  for (const MixtureRecord &r : g.model.mixtures) {
    classesOfGroup[g.groupOf[r.gaussian]].insert(r.regressionClass);
  }
  EXPECT_EQ(classesOfGroup[0].size(), 2u);
  EXPECT_EQ(classesOfGroup[1].size(), 1u);
  // Silence weighs 12, more than group 1, but stays a single class.
  EXPECT_EQ(classesOfGroup[2].size(), 1u);  // silence
}

TEST(RegressionTreeBuilder, FewerClassesWhenTheGaussiansCannotBeSplit) {
  // The builds below all use this one model, and each replaces the tree and classes of the one
  // before.
  LabelerModel m = MakeSmallLabelerModel(4, 1, 2);  // 4 distinct Gaussians
  RegressionTreeSettings settings;
  settings.silenceClass = false;
  BuildRegressionTree(m, 32, settings);
  // 32 classes are asked for, but a class with one Gaussian cannot be split, so the tree stops at
  // 4.
  EXPECT_EQ(CheckTree(m.regressionTree), 4u);
  // The silence class holds 3 of them, the other class the fourth.
  BuildRegressionTree(m, 32);
  EXPECT_EQ(CheckTree(m.regressionTree), 2u);
  // All Gaussians equal: one class.
  for (LabelerGaussian &g : m.gaussians) g = m.gaussians[0];
  BuildRegressionTree(m, 32, settings);
  EXPECT_EQ(CheckTree(m.regressionTree), 1u);
  ASSERT_EQ(m.regressionTree.size(), 1u);
  for (const MixtureRecord &r : m.mixtures) EXPECT_EQ(r.regressionClass, 0);
  // One class asked for: a single terminal.
  BuildRegressionTree(m, 1);
  EXPECT_EQ(m.regressionTree.size(), 1u);
  const std::vector<uint8_t> image = WriteLabelerImage(m);
  // A tree of one terminal must also pass the image validation.
  EXPECT_EQ(LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools).TerminalCount(),
            1u);
}

TEST(RegressionTreeBuilder, RefusesWhatItCannotBuild) {
  const LabelerModel small = MakeSmallLabelerModel(3, 2, 2);
  const struct {
    uint16_t classes;
    // Left empty, no weights are given, which is allowed; otherwise the model's 6 Gaussians need 6
    // values. The last case has all 6, so only the negative one can be at fault.
    std::vector<float> weights;
    const char *message;
  } cases[] = {
      {0, {}, "Regression tree needs 1 to 16384 classes (0)"},
      {16385, {}, "Regression tree needs 1 to 16384 classes (16385)"},
      {4, {1.0f, 2.0f}, "Regression tree weights are not one per Gaussian (2)"},
      {4, {1, 1, 1, -1, 1, 1}, "Regression tree weights must be finite and not negative"},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case keeps one build from affecting the next.
    LabelerModel m = small;
    RegressionTreeSettings settings;
    settings.weights = c.weights;
    EXPECT_EQ(RaisedBy([&] { BuildRegressionTree(m, c.classes, settings); }), c.message);
  }
  LabelerModel empty;
  // Four classes are within the range, so the missing Gaussians are what raises the error.
  EXPECT_EQ(RaisedBy([&] { BuildRegressionTree(empty, 4); }), "Regression tree needs Gaussians");
}

}  // namespace
}  // namespace zento
