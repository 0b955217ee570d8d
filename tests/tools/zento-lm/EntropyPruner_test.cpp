#include "zento-lm/EntropyPruner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "LmFixtures.h"
#include "zento-lm/KneserNey.h"
#include "zento-lm/Perplexity.h"

namespace zento {
namespace {

ArpaModel Model(const std::string &text) {
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, 3);
  std::istringstream in(text);
  counts.ReadText(in);
  return KneserNey::Estimate(counts);
}

TEST(EntropyPruner, RenormalisingAKneserNeyModelKeepsItsWeights) {
  const ArpaModel m = Model(lmtest::MarkovText(800, 40, 11));
  ArpaModel r = Model(lmtest::MarkovText(800, 40, 11));
  EntropyPruner::Renormalise(r);
  for (int n = 1; n <= 2; ++n) {
    for (size_t i = 0; i < m.Count(n); ++i) {
      EXPECT_NEAR(r.Grams(n).backoff[i], m.Grams(n).backoff[i], 1e-4);
    }
  }
}

TEST(EntropyPruner, PrunesToTheTargetAndStaysNormalised) {
  const std::string train = lmtest::MarkovText(4000, 80, 1);
  const std::string dev = lmtest::MarkovText(300, 80, 2);
  const ArpaModel full = Model(train);
  for (size_t target : {size_t{4000}, size_t{1500}, size_t{100}}) {
    SCOPED_TRACE(target);
    ArpaModel m = Model(train);
    const size_t removed = EntropyPruner::Prune(m, target);
    EXPECT_EQ(m.TotalCount(), full.TotalCount() - removed);
    // At the target (a trigram that would need its context as well may
    // leave one place free), never below the unigrams.
    EXPECT_LE(m.TotalCount(), std::max(target, m.Count(1)));
    EXPECT_GE(m.TotalCount() + 1, std::max(target, m.Count(1)));
    EXPECT_EQ(m.Count(1), full.Count(1));
    // The context of every trigram stays as a bigram.
    for (uint64_t key : m.Grams(3).keys) {
      EXPECT_NE(m.Find(2, NgramContext(key)), KeyTable::kMissing);
    }
    EXPECT_NEAR(lmtest::Total(m, {}), 1.0, 1e-5);
    for (size_t i = 0; i < m.Count(2); i += 1 + m.Count(2) / 5) {
      const uint64_t key = m.Grams(2).keys[i];
      const uint32_t a = NgramWord(key, 2, 0), b = NgramWord(key, 2, 1);
      EXPECT_NEAR(lmtest::Total(m, {a}), 1.0, 1e-5);
      if (b != Vocabulary::kEnd) {
        EXPECT_NEAR(lmtest::Total(m, {a, b}), 1.0, 1e-5);
      }
    }
    std::istringstream text(dev);
    EXPECT_GT(Perplexity::Measure(m, text).Perplexity(), 1.0);
  }
  // A model within its target is left alone.
  ArpaModel m = Model(train);
  EXPECT_EQ(EntropyPruner::Prune(m, full.TotalCount()), 0u);
}

// With prices per order the kept n-grams fit the budget, and cheaper
// trigrams are kept in larger numbers than at equal prices.
TEST(EntropyPruner, PricesPerOrder) {
  const std::string train = lmtest::MarkovText(4000, 80, 1);
  ArpaModel equal = Model(train), cheap = Model(train);
  const double budget = 2000.0;
  EntropyPruner::Prune(equal, budget, {0.0, 1.0, 1.0});
  EntropyPruner::Prune(cheap, budget, {0.0, 1.0, 0.25});
  EXPECT_LE(double(equal.Count(2) + equal.Count(3)), budget);
  EXPECT_LE(cheap.Count(2) + 0.25 * cheap.Count(3), budget);
  EXPECT_GE(cheap.Count(2) + 0.25 * cheap.Count(3), budget - 1.25);
  EXPECT_GT(cheap.Count(3), equal.Count(3));
  EXPECT_NEAR(lmtest::Total(cheap, {}), 1.0, 1e-5);
}

// The scores choose well: at the same size, the pruned model predicts
// held-out text of the same source better than one that keeps n-grams at
// random.
TEST(EntropyPruner, BeatsPruningAtRandom) {
  const std::string train = lmtest::MarkovText(6000, 60, 21);
  const std::string dev = lmtest::MarkovText(600, 60, 22);
  ArpaModel pruned = Model(train);
  const size_t target = pruned.Count(1) + (pruned.TotalCount() - pruned.Count(1)) / 5;
  EntropyPruner::Prune(pruned, target);

  ArpaModel random = Model(train);
  const double keep = double(pruned.Count(3)) / random.Count(3);
  unsigned x = 99;
  auto draw = [&] {
    x = x * 1103515245u + 12345u;
    return ((x >> 8) & 0xFFFF) / 65536.0;
  };
  random.Filter(3, [&](size_t) { return draw() < keep; });
  const size_t freeBigrams = target - random.Count(1) - random.Count(3);
  // Contexts of the kept trigrams stay, the other bigrams at random.
  std::vector<bool> context(random.Count(2), false);
  for (uint64_t key : random.Grams(3).keys) context[random.Find(2, NgramContext(key))] = true;
  size_t contexts = 0;
  for (bool c : context) contexts += c;
  ASSERT_LT(contexts, freeBigrams);
  const double rest = double(freeBigrams - contexts) / (random.Count(2) - contexts);
  random.Filter(2, [&](size_t i) { return context[i] || draw() < rest; });
  EntropyPruner::Renormalise(random);
  EXPECT_NEAR(double(random.TotalCount()), double(pruned.TotalCount()), 0.05 * target);

  std::istringstream a(dev), b(dev);
  const double prunedPerplexity = Perplexity::Measure(pruned, a).Perplexity();
  const double randomPerplexity = Perplexity::Measure(random, b).Perplexity();
  EXPECT_LT(prunedPerplexity, 0.97 * randomPerplexity);
}

}  // namespace
}  // namespace zento
