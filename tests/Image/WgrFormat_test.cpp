/*
 * Checks the copying of a word graph's fields to a file header and back, the size of the body
 * after the header, and the search for arcs that name nodes outside the graph.
 */
#include "Image/WgrFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zento {
namespace {

TEST(WgrFormat, HeaderFieldsAndSlotsSignExtended) {
  WordGraph g;
  memset(&g, 0x5A, sizeof g);  // garbage after the texts' NULs
  strcpy(g.name, "utterance.wav");
  strcpy(g.text2, "");
  strcpy(g.text3, "three");
  memset(g.text4, 'x', sizeof g.text4);  // not terminated: cut at 255
  g.languageModelWeight = 12.5;
  g.insertionPenalty = -0.75;
  g.slots = 40000;
  g.nodeCount = 3;
  g.arcCount = 2;
  g.arcOrder = 3;
  WgrHeader h;
  WgrFormat::BuildHeader(g, &h);
  EXPECT_STREQ(h.name, "utterance.wav");
  for (size_t i = strlen(h.name); i < 256; ++i) ASSERT_EQ(h.name[i], 0);
  EXPECT_EQ(strlen(h.text4), 255u);
  // The header keeps 16 signed bits, so 40000 is stored as -25536; ApplyHeader has to undo this.
  EXPECT_EQ(h.slots, 40000 - 65536);
  EXPECT_EQ(h.nodeCount, 3u);

  WordGraph back;
  memset(&back, 0, sizeof back);
  WgrFormat::ApplyHeader(h, &back);
  EXPECT_STREQ(back.text3, "three");
  EXPECT_EQ(back.slots, 40000);
  EXPECT_EQ(back.languageModelWeight, 12.5);
  EXPECT_EQ(back.insertionPenalty, -0.75);
  EXPECT_EQ(back.arcCount, 2u);
  EXPECT_EQ(back.arcOrder, 3u);
  EXPECT_EQ(WgrFormat::BodySize(3, 2), 3u * 4 + 2u * 24);
}

TEST(WgrFormat, FindsArcsOutsideTheGraph) {
  const WordGraphArc arcs[] = {{0, 1, 0, 0.0f, 1.0}, {1, 2, 5, -3.5f, 1.0}, {2, 3, -1, 0.0f, 1.0}};
  EXPECT_EQ(WgrFormat::FindArcOutside(arcs, 3, 4), -1);
  EXPECT_EQ(WgrFormat::FindArcOutside(arcs, 3, 3), 2);
  // Node numbers must be below the count. With two nodes arcs 1 and 2 both fail, and the first is
  // returned.
  EXPECT_EQ(WgrFormat::FindArcOutside(arcs, 3, 2), 1);
}

}  // namespace
}  // namespace zento
