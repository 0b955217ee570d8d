#include "zento-lm/Perplexity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "zento-lm/KneserNey.h"

namespace zento {
namespace {

TEST(Perplexity, ByHandOnTheTinyBigram) {
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, 2);
  std::istringstream train("a b\na b\nb a\n");
  counts.ReadText(train);
  const ArpaModel m = KneserNey::Estimate(counts);
  // P(a|<s>) = 1/2, P(b|a) = 1/2, P(</s>|b) = 1/2.
  std::istringstream one("a b\n");
  PerplexityReport r = Perplexity::Measure(m, one);
  EXPECT_EQ(r.sentences, 1u);
  EXPECT_EQ(r.words, 2u);
  EXPECT_NEAR(r.Perplexity(), 2.0, 1e-5);
  // x is out of vocabulary: not scored, and b is scored without context
  // (1/3); blank lines are no sentences.
  std::istringstream oov("a x b\n\n");
  r = Perplexity::Measure(m, oov);
  EXPECT_EQ(r.sentences, 1u);
  EXPECT_EQ(r.words, 3u);
  EXPECT_EQ(r.outOfVocabulary, 1u);
  EXPECT_EQ(r.Scored(), 3u);
  EXPECT_NEAR(r.logProbability, std::log10(0.5 * (1.0 / 3) * 0.5), 1e-5);
  EXPECT_NEAR(r.OutOfVocabularyRate(), 1.0 / 3, 1e-12);
}

}  // namespace
}  // namespace zento
