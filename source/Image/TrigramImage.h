// The trigram language model image of a decoder unit: a back-off trigram
// model with log10 probabilities, one little-endian block used in place and
// ending in the MD5 digest of its other bytes.
//
// Header (104 bytes):
//   0   u8[16]   not checked (the writer puts the network's digest here)
//   16  char[16] "ZENTO_TLM_002.0" and a NUL
//   32  u8[32]   not read
//   64  u32      unigram count n; entry n-1 is the sentence end
//   68  u8[8]    not read (the writer puts the bigram and trigram counts)
//   76  f32      log10 probability of a word outside the model
//   80  f32      log10 back-off weight of a predecessor outside the model
//   84  u8[8]    kept with the model, not used by the lookups
//   92  u32      offset of the unigram table (n x 16 bytes)
//   96  u32      offset of the bigram table (20-byte entries)
//   100 u32      offset of the trigram table (8-byte entries)
//
// Ranges are inclusive and empty when first > last; the writer writes an
// empty range as first 1, last 0. Non-empty ranges follow each other through
// their table in the order of their contexts, without overlapping. The bigram table holds as many
// entries as the highest last bigram of a non-empty unigram range names, the trigram table as many
// as the highest last trigram of those bigrams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/ImageCheck.h"

namespace zento {

#pragma pack(push, 1)
struct TrigramUnigram {
  float logProbability;
  float backoff;
  uint32_t firstBigram;
  uint32_t lastBigram;
};

struct TrigramBigram {
  uint32_t word;
  float logProbability;
  float backoff;
  uint32_t firstTrigram;
  uint32_t lastTrigram;
};

struct TrigramEntry {
  uint32_t word;
  float logProbability;
};
#pragma pack(pop)

static_assert(sizeof(TrigramUnigram) == 16 && sizeof(TrigramBigram) == 20 &&
              sizeof(TrigramEntry) == 8);

class TrigramImage {
 public:
  static constexpr char kMagic[] = "ZENTO_TLM_002.0";
  static constexpr size_t kHeaderSize = 104;
  static constexpr size_t kTrailerSize = 16;
  static constexpr size_t kUnigramCountOffset = 64;
  static constexpr size_t kCountsOffset = 68;
  static constexpr size_t kOutsideProbabilityOffset = 76;
  static constexpr size_t kOutsideBackoffOffset = 80;
  static constexpr size_t kKeptOffset = 84;
  static constexpr size_t kUnigramsOffset = 92;
  static constexpr size_t kBigramsOffset = 96;
  static constexpr size_t kTrigramsOffset = 100;

  // On a magic that differs raises "Trigram language model image version
  // mismatch (" + the 16-byte field as text + ")" with code.
  static void CheckVersion(const uint8_t *data, size_t size, ModuleCode code);

  // Checks the whole image (version, then layout) and returns its view:
  // a block on a 4-byte boundary, tables inside it at offsets that are
  // multiples of 4, ranges inside the tables, in context order and
  // disjoint, each sorted by strictly ascending word, words inside the model
  // (at most n - 1).
  static TrigramImage Open(const uint8_t *data, size_t size, ModuleCode code);

  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  uint32_t UnigramCount() const { return ImageCheck::LoadU32(data_ + kUnigramCountOffset); }
  float OutsideLogProbability() const {
    return ImageCheck::LoadF32(data_ + kOutsideProbabilityOffset);
  }
  float OutsideBackoff() const { return ImageCheck::LoadF32(data_ + kOutsideBackoffOffset); }
  const uint8_t *Kept() const { return data_ + kKeptOffset; }
  const TrigramUnigram *Unigrams() const { return At<TrigramUnigram>(kUnigramsOffset); }
  const TrigramBigram *Bigrams() const { return At<TrigramBigram>(kBigramsOffset); }
  const TrigramEntry *Trigrams() const { return At<TrigramEntry>(kTrigramsOffset); }
  uint32_t BigramCount() const { return bigramCount_; }
  uint32_t TrigramCount() const { return trigramCount_; }

 private:
  template <typename T>
  const T *At(size_t field) const {
    return reinterpret_cast<const T *>(data_ + ImageCheck::LoadU32(data_ + field));
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  uint32_t bigramCount_ = 0;
  uint32_t trigramCount_ = 0;
};

}  // namespace zento
