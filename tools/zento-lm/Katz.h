// Katz back-off estimation with Good-Turing discounts: counts up to 5 are
// discounted by d_r = (r*/r - A) / (1 - A), r* = (r + 1) n(r+1) / n(r),
// A = 6 n6 / n1 (an absolute discount of 0.5 where those numbers give no
// usable d_r); the mass taken off a context goes to the lower order
// through the back-off weight, the unigrams' to all words evenly.
#pragma once

#include <array>

#include "zento-lm/ArpaModel.h"
#include "zento-lm/NgramCounts.h"

namespace zento {

class Katz {
 public:
  static constexpr int kMaxDiscounted = 5;

  // d_1 .. d_5 from n1 .. n6 (the numbers of n-grams seen r times).
  static std::array<double, kMaxDiscounted> Discounts(
      const std::array<uint64_t, kMaxDiscounted + 1> &countsOfCounts);

  static ArpaModel Estimate(const NgramCounts &counts);
};

}  // namespace zento
