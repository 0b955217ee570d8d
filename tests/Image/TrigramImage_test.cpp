/*
 * Checks the view that TrigramImage::Open gives of a sample language model, and the messages with
 * which it refuses damaged copies. The tables are nested: a unigram names a range of bigrams, and
 * a bigram names a range of trigrams. The damage cases take the table offsets from the image's own
 * header and break sizes, word order, word limits and ranges one at a time.
 */
#include "Image/TrigramImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;
using fixtures::Poke;

std::string OpenMessage(const Bytes &image) {
  fixtures::Raised r =
      fixtures::RaisedBy([&] { TrigramImage::Open(image.data(), image.size(), ModuleCode::TLM); });
  // Only a raised error has a module code to check; it must be the one that was passed to Open.
  if (r.message != "no error") {
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::TLM));
  }
  return r.message;
}

TEST(TrigramImage, ViewOfTheTables) {
  const Bytes image = WriteTrigramImage(fixtures::SampleTrigram());
  const TrigramImage lm = TrigramImage::Open(image.data(), image.size(), ModuleCode::TLM);
  EXPECT_EQ(lm.UnigramCount(), 7u);
  EXPECT_EQ(lm.BigramCount(), 5u);
  EXPECT_EQ(lm.TrigramCount(), 4u);
  // Exact comparison works because -7.5 and -0.25 have exact float representations.
  EXPECT_EQ(lm.OutsideLogProbability(), -7.5f);
  EXPECT_EQ(lm.OutsideBackoff(), -0.25f);
  // Index 7 is valid although there are seven unigrams, so the length of this table must not be
  // taken from UnigramCount().
  EXPECT_EQ(lm.Kept()[7], 8);
  // Unigram 5: bigrams 1 and 2; its bigram 2 has the trigram of word 3.
  const TrigramUnigram &u = lm.Unigrams()[5];
  // Both ends of a range are included, so a difference of 1 means two bigrams, and equal ends, as
  // for the trigrams below, mean one.
  ASSERT_EQ(u.lastBigram - u.firstBigram, 1u);
  const TrigramBigram &b = lm.Bigrams()[u.lastBigram];
  EXPECT_EQ(b.word, 2u);
  ASSERT_EQ(b.firstTrigram, b.lastTrigram);
  EXPECT_EQ(lm.Trigrams()[b.firstTrigram].word, 3u);
  // An empty range is written as first 1, last 0.
  EXPECT_EQ(lm.Unigrams()[1].firstBigram, 1u);
  // With both ends included, equal ends could not express an empty range; here last - first + 1
  // gives 0.
  EXPECT_EQ(lm.Unigrams()[1].lastBigram, 0u);
}

TEST(TrigramImage, RefusesDamagedFields) {
  const Bytes good = WriteTrigramImage(fixtures::SampleTrigram());
  const size_t unigrams = Peek<uint32_t>(good, 92);
  const size_t bigrams = Peek<uint32_t>(good, 96);
  const size_t trigrams = Peek<uint32_t>(good, 100);
  auto s = [](auto v) { return std::to_string(v); };
  struct Case {
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  const Case cases[] = {
      {[](Bytes &b) { b[20] = '#'; },
       "Trigram language model image version mismatch (ZENT#_TLM_002.0)"},
      {[](Bytes &b) { b.resize(119); }, "size too small (119)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 64, 0); }, "unigram count zero (0)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 64, 1000); },
       "unigram table outside the image (" + s(unigrams) + ")"},
      // Unigram 6 claims bigrams up to 999.
      {[&](Bytes &b) {
         // The sample has bigrams 0 to 4, so starting at 5 keeps the ranges in order and leaves
         // the end as the only fault. A last index of 999 calls for 1000 records of 20 bytes, more
         // than the image holds.
         Poke<uint32_t>(b, unigrams + 16 * 6 + 8, 5);
         Poke<uint32_t>(b, unigrams + 16 * 6 + 12, 999);
       },
       "bigram table outside the image (" + s(bigrams) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, bigrams + 20 * 1 + 16, 0x10000000); },
       "trigram table outside the image (" + s(trigrams) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, bigrams + 20 * 1, 0); },
       "word of bigram 1 out of order (0)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, bigrams, 7); }, "word of bigram 0 out of range (7)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, trigrams + 8, 1); }, "word of trigram 1 out of order (1)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, trigrams, 8); }, "word of trigram 0 out of range (8)"},
      // Unigram 2's range made to overlap unigram 0's.
      {[&](Bytes &b) { Poke<uint32_t>(b, unigrams + 16 * 2 + 8, 1); },
       "bigram range of unigram 2 out of order (1)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, bigrams + 20 * 2 + 12, 0); },
       "trigram range of bigram 2 out of order (0)"},
  };
  for (const Case &c : cases) {
    Bytes damaged = good;
    c.damage(damaged);
    // The version message is complete in itself, while the others share a prefix. The test is
    // case-sensitive, so "trigram table ..." still gets the prefix.
    const std::string expected = c.message.starts_with("Trigram")
                                     ? c.message
                                     : "Invalid trigram language model image: " + c.message;
    EXPECT_EQ(OpenMessage(damaged), expected);
  }
}

}  // namespace
}  // namespace zento
