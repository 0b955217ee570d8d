/*
 * Checks how a regression tree pools class data into nodes that get a transform of their own. Each
 * test reads a tree, resets it, adds occupations or statistics per class and calls Group, whose
 * list and assignments are compared with values worked out by hand. Malformed trees must already
 * fail in Read.
 */
#include "Adapt/RegressionTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Exception.h"

namespace zento {
namespace {

// A root with children 2 and 3, which are terminals for classes 1 and 2. Records count nodes and
// classes from 1, while the calls in the tests count from 0.
const std::vector<RegressionTreeRecord> kThree = {{1, 0, 2, 3}, {2, 0, 1, -1}, {3, 0, 2, -1}};

TEST(RegressionTree, GroupsNodesByOccupation) {
  struct Case {
    int32_t minimum;
    float occupation1, occupation2;
    std::vector<int32_t> list;
    int32_t assigned1, assigned2;
    int result;
  } cases[] = {
      {999999999, 50.0f, 4.0f, {0}, 0, 0, 1},
      {10, 50.0f, 4.0f, {0, 1}, 1, 0, 1},
      {10, 50.0f, 0.0f, {0, 1}, 1, 0, 1},  // a class without frames
      {10, 50.0f, 40.0f, {1, 2}, 1, 2, 1},
      {999999999, 0.25f, 0.25f, {0}, 0, 0, RegressionTree::kNotEnoughData},
  };
  // With minimum 10, occupations 50 and 4 give class 0 its own node 1 and leave class 1 to the
  // root; with 50 and 40 both have their own node and the root drops out. The huge minimum still
  // yields the root, so the root is not held to it, but a total of 0.5 is refused.
  for (const Case &c : cases) {
    RegressionTree tree;
    tree.Read(kThree.data(), 3, 2);
    tree.Reset();
    tree.AddOccupation(0, c.occupation1);
    tree.AddOccupation(1, c.occupation2);
    EXPECT_EQ(tree.Group(c.minimum), c.result);
    EXPECT_EQ(tree.TransformList(), c.list);
    EXPECT_EQ(tree.AssignedNode(0), c.assigned1);
    EXPECT_EQ(tree.AssignedNode(1), c.assigned2);
    EXPECT_FLOAT_EQ(tree.NodeAt(0).occupation, c.occupation1 + c.occupation2);
    for (int32_t node : c.list) EXPECT_TRUE(tree.NodeAt(node).HasStatistics());
  }
}

TEST(RegressionTree, ParentStatisticsAreTheChildrensSum) {
  RegressionTree tree;
  tree.Read(kThree.data(), 3, 1);
  tree.Reset();
  const double M[4] = {1, 2, 2, 3}, v[2] = {4, 5}, mean[1] = {2}, precision[1] = {0.5};
  tree.AddStatistics(0, M, v, 1.0, mean, precision);
  tree.AddStatistics(1, M, v, 2.0, mean, precision);
  tree.AddOccupation(0, 1.0f);
  tree.AddOccupation(1, 2.0f);
  ASSERT_EQ(tree.Group(999999999), 1);
  const RegressionTree::Node &root = tree.NodeAt(0);
  ASSERT_EQ(root.G.size(), 4u);
  // Both children add M times weight times precision: 3 · 0.5 · 1 + 3 · 0.5 · 2 = 4.5. The mean
  // enters only k: 4 · 2 · 0.5 · 3 = 12.
  EXPECT_DOUBLE_EQ(root.G[3], 3 * 0.5 * 3);
  EXPECT_DOUBLE_EQ(root.k[0], 3 * 0.5 * 2 * 4);
}

TEST(RegressionTree, SingleTerminalIsTheRoot) {
  // The only record is both root and terminal, so class 0 must end up on node 0.
  const RegressionTreeRecord one = {1, 0, 1, -1};
  RegressionTree tree;
  tree.Read(&one, 1, 2);
  tree.Reset();
  tree.AddOccupation(0, 2.0f);
  EXPECT_EQ(tree.Group(999999999), 1);
  EXPECT_EQ(tree.TransformList(), std::vector<int32_t>{0});
}

TEST(RegressionTree, BrokenTreesAreRefused) {
  const std::vector<std::vector<RegressionTreeRecord>> trees = {
      {{1, 0, 2, 3}, {2, 0, 1, -1}, {3, 0, 1, -1}},  // class twice
      {{1, 0, 2, 4}, {2, 0, 1, -1}, {3, 0, 2, -1}},  // child out of range
      {{1, 0, 1, 1}, {2, 0, 1, -1}},                 // child not above its parent
  };
  for (const auto &records : trees) {
    RegressionTree tree;
    try {
      tree.Read(records.data(), static_cast<int32_t>(records.size()), 2);
      ADD_FAILURE() << "accepted";
    } catch (Exception *e) {
      std::unique_ptr<Exception> owned(e);
      EXPECT_EQ(std::string(e->message).rfind("Invalid regression tree: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace zento
