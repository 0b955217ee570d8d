/*
 * Compiles phone loops from small hand-made triphone tables and checks the network as the engine's
 * own reader sees it. The description is written to an image, copied into a heap block and loaded
 * into a Net, whose words, loop models, subtree and merged states are then compared with the
 * table. A second test checks that a table without silence is refused.
 */
#include "zento-net/PhoneLoopCompiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "Image/Net.h"
#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"

namespace zento::net {
namespace {

TEST(PhoneLoopCompiler, MakesAPhoneModeNetworkWhoseWordsAreThePhones) {
  // Phone u has no context-free record, only u between a and e.
  std::vector<TiedlistRecord> table = MakeTiedTable("#aeio", 18);
  // The context-free phones take three states each in string order: # has 0 to 2, a 3 to 5, and o
  // ends at 14. The triphone of u uses the remaining 15 to 17 of the 18.
  table.push_back(MakeTriphone('a', 'u', 'e', 15, 16, 17));
  // The phone order given here, not that of the table, decides the numbering of words and loop
  // models, so u becomes word 2.
  const AcousticInventory inventory(table, 18, 1000, "#uaeio");
  // Only three phones have an entry, so e, i and o must get an empty second text.
  const PhoneAlphabet alphabet = PhoneAlphabet::Parse("#\tSIL\tx\nu\tUW\tx\na\tAA\tx\n");
  const NetworkDescription n = PhoneLoopCompiler::Compile(inventory, &alphabet);
  const std::vector<uint8_t> image = WriteNetImage(n);
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  Net net;
  net.Create(block, image.size(), 1, 10);

  EXPECT_TRUE(net.PhoneMode());
  EXPECT_EQ(net.TreeCopyCount(), 1u);
  EXPECT_STREQ(net.PhoneSet(), "#uaeio");
  EXPECT_EQ(net.LoopModels()[0].phone, '#');
  EXPECT_STREQ(net.LoopPhones(), "uaeio");
  ASSERT_EQ(net.WordCount(), 7u);
  EXPECT_STREQ(net.Words()[0].first, "<s>");
  const char *names[] = {"#", "u", "a", "e", "i", "o"};
  const char *seconds[] = {"SIL", "UW", "AA", "", "", ""};
  // Word 0 is the boundary, so phone k of the list is word k + 1.
  for (uint32_t w = 1; w < 7; ++w) {
    EXPECT_STREQ(net.Words()[w].first, names[w - 1]);
    EXPECT_STREQ(net.Words()[w].second, seconds[w - 1]);
    ASSERT_EQ(net.Words()[w].transcriptions.count, 1);
    EXPECT_STREQ(net.Words()[w].transcriptions[0], names[w - 1]);
  }
  // One subtree of roots that are word ends, in word order; a phone's word
  // and its loop model share one model over all contexts.
  ASSERT_EQ(net.SubTrees().count, 1);
  const SubTree *st = net.SubTrees()[0];
  ASSERT_EQ(st->nodeCount, 6u);
  EXPECT_EQ(st->rootCount, 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(st->Nodes()[i].successorCount, 0u);
    // A node without successors holds its word number in link, so node 0 ends word 1.
    EXPECT_EQ(st->Nodes()[i].link, i + 1);
    EXPECT_GE(st->Nodes()[i].hmm.state[0], net.FirstMergedState());
  }
  const HmmBlock &uWord = st->Nodes()[1].hmm;
  EXPECT_EQ(memcmp(&net.LoopModels()[1].hmm, &uWord, sizeof uWord), 0);
  std::set<uint16_t> components;
  // Collects the tied states merged into the first state of u. Its one triphone is the only
  // source, so just state 15 may appear.
  for (int32_t i = 0; i < net.MergePairs().count; ++i) {
    if (net.MergePairs()[i].merged == uWord.state[0])
      components.insert(net.MergePairs()[i].component);
  }
  EXPECT_EQ(components, (std::set<uint16_t>{15}));
  // Phones with a context-free record loop on it directly.
  EXPECT_EQ(net.LoopModels()[2].hmm.state[0], 3u);  // a
}

// The inventory itself accepts a table without #; the error is raised by Compile, so only that
// call is inside the lambda.
TEST(PhoneLoopCompiler, NeedsASilenceModel) {
  const AcousticInventory inventory(MakeTiedTable("aeiou", 18), 18, 1000);
  EXPECT_EQ(fixtures::RaisedBy([&] { PhoneLoopCompiler::Compile(inventory); }).message,
            "the tied triphone table has no model of the silence phone #");
}

}  // namespace
}  // namespace zento::net
