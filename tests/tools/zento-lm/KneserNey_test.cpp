#include "zento-lm/KneserNey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "LmFixtures.h"
#include "zento-lm/Katz.h"

namespace zento {
namespace {

using lmtest::LogP;

ArpaModel Estimate(const std::string &text, int order, bool katz = false) {
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, order);
  std::istringstream in(text);
  counts.ReadText(in);
  return katz ? Katz::Estimate(counts) : KneserNey::Estimate(counts);
}

// "a b" twice and "b a": every count of counts that the discounts need is
// missing, so D = 0.5, 1, 1.5.
const char kTiny[] = "a b\na b\nb a\n";

TEST(KneserNey, BigramByHand) {
  const ArpaModel m = Estimate(kTiny, 2);
  // Unigrams: each of a, b, </s> has two distinct left neighbours:
  // (2 - 1) / 6 + (3 x 1 / 6) / 3 = 1/3.
  for (const char *w : {"a", "b", "</s>"}) EXPECT_NEAR(LogP(m, {}, w), std::log10(1.0 / 3), 1e-6);
  // After a: b twice, </s> once; gamma = (0.5 + 1) / 3.
  EXPECT_NEAR(LogP(m, {"a"}, "b"), std::log10(1.0 / 3 + 0.5 / 3), 1e-6);
  EXPECT_NEAR(LogP(m, {"a"}, "</s>"), std::log10(0.5 / 3 + 0.5 / 3), 1e-6);
  EXPECT_NEAR(LogP(m, {"a"}, "a"), std::log10(0.5 / 3), 1e-6);  // by back-off
  EXPECT_NEAR(m.Backoff(1, NgramKey(m.Words().Find("a"))), std::log10(0.5), 1e-6);
  EXPECT_NEAR(LogP(m, {"<s>"}, "a"), std::log10(0.5), 1e-6);
  EXPECT_NEAR(LogP(m, {"<s>"}, "</s>"), std::log10(1.0 / 6), 1e-6);
}

TEST(KneserNey, TrigramByHand) {
  const ArpaModel m = Estimate(kTiny, 3);
  // Middle order with left-extension counts: a b, a </s>, b a, b </s>
  // once each; <s> a (2) and <s> b (1) keep their counts.
  EXPECT_NEAR(LogP(m, {"a"}, "b"), std::log10(0.5 / 2 + 0.5 / 3), 1e-6);
  EXPECT_NEAR(LogP(m, {"<s>"}, "a"), std::log10(0.5), 1e-6);
  // <s> a b twice: (2 - 1) / 2 + 0.5 x P(b | a).
  EXPECT_NEAR(LogP(m, {"<s>", "a"}, "b"), std::log10(0.5 + 0.5 * 5.0 / 12), 1e-6);
  EXPECT_NEAR(LogP(m, {"b", "a"}, "</s>"), std::log10(0.5 + 0.5 * 5.0 / 12), 1e-6);
  // Unseen after <s> a: gamma(<s> a) x P(a | a) = 0.5 x 0.5 x 1/3.
  EXPECT_NEAR(LogP(m, {"<s>", "a"}, "a"), std::log10(0.5 * 0.5 / 3), 1e-6);
}

TEST(KneserNey, DiscountsFromCountsOfCounts) {
  // n1 100, n2 40, n3 20, n4 10: Y = 100 / 180.
  const auto d = KneserNey::Discounts({100, 40, 20, 10});
  const double y = 100.0 / 180;
  EXPECT_NEAR(d[0], 1 - 2 * y * 40 / 100, 1e-12);
  EXPECT_NEAR(d[1], 2 - 3 * y * 20 / 40, 1e-12);
  EXPECT_NEAR(d[2], 3 - 4 * y * 10 / 20, 1e-12);
  EXPECT_EQ(KneserNey::Discounts({5, 0, 1, 1}), (std::array<double, 3>{0.5, 1.0, 1.5}));
}

// Both methods give distributions that sum to one in every context, also
// with a closed vocabulary (words outside it become <unk>, vocabulary words
// never seen still get a share).
TEST(KneserNey, BothMethodsAreNormalised) {
  const std::string text = lmtest::MarkovText(3000, 60, 5);
  for (bool katz : {false, true}) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(testing::Message() << (katz ? "katz" : "kn") << (closed ? " closed" : ""));
      Vocabulary vocabulary;
      if (closed) {
        for (int i = 0; i < 70; i += 2) vocabulary.Add("w" + std::to_string(i));
        vocabulary.Close();
      }
      NgramCounts counts(vocabulary, 3);
      std::istringstream in(text);
      counts.ReadText(in);
      EXPECT_EQ(counts.UnknownTokens() > 0, closed);
      const ArpaModel m = katz ? Katz::Estimate(counts) : KneserNey::Estimate(counts);
      EXPECT_EQ(m.HasWord(Vocabulary::kUnknown), closed);
      if (closed) {
        EXPECT_TRUE(m.HasWord(m.Words().Find("w68")));  // never seen
      }
      EXPECT_NEAR(lmtest::Total(m, {}), 1.0, 1e-5);
      const ArpaModel::Order &bigrams = m.Grams(2);
      for (size_t i = 0; i < bigrams.keys.size(); i += bigrams.keys.size() / 7) {
        const uint32_t a = NgramWord(bigrams.keys[i], 2, 0), b = NgramWord(bigrams.keys[i], 2, 1);
        if (b == Vocabulary::kEnd) continue;
        EXPECT_NEAR(lmtest::Total(m, {a}), 1.0, 1e-5);
        EXPECT_NEAR(lmtest::Total(m, {a, b}), 1.0, 1e-5);
      }
    }
  }
}

TEST(KneserNey, KatzDiscounts) {
  // n1..n6 = 120, 40, 20, 12, 8, 6: A = 36 / 120.
  const auto d = Katz::Discounts({120, 40, 20, 12, 8, 6});
  const double a = 36.0 / 120;
  EXPECT_NEAR(d[0], (2.0 * 40 / 120 - a) / (1 - a), 1e-12);
  EXPECT_NEAR(d[2], (4.0 * 12 / 20 / 3 - a) / (1 - a), 1e-12);
  // Without n2 the first discount falls back to the absolute 0.5.
  EXPECT_NEAR(Katz::Discounts({10, 0, 3, 2, 1, 1})[0], 0.5, 1e-12);
}

// A phone text gives the phone bigram of a phone recogniser.
TEST(KneserNey, PhoneStrings) {
  const ArpaModel m = Estimate("h @ l o\nh i\n@ l\n", 2);
  EXPECT_EQ(m.Count(1), 7u);  // <s>, </s>, h @ l o i
  EXPECT_NEAR(lmtest::Total(m, {m.Words().Find("h")}), 1.0, 1e-6);
  EXPECT_GT(LogP(m, {"h"}, "@"), LogP(m, {"h"}, "o"));
}

}  // namespace
}  // namespace zento
