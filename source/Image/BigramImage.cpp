/*
 * Checks a bigram image where it lies in memory and hands out a view whose accessors follow its
 * offsets without further tests. Open works from the outside in: alignment, size and version, then
 * the word and bigram tables, then the chain of index tables, taken in step with the network's
 * subtrees. The first fault raises through ImageCheck, so a view is built only after the last
 * test.
 */
#include "Image/BigramImage.h"

#include <cstring>

namespace zento {

void BigramImage::CheckVersion(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck::CheckMagic(data, size, kMagic, "Bigram language model image version mismatch (",
                         code);
}

bool BigramImage::BelongsTo(const uint8_t *data, size_t size, const NetImage &net) {
  // The size test comes first because memcmp reads 16 bytes. A shorter image gives false and does
  // not raise.
  return size >= NetImage::kTrailerSize && memcmp(data, net.Trailer(), NetImage::kTrailerSize) == 0;
}

BigramImage BigramImage::Open(const uint8_t *data, size_t size, const NetImage &net,
                              ModuleCode code) {
  ImageCheck check("bigram language model image", data, size, code);
  check.BlockAligned();
  // At least 100 + 16 = 116 bytes, so the header fields can be loaded and size - kTrailerSize
  // below cannot wrap.
  if (size < kHeaderSize + kTrailerSize) check.Fail("size", "too small", size);
  CheckVersion(data, size, code);
  const uint64_t begin = kHeaderSize;
  const uint64_t end = size - kTrailerSize;
  const uint32_t words = net.WordCount();

  check.Table(ImageCheck::LoadU32(data + kWordEntriesOffset),
              uint64_t{sizeof(BigramWordEntry)} * words, begin, end, "word entries");

  const uint32_t count = ImageCheck::LoadU32(data + kBigramCountOffset);
  const uint32_t bigramOffset = ImageCheck::LoadU32(data + kBigramsOffset);
  check.Table(bigramOffset, uint64_t{sizeof(BigramEntry)} * count, begin, end, "bigram entries");
  const BigramEntry *bigram = reinterpret_cast<const BigramEntry *>(data + bigramOffset);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = bigram[i].word;
    if (w != kNoWord && w >= words) {
      check.FailFormat("out of range", w, "word of bigram entry %u", i);
    }
  }

  uint64_t previousEnd = begin;
  uint32_t index = 0;
  const SubTree *tree = net.FirstSubTree();
  for (uint32_t offset = ImageCheck::LoadU32(data + kFirstIndexTableOffset); offset != 0; ++index) {
    if (index >= net.SubTreeCount()) {
      check.Fail("index table count", "larger than the subtree count", index + 1);
    }
    // A table must start at or after the end of the one before it. This rules out overlaps and
    // also makes the chain advance, so a next offset that points back cannot loop.
    if (offset < previousEnd) check.FailFormat("out of order", offset, "index table %u", index);
    const uint64_t bytes = sizeof(BigramIndexTable) + uint64_t{4} * words;
    if (offset > end || bytes > end - offset) {
      check.FailFormat("outside the image", offset, "index table %u", index);
    }
    if (offset % 4 != 0)
      check.FailFormat("not aligned to 4 bytes", offset, "index table %u", index);
    const BigramIndexTable *table = reinterpret_cast<const BigramIndexTable *>(data + offset);
    const uint8_t *values = data + offset + sizeof(BigramIndexTable);
    // The walk of each predecessor: from its index value while the words
    // lie in the subtree's range, ascending, at most to the end of the
    // table (where the converted table has a terminator).
    const uint32_t first = tree->firstWord;
    const uint32_t range = tree->wordCount;
    for (uint32_t p = 0; p < words; ++p) {
      uint32_t v = ImageCheck::LoadU32(values + uint64_t{4} * p);
      if (v > count && count == 0) {
        // A count of 0 is a model without bigrams, whose index values are
        // all 0 (the end of the empty table).
        check.FailFormat("names a bigram entry, but the bigram entry count is 0", v,
                         "entry %u of index table %u", p, index);
      }
      if (v > count) {
        check.FailFormat("out of range", v, "entry %u of index table %u", p, index);
      }
      // The unsigned subtraction tests both ends of the range at once. With first 10 and range 5,
      // word 12 gives 2 and is inside, while word 9 wraps to 4294967295 and ends the walk.
      // previous holds the lowest word allowed next, so after 12 a second 12 is below 13 and
      // fails.
      for (uint32_t previous = 0; v < count && bigram[v].word - first < range; ++v) {
        if (bigram[v].word < previous) {
          check.FailFormat("out of order", bigram[v].word,
                           "walk of predecessor %u in index table %u", p, index);
        }
        previous = bigram[v].word + 1;
      }
    }
    previousEnd = offset + bytes;
    offset = table->next;
    tree = net.NextSubTree(tree);
  }
  // Too many tables were caught inside the loop, so this catches a chain that ends early.
  if (index != net.SubTreeCount()) {
    check.Fail("index table count", "differs from the subtree count", index);
  }

  BigramImage image;
  image.data_ = data;
  image.size_ = size;
  return image;
}

}  // namespace zento
