// The network image of a decoder unit: vocabulary, lexical prefix tree in
// subtrees, loop models and merged-state definitions, one little-endian
// block used in place and ending in the MD5 digest of its other bytes.
//
// Header (384 bytes):
//   0    u8[16]   digest of the tied triphone table the network was built for
//   16   char[16] "ZENTO_NET_002.0" and a NUL
//   32   u8[32]   not read
//   64   char[256] phone set, one character per phone, NUL-terminated
//   320  u32  probability-to-cost multiplier M
//   324  u32  word count W (word 0, the sentence boundary, included)
//   328  u32  first merged state;  332  u32 last merged state (inclusive)
//   336  u8[12]   not read
//   348  u32  merge pair count P;  352  u32 loop model count L
//   356  u32  offset of the word names (W NUL-terminated texts)
//   360  u32  offset of the second texts (W NUL-terminated texts)
//   364  u32  offset of the transcriptions (per word its texts, then a NUL)
//   368  u32  offset of the merge pairs (P x 4 bytes)
//   372  u32  offset of the loop models (L x 32 bytes)
//   376  u32  offset of the first subtree (0: none)
//   380  u32  offset of the embedded phonetic transcription image (0: none)
//
// Everything the engine follows is checked by Open before it is used: the
// block starts on a 4-byte boundary; blocks, tables and subtrees lie between
// the header and the trailer, tables, subtrees and the embedded image at
// offsets that are multiples of 4 (so every field is naturally aligned), texts
// are terminated there, every state is a tied state below the first merged
// state or a merged state with at least one component, successors precede
// their node within its subtree and form a tree (one predecessor per node,
// roots without one), word-end nodes name words of their
// subtree's range, subtrees follow each other in ascending offsets with
// ascending, disjoint word ranges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/ImageCheck.h"

namespace zento {

#pragma pack(push, 1)
// The three-state HMM of loop models and tree nodes (also the layout of a
// tied triphone's costs and states).
struct HmmBlock {
  static constexpr int kLoop0 = 0;      // self-loop of state 0
  static constexpr int kLoop1 = 1;      // self-loop of state 1
  static constexpr int kLoop2 = 2;      // self-loop of state 2
  static constexpr int kForward01 = 3;  // state 0 to state 1
  static constexpr int kForward12 = 4;  // state 1 to state 2
  static constexpr int kExit = 5;       // leaving state 2

  uint32_t cost[6];
  uint16_t state[3];  // tied state or merged state emitting in states 0, 1, 2
};

struct LoopModel {
  HmmBlock hmm;
  uint8_t phone;  // model 0: the word prefix character; others: loop phones
  uint8_t spare;  // not read
};

struct TreeNode {
  HmmBlock hmm;
  uint16_t successorCount;  // 0: a word end
  uint32_t link;            // word index of a word end, else first successor
};

// Header of a subtree; its nodeCount TreeNodes follow it directly.
struct SubTree {
  uint32_t nodeCount;
  uint32_t rootCount;  // the roots are the last rootCount nodes
  uint32_t firstWord;
  uint32_t wordCount;
  uint32_t transcriptionCount;  // not read by the search
  uint32_t phoneCount;          // not read by the search
  uint32_t byteSize;            // 32 + 36 x nodeCount
  uint32_t next;                // offset of the next subtree, 0: last

  const TreeNode *Nodes() const { return reinterpret_cast<const TreeNode *>(this + 1); }
};

struct MergePair {
  uint16_t component;  // tied state
  uint16_t merged;     // merged state
};
#pragma pack(pop)

static_assert(sizeof(HmmBlock) == 30 && sizeof(LoopModel) == 32 && sizeof(TreeNode) == 36 &&
              sizeof(SubTree) == 32 && sizeof(MergePair) == 4);

class NetImage {
 public:
  static constexpr char kMagic[] = "ZENTO_NET_002.0";
  static constexpr size_t kMagicOffset = 16;
  static constexpr size_t kMagicLength = 15;
  static constexpr size_t kHeaderSize = 384;
  static constexpr size_t kTrailerSize = 16;
  static constexpr size_t kPhoneSetOffset = 64;
  static constexpr size_t kPhoneSetSize = 256;
  static constexpr size_t kMultiplierOffset = 320;
  static constexpr size_t kWordCountOffset = 324;
  static constexpr size_t kFirstMergedOffset = 328;
  static constexpr size_t kLastMergedOffset = 332;
  static constexpr size_t kMergePairCountOffset = 348;
  static constexpr size_t kLoopModelCountOffset = 352;
  static constexpr size_t kWordNamesOffset = 356;
  static constexpr size_t kSecondTextsOffset = 360;
  static constexpr size_t kTranscriptionsOffset = 364;
  static constexpr size_t kMergePairsOffset = 368;
  static constexpr size_t kLoopModelsOffset = 372;
  static constexpr size_t kFirstSubTreeOffset = 376;
  static constexpr size_t kTranscriptionImageOffset = 380;
  // States are 16-bit, so merged states end below this.
  static constexpr uint32_t kStateLimit = 65536;

