/*
 * Checks reading and writing of ARPA files. A hand-written model shows what the reader tolerates
 * and how queries back off, an estimated model goes through Write and Read and must come back with
 * the same n-grams and values, and altered copies of the hand-written text must be refused. Those
 * copies are made by text replacement, so a change to kForeign can also change the counts and line
 * numbers expected of them.
 */
#include "zento-lm/ArpaModel.h"

#include <gtest/gtest.h>

#include <sstream>

#include "LmFixtures.h"
#include "support/DecoderFixtures.h"
#include "zento-lm/KneserNey.h"

namespace zento {
namespace {

using lmtest::ArpaFromText;
using lmtest::LogP;

// A model as another toolkit may write it: an order-4 section, no back-off
// weights on some lines, tabs, a word without unigram, a header comment.
const char kForeign[] =
    "written by another toolkit\n"
    "\n"
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=4\n"
    "ngram 3=1\n"
    "ngram  4 = 1\n"
    "\n"
    "\\1-grams:\n"
    "-99\t<s>\t-0.3\n"
    "-0.5 </s>\n"
    "-0.6 a -0.2\n"
    "-0.7 b\n"
    "-1.5 <unk>\n"
    "\n"
    "\\2-grams:\n"
    "-0.2 <s> a -0.05\n"
    "-0.4 a b\n"
    "-0.3 a </s>\n"
    "-0.1 a zzz\n"
    "\n"
    "\\3-grams:\n"
    "-0.1 <s> a b\n"
    "\\4-grams:\n"
    "-0.01 <s> a b </s>\n"
    "\\end\\\n";

TEST(ArpaModel, ReadsModelsOfOtherToolkits) {
  std::istringstream in(kForeign);
  ArpaModel::ReadReport report;
  const ArpaModel m = ArpaModel::Read(in, &report);
  // The model stops at order 3 although the file goes up to 4; the single 4-gram is counted as
  // skipped.
  EXPECT_EQ(m.MaxOrder(), 3);
  EXPECT_EQ(report.fileOrder, 4);
  EXPECT_EQ(report.skippedNgrams, 1u);
  EXPECT_EQ(report.unknownWordNgrams, 1u);  // a zzz
  EXPECT_EQ(m.Count(1), 5u);
  // Four bigrams are declared and present, but "a zzz" is dropped, which leaves three. The check
  // against the declared count must therefore count the lines read, not the n-grams kept.
  EXPECT_EQ(m.Count(2), 3u);
  // The back-off paths: trigram; bigram + bow(<s> a); unigram + bow(a)
  // + bow(<s> a); missing back-off weights are 0.
  EXPECT_NEAR(LogP(m, {"<s>", "a"}, "b"), -0.1, 1e-6);
  EXPECT_NEAR(LogP(m, {"<s>", "a"}, "</s>"), -0.3 - 0.05, 1e-6);
  EXPECT_NEAR(LogP(m, {"<s>", "a"}, "a"), -0.6 - 0.2 - 0.05, 1e-6);
  // There is no bigram "b a", so that context adds no weight; bow(a) still applies and gives -0.8.
  EXPECT_NEAR(LogP(m, {"b", "a"}, "a"), -0.6 - 0.2, 1e-6);
  EXPECT_NEAR(LogP(m, {"b"}, "a"), -0.6, 1e-6);
  EXPECT_NEAR(LogP(m, {}, "<unk>"), -1.5, 1e-6);
}

TEST(ArpaModel, RoundTrip) {
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, 3);
  std::istringstream text(lmtest::MarkovText(500, 30, 3));
  counts.ReadText(text);
  const ArpaModel m = KneserNey::Estimate(counts);
  std::stringstream file;
  m.Write(file);
  const ArpaModel back = ArpaModel::Read(file);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(back.Count(n), m.Count(n));
  // Every n-gram with its values, found under the same words.
  for (int n = 1; n <= 3; ++n) {
    const ArpaModel::Order &o = m.Grams(n);
    for (size_t i = 0; i < o.keys.size(); ++i) {
      uint32_t ids[3];
      for (int k = 0; k < n; ++k) {
        // The two models have separate vocabularies, so an id of one means nothing in the other
        // and each word is looked up by its name.
        ids[k] = back.Words().Find(m.Words().Name(NgramWord(o.keys[i], n, k)));
      }
      // Just the first n ids are set, so the key must be built from exactly n of them.
      const uint64_t key = n == 1   ? NgramKey(ids[0])
                           : n == 2 ? NgramKey(ids[0], ids[1])
                                    : NgramKey(ids[0], ids[1], ids[2]);
      const uint32_t j = back.Find(n, key);
      // This has to stop the test, since j is used as an index right below.
      ASSERT_NE(j, KeyTable::kMissing);
      EXPECT_NEAR(back.Grams(n).logProbability[j], o.logProbability[i], 1e-6);
      // Back-off weights are compared for orders 1 and 2 only, as no longer n-gram follows a
      // trigram here.
      if (n < 3) {
        EXPECT_NEAR(back.Grams(n).backoff[j], o.backoff[i], 1e-6);
      }
    }
  }
}

TEST(ArpaModel, RefusesMalformedFiles) {
  const std::string good = kForeign;
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    // The searched text must occur in kForeign, otherwise replace gets npos and throws
    // out_of_range. Only the first occurrence changes.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const struct {
    std::string text, message;
  } cases[] = {
      {"no model here\n", "ARPA file: no \\data\\ section"},
      {replaced("ngram 2=4", "ngram 2=5"), "ARPA file: 4 2-grams where 5 are declared"},
      {replaced("-0.4 a b", "-0.4x a b"), "ARPA file, line 18: bad log probability -0.4x"},
      {replaced("-0.4 a b", "-0.4 a b c d"), "ARPA file, line 18: expected 2 words"},
      {replaced("\\end\\\n", ""), "ARPA file: no \\end\\"},
      {replaced("ngram 1=5", "ngram 1=0"), "ARPA file: no unigrams declared"},
  };
  for (const auto &c : cases) {
    fixtures::Raised r = fixtures::RaisedBy([&] { ArpaFromText(c.text); });
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Tools));
  }
}

}  // namespace
}  // namespace zento
