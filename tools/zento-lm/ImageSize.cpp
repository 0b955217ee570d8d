/*
 * Works out how many bytes the two images take by counting the words, bigrams and trigrams of the
 * model, without building either image.
 */
#include "zento-lm/ImageSize.h"

#include <vector>

#include "zento-lm/NgramKey.h"

namespace zento {

ImageSize ImageSize::Of(const ArpaModel &model, uint64_t subTrees) {
  ImageSize s;
  s.words = 1;
  for (uint32_t w = 3; w < model.Words().Size(); ++w) s.words += model.HasWord(w) ? 1 : 0;
  uint64_t searchBigrams = 0, predecessors = 0, allBigrams = 0, trigrams = 0;
  if (model.MaxOrder() >= 2) {
    std::vector<bool> withBigrams(model.Words().Size(), false);
    for (uint64_t key : model.Grams(2).keys) {
      const uint32_t a = NgramWord(key, 2, 0), c = NgramWord(key, 2, 1);
      if (a == Vocabulary::kUnknown || c == Vocabulary::kUnknown) continue;
      ++allBigrams;
      // Bigrams into "</s>" take room in the trigram image only; the bigram image has their costs
      // in its word entries.
      if (c == Vocabulary::kEnd) continue;
      ++searchBigrams;
      if (!withBigrams[a]) ++predecessors;
      withBigrams[a] = true;
    }
  }
  if (model.MaxOrder() >= 3) {
    for (uint64_t key : model.Grams(3).keys) {
      bool unknown = false;
      for (int k = 0; k < 3; ++k) unknown = unknown || NgramWord(key, 3, k) == Vocabulary::kUnknown;
      trigrams += unknown ? 0 : 1;
    }
  }
  // For the bigrams a b, a c and d b there are three search bigrams and two predecessors, so the
  // middle term is 8 x (1 + 3 + 2) = 48 bytes.
  s.bigramBytes = 100 + 16 * s.words + 8 * (1 + searchBigrams + predecessors) +
                  subTrees * (8 + 4 * s.words) + 16;
  s.trigramBytes = 104 + 16 * (s.words + 1) + 20 * allBigrams + 8 * trigrams + 16;
  return s;
}

}  // namespace zento