  // Compares the first 15 bytes at offset 16 with the magic; on a
  // difference raises "Network image version mismatch (" + the 16-byte
  // field as text + ")" with code.
  static void CheckVersion(const uint8_t *data, size_t size, ModuleCode code);

  // Checks the whole image (version, then layout) and returns its view.
  // The digest trailer is not recomputed here (ImageCheck::TrailerMatches
  // does that; the set reader has checked it).
  static NetImage Open(const uint8_t *data, size_t size, ModuleCode code);

  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  const uint8_t *TiedListDigest() const { return data_; }
  const uint8_t *Trailer() const { return data_ + size_ - kTrailerSize; }
  const char *PhoneSet() const { return reinterpret_cast<const char *>(data_ + kPhoneSetOffset); }
  uint32_t Multiplier() const { return Field(kMultiplierOffset); }
  uint32_t WordCount() const { return Field(kWordCountOffset); }
  uint32_t FirstMergedState() const { return Field(kFirstMergedOffset); }
  uint32_t LastMergedState() const { return Field(kLastMergedOffset); }
  uint32_t MergePairCount() const { return Field(kMergePairCountOffset); }
  uint32_t LoopModelCount() const { return Field(kLoopModelCountOffset); }

  // The three string blocks, W entries each (transcriptions: per word a
  // list of texts closed by an empty text).
  const char *WordNames() const { return Text(kWordNamesOffset); }
  const char *SecondTexts() const { return Text(kSecondTextsOffset); }
  const char *Transcriptions() const { return Text(kTranscriptionsOffset); }

  const MergePair *MergePairs() const { return At<MergePair>(kMergePairsOffset); }
  const LoopModel *LoopModels() const { return At<LoopModel>(kLoopModelsOffset); }

  // One more than the highest tied state (a state below the first merged
  // state) that a tree node, loop model or merge pair uses; 0 when none.
  // The acoustic model must score at least this many tied states.
  uint32_t TiedStateLimit() const { return tiedStateLimit_; }

  uint32_t SubTreeCount() const { return subTreeCount_; }
  // Null when the network has no subtree.
  const SubTree *FirstSubTree() const { return SubTreeAt(Field(kFirstSubTreeOffset)); }
  // Null after the last subtree.
  const SubTree *NextSubTree(const SubTree *t) const { return SubTreeAt(t->next); }

  // The embedded phonetic transcription image: null and 0 when there is
  // none. When its version fields are those of the transcriber's layout it
  // has been checked as a whole; otherwise only its header lies inside.
  const uint8_t *TranscriptionImage() const;
  size_t TranscriptionImageSize() const { return transcriptionSize_; }

 private:
  uint32_t Field(size_t offset) const { return ImageCheck::LoadU32(data_ + offset); }
  const char *Text(size_t field) const {
    return reinterpret_cast<const char *>(data_ + Field(field));
  }
  template <typename T>
  const T *At(size_t field) const {
    return reinterpret_cast<const T *>(data_ + Field(field));
  }
  const SubTree *SubTreeAt(uint32_t offset) const {
    return offset == 0 ? nullptr : reinterpret_cast<const SubTree *>(data_ + offset);
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  uint32_t subTreeCount_ = 0;
  uint32_t tiedStateLimit_ = 0;
  size_t transcriptionSize_ = 0;
};

}  // namespace zento
