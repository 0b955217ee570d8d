// Interpolated modified Kneser-Ney estimation (three discounts per order,
// from the counts of counts), written as a back-off model: the
// probability of a seen n-gram is its interpolated probability, the
// back-off weight of a context its interpolation weight. Lower orders use
// the numbers of distinct left extensions instead of counts, except for
// n-grams that start with "<s>"; unigrams are interpolated with the
// uniform distribution over the vocabulary ("<s>" excluded, "<unk>" only
// for a closed vocabulary).
#pragma once

#include <array>

#include "zento-lm/ArpaModel.h"
#include "zento-lm/NgramCounts.h"

namespace zento {

class KneserNey {
 public:
  // Discounts D1, D2, D3+ from the numbers of n-grams seen once to four
  // times: Y = n1 / (n1 + 2 n2), Dk = k - (k + 1) Y n(k+1) / nk; when a
  // number is zero or a discount falls outside [0, k], the defaults 0.5,
  // 1.0, 1.5.
  static std::array<double, 3> Discounts(const std::array<uint64_t, 4> &countsOfCounts);

  // The model of counts' order.
  static ArpaModel Estimate(const NgramCounts &counts);
};

}  // namespace zento
