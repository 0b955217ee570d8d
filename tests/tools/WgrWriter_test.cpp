/*
 * Encodes a small word graph, checks its fields at fixed offsets and decodes it again. Decoding
 * must refuse a file one byte short and an arc that ends at a node the graph lacks.
 */
#include "writers/WgrWriter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;

// Four nodes and three arcs in a chain, with a slot count too large for a signed 16-bit number.
WgrGraph Sample() {
  WgrGraph g;
  g.name = "file.wav";
  g.text3 = "third";
  g.languageModelWeight = 10.0;
  g.insertionPenalty = -2.5;
  g.slots = 50000;
  g.nodeFrames = {0, 12, 40, 41};
  g.arcs = {{0, 1, 0, 0.0f, 1.0}, {1, 2, 7, -123.25f, 0.5}, {2, 3, -1, 0.0f, 1.0}};
  return g;
}

TEST(WgrWriter, LayoutAndRoundTrip) {
  const Bytes b = EncodeWgr(Sample());
  ASSERT_EQ(b.size(), 1056u + 4 * 4 + 3 * 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data())), "file.wav");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 512)), "third");
  EXPECT_EQ(Peek<double>(b, 1032), -2.5);
  // The file holds the slots as a sign-extended 16-bit value, 50000 - 65536 = -15536; decoding
  // must turn it back into 50000.
  EXPECT_EQ(Peek<int32_t>(b, 1040), 50000 - 65536);
  EXPECT_EQ(Peek<uint32_t>(b, 1044), 4u);
  EXPECT_EQ(Peek<uint32_t>(b, 1048), 3u);
  EXPECT_EQ(Peek<uint32_t>(b, 1052), 3u);
  EXPECT_EQ(Peek<uint32_t>(b, 1056 + 8), 40u);
  // The arcs follow the four node frames, 24 bytes each, so this is offset 12 of the second arc.
  EXPECT_EQ(Peek<float>(b, 1056 + 16 + 24 + 12), -123.25f);
  EXPECT_EQ(DecodeWgr(b), Sample());
}

TEST(WgrWriter, RefusesShortFilesAndArcsOutside) {
  Bytes b = EncodeWgr(Sample());
  b.pop_back();
  EXPECT_EQ(fixtures::RaisedBy([&] { DecodeWgr(b); }).message,
            "WGR file: shorter than its node and arc counts announce");
  WgrGraph outside = Sample();
  // Nodes are numbered 0 to 3, so 4 is the first one outside.
  outside.arcs[2].endNode = 4;
  EXPECT_EQ(fixtures::RaisedBy([&] { DecodeWgr(EncodeWgr(outside)); }).message,
            "WGR file: an arc names a node outside the graph");
}

}  // namespace
}  // namespace zento
