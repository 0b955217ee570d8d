// A back-off n-gram model of order 1 to 3 with log10 probabilities and
// log10 back-off weights, read from and written as an ARPA file:
//   "\data\", "ngram N=count" lines, then per order a "\N-grams:" section
//   of lines "logprob w1 .. wN [backoff]", and "\end\".
// The reader takes models of other toolkits: higher orders than 3 are
// skipped, a missing back-off weight is 0, blank lines and text before
// the data section are ignored.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zento-lm/KeyTable.h"
#include "zento-lm/Vocabulary.h"

namespace zento {

class ArpaModel {
 public:
  // The n-grams of one order, in the order they were added.
  struct Order {
    std::vector<uint64_t> keys;  // NgramKey
    std::vector<float> logProbability;
    std::vector<float> backoff;
    KeyTable index;  // key -> position
  };

  explicit ArpaModel(int order = 3);

  int MaxOrder() const { return order_; }
  Vocabulary &Words() { return vocabulary_; }
  const Vocabulary &Words() const { return vocabulary_; }
  Order &Grams(int n) { return grams_[n - 1]; }
  const Order &Grams(int n) const { return grams_[n - 1]; }
  size_t Count(int n) const { return n <= order_ ? grams_[n - 1].keys.size() : 0; }
  size_t TotalCount() const;

  // Adds (or replaces) an n-gram of order n (key from NgramKey).
  void Set(int n, uint64_t key, float logProbability, float backoff);
  // The position of an n-gram, or KeyTable::kMissing.
  uint32_t Find(int n, uint64_t key) const { return grams_[n - 1].index.Find(key); }
  bool HasWord(uint32_t w) const;
  // log10 back-off weight of a context of order n (0 when it is absent).
  double Backoff(int n, uint64_t key) const;

  // log10 P(w | context), context oldest first (only its last
  // MaxOrder() - 1 words are used), by back-off. w must be a word of the
  // model (HasWord).
  double LogProbability(const uint32_t *context, size_t length, uint32_t w) const;

  // Words that the reader met in n-grams without a unigram, and n-grams it
  // skipped (higher orders).
  struct ReadReport {
    uint64_t skippedNgrams = 0;
    uint64_t unknownWordNgrams = 0;
    int fileOrder = 0;
  };
  // Raises with the line number on a malformed file.
  static ArpaModel Read(std::istream &in, ReadReport *report = nullptr);
  static ArpaModel ReadFile(const std::string &path, ReadReport *report = nullptr);
  void Write(std::ostream &out) const;
  void WriteFile(const std::string &path) const;

  // Drops the n-grams of order n for which keep(position) is false.
  template <typename F>
  void Filter(int n, F &&keep) {
    Order &o = grams_[n - 1];
    Order kept;
    for (size_t i = 0; i < o.keys.size(); ++i) {
      if (!keep(i)) continue;
      kept.index[o.keys[i]] = static_cast<uint32_t>(kept.keys.size());
      kept.keys.push_back(o.keys[i]);
      kept.logProbability.push_back(o.logProbability[i]);
      kept.backoff.push_back(o.backoff[i]);
    }
    o = std::move(kept);
  }

 private:
  int order_;
  Vocabulary vocabulary_;
  std::vector<Order> grams_;
};

}  // namespace zento
