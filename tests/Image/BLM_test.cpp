#include "Image/BLM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Image/Net.h"
#include "support/DecoderFixtures.h"
#include "writers/NetworkBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::RaisedBy;

uint8_t *Block(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

// A network image with its bigram image, made into a Net and a BLM.
struct Unit {
  Bytes network, bigram;
  Net net;
  BLM blm;

  Unit(const NetworkDescription &d, const BigramModel &m, float s, float q)
      : network(WriteNetImage(d)), bigram(WriteBigramImage(m, network)) {
    net.Create(Block(network), network.size(), 1, 1);
    blm.Create(bigram.data(), bigram.size(), net, s, q);
  }
};

// The converted value of an image cost v: trunc(v s + I), where I =
// trunc(-M q), never below 0, optionally in thirds.
int64_t Converted(double v, double s, double insertion, bool thirds) {
  int64_t x = static_cast<int64_t>(std::trunc(v * s + insertion));
  if (x < 0) x = 0;
  return thirds ? x / 3 : x;
}

TEST(BLM, ConversionToThirds) {
  const NetworkDescription d = fixtures::SampleNetwork();
  const BigramModel m = fixtures::SampleBigram();
  // Weights and penalties as the unit record gives them (integers), the
  // last with an insertion bonus that outweighs small costs.
  const std::pair<float, float> settings[] = {{10, 0}, {10, -2}, {7, -3}, {1, 0.5f}};
  for (auto [s, q] : settings) {
    SCOPED_TRACE(testing::Message() << "s " << s << " q " << q);
    Unit u(d, m, s, q);
    const double insertion = std::trunc(-1000.0 * q);
    EXPECT_EQ(u.blm.InsertionCost(), static_cast<int32_t>(insertion));
    ASSERT_EQ(u.blm.WordTable().count, 6);
    auto check = [&](const BigramWordEntry &got, const BigramWordEntry &v) {
      EXPECT_EQ(got.unigram, Converted(v.unigram, s, insertion, true));
      EXPECT_EQ(got.backoff, static_cast<int32_t>(std::trunc(v.backoff * s)) / 3);
      EXPECT_EQ(got.sentenceEnd, Converted(v.sentenceEnd, s, insertion, false));
      EXPECT_EQ(got.successor, Converted(v.successor, s, insertion, true));
    };
    for (int32_t w = 0; w < 6; ++w) check(u.blm.WordTable()[w], m.words[w]);
    check(u.blm.DefaultEntry(), m.defaultEntry);
  }
  // One case by hand: s 10, q -2: I = 2000; unigram of word 1 (101)
  // becomes 3010 / 3, its back-off (-1) -10 / 3, its sentence end (301)
  // 5010, the bigram 0 -> 1 (11) 2110 / 3.
  Unit u(d, m, 10, -2);
  EXPECT_EQ(u.blm.Word(1).unigram, 1003u);
  EXPECT_EQ(u.blm.Word(1).backoff, -3);
  EXPECT_EQ(u.blm.Word(1).sentenceEnd, 5010u);
  EXPECT_EQ(u.blm.Cost(1, 0), 703u);
  // With q 0.5 (bonus 500) the unigram cost 101 of word 1 would be negative:
  // it is 0, not a wrapped huge cost.
  Unit bonus(d, m, 1, 0.5f);
  EXPECT_EQ(bonus.blm.Word(1).unigram, 0u);
}

// The bigram cost of every pair against a plain table of the model: the
// converted bigram when the image has it, else unigram + back-off.
TEST(BLM, CostsOfEveryPairAgainstTheModel) {
  std::vector<NetWord> words(1);
  words[0].name = "<s>";
  const char *syllables[] = {"a", "e", "i", "o", "u", "ae", "ia", "oe", "ui", "eo"};
  for (int w = 1; w < 40; ++w) {
    NetWord word;
    word.name = "w" + std::to_string(w);
    word.transcriptions = {std::string(syllables[w % 10]) + syllables[(w / 10) % 10]};
    if (w % 7 == 0) word.transcriptions.push_back(syllables[(w + 3) % 10]);
    words.push_back(word);
  }
  NetworkSettings settings;
  settings.subTreeCount = 3;
  const NetworkDescription d = MakeNetwork(words, settings);

  std::mt19937 random(7);
  auto next = [&](size_t limit) { return static_cast<uint32_t>(random() % limit); };
  BigramModel m;
  for (uint32_t w = 0; w < words.size(); ++w) {
    m.words.push_back({500 + next(500), -static_cast<int32_t>(next(100)), 400 + next(100), 300});
  }
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> image;  // (p, w) -> cost
  for (int i = 0; i < 300; ++i) {
    uint32_t p = next(words.size()), w = 1 + next(words.size() - 1);
    if (image.emplace(std::make_pair(p, w), next(400)).second) {
      m.bigrams.push_back({p, w, image[{p, w}]});
    }
  }
  const float s = 8, q = -1.5f;
  Unit u(d, m, s, q);
  const double insertion = std::trunc(-1000.0 * q);
  ASSERT_EQ(u.blm.IndexArrays().count, 3);

  for (uint32_t p = 0; p < words.size(); ++p) {
    for (uint32_t w = 1; w < words.size(); ++w) {
      auto it = image.find({p, w});
      int64_t expected = it != image.end()
                             ? Converted(it->second, s, insertion, true)
                             : Converted(m.words[w].unigram, s, insertion, true) +
                                   static_cast<int32_t>(std::trunc(m.words[p].backoff * s)) / 3;
      ASSERT_EQ(u.blm.Cost(w, p), expected) << "p " << p << " w " << w;
      // The same found in the subtree whose word range holds the word.
      const DynArray<const SubTree *> &trees = u.net.SubTrees();
      for (uint32_t t = 0; t < static_cast<uint32_t>(trees.count); ++t) {
        if (w - trees[t]->firstWord < trees[t]->wordCount) {
          ASSERT_EQ(u.blm.CostInSubTree(t, w, p), expected) << "p " << p << " w " << w;
        }
      }
      // The probability comes back as the image's log10 value up to the
      // truncations (at most 3 cost units before the division by s).
      double logProbability =
          it != image.end()
              ? -static_cast<double>(it->second) / 1000
              : -(static_cast<double>(m.words[w].unigram) + m.words[p].backoff) / 1000;
      EXPECT_NEAR(u.blm.GetBigramProbability(static_cast<int32_t>(w), static_cast<int32_t>(p)),
                  logProbability, 4.0 / (s * 1000));
    }
  }
}

TEST(BLM, BigramProbabilityQueries) {
  Unit u(fixtures::SampleNetwork(), fixtures::SampleBigram(), 10, -2);
  // Word 0 after a predecessor: its sentence end (303 for word 3).
  EXPECT_FLOAT_EQ(u.blm.GetBigramProbability(0, 3), -0.303f);
  // No predecessor: the unigram, 3 x trunc(1040 + 2000) / 3 - 2000 = 1039.
  EXPECT_FLOAT_EQ(u.blm.GetBigramProbability(4, -1), -0.1039f);
  // A pair of the image: 2 -> 5 (25): 3 x 750 - 2000.
  EXPECT_FLOAT_EQ(u.blm.GetBigramProbability(5, 2), -0.025f);
  // A pair absent from the image backs off: unigram(3) 103 + back-off(1)
  // -1: 3 x (3030 / 3 + -10 / 3) - 2000 = 1021.
  EXPECT_FLOAT_EQ(u.blm.GetBigramProbability(3, 1), -0.1021f);
  for (auto [word, predecessor, bad] :
       {std::tuple{6, 1, 6}, std::tuple{-1, 1, -1}, std::tuple{1, -2, -2}, std::tuple{1, 6, 6}}) {
    fixtures::Raised r = RaisedBy([&] { u.blm.GetBigramProbability(word, predecessor); });
    EXPECT_EQ(r.message, "Invalid word number (" + std::to_string(bad) + ")");
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
}

// A predecessor added at run time walks from entry 0, a terminator, and so
// backs off with its default entry.
TEST(BLM, RunTimePredecessorBacksOff) {
  Unit u(fixtures::SampleNetwork(), fixtures::SampleBigram(), 10, 0);
  u.blm.WordTable().Append(u.blm.DefaultEntry());
  for (auto &array : u.blm.IndexArrays()) array.Append(u.blm.Bigrams());
  u.net.Words().Append(WordEntry{strdup("new"), strdup(""), {}});
  EXPECT_EQ(u.blm.Cost(1, 6), u.blm.Word(1).unigram + u.blm.DefaultEntry().backoff);
  EXPECT_EQ(u.blm.Cost(1, 0), 110u / 3);  // the image's bigram 0 -> 1 is still found
}

// An image without bigram entries (count 0, every index value 0, the end
// of the empty table) is a model in which every pair backs off.
TEST(BLM, ModelWithoutBigramEntries) {
  BigramModel m = fixtures::SampleBigram();
  m.bigrams.clear();
  const NetworkDescription d = fixtures::SampleNetwork();
  Unit u(d, m, 10, 0);
  Bytes empty = u.bigram;
  fixtures::Poke<uint32_t>(empty, BigramImage::kBigramCountOffset, 0);
  BLM blm;
  blm.Create(empty.data(), empty.size(), u.net, 10, 0);
  EXPECT_EQ(blm.BigramCount(), 0u);
  for (uint32_t p = 0; p < 6; ++p) {
    for (uint32_t w = 1; w < 6; ++w) EXPECT_EQ(blm.Cost(w, p), blm.BackoffCost(w, p));
  }
}

TEST(BLM, RefusesDamagedImages) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  Net net;
  net.Create(Block(network), network.size(), 1, 1);
  const Bytes good = WriteBigramImage(fixtures::SampleBigram(), network);
  struct Case {
    size_t offset;
    uint32_t value;
    const char *message;
  } cases[] = {
      {BigramImage::kBigramCountOffset, 1u << 28,
       "Invalid bigram language model image: bigram entries outside the image"},
      {BigramImage::kFirstIndexTableOffset, 0,
       "Invalid bigram language model image: index table count differs from the subtree count"},
  };
  for (const Case &c : cases) {
    Bytes bad = good;
    fixtures::Poke(bad, c.offset, c.value);
    fixtures::Raised r = RaisedBy([&] {
      BLM blm;
      blm.Create(bad.data(), bad.size(), net, 10, 0);
    });
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
}

}  // namespace
}  // namespace zento
