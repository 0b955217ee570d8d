// The in-memory acoustic model that adaptation reads and changes: the
// leaves with their Gaussian mixtures, and the feature transforms, built
// from a labeler image (HtkModelConversion writes an image back from it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HTK/LEAF.h"
#include "HTK/MATRIX.h"

namespace zento {

class HMM_MODELS {
 public:
  static constexpr int32_t kMaxLeaves = 100000;
  static constexpr int32_t kMaxTransforms = 100000;
  // Transform modes, the image's transform types.
  static constexpr int16_t kNone = 0;
  static constexpr int16_t kOffsetOnly = 1;
  static constexpr int16_t kTR_MEAN_COV_ = 2;  // matrix and offset
  static constexpr int16_t kMatrixOnly = 3;

  HMM_MODELS() = default;
  virtual ~HMM_MODELS() = default;
  HMM_MODELS(const HMM_MODELS &) = delete;
  HMM_MODELS &operator=(const HMM_MODELS &) = delete;

  // Replaces the contents by the model of the image (size bytes; the
  // image is validated first). Returns 1. Raises (HtkModelConversion)
  // "NULL image pointer", "Image conversion error!" for a leaf without
  // Gaussians, the transform count and type errors, "Not enough memory".
  // After a failure the model is empty.
  int FromImage(const uint8_t *image, size_t size);
  // Frees everything: the model is empty again.
  void Release();

  std::vector<MATRIX> matrices;  // T matrices D × Din, "A_%03ld" (modes 2, 3)
  std::vector<MATRIX> offsets;   // T matrices D × 1, "b_%03ld" (modes 1, 2)
  int32_t T = 0;
  std::vector<LEAF> leaves;
  int32_t L = 0;
  int16_t D = 0;
  std::string name;
  int16_t TR_MODE = kNone;
  uint8_t iterations = 0;
};

}  // namespace zento
