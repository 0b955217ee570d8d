// The sufficient statistics of one Gaussian gathered from aligned frames.
#pragma once

#include <vector>

namespace zento {

struct MixtureStats {
  float occupation = 0.0f;    // Σ γ
  std::vector<float> first;   // Σ γ·x, D values
  std::vector<float> second;  // Σ γ·x·xᵀ, D × D row-major
  float frames = 0.0f;        // frames aligned to the leaf
};

}  // namespace zento
