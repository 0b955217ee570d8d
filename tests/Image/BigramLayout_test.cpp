// Bigram images laid out by other writers: no terminators, each run
// starting with an entry of word 0 (the sentence boundary, which lies in no
// subtree's range), index values of predecessors without bigrams on such an
// entry, and the walk of the last run ending at the end of the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Image/BLM.h"
#include "Image/BigramImage.h"
#include "Image/Net.h"
#include "support/DecoderFixtures.h"
#include "writers/BigramImageWriter.h"
#include "writers/DigestTrailer.h"
#include "writers/NetImageWriter.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

void U32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Entry(Bytes &b, const BigramWordEntry &e) {
  U32(b, e.unigram);
  U32(b, static_cast<uint32_t>(e.backoff));
  U32(b, e.sentenceEnd);
  U32(b, e.successor);
}

// model's bigram image in the word-0 layout for network.
Bytes WordZeroLayout(const BigramModel &model, const Bytes &network) {
  const NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Tools);
  const uint32_t words = net.WordCount();
  std::map<uint32_t, std::vector<BigramArc>> runs;
  for (const BigramArc &a : model.bigrams) runs[a.predecessor].push_back(a);
  std::vector<BigramEntry> entries;
  std::map<uint32_t, uint32_t> runStart;  // index of the word-0 entry
  for (auto &[p, run] : runs) {
    std::sort(run.begin(), run.end());
    runStart[p] = static_cast<uint32_t>(entries.size());
    entries.push_back({0, model.words[p].sentenceEnd});
    for (const BigramArc &a : run) entries.push_back({a.word, a.cost});
  }
  const uint32_t count = static_cast<uint32_t>(entries.size());

  Bytes b;
  const Digest digest = NetImageDigest(network);
  b.insert(b.end(), digest.begin(), digest.end());
  const char magic[16] = "ZENTO_BLM_002.0";
  b.insert(b.end(), magic, magic + 16);
  b.resize(64, 0xAB);
  U32(b, count);
  U32(b, 0);
  Entry(b, model.defaultEntry);
  const uint32_t wordOffset = 100;
  const uint32_t bigramOffset = wordOffset + 16 * words;
  const uint32_t tableOffset = bigramOffset + 8 * count;
  U32(b, wordOffset);
  U32(b, bigramOffset);
  U32(b, tableOffset);
  for (const BigramWordEntry &e : model.words) Entry(b, e);
  for (const BigramEntry &e : entries) {
    U32(b, e.word);
    U32(b, e.cost);
  }
  uint32_t table = tableOffset;
  for (const SubTree *t = net.FirstSubTree(); t != nullptr; t = net.NextSubTree(t)) {
    const uint32_t next = table + 8 + 4 * words;
    U32(b, 0);
    U32(b, net.NextSubTree(t) != nullptr ? next : 0);
    for (uint32_t p = 0; p < words; ++p) {
      // The first entry of p's run at or above the range, else the next
      // run's word-0 entry or the end; predecessors without bigrams: the
      // first run's word-0 entry.
      uint32_t v = 0;
      if (runStart.count(p)) {
        v = runStart[p] + 1;
        while (v < count && entries[v].word != 0 && entries[v].word < t->firstWord) ++v;
      }
      U32(b, v);
    }
    table = next;
  }
  AppendDigestTrailer(b);
  return b;
}

uint8_t *Copy(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

TEST(BigramLayout, WordZeroEntriesAtTheStartOfEveryRun) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  const BigramModel model = fixtures::SampleBigram();
  const Bytes own = WriteBigramImage(model, network);
  const Bytes foreign = WordZeroLayout(model, network);
  Net net;
  net.Create(Copy(network), network.size(), 1, 1);
  Net::CheckImages(network.data(), network.size(), foreign.data(), foreign.size());
  // No terminator anywhere, entry 0 names word 0, and the last run (of
  // predecessor 5) reaches the end of the table.
  const BigramImage view =
      BigramImage::Open(foreign.data(), foreign.size(), net.Image(), ModuleCode::Decoder);
  EXPECT_EQ(view.BigramCount(), 9u);
  EXPECT_EQ(view.Bigrams()[0].word, 0u);
  EXPECT_EQ(view.Bigrams()[8].word, 4u);
  for (uint32_t i = 0; i < view.BigramCount(); ++i) {
    EXPECT_NE(view.Bigrams()[i].word, BigramImage::kNoWord);
  }

  for (auto [s, q] : {std::pair{1.0f, 0.0f}, std::pair{10.0f, -2.0f}}) {
    BLM a, b;
    a.Create(own.data(), own.size(), net, s, q);
    b.Create(foreign.data(), foreign.size(), net, s, q);
    // The search's walks see the same runs.
    const DynArray<const SubTree *> &trees = net.SubTrees();
    for (int32_t t = 0; t < trees.count; ++t) {
      const uint32_t first = trees[t]->firstWord, end = first + trees[t]->wordCount;
      for (uint32_t p = 0; p < net.WordCount(); ++p) {
        std::vector<std::pair<uint32_t, uint32_t>> walkA, walkB;
        for (const BigramEntry *e = a.Run(t, p); e->word >= first && e->word < end; ++e) {
          walkA.push_back({e->word, e->cost});
        }
        for (const BigramEntry *e = b.Run(t, p); e->word >= first && e->word < end; ++e) {
          walkB.push_back({e->word, e->cost});
        }
        EXPECT_EQ(walkA, walkB) << "subtree " << t << " predecessor " << p;
      }
    }
    for (int32_t p = -1; p < 6; ++p) {
      for (int32_t w = 0; w < 6; ++w) {
        EXPECT_EQ(a.GetBigramProbability(w, p), b.GetBigramProbability(w, p)) << p << " " << w;
      }
    }
    // A predecessor added at run time walks from entry 0, the added
    // terminator, and backs off.
    b.WordTable().Append(b.DefaultEntry());
    for (auto &array : b.IndexArrays()) array.Append(b.Bigrams());
    EXPECT_EQ(b.Bigrams()[0].word, BigramImage::kNoWord);
    EXPECT_EQ(b.Bigrams()[b.BigramCount() + 1].word, BigramImage::kNoWord);
    net.Words().Append(WordEntry{strdup("new"), strdup(""), {}});
    EXPECT_EQ(b.Cost(4, 6), b.Word(4).unigram + b.DefaultEntry().backoff);
    net.RemoveRunTimeWords();
  }
}

// The walks are checked whatever the layout: a run out of order in the
// foreign layout is refused.
TEST(BigramLayout, RefusesAWalkOutOfOrder) {
  const Bytes network = WriteNetImage(fixtures::SampleNetwork());
  Bytes foreign = WordZeroLayout(fixtures::SampleBigram(), network);
  const NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Decoder);
  const uint32_t entries = fixtures::Peek<uint32_t>(foreign, 92);
  // Predecessor 2's run: 0, 1, 3, 5; make it 0, 3, 3, 5.
  fixtures::Poke<uint32_t>(foreign, entries + 8 * 4, 3);
  EXPECT_EQ(fixtures::RaisedBy([&] {
              BigramImage::Open(foreign.data(), foreign.size(), net, ModuleCode::Decoder);
            }).message,
            "Invalid bigram language model image: walk of predecessor 2 in index table 0 out of "
            "order (3)");
}

}  // namespace
}  // namespace zento
