// The settings of one adaptation run. The labeler unit starts adaptation
// with type 3 (feature-space MLLR), minimum_occ 999999999 (one global
// transform), 20 iterations of the row update and the model prior on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "HTK/SETTINGS.h"

namespace zento {

struct AdaptSETTINGS : SETTINGS {
  static constexpr int32_t kFmllr = 3;

  int32_t type = 1;
  int32_t minimum_occ = 700;
  int32_t maxIterations = 20;
  int32_t prior = 1;
  int32_t verbosity = 0;
  std::FILE *messages = stdout;

  // What the labeler unit uses.
  static AdaptSETTINGS Labeler() {
    AdaptSETTINGS s;
    s.type = kFmllr;
    s.minimum_occ = 999999999;
    s.maxIterations = 20;
    s.prior = 1;
    return s;
  }
};

}  // namespace zento
