// Perplexity of a model on a text of sentences (one a line, framed by
// "<s>" and "</s>"): every word of the model and every sentence end is
// scored; a word outside the model (and "<unk>", when the model has it) is
// counted as out of vocabulary, not scored, and the next word is scored
// without context. perplexity = 10^(-log10 probability / scored).
#pragma once

#include <cstdint>
#include <istream>

#include "zento-lm/ArpaModel.h"

namespace zento {

struct PerplexityReport {
  uint64_t sentences = 0;
  uint64_t words = 0;  // sentence ends not included
  uint64_t outOfVocabulary = 0;
  double logProbability = 0.0;  // log10, of the scored words and ends

  uint64_t Scored() const { return words - outOfVocabulary + sentences; }
  double Perplexity() const;
  double OutOfVocabularyRate() const { return words == 0 ? 0.0 : double(outOfVocabulary) / words; }
};

class Perplexity {
 public:
  static PerplexityReport Measure(const ArpaModel &model, std::istream &text);
};

}  // namespace zento
