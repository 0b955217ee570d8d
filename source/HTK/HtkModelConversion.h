// Writes a labeler image from the in-memory model, with an old image as
// the template for everything that adaptation does not change (the
// fast-labeler sections, the tied triphone table, the regression tree, the
// carried values): header, mixture records, means, inverse variances and
// transforms come from the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HTK/HMM_MODELS.h"
#include "Image/LabelerImage.h"

namespace zento {

class HtkModelConversion {
 public:
  static constexpr uint32_t kMaxMixtures = 255;

  HtkModelConversion() = default;
  virtual ~HtkModelConversion() = default;
  HtkModelConversion(const HtkModelConversion &) = delete;
  HtkModelConversion &operator=(const HtkModelConversion &) = delete;

  // The new image (malloc'ed, the caller's) and its size. The old image
  // (oldSize bytes) is validated first. Raises (HtkModelConversion) "Image
  // update error: NULL pointer", "Image update error: #leaves(old)" L_old
  // " #leaves(new) " L_new, "Maximum number of mixtures (255) exceeded!" n,
  // "Maximum number of mixtures (32) exceeded!" n (images with fast data),
  // the transform type message, "Image creating error." bytes and "Not
  // enough memory". After a failure no image exists.
  uint8_t *Update(const HMM_MODELS &model, const uint8_t *oldImage, size_t oldSize,
                  uint32_t *newSize);

 private:
  const HMM_MODELS *model_ = nullptr;
  LabelerImageHeader header_{};
};

}  // namespace zento
