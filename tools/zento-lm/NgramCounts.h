// N-gram counts of a text of sentences, up to order 3: each line is one
// sentence of words separated by blanks, framed by "<s>" and "</s>". With a
// closed vocabulary the other words count as "<unk>".
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "zento-lm/KeyTable.h"
#include "zento-lm/Vocabulary.h"

namespace zento {

class NgramCounts {
 public:
  // order 1 to 3.
  NgramCounts(Vocabulary &vocabulary, int order);

  // Counts every line of text; returns the number of sentences read.
  uint64_t ReadText(std::istream &text);
  // Counts one sentence (word numbers, without the frame).
  void AddSentence(const std::vector<uint32_t> &words);

  int Order() const { return order_; }
  Vocabulary &Words() { return vocabulary_; }
  const Vocabulary &Words() const { return vocabulary_; }
  // The counts of order n (1 to Order()), keyed by NgramKey.
  const KeyTable &Counts(int n) const { return counts_[n - 1]; }
  uint64_t Sentences() const { return sentences_; }
  // Words read, sentence ends not included, and those that became "<unk>".
  uint64_t Tokens() const { return tokens_; }
  uint64_t UnknownTokens() const { return unknown_; }

 private:
  Vocabulary &vocabulary_;
  int order_;
  std::vector<KeyTable> counts_;
  uint64_t sentences_ = 0;
  uint64_t tokens_ = 0;
  uint64_t unknown_ = 0;
  std::vector<uint32_t> sentence_;
};

}  // namespace zento
