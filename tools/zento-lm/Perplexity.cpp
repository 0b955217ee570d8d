/*
 * Scores a text word by word, adding up log10 probabilities and the counts needed to turn the sum
 * into a perplexity.
 */
#include "zento-lm/Perplexity.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace zento {

double PerplexityReport::Perplexity() const {
  const uint64_t scored = Scored();
  // A log probability of -6 over 3 scored events gives 10^2 = 100; with nothing scored the result
  // is 0 instead of a division by zero.
  return scored == 0 ? 0.0 : std::pow(10.0, -logProbability / double(scored));
}

PerplexityReport Perplexity::Measure(const ArpaModel &model, std::istream &text) {
  PerplexityReport r;
  const Vocabulary &vocabulary = model.Words();
  std::string line, word;
  std::vector<uint32_t> context;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    context.assign(1, Vocabulary::kStart);
    bool any = false;
    while (words >> word) {
      if (word == "<s>" || word == "</s>") continue;
      any = true;
      ++r.words;
      const uint32_t w = vocabulary.Find(word);
      if (w == Vocabulary::kUnknown || !model.HasWord(w) ||
          (w == Vocabulary::kStart || w == Vocabulary::kEnd)) {
        ++r.outOfVocabulary;
        // Later words rebuild the context from here, and a sentence end right after an unknown
        // word is scored without one.
        context.clear();
        continue;
      }
      r.logProbability += model.LogProbability(context.data(), context.size(), w);
      context.push_back(w);
    }
    if (!any) continue;
    ++r.sentences;
    r.logProbability += model.LogProbability(context.data(), context.size(), Vocabulary::kEnd);
  }
  return r;
}

}  // namespace zento
