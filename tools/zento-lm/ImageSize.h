// The sizes of the bigram and trigram images that ImageCompiler writes for
// a network of exactly a model's words (word 0 for "<s>" and "</s>", no
// "<unk>") in a given number of subtrees: the bigram image holds 16 bytes
// per word, 8 per bigram into a word (and per predecessor's terminator, and
// one more), 8 + 4 per word per subtree; the trigram image 16 per word, 20
// per bigram and 8 per trigram; both a header and the 16-byte digest.
#pragma once

#include <cstdint>

#include "zento-lm/ArpaModel.h"

namespace zento {

struct ImageSize {
  uint64_t words = 0;
  uint64_t bigramBytes = 0;
  uint64_t trigramBytes = 0;

  uint64_t Total() const { return bigramBytes + trigramBytes; }

  static ImageSize Of(const ArpaModel &model, uint64_t subTrees);
};

}  // namespace zento
