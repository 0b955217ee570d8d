/*
 * Checks a trigram model block in place and returns a view that points into it, so the block must
 * outlive the view. The header's count area is not used for the bigram and trigram tables; their
 * lengths are derived from the ranges in the table before. That fixes the order: each table is
 * bounds-checked before its entries are read to size the next one. Two further passes then check
 * the order of the ranges and the words inside them.
 */
#include "Image/TrigramImage.h"

namespace zento {

void TrigramImage::CheckVersion(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck::CheckMagic(data, size, kMagic, "Trigram language model image version mismatch (",
                         code);
}

TrigramImage TrigramImage::Open(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck check("trigram language model image", data, size, code);
  check.BlockAligned();
  // Must precede the computation of end, which would wrap for a size below 16. The smallest size
  // let through is 104 + 16 = 120 bytes.
  if (size < kHeaderSize + kTrailerSize) check.Fail("size", "too small", size);
  CheckVersion(data, size, code);
  const uint64_t begin = kHeaderSize;
  const uint64_t end = size - kTrailerSize;

  const uint32_t n = ImageCheck::LoadU32(data + kUnigramCountOffset);
  if (n == 0) check.Fail("unigram count", "zero", 0);
  const uint32_t unigramOffset = ImageCheck::LoadU32(data + kUnigramsOffset);
  // The product is formed in 64 bits: n = 0x10000000 times 16 bytes would be 0 in 32 bits and pass
  // as an empty table.
  check.Table(unigramOffset, uint64_t{sizeof(TrigramUnigram)} * n, begin, end, "unigram table");
  const TrigramUnigram *unigram = reinterpret_cast<const TrigramUnigram *>(data + unigramOffset);

  // The bigram table ends after the highest bigram a unigram names.
  uint64_t bigrams = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // An empty range such as 1, 0 must not count, or it would claim an entry. Ranges 0 to 4 and 5
    // to 6 give 7 bigrams; if all are empty the count stays 0.
    if (unigram[i].firstBigram <= unigram[i].lastBigram && unigram[i].lastBigram >= bigrams) {
      bigrams = uint64_t{unigram[i].lastBigram} + 1;
    }
  }
  const uint32_t bigramOffset = ImageCheck::LoadU32(data + kBigramsOffset);
  check.Table(bigramOffset, uint64_t{sizeof(TrigramBigram)} * bigrams, begin, end, "bigram table");
  const TrigramBigram *bigram = reinterpret_cast<const TrigramBigram *>(data + bigramOffset);

  uint64_t trigrams = 0;
  for (uint64_t i = 0; i < bigrams; ++i) {
    if (bigram[i].firstTrigram <= bigram[i].lastTrigram && bigram[i].lastTrigram >= trigrams) {
      trigrams = uint64_t{bigram[i].lastTrigram} + 1;
    }
  }
  const uint32_t trigramOffset = ImageCheck::LoadU32(data + kTrigramsOffset);
  check.Table(trigramOffset, uint64_t{sizeof(TrigramEntry)} * trigrams, begin, end,
              "trigram table");
  const TrigramEntry *trigram = reinterpret_cast<const TrigramEntry *>(data + trigramOffset);

  // Binary searches need every range sorted; words beyond n - 1 are not in
  // the model. Ranges follow each other through their table in context
  // order without overlapping, so every entry is looked at once.
  int64_t previousLast = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const TrigramUnigram &u = unigram[i];
    if (u.firstBigram > u.lastBigram) continue;
    // Signed 64-bit values let the first range start at 0 against the initial -1. After a range 0
    // to 4 the next may start at 5 or later, while 4 is refused as an overlap.
    if (static_cast<int64_t>(u.firstBigram) <= previousLast) {
      check.FailFormat("out of order", u.firstBigram, "bigram range of unigram %u", i);
    }
    previousLast = u.lastBigram;
    // The 64-bit counter ends the loop even for a last index of 0xFFFFFFFF, which a 32-bit one
    // could never pass.
    for (uint64_t j = u.firstBigram; j <= u.lastBigram; ++j) {
      if (bigram[j].word >= n) {
        check.FailFormat("out of range", bigram[j].word, "word of bigram %llu",
                         static_cast<unsigned long long>(j));
      }
      // Equal words fail too, so a word occurs once per context. The first entry is not compared,
      // since its predecessor belongs to another context.
      if (j > u.firstBigram && bigram[j - 1].word >= bigram[j].word) {
        check.FailFormat("out of order", bigram[j].word, "word of bigram %llu",
                         static_cast<unsigned long long>(j));
      }
    }
  }
  previousLast = -1;
  for (uint64_t i = 0; i < bigrams; ++i) {
    const TrigramBigram &b = bigram[i];
    if (b.firstTrigram > b.lastTrigram) continue;
    if (static_cast<int64_t>(b.firstTrigram) <= previousLast) {
      check.FailFormat("out of order", b.firstTrigram, "trigram range of bigram %llu",
                       static_cast<unsigned long long>(i));
    }
    previousLast = b.lastTrigram;
    for (uint64_t j = b.firstTrigram; j <= b.lastTrigram; ++j) {
      if (trigram[j].word >= n) {
        check.FailFormat("out of range", trigram[j].word, "word of trigram %llu",
                         static_cast<unsigned long long>(j));
      }
      if (j > b.firstTrigram && trigram[j - 1].word >= trigram[j].word) {
        check.FailFormat("out of order", trigram[j].word, "word of trigram %llu",
                         static_cast<unsigned long long>(j));
      }
    }
  }

  TrigramImage image;
  image.data_ = data;
  image.size_ = size;
  image.bigramCount_ = static_cast<uint32_t>(bigrams);
  image.trigramCount_ = static_cast<uint32_t>(trigrams);
  return image;
}

}  // namespace zento
