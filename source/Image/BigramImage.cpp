#include "Image/BigramImage.h"

#include <cstring>

namespace zento {

void BigramImage::CheckVersion(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck::CheckMagic(data, size, kMagic, "Bigram language model image version mismatch (",
                         code);
}

bool BigramImage::BelongsTo(const uint8_t *data, size_t size, const NetImage &net) {
  return size >= NetImage::kTrailerSize && memcmp(data, net.Trailer(), NetImage::kTrailerSize) == 0;
}

BigramImage BigramImage::Open(const uint8_t *data, size_t size, const NetImage &net,
                              ModuleCode code) {
  ImageCheck check("bigram language model image", data, size, code);
  check.BlockAligned();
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
  if (count == 0 || bigram[0].word != kNoWord) {
    check.Fail("first bigram entry", "not a terminator", count == 0 ? 0 : bigram[0].word);
  }
  if (bigram[count - 1].word != kNoWord) {
    check.Fail("last bigram entry", "not a terminator", bigram[count - 1].word);
  }
  // Between terminators the words ascend strictly, so every walk through a
  // run sees them sorted.
  for (uint32_t i = 1; i < count; ++i) {
    uint32_t w = bigram[i].word;
    if (w == kNoWord) continue;
    if (w >= words) check.FailFormat("out of range", w, "word of bigram entry %u", i);
    if (bigram[i - 1].word != kNoWord && bigram[i - 1].word >= w) {
      check.FailFormat("out of order", w, "word of bigram entry %u", i);
    }
  }

  uint64_t previousEnd = begin;
  uint32_t index = 0;
  for (uint32_t offset = ImageCheck::LoadU32(data + kFirstIndexTableOffset); offset != 0; ++index) {
    if (index >= net.SubTreeCount()) {
      check.Fail("index table count", "larger than the subtree count", index + 1);
    }
    if (offset < previousEnd) check.FailFormat("out of order", offset, "index table %u", index);
    const uint64_t bytes = sizeof(BigramIndexTable) + uint64_t{4} * words;
    if (offset > end || bytes > end - offset) {
      check.FailFormat("outside the image", offset, "index table %u", index);
    }
    if (offset % 4 != 0)
      check.FailFormat("not aligned to 4 bytes", offset, "index table %u", index);
    const BigramIndexTable *table = reinterpret_cast<const BigramIndexTable *>(data + offset);
    const uint8_t *values = data + offset + sizeof(BigramIndexTable);
    for (uint32_t p = 0; p < words; ++p) {
      uint32_t v = ImageCheck::LoadU32(values + uint64_t{4} * p);
      if (v >= count) {
        check.FailFormat("out of range", v, "entry %u of index table %u", p, index);
      }
    }
    previousEnd = offset + bytes;
    offset = table->next;
  }
  if (index != net.SubTreeCount()) {
    check.Fail("index table count", "differs from the subtree count", index);
  }

  BigramImage image;
  image.data_ = data;
  image.size_ = size;
  return image;
}

}  // namespace zento
