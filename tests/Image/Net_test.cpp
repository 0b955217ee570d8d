/*
 * Follows a Net from the check of its two images, through the tables and vocabulary it offers
 * after Create, to the freeing of what it holds. The tests write images from descriptions, hand
 * Net a malloc copy made by Block, and compare the results with the description. Create takes the
 * block over, so no test frees it and every Net needs a copy of its own. Words added at run time
 * live beside those of the image and have texts of their own.
 */
#include "Image/Net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetworkBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Poke;
using fixtures::RaisedBy;

// A malloc copy of image, as set loading hands it over.
uint8_t *Block(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

// Returns the message raised for the pair of images, or "no error". A refusal of either image must
// have the decoder's module code.
std::string CheckMessage(const Bytes &network, const Bytes &bigram) {
  fixtures::Raised r = RaisedBy(
      [&] { Net::CheckImages(network.data(), network.size(), bigram.data(), bigram.size()); });
  if (r.message != "no error") {
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
  return r.message;
}

TEST(Net, ImageChecksInTheirOrder) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  const Bytes bigram = WriteBigramImage(fixtures::SampleBigram(), network);
  NetworkDescription other = fixtures::SampleNetwork();
  // A bigram image is written for one particular network image. One changed text gives different
  // network bytes, so the bigram image written for them does not match the first network.
  other.words[1].secondText = "changed";
  const Bytes foreign = WriteBigramImage(fixtures::SampleBigram(), WriteNetImage(other));

  Bytes oldNetwork = network;
  // Overwrites 15 characters and leaves the last byte of the 16-byte version field, a NUL, as it
  // was.
  memcpy(oldNetwork.data() + 16, "ZENTO_NET_001.0", 15);
  Bytes oldBigram = bigram;
  memcpy(oldBigram.data() + 16, "ZENTO_BLM_001.9", 15);
  Bytes oldForeign = foreign;
  memcpy(oldForeign.data() + 16, "ZENTO_BLM_001.9", 15);

  // Two of the cases have two faults each, which fixes the order of the checks: the network
  // version comes before the bigram version, and the bigram version before the match of the two
  // images.
  struct Case {
    const Bytes &network, &bigram;
    const char *message;
  } cases[] = {
      {network, bigram, "no error"},
      {oldNetwork, oldBigram, "Network image version mismatch (ZENTO_NET_001.0)"},
      {network, oldForeign, "Bigram language model image version mismatch (ZENTO_BLM_001.9)"},
      // Both magics right, built for another network.
      {network, foreign, "Network image and bigram language model image do not match"},
  };
  for (const Case &c : cases) EXPECT_EQ(CheckMessage(c.network, c.bigram), c.message);
  // An absent image (null or size 0) is named as missing.
  EXPECT_EQ(CheckMessage(network, {}), "Bigram language model image missing");
  EXPECT_EQ(CheckMessage({}, bigram), "Network image missing");
  // The data pointer of an empty vector need not be null, so a null pointer is also passed
  // outright.
  EXPECT_EQ(RaisedBy([&] { Net::CheckImages(network.data(), network.size(), nullptr, 0); }).message,
            "Bigram language model image missing");
}

TEST(Net, VocabularyPointsIntoTheImage) {
  NetworkDescription d = fixtures::SampleNetwork();
  // Gives word 4 a second text that is known not to be empty.
  d.words[4].secondText = "second";
  const Bytes image = WriteNetImage(d);
  Net net;
  net.Create(Block(image), image.size(), 1, 10);
  // The bounds are those of the block that Net holds. The local image has the same bytes at
  // another address, so pointers into it would fail the test below.
  const uint8_t *begin = net.Image().Data();
  const uint8_t *end = begin + image.size();

  ASSERT_EQ(net.WordCount(), d.words.size());
  EXPECT_EQ(net.ImageWordCount(), d.words.size());
  for (uint32_t w = 0; w < net.WordCount(); ++w) {
    const WordEntry &e = net.Words()[w];
    EXPECT_EQ(e.first, d.words[w].name);
    EXPECT_EQ(e.second, d.words[w].secondText);
    EXPECT_TRUE(reinterpret_cast<uint8_t *>(e.first) >= begin &&
                reinterpret_cast<uint8_t *>(e.first) < end);
    // Starts at a value that is no valid count, so a call that failed to set it would be noticed.
    int32_t count = -1;
    char **list = net.GetWordTranscriptions(static_cast<int32_t>(w), &count);
    ASSERT_EQ(count, static_cast<int32_t>(d.words[w].transcriptions.size()));
    for (int32_t t = 0; t < count; ++t) EXPECT_EQ(list[t], d.words[w].transcriptions[t]);
  }
  // "<s>" has a single NUL in the transcription block: no transcriptions.
  int32_t count = -1;
  net.GetWordTranscriptions(0, &count);
  EXPECT_EQ(count, 0);
  // The words are numbered 0 to 5, so these are the nearest invalid numbers on either side.
  for (int32_t word : {-1, 6}) {
    EXPECT_EQ(RaisedBy([&] { net.GetWordTranscriptions(word, &count); }).message,
              "Invalid word number (" + std::to_string(word) + ")");
  }

  const char *phones = nullptr;
  const char *loops = nullptr;
  net.GetPhones(&phones, &loops);
  EXPECT_STREQ(phones, "#aeiou");
  EXPECT_STREQ(loops, "o");  // models 1 .. L-1; model 0's '#' is the prefix character
  EXPECT_EQ(net.Multiplier(), 1000u);
  EXPECT_EQ(memcmp(net.TiedListDigest(), d.tiedListDigest.data(), 16), 0);
}

TEST(Net, TablesFromTheImage) {
  // Triphones of their own for a after e and before i, so that the
  // boundary models of a merge more than one tied state.
  NetworkSettings settings;
  settings.tiedTable = MakeTiedTable(kSmallModelPhones, 18);
  settings.tiedTable.push_back(MakeTriphone('e', 'a', 'i', 3, 4, 5));
  settings.tiedTable.push_back(MakeTriphone('i', 'a', 'e', 1, 2, 9));
  settings.subTreeCount = 2;
  settings.loopPhones = "#o";
  const NetworkDescription d = MakeTinyNetwork({"aia aia", "ae ae ea", "o o", "ie ie"}, settings);
  const Bytes image = WriteNetImage(d);
  Net net;
  // The last two arguments are N = 3 and S = 2. They differ so that the slot and copy counts
  // checked below cannot be confused.
  net.Create(Block(image), image.size(), 3, 2);

  ASSERT_EQ(net.SubTrees().count, 2);
  EXPECT_EQ(net.ImageSubTreeCount(), 2u);
  for (int32_t t = 0; t < 2; ++t) {
    const SubTree *tree = net.SubTrees()[t];
    EXPECT_EQ(tree->firstWord, d.subTrees[t].firstWord);
    ASSERT_EQ(tree->nodeCount, d.subTrees[t].nodes.size());
    // Nodes take 36 bytes each both in the image and in memory, so whole arrays can be compared as
    // bytes.
    EXPECT_EQ(memcmp(tree->Nodes(), d.subTrees[t].nodes.data(), 36 * tree->nodeCount), 0);
  }

  ASSERT_EQ(net.MergePairs().count, static_cast<int32_t>(d.mergePairs.size()));
  // Indexed by state number from 0 to the last merged state, hence the + 1. Tied states are never
  // the merged side of a pair, so their entries stay 0.
  std::vector<uint16_t> counts(d.lastMergedState + 1, 0);
  for (size_t i = 0; i < d.mergePairs.size(); ++i) {
    EXPECT_EQ(net.MergePairs()[static_cast<int32_t>(i)], d.mergePairs[i]);
    // Each pair adds one component to its merged state: a state named by three pairs ends at 3.
    counts[d.mergePairs[i].merged]++;
  }
  EXPECT_EQ(net.FirstMergedState(), d.firstMergedState);
  EXPECT_EQ(net.LastMergedState(), d.lastMergedState);
  ASSERT_EQ(net.ComponentCounts().count, static_cast<int32_t>(counts.size()));
  EXPECT_EQ(std::vector<uint16_t>(net.ComponentCounts().begin(), net.ComponentCounts().end()),
            counts);
  // Makes sure the sample has a state with at least two components. If all counts were 0 or 1, the
  // comparison above could not tell a count from a mere mark.
  EXPECT_GT(*std::max_element(counts.begin(), counts.end()), 1);

  // Loop slots: the larger of N = 3 and S = 2 per loop model and state.
  EXPECT_FALSE(net.PhoneMode());
  EXPECT_EQ(net.TreeCopyCount(), 2u);
  ASSERT_EQ(net.LoopSlotCount(), 3u);
  EXPECT_EQ(net.LoopModelCount(), 2u);
  EXPECT_EQ(net.LoopModels()[1].phone, 'o');
  // 2 loop models × 3 states × 3 slots = 18 entries, which must hold no cost and history 0 right
  // after Create.
  for (uint32_t i = 0; i < 2 * 3 * 3; ++i) {
    EXPECT_EQ(net.LoopCosts()[i], Net::kNoCost);
    EXPECT_EQ(net.LoopHistories()[i], 0u);
  }
}

TEST(Net, PhoneModeWhenEveryPhoneHasALoopModel) {
  NetworkSettings settings;
  // One loop model for each phone, the condition for phone mode. The network of the test above has
  // models for '#' and 'o' only and is not in it.
  settings.loopPhones = "#aeiou";
  const Bytes image = WriteNetImage(MakeTinyNetwork({"a a", "e e", "i i"}, settings));
  // In phone mode there is one tree copy whatever s is, and the slot count is the larger of n and
  // that one copy: n = 4 gives 4 slots, n = 0 still gives 1.
  struct Case {
    uint32_t n, s;
    uint32_t copies, slots;
  } cases[] = {{1, 10, 1, 1}, {4, 10, 1, 4}, {0, 3, 1, 1}};
  for (const Case &c : cases) {
    Net net;
    net.Create(Block(image), image.size(), c.n, c.s);
    EXPECT_TRUE(net.PhoneMode());
    EXPECT_EQ(net.TreeCopyCount(), c.copies);
    EXPECT_EQ(net.LoopSlotCount(), c.slots);
    EXPECT_STREQ(net.LoopPhones(), "aeiou");
  }
}

TEST(Net, RunTimeWordsAreFreedWithTheirTexts) {
  const Bytes image = WriteNetImage(fixtures::SampleNetwork());
  Net net;
  net.Create(Block(image), image.size(), 1, 1);
  for (const char *name : {"uu", "oi"}) {
    // The texts are separate malloc allocations because Net frees them one by one. Texts of image
    // words point into the block and go with it, so the two kinds must not be mixed up when words
    // are removed.
    WordEntry e{strdup(name), strdup(""), {}};
    e.transcriptions.Reserve(1, 1);
    e.transcriptions.Append(strdup(name));
    net.Words().Append(e);
  }
  EXPECT_EQ(net.WordCount(), 8u);
  int32_t count = 0;
  // The image has words 0 to 5, so "uu" became word 6 and "oi" word 7.
  EXPECT_STREQ(net.GetWordTranscriptions(7, &count)[0], "oi");
  net.RemoveRunTimeWords();
  EXPECT_EQ(net.WordCount(), 6u);
  // Removal stops at the image's words: the last of them, word 5, is still there and readable.
  EXPECT_STREQ(net.Words()[5].first, "ei");
  // One more that the destructor frees (the sanitizer build sees leaks).
  WordEntry e{strdup("ua"), strdup("x"), {}};
  net.Words().Append(e);
}

// Damaged images are refused before anything points into them, with the
// decoder's module code, and the block is still freed.
TEST(Net, RefusesDamagedImages) {
  const Bytes good = WriteNetImage(fixtures::SampleNetwork());
  struct Case {
    size_t offset;
    uint32_t value;
    const char *message;
  } cases[] = {
      {NetImage::kWordNamesOffset, 1u << 30,
       "Invalid network image: word names outside the image (1073741824)"},
      {NetImage::kLoopModelCountOffset, 100000,
       "Invalid network image: loop models outside the image"},
      {NetImage::kFirstSubTreeOffset, static_cast<uint32_t>(good.size()),
       "Invalid network image: header of subtree 0 outside the image"},
  };
  for (const Case &c : cases) {
    Bytes bad = good;
    Poke(bad, c.offset, c.value);
    // The Net is created inside the lambda, so that it is destroyed while the exception leaves
    // Create, before the message is looked at.
    fixtures::Raised r = RaisedBy([&] {
      Net net;
      net.Create(Block(bad), bad.size(), 1, 1);
    });
    // Compares only the start of the message: rfind from position 0 gives 0 just when the text
    // begins with c.message. Two of the cases leave out the number at the end, which depends on
    // the sample.
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
}

}  // namespace
}  // namespace zento
