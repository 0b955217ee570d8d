/*
 * Opens bigram images against a network image and checks both the values seen through the view and
 * the refusal of damaged bytes. A fixture writes a matching pair of images; the tests then walk
 * the index tables as a search would, pair the bigram image with a different network, or overwrite
 * single fields and compare the exact error message. Opening checks structure only, while the
 * digest comparison is a separate call.
 */
#include "Image/BigramImage.h"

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
using fixtures::RaisedBy;

// Members are initialized in declaration order, and both bigram and net are made from the bytes of
// network, so network must stay first.
struct Images {
  Bytes network = WriteNetImage(fixtures::SampleNetwork());
  Bytes bigram = WriteBigramImage(fixtures::SampleBigram(), network);
  NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Decoder);
};

// Gives the message of the exception raised by the open, or "no error" when the image is accepted,
// so that one comparison serves both outcomes.
std::string OpenMessage(const Bytes &image, const NetImage &net) {
  return RaisedBy([&] { BigramImage::Open(image.data(), image.size(), net, ModuleCode::Decoder); })
      .message;
}

TEST(BigramImage, ViewAndTheWalksOfTheSearch) {
  const Images i;
  const BigramImage lm =
      BigramImage::Open(i.bigram.data(), i.bigram.size(), i.net, ModuleCode::Decoder);
  EXPECT_TRUE(BigramImage::BelongsTo(i.bigram.data(), i.bigram.size(), i.net));
  EXPECT_EQ(lm.DefaultWordEntry().unigram, 900u);
  EXPECT_EQ(lm.DefaultWordEntry().backoff, -5);
  EXPECT_EQ(lm.WordEntries()[5].successor, 205u);
  // Predecessor 2 has bigrams 1, 3 (subtree 0) and 5 (subtree 1); walking
  // from each index value while in the subtree's range finds exactly them.
  const BigramEntry *b = lm.Bigrams();
  const BigramIndexTable *t0 = lm.FirstIndexTable();
  const BigramIndexTable *t1 = lm.NextIndexTable(t0);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(lm.NextIndexTable(t1), nullptr);
  // Collects one predecessor's run within the subtree's half-open word range [first, end). The
  // loop has no test against the entry count: it relies on an entry outside the range, such as a
  // terminator, following the run. Word and cost are packed as word × 100 + cost, which is
  // unambiguous only for costs below 100.
  auto walk = [&](const BigramIndexTable *t, uint32_t p, uint32_t first, uint32_t end) {
    std::vector<uint32_t> words;
    for (uint32_t k = t->Values()[p]; b[k].word >= first && b[k].word < end; ++k) {
      words.push_back(b[k].word * 100 + b[k].cost);
    }
    return words;
  };
  // 121 is word 1 at cost 21 and 323 is word 3 at cost 23. Predecessor 5 has only word 4, so its
  // walk is empty in subtree 0 and gives 454 in subtree 1.
  EXPECT_EQ(walk(t0, 2, 1, 4), (std::vector<uint32_t>{121, 323}));
  EXPECT_EQ(walk(t1, 2, 4, 6), (std::vector<uint32_t>{525}));
  EXPECT_EQ(walk(t0, 5, 1, 4), std::vector<uint32_t>{});
  EXPECT_EQ(walk(t1, 5, 4, 6), (std::vector<uint32_t>{454}));
  // Predecessors without bigrams, and words added at run time, start at
  // entry 0, a terminator.
  EXPECT_EQ(t0->Values()[1], 0u);
  EXPECT_EQ(b[0].word, BigramImage::kNoWord);
}

TEST(BigramImage, BelongsOnlyToItsNetwork) {
  const Images i;
  NetworkDescription other = fixtures::SampleNetwork();
  // Changing one word's second text alters the digest but still leaves a network that the bigram
  // image fits, so the open succeeds and only BelongsTo tells the two apart.
  other.words[1].secondText = "changed";
  const Bytes otherImage = WriteNetImage(other);
  const NetImage otherNet =
      NetImage::Open(otherImage.data(), otherImage.size(), ModuleCode::Decoder);
  EXPECT_FALSE(BigramImage::BelongsTo(i.bigram.data(), i.bigram.size(), otherNet));
  // Both magics are right; only the digest tells them apart.
  EXPECT_EQ(OpenMessage(i.bigram, otherNet), "no error");
}

