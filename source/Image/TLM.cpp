#include "Image/TLM.h"

#include <cstdlib>

namespace zento {

namespace {

// The entry of word in the inclusive range first .. last of a table sorted
// by ascending word, or null (also for an empty range).
template <typename T>
const T *Find(const T *table, uint32_t first, uint32_t last, uint32_t word) {
  if (first > last) return nullptr;
  uint64_t low = first, high = uint64_t{last} + 1;
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (table[mid].word < word) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low <= last && table[low].word == word ? &table[low] : nullptr;
}

}  // namespace

TLM::~TLM() { std::free(block_); }

void TLM::Create(uint8_t *image, size_t size) {
  block_ = image;
  static const uint8_t kNone[32] = {};
  TrigramImage::CheckVersion(image != nullptr ? image : kNone, image != nullptr ? size : 0,
                             ModuleCode::TLM);
  image_ = TrigramImage::Open(image, size, ModuleCode::TLM);
  unigrams_ = image_.Unigrams();
  bigrams_ = image_.Bigrams();
  trigrams_ = image_.Trigrams();
  sentenceEnd_ = image_.UnigramCount() - 1;
  outsideProbability_ = image_.OutsideLogProbability();
  outsideBackoff_ = image_.OutsideBackoff();
}

double TLM::Unigram(uint32_t x, bool outside) const {
  return outside ? double{outsideProbability_} : double{unigrams_[x].logProbability};
}

float TLM::GetTrigramProbability(int32_t word, int32_t predecessor,
                                 int32_t secondPredecessor) const {
  const uint32_t n1 = sentenceEnd_;
  // Negative numbers other than -1 become numbers beyond the model.
  const uint32_t x = static_cast<uint32_t>(word);
  const uint32_t predicted = x == 0 ? n1 : x;
  // A word outside the model is in none of its lists; looking it up would
  // find the sentence end when its number is n-1.
  const bool outside = x != 0 && x >= n1;

  if (predecessor == -1) return static_cast<float>(Unigram(predicted, outside));
  const uint32_t y = static_cast<uint32_t>(predecessor);
  const uint32_t z = static_cast<uint32_t>(secondPredecessor);

  double b = 0.0;
  if (secondPredecessor != -1 && z < n1 && y < n1) {
    const TrigramUnigram &u = unigrams_[z];
    if (const TrigramBigram *zy = Find(bigrams_, u.firstBigram, u.lastBigram, y)) {
      const TrigramEntry *t =
          outside ? nullptr : Find(trigrams_, zy->firstTrigram, zy->lastTrigram, predicted);
      if (t != nullptr) return t->logProbability;
      b = zy->backoff;
    }
  }
  if (y < n1) {
    const TrigramUnigram &u = unigrams_[y];
    const TrigramBigram *yx =
        outside ? nullptr : Find(bigrams_, u.firstBigram, u.lastBigram, predicted);
    if (yx != nullptr) return static_cast<float>(double{yx->logProbability} + b);
    return static_cast<float>(Unigram(predicted, outside) + double{u.backoff} + b);
  }
  return static_cast<float>(Unigram(predicted, outside) + double{outsideBackoff_} + b);
}

}  // namespace zento
