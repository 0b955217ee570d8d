/*
 * Checks the bigram image field by field against a small sample model, reads it back, and checks
 * the errors raised for models that do not fit the network. Both tests write the network image
 * first, since the bigram image carries its digest and is laid out by its subtrees.
 */
#include "writers/BigramImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;

TEST(BigramImageWriter, LayoutAndRoundTrip) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  const BigramModel model = fixtures::SampleBigram();
  const Bytes image = WriteBigramImage(model, network);

  // The network's digest in front, the word count at 68, the default
  // entry at 72.
  const Digest digest = NetImageDigest(network);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 16), Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(Peek<uint32_t>(image, 68), 6u);
  EXPECT_EQ(Peek<uint32_t>(image, 72), 900u);
  // Entries: T | p0: 1 4 T | p2: 1 3 5 T | p5: 4 T.
  const uint32_t count = Peek<uint32_t>(image, 64);
  const size_t at = Peek<uint32_t>(image, 92);
  std::vector<uint32_t> words;
  // Entries are 8 bytes apart with the word in front; T closes each predecessor's list.
  for (uint32_t i = 0; i < count; ++i) words.push_back(Peek<uint32_t>(image, at + 8 * i));
  const uint32_t T = BigramImage::kNoWord;
  EXPECT_EQ(words, (std::vector<uint32_t>{T, 1, 4, T, 1, 3, 5, T, 4, T}));
  // Index values: subtree 0 (words 1-3), subtree 1 (words 4-5).
  const size_t t0 = Peek<uint32_t>(image, 96), t1 = Peek<uint32_t>(image, t0 + 4);
  // A value is the position of the predecessor's first entry not below the subtree's first word.
  // The list of p2 starts at position 4 and subtree 1 at word 4, so its value is 6, where word 5
  // stands. Value 0 points at the leading T, an empty list.
  auto values = [&](size_t table) {
    std::vector<uint32_t> v;
    for (int p = 0; p < 6; ++p) v.push_back(Peek<uint32_t>(image, table + 8 + 4 * p));
    return v;
  };
  EXPECT_EQ(values(t0), (std::vector<uint32_t>{1, 0, 4, 0, 0, 8}));
  EXPECT_EQ(values(t1), (std::vector<uint32_t>{2, 0, 6, 0, 0, 8}));
  EXPECT_EQ(Peek<uint32_t>(image, t1), 1u);  // the subtree's number

  // The reader returns the bigrams sorted, so the expected model is sorted too.
  BigramModel sorted = model;
  std::sort(sorted.bigrams.begin(), sorted.bigrams.end());
  const BigramModel back = ReadBigramImage(image, network);
  EXPECT_EQ(back, sorted);
  // The network's own digest reads back as no value; the writer fills it in again.
  EXPECT_FALSE(back.networkDigest.has_value());
  EXPECT_EQ(WriteBigramImage(back, network), image);

  // A digest of another network is kept as it is.
  BigramModel foreign = model;
  foreign.networkDigest = Digest{1, 2, 3};
  const BigramModel foreignBack = ReadBigramImage(WriteBigramImage(foreign, network), network);
  EXPECT_EQ(foreignBack.networkDigest, foreign.networkDigest);
}

TEST(BigramImageWriter, RefusesBigramsTheSearchCannotReach) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  auto raised = [&](const BigramModel &m) {
    return fixtures::RaisedBy([&] { WriteBigramImage(m, network); }).message;
  };
  BigramModel toBoundary = fixtures::SampleBigram();
  // Word 0 lies in neither subtree's range, 1-3 or 4-5.
  toBoundary.bigrams.push_back({1, 0, 5});
  EXPECT_EQ(raised(toBoundary), "Bigram model: word in no subtree's range: 1 0");
  BigramModel twice = fixtures::SampleBigram();
  twice.bigrams.push_back({2, 3, 99});
  EXPECT_EQ(raised(twice), "Bigram model: bigram given twice: 2 3");
  BigramModel predecessor = fixtures::SampleBigram();
  // Six words are numbered 0 to 5, so 6 is the first outside.
  predecessor.bigrams.push_back({6, 3, 99});
  EXPECT_EQ(raised(predecessor), "Bigram model: predecessor outside the network: 6 3");
  BigramModel short_ = fixtures::SampleBigram();
  short_.words.pop_back();
  EXPECT_EQ(raised(short_), "Bigram model: 5 word entries for a network of 6 words");
}

}  // namespace
}  // namespace zento
