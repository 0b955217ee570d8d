/*
 * Checks network images against a description small enough to lay out by hand. The layout test
 * follows the header's offsets from block to block and ends at the MD5 digest that closes the
 * image. The other tests write, read and write again, and damage a description or an image to see
 * which error is raised.
 */
#include "writers/NetImageWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;

// Two words, one merged state, one loop model and a subtree of two nodes,
// stated field by field.
NetworkDescription HandMade() {
  NetworkDescription d;
  for (int i = 0; i < 16; ++i) d.tiedListDigest[i] = static_cast<uint8_t>(0xA0 + i);
  d.unread32[3] = 7;
  d.unread12[11] = 9;
  d.phoneSet = "#a";
  d.multiplier = 500;
  // One merged state, 6, with the single component 3; the nodes below use it as their first state.
  d.firstMergedState = 6;
  d.lastMergedState = 6;
  d.mergePairs = {{3, 6}};
  LoopModel loop{};
  loop.hmm = {{1, 2, 3, 4, 5, 6}, {0, 1, 2}};
  loop.phone = '#';
  d.loopModels = {loop};
  d.words = {{"<s>", "", {}}, {"a", "A", {"a"}}};
  TreeNode end{};
  end.hmm = {{7, 7, 7, 8, 8, 9}, {6, 4, 5}};
  // A node without successors is a word end, and its link is the word number, here word 1.
  end.link = 1;
  TreeNode root = end;
  // With successors, the link is the index of the first one instead. Successors stand before their
  // parent, so the root is the last node of the list.
  root.successorCount = 1;
  root.link = 0;
  d.subTrees = {{1, 1, 1, 1, 1, {end, root}}};
  return d;
}

TEST(NetImageWriter, LayoutOfAHandMadeNetwork) {
  const Bytes b = WriteNetImage(HandMade());
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), Bytes(NetImage::kMagic, NetImage::kMagic + 16));
  EXPECT_EQ(b[0], 0xA0);
  // Byte 3 of the block that starts at 32; the next check reads byte 11 of the block at 336.
  EXPECT_EQ(b[35], 7);
  EXPECT_EQ(b[347], 9);
  EXPECT_EQ(Peek<uint32_t>(b, 320), 500u);
  EXPECT_EQ(Peek<uint32_t>(b, 324), 2u);
  // Strings packed, each block padded to 4: "<s>\0a\0" + 2, "\0A\0" + 1,
  // "\0" "a\0\0" (word 0 without, word 1 with one transcription).
  EXPECT_EQ(Peek<uint32_t>(b, 356), 384u);
  // The explicit lengths here and below are needed because the expected strings contain NUL bytes.
  EXPECT_EQ(std::string(b.begin() + 384, b.begin() + 392), std::string("<s>\0a\0\0\0", 8));
  EXPECT_EQ(Peek<uint32_t>(b, 360), 392u);
  EXPECT_EQ(std::string(b.begin() + 392, b.begin() + 396), std::string("\0A\0\0", 4));
  EXPECT_EQ(Peek<uint32_t>(b, 364), 396u);
  EXPECT_EQ(std::string(b.begin() + 396, b.begin() + 400), std::string("\0a\0\0", 4));
  EXPECT_EQ(Peek<uint32_t>(b, 368), 400u);  // one merge pair
  // The second half of the pair {3, 6}, the merged state.
  EXPECT_EQ(Peek<uint16_t>(b, 402), 6u);
  EXPECT_EQ(Peek<uint32_t>(b, 372), 404u);  // one loop model of 32 bytes
  EXPECT_EQ(b[404 + 30], '#');
  EXPECT_EQ(Peek<uint32_t>(b, 376), 436u);  // the subtree: header, 2 nodes
  EXPECT_EQ(Peek<uint32_t>(b, 436 + 24), 32u + 72u);
  EXPECT_EQ(Peek<uint32_t>(b, 436 + 28), 0u);
  // The second node, 36 bytes after the first, is the root; this is its successor count.
  EXPECT_EQ(Peek<uint16_t>(b, 436 + 32 + 36 + 30), 1u);
  EXPECT_EQ(Peek<uint32_t>(b, 380), 0u);  // no transcription image
  ASSERT_EQ(b.size(), 436u + 104 + 16);
  // The digest covers the bytes before it, 540 of the 556.
  const Digest digest = Md5(b.data(), b.size() - 16);
  EXPECT_EQ(Bytes(b.end() - 16, b.end()), Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(NetImageDigest(b), digest);
}

TEST(NetImageWriter, RoundTripsByteForByte) {
  for (const NetworkDescription &d : {HandMade(), fixtures::SampleNetwork()}) {
    const Bytes image = WriteNetImage(d);
    const NetworkDescription back = ReadNetImage(image);
    EXPECT_EQ(back, d);
    EXPECT_EQ(WriteNetImage(back), image);
  }
}

TEST(NetImageWriter, RefusesWhatTheLayoutCannotHold) {
  NetworkDescription empty = HandMade();
  // An empty string closes a word's transcriptions in the image, so one inside the list would end
  // it early.
  empty.words[1].transcriptions.push_back("");
  NetworkDescription nul = HandMade();
  // The length 3 keeps the NUL and the b, which a plain literal would lose.
  nul.words[1].secondText = std::string("a\0b", 3);
  NetworkDescription phones = HandMade();
  phones.phoneSet = std::string(256, 'p');
  EXPECT_EQ(fixtures::RaisedBy([&] { WriteNetImage(empty); }).message,
            "Network: empty transcription of word 1");
  EXPECT_EQ(fixtures::RaisedBy([&] { WriteNetImage(nul); }).message,
            "Network: second text of word 1 holds a NUL");
  const fixtures::Raised r = fixtures::RaisedBy([&] { WriteNetImage(phones); });
  EXPECT_EQ(r.message, "Network: phone set longer than 255 characters or holding a NUL");
  EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Tools));
  // The reader checks before it parses.
  Bytes image = WriteNetImage(HandMade());
  // Offset 324 holds the word count. The change also leaves the trailing digest stale, yet the
  // error expected is the one about the count.
  fixtures::Poke<uint32_t>(image, 324, 0);
  EXPECT_EQ(fixtures::RaisedBy([&] { ReadNetImage(image); }).message,
            "Invalid network image: word count zero (0)");
}

}  // namespace
}  // namespace zento
