// One Gaussian of a leaf of the in-memory model: its weight, normalising
// constant, regression class, the transform whose output it is evaluated
// on, and its mean and diagonal precision (one row of D values each).
#pragma once

#include <cstdint>

#include "HTK/MATRIX.h"

namespace zento {

struct MIXTURE {
  virtual ~MIXTURE() = default;

  int32_t regressionClass = 0;  // 0-based
  float weight = -1.0f;
  double normaliser = 0.0;  // Z = √(∏ pᵢ ÷ (2π)^D)
  int32_t transform = -1;
  MATRIX mean;       // 1 × D
  MATRIX precision;  // 1 × D, type 4: the inverse variances
  // Where the Gaussian came from: its slot in the image and the image's
  // cost constant, which is written back unchanged while weight and Z are
  // those it was read with (slot −1: a Gaussian of no image).
  int32_t slot = -1;
  float costConstant = 0.0f;
  float readWeight = -1.0f;
  double readNormaliser = 0.0;
};

}  // namespace zento
