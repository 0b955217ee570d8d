#include "writers/NetworkBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

// The centre phone of a node of a network over the default tied table
// (phone i on states 3i .. 3i + 2): a merged state's components tell it.
char CentrePhone(const NetworkDescription &n, const HmmBlock &hmm) {
  uint32_t s = hmm.state[0];
  if (s >= n.firstMergedState) {
    for (const MergePair &p : n.mergePairs) {
      if (p.merged == s) return n.phoneSet[p.component / 3];
    }
    ADD_FAILURE() << "merged state without component " << s;
  }
  return n.phoneSet[s / 3];
}

// (word, transcription) of every path from a root to a word end.
std::set<std::pair<uint32_t, std::string>> Spelled(const NetworkDescription &n) {
  std::set<std::pair<uint32_t, std::string>> out;
  for (const NetSubTree &t : n.subTrees) {
    std::function<void(uint32_t, std::string)> walk = [&](uint32_t i, std::string prefix) {
      const TreeNode &node = t.nodes[i];
      prefix += CentrePhone(n, node.hmm);
      if (node.successorCount == 0) {
        EXPECT_TRUE(out.insert({node.link, prefix}).second) << prefix;
        return;
      }
      for (uint32_t k = node.link; k < node.link + node.successorCount; ++k) walk(k, prefix);
    };
    for (uint32_t r = 0; r < t.rootCount; ++r)
      walk(static_cast<uint32_t>(t.nodes.size()) - 1 - r, "");
  }
  return out;
}

TEST(NetworkBuilder, PrefixTreeSpellsEveryTranscriptionOnce) {
  const std::vector<std::string> lines = {"aia aia aiu", "ae ae ea", "o o",     "ie ie",
                                          "ei ei",       "aei aei",  "ou ou",   "same ou",
                                          "iou iou ioa", "eee eee",  "uo uo uo"};
  NetworkSettings settings;
  settings.subTreeCount = 3;
  const NetworkDescription n = MakeTinyNetwork(lines, settings);
  const Bytes image = WriteNetImage(n);
  NetImage::Open(image.data(), image.size(), ModuleCode::Tools);  // raises on any fault

  std::set<std::pair<uint32_t, std::string>> expected;
  for (uint32_t w = 1; w < n.words.size(); ++w) {
    for (const std::string &t : n.words[w].transcriptions) expected.insert({w, t});
  }
  EXPECT_EQ(Spelled(n), expected);
  // Nodes are shared: the node count is that of the distinct prefixes
  // (keyed with the neighbours) plus one word end per (word, transcription).
  uint32_t transcriptions = 0, phones = 0, nodes = 0;
  for (const NetSubTree &t : n.subTrees) {
    transcriptions += t.transcriptionCount;
    phones += t.phoneCount;
    nodes += static_cast<uint32_t>(t.nodes.size());
  }
  EXPECT_EQ(transcriptions, expected.size());  // "uo" of word 11 counted once
  size_t expectedPhones = 0;
  for (const auto &e : expected) expectedPhones += e.second.size();
  EXPECT_EQ(phones, expectedPhones);
  EXPECT_LT(nodes, phones);
}

TEST(NetworkBuilder, HomophonesShareAllButTheirWordEnds) {
  const NetworkDescription n = MakeTinyNetwork({"ae ae", "ea ae"});
  ASSERT_EQ(n.subTrees.size(), 1u);
  const NetSubTree &t = n.subTrees[0];
  ASSERT_EQ(t.nodes.size(), 3u);
  EXPECT_EQ(t.rootCount, 1u);
  EXPECT_EQ(t.nodes[2].successorCount, 2u);
  EXPECT_EQ(t.nodes[2].link, 0u);
  EXPECT_EQ(t.nodes[0].link, 1u);  // word ends by ascending word
  EXPECT_EQ(t.nodes[1].link, 2u);
  EXPECT_EQ(t.nodes[0].hmm, t.nodes[1].hmm);  // one cached merged model
}

