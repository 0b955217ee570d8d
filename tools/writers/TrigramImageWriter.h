// Trigram language model images from a plain description, and back.
//
// The description nests like the model: per unigram (word order, the last
// one the sentence end) its bigrams, per bigram its trigrams, each list in
// any order. Layout:
//   header (104) | unigrams | bigrams | trigrams | trailer
// with the bigrams grouped by their unigram and the trigrams by their
// bigram, each group sorted by word; an empty range is written as first 1,
// last 0; offset 68 holds the bigram and the trigram count.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/Md5.h"
#include "Image/TrigramImage.h"

namespace zento {

struct TrigramModel {
  struct Trigram {
    uint32_t word = 0;
    float logProbability = 0.0f;

    bool operator==(const Trigram &) const = default;
  };
  struct Bigram {
    uint32_t word = 0;
    float logProbability = 0.0f;
    float backoff = 0.0f;
    std::vector<Trigram> trigrams;

    bool operator==(const Bigram &) const = default;
  };
  struct Unigram {
    float logProbability = 0.0f;
    float backoff = 0.0f;
    std::vector<Bigram> bigrams;

    bool operator==(const Unigram &) const = default;
  };

  Digest networkDigest{};  // offset 0, not checked by the engine
  std::array<uint8_t, 32> unread32{};
  float outsideLogProbability = -99.0f;
  float outsideBackoff = 0.0f;
  std::array<uint8_t, 8> kept{};
  std::vector<Unigram> unigrams;  // n of them; n - 1 is the sentence end

  bool operator==(const TrigramModel &) const = default;
};

std::vector<uint8_t> WriteTrigramImage(const TrigramModel &model);

// Checks the image as the engine does and parses it back, lists sorted by
// word.
TrigramModel ReadTrigramImage(const std::vector<uint8_t> &image);

}  // namespace zento
