/*
 * Turns lines of text into word numbers and counts their n-grams in one key table per order.
 * ReadText splits a line and hands the numbers to AddSentence, which adds the frame and slides a
 * window of three words over it. The vocabulary is the caller's and may gain words during reading.
 */
#include "zento-lm/NgramCounts.h"

#include <string>
#include <string_view>

#include "engine/Exception.h"
#include "zento-lm/NgramKey.h"

namespace zento {

NgramCounts::NgramCounts(Vocabulary &vocabulary, int order)
    : vocabulary_(vocabulary), order_(order) {
  if (order < 1 || order > 3) ZENTO_RAISE_VALUE(Tools, "N-gram order must be 1 to 3 (", order);
  counts_.resize(static_cast<size_t>(order));
}

uint64_t NgramCounts::ReadText(std::istream &text) {
  std::string line;
  uint64_t read = 0;
  while (std::getline(text, line)) {
    sentence_.clear();
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) {
        const std::string_view word(line.data() + i, j - i);
        // The frame is added here; a text that carries it keeps one.
        if (word != "<s>" && word != "</s>") sentence_.push_back(vocabulary_.Id(word));
      }
      i = j;
    }
    // Blank lines and lines holding nothing but frame marks are not sentences.
    if (sentence_.empty()) continue;
    AddSentence(sentence_);
    ++read;
  }
  return read;
}

void NgramCounts::AddSentence(const std::vector<uint32_t> &words) {
  ++sentences_;
  tokens_ += words.size();
  uint32_t v = Vocabulary::kStart, u = Vocabulary::kStart;
  bool haveV = false;
  ++counts_[0][NgramKey(Vocabulary::kStart)];
  for (size_t i = 0; i <= words.size(); ++i) {
    const uint32_t w = i < words.size() ? words[i] : Vocabulary::kEnd;
    if (w == Vocabulary::kUnknown) ++unknown_;
    ++counts_[0][NgramKey(w)];
    if (order_ >= 2) ++counts_[1][NgramKey(u, w)];
    // On the first word v is only a placeholder. The sentence a b gives the trigrams <s> a b and a
    // b </s>.
    if (order_ >= 3 && haveV) ++counts_[2][NgramKey(v, u, w)];
    haveV = true;
    v = u;
    u = w;
  }
}

}  // namespace zento
