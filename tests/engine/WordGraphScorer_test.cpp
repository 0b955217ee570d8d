// Arc posteriors on small graphs made in code: a single path, two
// competing words, two overlapping arcs of one word, a bigram model that
// turns the decision, and the path of the highest sum of posteriors.
#include "engine/WordGraphScorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "writers/WgrWriter.h"

namespace zento {
namespace {

// Nodes at frames 0, 1, 10, 20, 21, 22; a word path 1-2-3 and, when
// `competitor`, word 8 beside word 6 from node 1 to node 2.
WgrGraph Graph(bool competitor, float competitorScore = -20.0f, int32_t competitorWord = 8) {
  WgrGraph g;
  g.languageModelWeight = 10.0;
  g.insertionPenalty = 0.0;
  g.slots = 4;
  g.nodeFrames = {0, 1, 10, 20, 21, 22};
  g.arcs = {{0, 1, 0, 0.0f, 1.0}, {1, 2, 6, -20.0f, 1.0}};
  if (competitor) g.arcs.push_back({1, 2, competitorWord, competitorScore, 1.0});
  g.arcs.push_back({2, 3, 7, -30.0f, 1.0});
  g.arcs.push_back({3, 4, -1, -2.0f, 1.0});
  g.arcs.push_back({4, 5, -1, 0.0f, 1.0});
  return g;
}

struct Record {
  std::vector<ResultWord> words;
  ResultRecord record{};
  explicit Record(std::vector<ResultWord> w) : words(std::move(w)) {
    record.words = static_cast<ResultWord *>(std::calloc(words.size() + 1, sizeof(ResultWord)));
    std::copy(words.begin(), words.end(), record.words);
    record.wordCount = static_cast<int32_t>(words.size());
    record.wordCapacity = record.wordCount + 1;
  }
  ~Record() { std::free(record.words); }
};

TEST(WordGraphScorer, ASinglePathHasPosteriorsOfOne) {
  const WordGraphScorer::Bigram bigram = [](int32_t word, int32_t) { return -0.5 * word; };
  for (const WordGraphScorer::Bigram *lm :
       {static_cast<const WordGraphScorer::Bigram *>(nullptr), &bigram}) {
    WgrGraph g = Graph(false);
    WordGraph view = g.View();
    Record r({{1, 10, 6, 0, 1.0}, {10, 20, 7, 0, 1.0}});
    WordGraphScorer::ComputePosteriors(view, r.record, lm);
    EXPECT_TRUE(r.record.posteriors);
    for (const WordGraphArc &a : g.arcs) EXPECT_NEAR(a.weight, 1.0, 1e-9);
    EXPECT_NEAR(r.record.words[0].score, 1.0, 1e-9);
    EXPECT_NEAR(r.record.words[1].score, 1.0, 1e-9);
  }
}

TEST(WordGraphScorer, CompetingWordsShareTheirStretch) {
  // 10 log10 units better acoustically, weight 1/10: a factor of 10.
  WgrGraph g = Graph(true, -30.0f);
  WordGraph view = g.View();
  Record r({{1, 10, 6, 0, 1.0}, {10, 20, 7, 0, 1.0}});
  WordGraphScorer::ComputePosteriors(view, r.record, nullptr);
  EXPECT_NEAR(g.arcs[1].weight, 10.0 / 11.0, 1e-9);
  EXPECT_NEAR(g.arcs[2].weight, 1.0 / 11.0, 1e-9);
  EXPECT_NEAR(g.arcs[3].weight, 1.0, 1e-9);
  EXPECT_NEAR(r.record.words[0].score, 10.0 / 11.0, 1e-9);

  // A bigram model that prefers word 8 after the context word by a factor
  // of 100 turns the decision; the rescored path takes word 8.
  g = Graph(true, -30.0f);
  view = g.View();
  const WordGraphScorer::Bigram bigram = [](int32_t word, int32_t) {
    return word == 8 ? -1.0 : word == 6 ? -3.0 : -0.5;
  };
  WordGraphScorer::RescorePosteriors(view, r.record, bigram);
  EXPECT_NEAR(g.arcs[2].weight, 10.0 / 11.0, 1e-9);
  ASSERT_EQ(r.record.wordCount, 2);
  EXPECT_EQ(r.record.words[0].word, 8u);
  EXPECT_EQ(r.record.words[0].startFrame, 1u);
  EXPECT_EQ(r.record.words[0].endFrame, 10u);
  EXPECT_NEAR(r.record.words[0].score, 10.0 / 11.0, 1e-9);
  EXPECT_EQ(r.record.words[1].word, 7u);
}

TEST(WordGraphScorer, OverlappingArcsOfOneWordAddUp) {
  // Word 6 twice between nodes 1 and 2: each ends with the sum, 1.0.
  WgrGraph g = Graph(true, -20.0f, 6);
  WordGraph view = g.View();
  Record r({{1, 10, 6, 0, 1.0}});
  WordGraphScorer::ComputePosteriors(view, r.record, nullptr);
  EXPECT_NEAR(g.arcs[1].weight, 1.0, 1e-9);
  EXPECT_NEAR(g.arcs[2].weight, 1.0, 1e-9);
}

TEST(WordGraphScorer, ArcsAreSortedByEndNodeFirst) {
  WgrGraph g = Graph(true, -30.0f);
  std::swap(g.arcs[1], g.arcs[3]);
  g.arcOrder = 0;
  WordGraph view = g.View();
  Record r({});
  WordGraphScorer::ComputePosteriors(view, r.record, nullptr);
  EXPECT_EQ(view.arcOrder, 3u);
  for (size_t i = 1; i < g.arcs.size(); ++i) EXPECT_LE(g.arcs[i - 1].endNode, g.arcs[i].endNode);
  EXPECT_NEAR(g.arcs[3].weight, 1.0, 1e-9);  // word 7, after both
}

TEST(WordGraphScorer, TrigramRescoringTakesTheBestPathUnderTheModel) {
  // Acoustically word 6 wins by 10 log10 units; the trigram prefers word 8
  // after the context (3, 5) by a factor of 10^2 per unit of weight 10.
  const WordGraphScorer::Trigram trigram = [](int32_t word, int32_t previous, int32_t before) {
    if (word == 8) return previous == 3 && before == 5 ? -0.5 : -4.0;
    if (word == 6) return -2.5;
    if (word == 7) return previous == 8 || previous == 6 ? -1.0 : -5.0;
    return -1.0;  // sentence end
  };
  const struct {
    uint32_t context1, context2;
    uint32_t first;
  } cases[] = {{3, 5, 8}, {5, 3, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.context1);
    WgrGraph g = Graph(true, -30.0f);
    WordGraph view = g.View();
    Record r({{1, 10, 6, 0, 1.0}, {10, 20, 7, 0, 1.0}});
    r.record.contextWord1 = c.context1;
    r.record.contextWord2 = c.context2;
    WordGraphScorer::Rescore(view, r.record, trigram);
    ASSERT_EQ(r.record.wordCount, 2);
    EXPECT_EQ(r.record.words[0].word, c.first);
    EXPECT_EQ(r.record.words[0].startFrame, 1u);
    EXPECT_EQ(r.record.words[0].endFrame, 10u);
    EXPECT_EQ(r.record.words[1].word, 7u);
    EXPECT_EQ(r.record.words[1].endFrame, 20u);
    EXPECT_FALSE(r.record.posteriors);
  }
}

TEST(WordGraphScorer, RescoringAPartialGraphStartsWithTheNullArc) {
  // Node 2 at frame 10 is the start of a partial graph.
  WgrGraph g;
  g.languageModelWeight = 10.0;
  g.slots = 2;
  g.nodeFrames = {0, 1, 10, 20, 22, 23};
  g.arcs = {{0, 1, 0, 0.0f, 1.0},
            {1, 2, -1, 0.0f, 1.0},
            {2, 3, 7, -30.0f, 0.5},
            {3, 4, -1, -2.0f, 1.0},
            {4, 5, -1, 0.0f, 1.0}};
  WordGraph view = g.View();
  Record r({});
  WordGraphScorer::Rescore(view, r.record, [](int32_t, int32_t, int32_t) { return -1.0; });
  ASSERT_EQ(r.record.wordCount, 2);
  EXPECT_EQ(r.record.words[0].word, uint32_t(-1));
  EXPECT_EQ(r.record.words[0].endFrame, 10u);
  EXPECT_EQ(r.record.words[1].word, 7u);
  EXPECT_EQ(r.record.words[1].score, 0.5);
}

TEST(WordGraphScorer, TrigramPosteriorsOfABigramAreTheBigramPosteriors) {
  const WordGraphScorer::Bigram bigram = [](int32_t word, int32_t previous) {
    return -0.1 * word - 0.05 * previous;
  };
  const WordGraphScorer::Trigram trigram = [&](int32_t word, int32_t previous, int32_t) {
    return bigram(word, previous);
  };
  WgrGraph g2 = Graph(true, -24.0f), g3 = Graph(true, -24.0f);
  WordGraph v2 = g2.View(), v3 = g3.View();
  Record r2({{1, 10, 6, 0, 1.0}}), r3({{1, 10, 6, 0, 1.0}});
  r2.record.contextWord1 = r3.record.contextWord1 = 3;
  WordGraphScorer::ComputePosteriors(v2, r2.record, &bigram);
  WordGraphScorer::ComputeTrigramPosteriors(v3, r3.record, trigram);
  for (size_t i = 0; i < g2.arcs.size(); ++i)
    EXPECT_NEAR(g3.arcs[i].weight, g2.arcs[i].weight, 1e-9);
  EXPECT_LT(g3.arcs[2].weight, 0.5);
  EXPECT_NEAR(r3.record.words[0].score, g3.arcs[1].weight, 1e-12);
}

TEST(WordGraphScorer, TrigramPosteriorsUseBothContextWords) {
  // Word 8 is 100 times likelier than word 6 only after (3, 5); word 6 is
  // 10 log10 units better acoustically (a factor of 10 at weight 10).
  const WordGraphScorer::Trigram trigram = [](int32_t word, int32_t previous, int32_t before) {
    if (word == 8) return previous == 3 && before == 5 ? -1.0 : -3.0;
    if (word == 6) return -3.0;
    return -1.0;
  };
  const struct {
    uint32_t context2;
    double word8;
  } cases[] = {{5, 10.0 / 11.0}, {4, 1.0 / 11.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.context2);
    WgrGraph g = Graph(true, -30.0f);
    WordGraph view = g.View();
    Record r({{1, 10, 6, 0, 1.0}, {10, 20, 7, 0, 1.0}});
    r.record.contextWord1 = 3;
    r.record.contextWord2 = c.context2;
    WordGraphScorer::RescorePosteriors(view, r.record, trigram);
    EXPECT_NEAR(g.arcs[2].weight, c.word8, 1e-9);
    EXPECT_NEAR(g.arcs[1].weight, 1.0 - c.word8, 1e-9);
    ASSERT_EQ(r.record.wordCount, 2);
    EXPECT_EQ(r.record.words[0].word, c.word8 > 0.5 ? 8u : 6u);
  }
  // A single path stays certain.
  WgrGraph g = Graph(false);
  WordGraph view = g.View();
  Record r({});
  WordGraphScorer::ComputeTrigramPosteriors(view, r.record, trigram);
  for (const WordGraphArc &a : g.arcs) EXPECT_NEAR(a.weight, 1.0, 1e-9);
}

}  // namespace
}  // namespace zento
