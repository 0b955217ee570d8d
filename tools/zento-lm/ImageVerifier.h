// Reads compiled images back with the engine's own readers (the network
// and bigram image checks of unit creation, BLM with weight 1 and no
// insertion penalty, TLM) and compares probabilities of a sample of word
// pairs and triples with the model's: every kind of query (unigram,
// bigram, back-off, sentence end, trigram and its back-off paths).
// Bigram image values carry the truncations of the costs: each may differ
// by up to kBigramTolerance cost units; trigram values by 1e-4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zento-lm/ArpaModel.h"
#include "zento-lm/ImageCompiler.h"

namespace zento {

struct VerifyReport {
  uint64_t bigramQueries = 0;
  uint64_t trigramQueries = 0;
  double largestBigramError = 0.0;  // log10
  double largestTrigramError = 0.0;
  std::string firstFailure;  // empty when every query agreed
};

class ImageVerifier {
 public:
  static constexpr double kBigramTolerance = 6.0;
  static constexpr double kTrigramTolerance = 1e-4;

  // Up to samples queries of each kind; trigram may be empty (none).
  static VerifyReport Verify(const ArpaModel &model, const ImageCompiler &compiler,
                             const std::vector<uint8_t> &network,
                             const std::vector<uint8_t> &bigram,
                             const std::vector<uint8_t> &trigram, uint32_t samples);
};

}  // namespace zento