TEST(NetworkBuilder, WordEndsAscendWhereTheNumberingAllows) {
  const NetworkDescription n =
      MakeTinyNetwork({"aei aei", "aeo aeo", "aie aie", "eai eai", "eio eio", "oia oia"});
  const NetSubTree &t = n.subTrees[0];
  std::vector<uint32_t> words;
  for (const TreeNode &node : t.nodes) {
    if (node.successorCount == 0) words.push_back(node.link);
  }
  EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(NetworkBuilder, BoundaryModelsMergeEveryContext) {
  NetworkSettings settings;
  settings.tiedTable = MakeTiedTable(kSmallModelPhones, 18);
  settings.tiedTable.push_back(MakeTriphone('a', 'e', 'i', 18, 19, 20));
  const NetworkDescription n = MakeTinyNetwork({"ae ae", "o o"}, settings);
  EXPECT_EQ(n.tiedListDigest,
            Md5(settings.tiedTable.data(), settings.tiedTable.size() * sizeof(TiedlistRecord)));
  EXPECT_EQ(n.firstMergedState, 21u);         // after the table's highest state
  EXPECT_EQ(n.lastMergedState, 21u + 9 - 1);  // three merged models
  auto components = [&](uint32_t merged) {
    std::set<uint16_t> c;
    for (const MergePair &p : n.mergePairs) {
      if (p.merged == merged) c.insert(p.component);
    }
    return c;
  };
  const NetSubTree &ae = n.subTrees[0];
  // Root a (any left context, right e): phone a's states 3 .. 5.
  const TreeNode &root = ae.nodes.back();
  EXPECT_EQ(components(root.hmm.state[0]), (std::set<uint16_t>{3}));
  // Word end e after a, any right context: a-e+i's own states join e's.
  const TreeNode &end = ae.nodes[0];
  EXPECT_EQ(components(end.hmm.state[0]), (std::set<uint16_t>{6, 18}));
  EXPECT_EQ(components(end.hmm.state[2]), (std::set<uint16_t>{8, 20}));
  // The loop model is the context-free model of '#'.
  ASSERT_EQ(n.loopModels.size(), 1u);
  EXPECT_EQ(n.loopModels[0].phone, '#');
  EXPECT_EQ(n.loopModels[0].hmm.state[0], 0u);
  // Self-loop 0.6 and forward 0.4 at M = 1000: trunc(-log10(p) x 1000).
  EXPECT_EQ(n.loopModels[0].hmm.cost[HmmBlock::kLoop0], 221u);
  EXPECT_EQ(n.loopModels[0].hmm.cost[HmmBlock::kExit], 397u);
}

TEST(NetworkBuilder, RefusesPhonesWithoutModels) {
  const fixtures::Raised r = fixtures::RaisedBy([] { MakeTinyNetwork({"ae ae", "ax ax"}); });
  EXPECT_EQ(r.message, "Network: phone x of word 2 has no model");
  EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Tools));
}

TEST(NetworkBuilder, VoicingClassesOfTheOneMatchingInventory) {
  struct Case {
    std::string phoneSet, loopPhones;
    bool known;
  };
  const std::vector<Case> cases = {
      {"#a%bp", "", true},  // only the first inventory has '%'
      {"#aY", "", true},    // only the second has 'Y'
      {"#aV", "", true},    // only the third has 'V'
      {"#ab", "", false},   // all three match
      {"#a!", "", false},   // none matches
      {"#a%!", "!", true},  // loop phones count as the inventory's
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MatchPhoneClasses(c.phoneSet, c.loopPhones).known, c.known) << c.phoneSet;
  }
  const PhoneClasses first = MatchPhoneClasses("#a%bp", "");
  EXPECT_TRUE(first.voiced['b']);
  EXPECT_FALSE(first.voiced['p']);
  EXPECT_TRUE(first.assimilating['p']);
  EXPECT_FALSE(first.assimilating['a']);
}

TEST(NetworkBuilder, OpenContextsLeaveOutWhatVoicingRulesOut) {
  const std::string phones = "#a%bp";
  std::vector<TiedlistRecord> table = MakeTiedTable(phones, 15);
  table.push_back(MakeTriphone('b', 'p', 'a', 15, 16, 17));  // voiced b before p
  table.push_back(MakeTriphone('a', 'b', 'p', 18, 19, 20));  // b before voiceless p
  const TriphoneModels models(table, 1000);
  auto components = [](const MergedStates &m, uint16_t merged) {
    std::set<uint16_t> c;
    for (const MergePair &p : m.Pairs()) {
      if (p.merged == merged) c.insert(p.component);
    }
    return c;
  };
  for (bool classes : {false, true}) {
    MergedStates merged(21);
    if (classes) merged.SetClasses(MatchPhoneClasses(phones, ""));
    // A word's first p before a: the left b disagrees in voicing.
    const HmmBlock first = merged.Model(models, phones, 'p', "a", true, false);
    // A word's last b after a: of the right phones only b agrees.
    const HmmBlock last = merged.Model(models, "a", 'b', phones, false, true);
    EXPECT_EQ(components(merged, first.state[0]),
              (classes ? std::set<uint16_t>{12} : std::set<uint16_t>{12, 15}));
    EXPECT_EQ(components(merged, last.state[0]),
              (classes ? std::set<uint16_t>{9} : std::set<uint16_t>{9, 18}));
  }
}

}  // namespace
}  // namespace zento
