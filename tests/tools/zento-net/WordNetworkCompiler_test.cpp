#include "zento-net/WordNetworkCompiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Image/Net.h"
#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"

namespace zento::net {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kPhones[] = "#~aeiou";
constexpr uint16_t kLeaves = 30;

// Context-free records of kPhones (phone i on states 3i .. 3i + 2), then
// a-e+i on states 21 .. 23.
std::vector<TiedlistRecord> Table() {
  std::vector<TiedlistRecord> table = MakeTiedTable(kPhones, kLeaves);
  table.push_back(MakeTriphone('a', 'e', 'i', 21, 22, 23));
  return table;
}

uint8_t *Block(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

std::vector<VocabularyWord> Vocabulary() {
  return {{"aia", "", {"aia"}},       {"ae", "", {"ae", "ea"}}, {"o", "", {"o"}},
          {"ie", "", {"ie"}},         {"ei", "", {"ei"}},       {"aei", "", {"aei"}},
          {"ou", "", {"ou"}},         {"same", "", {"ou"}},     {"iou", "", {"iou", "ioa"}},
          {"eee", "second", {"eee"}}, {"uo", "", {"uo"}},       {"aiaa", "", {"aiaa"}}};
}

// The components of every merged state.
std::map<uint32_t, std::set<uint16_t>> Components(const Net &net) {
  std::map<uint32_t, std::set<uint16_t>> out;
  for (int32_t i = 0; i < net.MergePairs().count; ++i) {
    out[net.MergePairs()[i].merged].insert(net.MergePairs()[i].component);
  }
  return out;
}

// The centre phone of a model: every component of a merged state, and
// every tied state, lies on that phone's states (the table above).
char Centre(const Net &net, const HmmBlock &hmm,
            const std::map<uint32_t, std::set<uint16_t>> &components) {
  const uint32_t s = hmm.state[0];
  const uint16_t tied = s >= net.FirstMergedState() ? *components.at(s).begin() : s;
  return tied == 21 ? 'e' : kPhones[tied / 3];
}

TEST(WordNetworkCompiler, EngineReadsWordsTreesAndMergedStates) {
  const AcousticInventory inventory(Table(), kLeaves, 1000);
  WordNetworkCompiler::Settings settings;
  settings.subTreeCount = 3;
  WordNetworkCompiler compiler(inventory, settings);
  const NetworkDescription n = compiler.Compile(Vocabulary());
  const Bytes image = WriteNetImage(n);
  Net net;
  net.Create(Block(image), image.size(), 1, 10);

  EXPECT_FALSE(net.PhoneMode());
  EXPECT_STREQ(net.PhoneSet(), kPhones);
  EXPECT_STREQ(net.LoopPhones(), "~");
  ASSERT_EQ(net.LoopModelCount(), 2u);
  EXPECT_EQ(net.LoopModels()[0].phone, '#');
  EXPECT_EQ(net.LoopModels()[0].hmm.state[0], 0u);  // silence's context-free model
  EXPECT_EQ(net.LoopModels()[1].hmm.state[0], 3u);
  EXPECT_EQ(memcmp(net.TiedListDigest(), inventory.TableDigest().data(), 16), 0);
  EXPECT_EQ(net.FirstMergedState(), kLeaves);

  // Word 0 is the boundary; every word keeps its texts and pronunciations.
  ASSERT_EQ(net.WordCount(), Vocabulary().size() + 1);
  EXPECT_STREQ(net.Words()[0].first, "<s>");
  EXPECT_EQ(net.Words()[0].transcriptions.count, 0);
  std::map<std::string, uint32_t> number;
  for (uint32_t w = 1; w < net.WordCount(); ++w) number[net.Words()[w].first] = w;
  std::set<std::pair<uint32_t, std::string>> expected;
  for (const VocabularyWord &v : Vocabulary()) {
    ASSERT_EQ(number.count(v.name), 1u) << v.name;
    const WordEntry &e = net.Words()[number[v.name]];
    EXPECT_EQ(e.second, v.secondText);
    ASSERT_EQ(e.transcriptions.count, static_cast<int32_t>(v.pronunciations.size()));
    for (size_t t = 0; t < v.pronunciations.size(); ++t) {
      EXPECT_EQ(e.transcriptions[t], v.pronunciations[t]);
      expected.insert({number[v.name], v.pronunciations[t]});
    }
  }

  // The subtrees hold consecutive word ranges; each spells exactly its
  // words' pronunciations; the first word end of each word comes in
  // ascending word order; word ends name words of their own subtree.
  const auto components = Components(net);
  std::map<std::pair<uint32_t, std::string>, std::vector<HmmBlock>> paths;
  uint32_t nextWord = 1;
  ASSERT_EQ(net.SubTrees().count, 3);
  for (int32_t t = 0; t < net.SubTrees().count; ++t) {
    const SubTree *st = net.SubTrees()[t];
    EXPECT_EQ(st->firstWord, nextWord);
    nextWord += st->wordCount;
    const TreeNode *nodes = st->Nodes();
    std::vector<uint32_t> firstEnds;
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < st->nodeCount; ++i) {
      if (nodes[i].successorCount != 0) {
        EXPECT_LT(nodes[i].link + nodes[i].successorCount - 1, i);  // children first
        continue;
      }
      EXPECT_GE(nodes[i].link, st->firstWord);
      EXPECT_LT(nodes[i].link, st->firstWord + st->wordCount);
      if (seen.insert(nodes[i].link).second) firstEnds.push_back(nodes[i].link);
    }
    std::vector<uint32_t> ascending(st->wordCount);
    for (uint32_t k = 0; k < st->wordCount; ++k) ascending[k] = st->firstWord + k;
    EXPECT_EQ(firstEnds, ascending);
    std::function<void(uint32_t, std::string, std::vector<HmmBlock>)> walk =
        [&](uint32_t i, std::string prefix, std::vector<HmmBlock> models) {
          const TreeNode &node = nodes[i];
          prefix += Centre(net, node.hmm, components);
          models.push_back(node.hmm);
          const bool last = node.successorCount == 0;
          // Boundary phones are merged models, inner phones tied triphones.
          const bool merged = node.hmm.state[0] >= net.FirstMergedState();
          EXPECT_EQ(merged, models.size() == 1 || last) << prefix;
          if (last) {
            EXPECT_TRUE(paths.emplace(std::make_pair(node.link, prefix), models).second);
            return;
          }
          for (uint32_t k = node.link; k < node.link + node.successorCount; ++k) {
            walk(k, prefix, models);
          }
        };
    for (uint32_t r = 0; r < st->rootCount; ++r) walk(st->nodeCount - 1 - r, "", {});
  }
  EXPECT_EQ(nextWord, net.WordCount());
  std::set<std::pair<uint32_t, std::string>> spelled;
  for (const auto &[key, models] : paths) spelled.insert(key);
  EXPECT_EQ(spelled, expected);

  auto path = [&](const std::string &word, const std::string &pronunciation) {
    return paths.at({number.at(word), pronunciation});
  };
  // The root of "ei" (e before i, any left context) merges e's own states
  // with those of a-e+i; "aei"'s inner e is the triphone itself.
  EXPECT_EQ(components.at(path("ei", "ei")[0].state[0]), (std::set<uint16_t>{9, 21}));
  EXPECT_EQ(components.at(path("ei", "ei")[0].state[2]), (std::set<uint16_t>{11, 23}));
  EXPECT_EQ(path("aei", "aei")[1].state[0], 21u);
  // The last phone of "ae" (e after a, any right context) merges them
  // too. One merged model per (left phone, last phone): the homophones
  // "ou" and "same" end in the same model, e after a and e after e differ.
  EXPECT_EQ(components.at(path("ae", "ae")[1].state[1]), (std::set<uint16_t>{10, 22}));
  EXPECT_EQ(path("ou", "ou")[1], path("same", "ou")[1]);
  EXPECT_FALSE(path("ae", "ae")[1] == path("eee", "eee")[2]);
  EXPECT_EQ(path("eee", "eee")[1].state[0], 9u);
}

TEST(WordNetworkCompiler, EmbedsTheTranscriptionImage) {
  const AcousticInventory inventory(Table(), kLeaves, 1000);
  WordNetworkCompiler::Settings settings;
  settings.transcriptionImage = WriteTranscriptionImage(fixtures::SampleTranscription());
  WordNetworkCompiler compiler(inventory, settings);
  const NetworkDescription n = compiler.Compile(Vocabulary());
  EXPECT_EQ(ReadNetImage(WriteNetImage(n)).transcriptionImage, settings.transcriptionImage);
}

TEST(WordNetworkCompiler, LeavesOutLoopPhonesTheTableLacks) {
  const AcousticInventory inventory(MakeTiedTable("#aeiou", kLeaves), kLeaves, 1000);
  WordNetworkCompiler compiler(inventory, {});
  const NetworkDescription n = compiler.Compile(Vocabulary());
  ASSERT_EQ(n.loopModels.size(), 1u);
  EXPECT_EQ(compiler.MissingLoopPhones(), "~");
}

TEST(WordNetworkCompiler, RefusesWhatMakesNoNetwork) {
  const AcousticInventory inventory(Table(), kLeaves, 1000);
  const AcousticInventory noSilence(MakeTiedTable("aeiou", kLeaves), kLeaves, 1000);
  struct Case {
    const AcousticInventory *inventory;
    std::vector<VocabularyWord> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&inventory, {}, "no words to compile"},
      {&inventory, {{"<s>", "", {"a"}}}, "the word <s> is the sentence boundary, word 0"},
      {&inventory, {{"a", "", {"a"}}, {"a", "", {"e"}}}, "word a given twice"},
      {&inventory, {{"a", "", {}}}, "word a has no pronunciation"},
      {&inventory, {{"a", "", {""}}}, "word a has an empty pronunciation"},
      {&inventory,
       {{"ax", "", {"ax"}}},
       "phone x of word ax has no model in the tied triphone table"},
      {&noSilence,
       {{"a", "", {"a"}}},
       "the tied triphone table has no model of the silence phone #"},
  };
  for (const Case &c : cases) {
    const fixtures::Raised r = fixtures::RaisedBy([&] {
      WordNetworkCompiler compiler(*c.inventory, {});
      compiler.Compile(c.words);
    });
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Tools));
  }
}

}  // namespace
}  // namespace zento::net
