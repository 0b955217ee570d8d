#include "zento-net/SubTreeBalancer.h"

#include <gtest/gtest.h>

#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"
#include "zento-net/WordNetworkCompiler.h"

namespace zento::net {
namespace {

using Groups = std::vector<std::vector<uint32_t>>;

TEST(SubTreeBalancer, BalancesCostNotWordCounts) {
  // Four long words below one root weigh more than four one-phone words:
  // equal word counts would put two long words in each subtree and build
  // their shared prefix twice; by cost the long words stay together.
  const std::vector<std::vector<std::string>> words = {
      {"aeiouaeiou"}, {"o"}, {"aeiouaeioa"}, {"u"}, {"aeiouaeiuo"}, {"i"}, {"aeiouaeoiu"}, {"e"}};
  EXPECT_EQ(SubTreeBalancer::Split(words, 2), (Groups{{0, 2, 4, 6}, {1, 3, 5, 7}}));
}

TEST(SubTreeBalancer, DealsRootsToTheCheapestSubtree) {
  struct Case {
    std::vector<std::vector<std::string>> words;
    uint32_t count;
    Groups groups;
  };
  const std::vector<Case> cases = {
      // Three equal roots in three subtrees.
      {{{"ae"}, {"io"}, {"ua"}}, 3, {{0}, {1}, {2}}},
      // Fewer roots than subtrees: one subtree per root.
      {{{"ae"}, {"aei"}, {"aeo"}}, 4, {{0, 1, 2}}},
      // Further pronunciations follow the word's first (and add to the cost
      // of its root); words without any are left out.
      {{{"aei", "oe"}, {}, {"oei"}, {"oeo"}}, 2, {{0}, {2, 3}}},
      // One subtree takes everything.
      {{{"a"}, {"e"}}, 1, {{0, 1}}},
  };
  for (const Case &c : cases) EXPECT_EQ(SubTreeBalancer::Split(c.words, c.count), c.groups);
  EXPECT_EQ(fixtures::RaisedBy([] { SubTreeBalancer::Split({{"a"}}, 0); }).message,
            "the subtree count must be positive");
}

TEST(SubTreeBalancer, CompiledSubtreesCostAboutTheSame) {
  // Words over every two-phone root of "aeiou", some deep: the compiled
  // subtrees differ by less than the costliest root.
  const std::string phones = "aeiou";
  std::vector<VocabularyWord> words;
  double costliestRoot = 0;
  for (char a : phones) {
    for (char b : phones) {
      const size_t depth = 1 + (a * 7 + b) % 6;
      std::string p(1, a);
      p += b;
      VocabularyWord w;
      for (size_t k = 0; k < depth; ++k) {
        w.name = p + std::to_string(k);
        w.pronunciations = {p + std::string(k + 1, phones[k % 5])};
        words.push_back(w);
      }
      double cost = 0;
      for (uint32_t d = 1; d <= depth + 2; ++d) cost += SubTreeBalancer::NodeCost(d) * depth;
      costliestRoot = std::max(costliestRoot, cost);
    }
  }
  const AcousticInventory inventory(MakeTiedTable("#aeiou", 18), 18, 1000);
  WordNetworkCompiler::Settings settings;
  settings.subTreeCount = 4;
  WordNetworkCompiler compiler(inventory, settings);
  compiler.Compile(words);
  ASSERT_EQ(compiler.Report().size(), 4u);
  double low = 1e30, high = 0;
  for (const SubTreeReport &r : compiler.Report()) {
    low = std::min(low, r.cost);
    high = std::max(high, r.cost);
  }
  EXPECT_LT(high - low, costliestRoot);
  EXPECT_LT(high - low, 0.1 * high);
}

}  // namespace
}  // namespace zento::net
