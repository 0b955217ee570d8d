// The WGR word graph file: a 1056-byte header, the node frames (u32 each)
// and the arcs (24-byte WordGraphArc records), little-endian, no padding.
//
// Header:
//   0     char[256] x 4  name, text 2, text 3, text 4 (NUL-terminated, the
//                        bytes after the NUL written as 0)
//   1024  f64  language model weight;  1032  f64  insertion penalty
//   1040  i32  slots (the graph's u16 value sign-extended)
//   1044  u32  node count;  1048  u32  arc count;  1052  u32  arc order
#pragma once

#include <cstddef>
#include <cstdint>

#include "zento.h"

namespace zento {

#pragma pack(push, 1)
struct WgrHeader {
  char name[256];
  char text2[256];
  char text3[256];
  char text4[256];
  double languageModelWeight;
  double insertionPenalty;
  int32_t slots;
  uint32_t nodeCount;
  uint32_t arcCount;
  uint32_t arcOrder;
};
#pragma pack(pop)

static_assert(sizeof(WgrHeader) == 1056);

class WgrFormat {
 public:
  static constexpr size_t kHeaderSize = sizeof(WgrHeader);
  static constexpr size_t kNodeSize = 4;
  static constexpr size_t kArcSize = 24;
  static constexpr size_t kTextSize = 256;

  // The header of graph: zeroed, each text copied up to its NUL (at most
  // 255 characters, so that every text in the file is terminated), slots
  // sign-extended from 16 bits.
  static void BuildHeader(const WordGraph &graph, WgrHeader *header);

  // Copies texts (each cut to 255 characters and terminated), weights,
  // slots (the low 16 bits), counts and arc order from header into graph;
  // the node and arc arrays are left alone.
  static void ApplyHeader(const WgrHeader &header, WordGraph *graph);

  // Bytes of node frames and arcs that follow a header with these counts.
  static uint64_t BodySize(uint32_t nodeCount, uint32_t arcCount) {
    return kNodeSize * uint64_t{nodeCount} + kArcSize * uint64_t{arcCount};
  }

  // Index of the first arc whose start or end node is not a node of the
  // graph, or -1 when all arcs are inside.
  static int64_t FindArcOutside(const WordGraphArc *arcs, uint32_t arcCount, uint32_t nodeCount);
};

}  // namespace zento
