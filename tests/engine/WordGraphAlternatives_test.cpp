// Alternatives of a time window on a small graph made in code: the most
// probable sequences first, at most the count asked for, equal sequences
// merged, the window's bounds, and the array freed with its words.
#include "engine/WordGraphAlternatives.h"

#include <gtest/gtest.h>

#include <vector>

#include "writers/WgrWriter.h"

namespace zento {
namespace {

// Nodes at frames 0, 1, 10, 20, 21, 22: words 6 (0.6), 8 (0.3) and 9 (0.1)
// from node 1 to 2, then word 7 (1.0) to node 3, then the end of speech.
WgrGraph Graph() {
  WgrGraph g;
  g.languageModelWeight = 10.0;
  g.slots = 4;
  g.nodeFrames = {0, 1, 10, 20, 21, 22};
  g.arcs = {{0, 1, 0, 0.0f, 1.0},   {1, 2, 6, -20.0f, 0.6}, {1, 2, 8, -21.0f, 0.3},
            {1, 2, 9, -22.0f, 0.1}, {2, 3, 7, -30.0f, 1.0}, {3, 4, -1, -2.0f, 1.0},
            {4, 5, -1, 0.0f, 1.0}};
  return g;
}

struct Found {
  double probability;
  std::vector<uint32_t> words;
  bool operator==(const Found &) const = default;
};

std::vector<Found> Get(WgrGraph &g, int32_t start, int32_t end, int32_t wanted) {
  WordGraph view = g.View();
  int32_t count = wanted;
  WordGraphAlternative *a = WordGraphAlternatives::Get(view, start, end, &count);
  std::vector<Found> found;
  for (int32_t i = 0; i < count; ++i) {
    found.push_back(Found{a[i].probability, {a[i].words, a[i].words + a[i].wordCount}});
  }
  if (count == 0) {
    EXPECT_EQ(a, nullptr);
  }
  WordGraphAlternatives::Delete(a);
  return found;
}

TEST(WordGraphAlternatives, MostProbableSequencesOfAWindow) {
  WgrGraph g = Graph();
  const struct {
    int32_t start, end, wanted;
    std::vector<Found> expected;
  } cases[] = {
      {0, 22, 5, {{0.6, {6, 7}}, {0.3, {8, 7}}, {0.1, {9, 7}}}},
      {0, 22, 2, {{0.6, {6, 7}}, {0.3, {8, 7}}}},
      {0, 22, 1, {{0.6, {6, 7}}}},
      // Only the first stretch: the window ends before word 7's middle.
      {0, 12, 5, {{0.6, {6}}, {0.3, {8}}, {0.1, {9}}}},
      // Only word 7: the first words' middles lie before the window.
      {12, 22, 5, {{1.0, {7}}}},
      {0, 22, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " " << c.wanted);
    const std::vector<Found> found = Get(g, c.start, c.end, c.wanted);
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].probability, c.expected[i].probability, 1e-12) << i;
      EXPECT_EQ(found[i].words, c.expected[i].words) << i;
    }
  }
}

TEST(WordGraphAlternatives, EqualSequencesKeepTheLargerProbability) {
  WgrGraph g = Graph();
  // Word 6 a second time over the same stretch, less probable, and an arc
  // order that is not known: the arcs are sorted first.
  g.arcs.insert(g.arcs.begin() + 1, WordGraphArc{1, 2, 6, -20.5f, 0.2});
  std::swap(g.arcs[1], g.arcs[5]);
  g.arcOrder = 0;
  const std::vector<Found> found = Get(g, 0, 22, 5);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(found[0].probability, 0.6, 1e-12);
  EXPECT_EQ(found[0].words, (std::vector<uint32_t>{6, 7}));
  for (size_t i = 1; i < g.arcs.size(); ++i) EXPECT_LE(g.arcs[i - 1].endNode, g.arcs[i].endNode);
}

}  // namespace
}  // namespace zento
