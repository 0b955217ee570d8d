/*
 * Writes a sample network image, opens it and compares what the view returns with the description
 * it was written from, then damages copies of the image and expects the message that names the bad
 * field. OpenMessage turns an open into text, so that success and refusal are compared in the same
 * way. Positions of sections that follow the header are read from the good image, because they
 * depend on the sample. The last test opens a network with as little in it as the format allows.
 */
#include "Image/NetImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Image/TranscriptionImage.h"
#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;
using fixtures::Poke;
using fixtures::RaisedBy;

constexpr size_t kFirstSubTree = NetImage::kFirstSubTreeOffset;

// Returns the message raised by Open, or "no error" when it succeeds. The module code is compared
// only after a raise, since it must be the one passed to Open and a successful open has none.
std::string OpenMessage(const Bytes &image) {
  fixtures::Raised r =
      RaisedBy([&] { NetImage::Open(image.data(), image.size(), ModuleCode::Decoder); });
  if (r.message != "no error") {
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
  return r.message;
}

TEST(NetImage, ViewPointsIntoTheBlock) {
  const NetworkDescription d = fixtures::SampleNetwork();
  const Bytes image = WriteNetImage(d);
  const NetImage net = NetImage::Open(image.data(), image.size(), ModuleCode::Decoder);

  EXPECT_STREQ(net.PhoneSet(), "#aeiou");
  EXPECT_EQ(net.Multiplier(), 1000u);
  EXPECT_EQ(net.WordCount(), 6u);
  EXPECT_EQ(net.LoopModelCount(), 2u);
  EXPECT_EQ(net.LoopModels()[1].phone, 'o');
  EXPECT_EQ(net.FirstMergedState(), 18u);
  EXPECT_EQ(net.LastMergedState(), d.lastMergedState);
  EXPECT_EQ(net.MergePairCount(), d.mergePairs.size());
  EXPECT_EQ(net.TiedStateLimit(), 15u);  // no model has the centre phone u (states 15 .. 17)
  EXPECT_STREQ(net.WordNames(), "<s>");
  // The names lie one after another, each ended by a NUL: "<s>" takes 4 bytes, so the next name
  // starts at offset 4.
  EXPECT_STREQ(net.WordNames() + 4, "aia");
  EXPECT_EQ(memcmp(net.Trailer(), image.data() + image.size() - 16, 16), 0);
  ASSERT_EQ(net.SubTreeCount(), 2u);
  const SubTree *t = net.FirstSubTree();
  // Word 0, the sentence boundary "<s>", is in front of the first subtree, which holds words 1 to
  // 3.
  EXPECT_EQ(t->firstWord, 1u);
  EXPECT_EQ(t->wordCount, 3u);
  // There are two subtrees, so the second step from the first one runs off the end of the chain
  // and must give null.
  EXPECT_EQ(net.NextSubTree(net.NextSubTree(t)), nullptr);
  ASSERT_NE(net.TranscriptionImage(), nullptr);
  EXPECT_EQ(
      Bytes(net.TranscriptionImage(), net.TranscriptionImage() + net.TranscriptionImageSize()),
      d.transcriptionImage);
}

TEST(NetImage, TrailerAndVersion) {
  Bytes image = WriteNetImage(fixtures::SampleNetwork());
  EXPECT_TRUE(ImageCheck::TrailerMatches(image.data(), image.size()));
  // One flipped bit is enough to break the trailer. The version check below still passes, because
  // it does not compare the trailer.
  image[500] ^= 1;
  EXPECT_FALSE(ImageCheck::TrailerMatches(image.data(), image.size()));
  EXPECT_EQ(RaisedBy([&] {
              NetImage::CheckVersion(image.data(), image.size(), ModuleCode::Decoder);
            }).message,
            "no error");
  // The version field is the 16 bytes from offset 16. This text has 15 characters and a NUL, which
  // fills it exactly.
  memcpy(image.data() + 16, "ZENTO_NET_001.0\0", 16);
  EXPECT_EQ(OpenMessage(image), "Network image version mismatch (ZENTO_NET_001.0)");
  // The field is printed up to its first NUL and never beyond its 16 bytes.
  memcpy(image.data() + 16, "ZENTO_NET_002.1XYZ", 18);
  // The 18 copied bytes fill the field and run 2 bytes past it. With no NUL inside the field, the
  // message must stop after the 16th character, the X.
  EXPECT_EQ(OpenMessage(image), "Network image version mismatch (ZENTO_NET_002.1X)");
}

// The offset of node i of the subtree at offset tree.
size_t Node(size_t tree, uint32_t i) { return tree + 32 + 36 * size_t{i}; }

TEST(NetImage, RefusesDamagedFields) {
  const NetworkDescription d = fixtures::SampleNetwork();
  const Bytes good = WriteNetImage(d);
  // Offset of the 16-byte trailer, where the space for the sections ends.
  const size_t end = good.size() - 16;
  // States below first are tied states and those from first to last are merged ones. So first is
  // the lowest value refused as a component, and last + 1 the lowest refused as a merged state. A
  // first merged state of last + 1 would mean an empty range, which is why the case below needs
  // last + 2.
  const uint32_t first = d.firstMergedState, last = d.lastMergedState;
  const size_t tree0 = Peek<uint32_t>(good, kFirstSubTree);
  // The subtrees form a chain: bytes 28 to 31 of a subtree's header hold the offset of the next
  // one, and bytes 0 to 3 its node count.
  const size_t tree1 = Peek<uint32_t>(good, tree0 + 28);
  const uint32_t nodes0 = Peek<uint32_t>(good, tree0);
  // The first node of subtree 0 that has successors.
  uint32_t inner = 0;
  while (Peek<uint16_t>(good, Node(tree0, inner) + 30) == 0) ++inner;
  const size_t loops = Peek<uint32_t>(good, NetImage::kLoopModelsOffset);
  const size_t pairs = Peek<uint32_t>(good, NetImage::kMergePairsOffset);
  const size_t phonTran = Peek<uint32_t>(good, NetImage::kTranscriptionImageOffset);
  auto s = [](auto v) { return std::to_string(v); };

  // A change to a good image and the end of the message it must cause. The number in parentheses
  // is the refused value, or for a section that does not fit, its offset.
  struct Case {
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  const Case cases[] = {
      {[](Bytes &b) { b.resize(399); }, "size too small (399)"},
      {[](Bytes &b) { memset(b.data() + 64, 'a', 256); }, "phone set not terminated (64)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 320, 0); }, "probability-to-cost multiplier zero (0)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 324, 0); }, "word count zero (0)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 332, 70000); }, "last merged state out of range (70000)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 328, last + 2); },
       "first merged state out of range (" + s(last + 2) + ")"},
      {[](Bytes &b) { Poke<uint32_t>(b, 356, 100); }, "word names outside the image (100)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 364, end); },
       "transcriptions outside the image (" + s(end) + ")"},
      {[&](Bytes &b) { Poke<uint16_t>(b, pairs, first); },
       "component of merge pair 0 not a tied state (" + s(first) + ")"},
      {[&](Bytes &b) { Poke<uint16_t>(b, pairs + 2, last + 1); },
       "merged state of merge pair 0 out of range (" + s(last + 1) + ")"},
      {[](Bytes &b) { Poke<uint32_t>(b, 348, 0); },
       "merged state " + s(first) + " without components (" + s(first) + ")"},
      {[](Bytes &b) { Poke<uint32_t>(b, 348, 0x40000000); },
       "merge pairs outside the image (" + s(pairs) + ")"},
      {[](Bytes &b) { Poke<uint32_t>(b, 352, 0); }, "loop model count zero (0)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, NetImage::kLoopModelsOffset, loops + 2); },
       "loop models not aligned to 4 bytes (" + s(loops + 2) + ")"},
      {[&](Bytes &b) { Poke<uint16_t>(b, loops + 32 + 28, last + 1); },
       "state 2 of loop model 1 out of range (" + s(last + 1) + ")"},
      {[](Bytes &b) { Poke<uint32_t>(b, kFirstSubTree, 200); },
       "offset of subtree 0 out of order (200)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, tree0, 0); }, "node count of subtree 0 zero (0)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, tree0 + 4, nodes0 + 1); },
       "root count of subtree 0 out of range (" + s(nodes0 + 1) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, tree0 + 24, 32 + 36 * nodes0 + 36); },
       "byte size of subtree 0 inconsistent (" + s(32 + 36 * nodes0 + 36) + ")"},
      {[&](Bytes &b) {
         // The node count and the byte size are raised together, so that 32 + 36 × 100000 =
         // 3600032 passes the check that the two agree. Only then does the case reach the check
         // against the end of the image.
         Poke<uint32_t>(b, tree1, 100000);
         Poke<uint32_t>(b, tree1 + 24, 32 + 36 * 100000);
       },
       "nodes of subtree 1 outside the image (" + s(tree1) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, tree1 + 8, 3); },
       "word range of subtree 1 out of range (3)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, Node(tree0, 0) + 32, 4); },
       "word of tree node 0 of subtree 0 out of range (4)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, Node(tree0, inner) + 32, inner); },
       "successors of tree node " + s(inner) + " of subtree 0 out of order (" + s(inner) + ")"},
      {[&](Bytes &b) {
         // Bytes 32 to 35 of a node with successors hold the index of the first one, and bytes 30
         // to 31 their count. The node after inner is given one successor, the same one that inner
         // starts with. That index is larger than both nodes' own, so the order check passes and
         // the sharing is what gets reported.
         Poke<uint32_t>(b, Node(tree0, inner + 1) + 32, Peek<uint32_t>(b, Node(tree0, inner) + 32));
         Poke<uint16_t>(b, Node(tree0, inner + 1) + 30, 1);
       },
       "successors of tree node " + s(inner + 1) + " of subtree 0 shared with another node (" +
           s(Peek<uint32_t>(good, Node(tree0, inner) + 32)) + ")"},
      {[&](Bytes &b) { Poke<uint16_t>(b, Node(tree0, 0) + 24, 65535); },
       "state 0 of tree node 0 of subtree 0 out of range (65535)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, tree1 + 28, tree0); },
       "offset of subtree 2 out of order (" + s(tree0) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, 380, end - 20); },
       "phonetic transcription image outside the image (" + s(end - 20) + ")"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, so that damage from one case cannot cause the message of the
    // next.
    Bytes damaged = good;
    c.damage(damaged);
    EXPECT_EQ(OpenMessage(damaged), "Invalid network image: " + c.message);
  }
  // The embedded transcription image is checked with the network.
  Bytes damaged = good;
  // A 16-bit class count inside the embedded image. The network's own fields are intact here, so
  // the message has the prefix of the transcription image.
  Poke<int16_t>(damaged, phonTran + 14, -1);
  EXPECT_EQ(OpenMessage(damaged),
            "Invalid phonetic transcription image: class count negative (-1)");
  // One of another version is left to the transcriber, which refuses it.
  damaged[phonTran + 28] = 'p';
  // The class count is still -1. Open succeeds only because the changed version byte keeps the
  // fields of the embedded image from being checked.
  const NetImage net = NetImage::Open(damaged.data(), damaged.size(), ModuleCode::Decoder);
  // The embedded image has no end of its own in this layout: it reaches up to the trailer.
  EXPECT_EQ(net.TranscriptionImageSize(), end - phonTran);
}

TEST(NetImage, AcceptsTheSmallestNetwork) {
  // One word (the sentence boundary), no subtree, no merged state: the
  // search itself refuses to recognise with it, the image is well formed.
  NetworkDescription d = fixtures::SampleNetwork();
  // Keeps word 0, since a word count of zero is refused.
  d.words.resize(1);
  d.subTrees.clear();
  d.mergePairs.clear();
  // An empty range: with the sample's first merged state of 18, the last becomes 17. The pairs
  // were cleared above, and a merged state left in the range would be refused for having no
  // components.
  d.lastMergedState = d.firstMergedState - 1;
  // Without these bytes the view must report null for the transcription image, not a pointer to an
  // empty section.
  d.transcriptionImage.clear();
  const Bytes image = WriteNetImage(d);
  const NetImage net = NetImage::Open(image.data(), image.size(), ModuleCode::Decoder);
  EXPECT_EQ(net.SubTreeCount(), 0u);
  EXPECT_EQ(net.FirstSubTree(), nullptr);
  EXPECT_EQ(net.TranscriptionImage(), nullptr);
}

}  // namespace
}  // namespace zento
