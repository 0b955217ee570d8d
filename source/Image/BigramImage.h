// The bigram language model image of a decoder unit, one little-endian
// block used at unit creation and ending in the MD5 digest of its other
// bytes. All values are costs in the network's cost units.
//
// Header (100 bytes):
//   0   u8[16]   digest of the network image (its trailer)
//   16  char[16] "ZENTO_BLM_002.0" and a NUL
//   32  u8[32]   not read
//   64  u32      bigram entry count B
//   68  u32      not read (the writer puts the word count here)
//   72  16 bytes default word entry, for words added at run time
//   88  u32      offset of the word entries (W of them, W from the network)
//   92  u32      offset of the bigram entries (B of them)
//   96  u32      offset of the first index table (one per subtree, chained)
//
// Bigram entries: the runs of the predecessors follow each other, each
// sorted by ascending word. An index table value for predecessor p and a
// subtree names the first entry of p's run whose word lies in the
// subtree's range, or, when there is none, an entry outside that range, or
// the end of the table (the value B; a model without bigrams has B = 0 and
// every index value 0, and an index value above 0 beside B = 0 has a
// message of its own). The layout between the runs is the
// writer's: this project's writer closes every run with a terminator entry
// whose word is kNoWord and starts the table with one (the value of a
// predecessor without bigrams); other writers may separate the runs with
// entries of words outside every range (word 0, the sentence boundary, at
// the start of every run), or not at all. Any layout is accepted in which
// every walk from an index value, while the words stay in the subtree's
// range, sees strictly ascending words and stays inside the table (the
// converted table of BLM ends in a terminator of its own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/ImageCheck.h"
#include "Image/NetImage.h"

namespace zento {

#pragma pack(push, 1)
struct BigramWordEntry {
  uint32_t unigram;      // unigram cost of the word
  int32_t backoff;       // back-off cost of the word as predecessor
  uint32_t sentenceEnd;  // cost of ending the utterance after the word
  uint32_t successor;    // ranks a new tree copy for the word as predecessor
};

struct BigramEntry {
  uint32_t word;
  uint32_t cost;
};

// Header of an index table; the network's word count of u32 values follow.
struct BigramIndexTable {
  uint32_t unused;  // not read (the writer puts the subtree's number here)
  uint32_t next;    // offset of the next table, 0: last

  const uint32_t *Values() const { return reinterpret_cast<const uint32_t *>(this + 1); }
};
#pragma pack(pop)

static_assert(sizeof(BigramWordEntry) == 16 && sizeof(BigramEntry) == 8 &&
              sizeof(BigramIndexTable) == 8);

class BigramImage {
 public:
  static constexpr char kMagic[] = "ZENTO_BLM_002.0";
  static constexpr size_t kHeaderSize = 100;
  static constexpr size_t kTrailerSize = 16;
  static constexpr size_t kBigramCountOffset = 64;
  static constexpr size_t kWordCountOffset = 68;
  static constexpr size_t kDefaultEntryOffset = 72;
  static constexpr size_t kWordEntriesOffset = 88;
  static constexpr size_t kBigramsOffset = 92;
  static constexpr size_t kFirstIndexTableOffset = 96;
  static constexpr uint32_t kNoWord = 0xFFFFFFFF;

  // On a magic that differs raises "Bigram language model image version
  // mismatch (" + the 16-byte field as text + ")" with code.
  static void CheckVersion(const uint8_t *data, size_t size, ModuleCode code);

  // Whether the image starts with the digest of net (net's trailer).
  static bool BelongsTo(const uint8_t *data, size_t size, const NetImage &net);

  // Checks the whole image (version, then layout against net's word count
  // and subtrees: a block on a 4-byte boundary, tables inside it at offsets
  // that are multiples of 4, entry words inside the network or kNoWord,
  // index values at most B, ascending words along every walk) and returns
  // its view. Whether it belongs to net is
  // BelongsTo's question, asked by the caller with its own message.
  static BigramImage Open(const uint8_t *data, size_t size, const NetImage &net, ModuleCode code);

  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  const uint8_t *NetworkDigest() const { return data_; }
  uint32_t BigramCount() const { return ImageCheck::LoadU32(data_ + kBigramCountOffset); }
  const BigramWordEntry &DefaultWordEntry() const {
    return *reinterpret_cast<const BigramWordEntry *>(data_ + kDefaultEntryOffset);
  }
  // The network's word count of entries, in word order.
  const BigramWordEntry *WordEntries() const { return At<BigramWordEntry>(kWordEntriesOffset); }
  const BigramEntry *Bigrams() const { return At<BigramEntry>(kBigramsOffset); }
  // One table per subtree of the network, in the same order.
  const BigramIndexTable *FirstIndexTable() const { return TableAt(Field(kFirstIndexTableOffset)); }
  const BigramIndexTable *NextIndexTable(const BigramIndexTable *t) const {
    return TableAt(t->next);
  }

 private:
  uint32_t Field(size_t offset) const { return ImageCheck::LoadU32(data_ + offset); }
  template <typename T>
  const T *At(size_t field) const {
    return reinterpret_cast<const T *>(data_ + Field(field));
  }
  const BigramIndexTable *TableAt(uint32_t offset) const {
    return offset == 0 ? nullptr : reinterpret_cast<const BigramIndexTable *>(data_ + offset);
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zento