TEST(BigramImage, RefusesDamagedFields) {
  const Images i;
  const Bytes &good = i.bigram;
  // The bigram entry count is at byte 64, and the offsets of the word entries, bigram entries and
  // first index table are at 88, 92 and 96. In an index table the offset of the next table is at
  // +4 and the values per predecessor start at +8.
  const uint32_t count = Peek<uint32_t>(good, 64);
  const size_t entries = Peek<uint32_t>(good, 92);
  const size_t table0 = Peek<uint32_t>(good, 96);
  const size_t table1 = Peek<uint32_t>(good, table0 + 4);
  auto s = [](auto v) { return std::to_string(v); };
  struct Case {
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  // A bigram entry is 8 bytes with its word first, so entries + 16 is the word of entry 2; setting
  // it to 1 repeats the word of entry 1, and a walk must ascend strictly. Linking table 1 to
  // itself is reported as a count of 3, because the two subtrees are already used up before order
  // matters; linking table 0 to itself is reported as an order error at table 1.
  const Case cases[] = {
      {[](Bytes &b) { memcpy(b.data() + 16, "ZENTO_BLM_001.0", 15); },
       "Bigram language model image version mismatch (ZENTO_BLM_001.0)"},
      {[](Bytes &b) { b.resize(115); },
       "Invalid bigram language model image: size too small (115)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 88, 0x7FFFFFF0); },
       "Invalid bigram language model image: word entries outside the image (2147483632)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 92, entries + 1); },
       "Invalid bigram language model image: bigram entries not aligned to 4 bytes (" +
           s(entries + 1) + ")"},
      // A count of 0 while the index tables name entries says so.
      {[](Bytes &b) { Poke<uint32_t>(b, 64, 0); },
       "Invalid bigram language model image: entry 0 of index table 0 names a bigram entry, but "
       "the bigram entry count is 0 (1)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 64, 0x20000000); },
       "Invalid bigram language model image: bigram entries outside the image (" + s(entries) +
           ")"},
      // Predecessor 1 (without bigrams) walks from entry 0 into the run of
      // predecessor 0.
      {[&](Bytes &b) { Poke<uint32_t>(b, entries, 1); },
       "Invalid bigram language model image: walk of predecessor 1 in index table 0 out of order "
       "(1)"},
      // Without the last terminator the walks end at the end of the table.
      {[&](Bytes &b) { Poke<uint32_t>(b, 64, count - 1); }, "no error"},
      {[&](Bytes &b) { Poke<uint32_t>(b, entries + 8, 6); },
       "Invalid bigram language model image: word of bigram entry 1 out of range (6)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, entries + 16, 1); },
       "Invalid bigram language model image: walk of predecessor 0 in index table 0 out of order "
       "(1)"},
      // The end of the table is a value; beyond it is not.
      {[&](Bytes &b) { Poke<uint32_t>(b, table0 + 8 + 4 * 3, count); }, "no error"},
      {[&](Bytes &b) { Poke<uint32_t>(b, table0 + 8 + 4 * 3, count + 1); },
       "Invalid bigram language model image: entry 3 of index table 0 out of range (" +
           s(count + 1) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, table0 + 4, 0); },
       "Invalid bigram language model image: index table count differs from the subtree count (1)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, table1 + 4, table1); },
       "Invalid bigram language model image: index table count larger than the subtree count (3)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, table0 + 4, table0); },
       "Invalid bigram language model image: index table 1 out of order (" + s(table0) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, table0 + 4, b.size() - 20); },
       "Invalid bigram language model image: index table 1 outside the image (" +
           s(good.size() - 20) + ")"},
  };
  for (const Case &c : cases) {
    // Each case damages a fresh copy, so no damage carries over to the next.
    Bytes damaged = good;
    c.damage(damaged);
    EXPECT_EQ(OpenMessage(damaged, i.net), c.message);
  }
}

}  // namespace
}  // namespace zento
