// Fuzzes the trigram image check: every input that passes is searched the
// way the probability query searches it (binary searches in every range),
// then read into a description and written again; what is written must
// read back and write again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/TrigramImage.h"
#include "engine/Exception.h"
#include "writers/TrigramImageWriter.h"

namespace {

using namespace zento;

volatile float sink;

// Index of word in entries [first, last] (inclusive, empty when first >
// last), or -1.
template <typename Entry>
int64_t Find(const Entry *entries, uint32_t first, uint32_t last, uint32_t word) {
  int64_t lo = first, hi = last;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (entries[mid].word == word) return mid;
    if (entries[mid].word < word) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const TrigramImage lm = TrigramImage::Open(data, size, ModuleCode::TLM);
    const uint32_t n = lm.UnigramCount();
    float sum = 0;
    for (uint32_t z = 0; z < n && z < 64; ++z) {
      const TrigramUnigram &u = lm.Unigrams()[z];
      for (uint32_t y = 0; y < n && y < 64; ++y) {
        const int64_t b = Find(lm.Bigrams(), u.firstBigram, u.lastBigram, y);
        if (b < 0) continue;
        const TrigramBigram &bigram = lm.Bigrams()[b];
        const int64_t t = Find(lm.Trigrams(), bigram.firstTrigram, bigram.lastTrigram, n - 1);
        sum += t < 0 ? bigram.backoff : lm.Trigrams()[t].logProbability;
      }
    }
    sink = sum;
    const std::vector<uint8_t> bytes(data, data + size);
    const std::vector<uint8_t> image = WriteTrigramImage(ReadTrigramImage(bytes));
    if (WriteTrigramImage(ReadTrigramImage(image)) != image) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
