/*
 * Writes a sample trigram model as an image, checks counts, table offsets and total size, and
 * reads it back. The writer is also given lists out of order, which it must sort, and word numbers
 * it must refuse.
 */
#include "writers/TrigramImageWriter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;

TEST(TrigramImageWriter, LayoutAndRoundTrip) {
  TrigramModel model = fixtures::SampleTrigram();
  model.networkDigest[15] = 0x77;
  model.unread32[0] = 5;
  const Bytes image = WriteTrigramImage(model);
  EXPECT_EQ(image[15], 0x77);
  EXPECT_EQ(Peek<uint32_t>(image, 64), 7u);
  EXPECT_EQ(Peek<uint32_t>(image, 68), 5u);  // bigrams
  EXPECT_EQ(Peek<uint32_t>(image, 72), 4u);  // trigrams
  EXPECT_EQ(Peek<uint32_t>(image, 92), 104u);
  EXPECT_EQ(Peek<uint32_t>(image, 96), 104u + 7 * 16);
  // Each table starts where the one before ends: 104, then 104 + 7 × 16 = 216, then 216 + 5 × 20 =
  // 316.
  EXPECT_EQ(Peek<uint32_t>(image, 100), 104u + 7 * 16 + 5 * 20);
  EXPECT_EQ(image.size(), 104u + 7 * 16 + 5 * 20 + 4 * 8 + 16);
  EXPECT_EQ(ReadTrigramImage(image), model);
  EXPECT_EQ(WriteTrigramImage(ReadTrigramImage(image)), image);

  // Lists in any order come back sorted by word.
  TrigramModel shuffled = model;
  std::swap(shuffled.unigrams[0].bigrams[0], shuffled.unigrams[0].bigrams[1]);
  // The swap above moved the former first bigram to index 1, so its trigrams are now reached
  // there.
  std::swap(shuffled.unigrams[0].bigrams[1].trigrams[0],
            shuffled.unigrams[0].bigrams[1].trigrams[1]);
  EXPECT_EQ(WriteTrigramImage(shuffled), image);
}

TEST(TrigramImageWriter, RefusesWordsOutsideTheModel) {
  TrigramModel outside = fixtures::SampleTrigram();
  // The model has 7 words, numbered 0 to 6, so 7 is the first number outside.
  outside.unigrams[3].bigrams.push_back({7, -1.0f, 0.0f, {}});
  EXPECT_EQ(fixtures::RaisedBy([&] { WriteTrigramImage(outside); }).message,
            "Trigram model: bigram word 7 outside the model or repeated");
  TrigramModel repeated = fixtures::SampleTrigram();
  // Word 1 is within the model, so the refusal here is for the repetition.
  repeated.unigrams[2].bigrams[0].trigrams.push_back({1, -1.0f});
  EXPECT_EQ(fixtures::RaisedBy([&] { WriteTrigramImage(repeated); }).message,
            "Trigram model: trigram word 1 outside the model or repeated");
}

}  // namespace
}  // namespace zento
