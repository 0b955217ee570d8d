// The silence detector image: the Gaussian mixture models that the silence
// detectors of a parameterizer unit score frames against. Little-endian:
//   0   char[32] header (not read; "mismatch" in its first 8 bytes marks an
//       image that does not belong to its unit)
//   32  int32 model type (4: three scored models, otherwise two)
//   36  int32 D, coefficients scored (the first D of the frame vector)
//   40  int32 K, Gaussian components per model
//   44  int16 reserved, then 2 bytes not read
//   48  int32 offset of the model data from the start of the image
// The model data holds model A (silence), model B (speech) and, for model
// type 4, models C and D, each K components of 2·D + 2 floats: D means,
// D precisions, the constant g and the weight w.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Exception.h"

namespace zento {

#pragma pack(push, 1)
struct SilenceDetectorImageLayout {
  char header[32];
  int32_t modelType;
  int32_t dimension;
  int32_t components;
  int16_t reserved;
  uint8_t unused[2];
  int32_t dataOffset;
};
#pragma pack(pop)
static_assert(sizeof(SilenceDetectorImageLayout) == 52);

// A validated view of a silence detector image, used in place: the block
// must outlive the view and every detector built on it.
class SilenceDetectorImage {
 public:
  static constexpr size_t kHeaderSize = sizeof(SilenceDetectorImageLayout);
  static constexpr int32_t kThreeModelType = 4;

  // Checks that every model lies inside the image. Failures raise
  // "Invalid silence detector image: " + field + " (" + value + ")" with the
  // given code. The block must be 4-byte aligned (a heap block is).
  static SilenceDetectorImage Validate(const uint8_t *data, size_t size, ModuleCode code);

  // The detector scores the first D coefficients of a frame of
  // frameDimension floats; refuses an image whose D does not fit.
  void CheckFrameDimension(int32_t frameDimension, ModuleCode code) const;

  // True when the header begins with the 8 characters "mismatch".
  bool IsMismatch() const;

  int32_t ModelType() const { return Layout().modelType; }
  int32_t Dimension() const { return Layout().dimension; }
  int32_t Components() const { return Layout().components; }
  int16_t Reserved() const { return Layout().reserved; }
  // Models stored: 4 for model type 4, else 2. Models scored: 3 or 2.
  int32_t ModelCount() const { return ModelType() == kThreeModelType ? 4 : 2; }
  int32_t ScoredModelCount() const { return ModelType() == kThreeModelType ? 3 : 2; }
  // Floats per component: 2·D + 2.
  size_t ComponentStride() const { return 2 * static_cast<size_t>(Dimension()) + 2; }

  // Component k of model m: D means, then D precisions, g and w.
  const float *Component(int32_t model, int32_t k) const {
    return models_ + (static_cast<size_t>(model) * Components() + k) * ComponentStride();
  }

  const SilenceDetectorImageLayout &Layout() const {
    return *reinterpret_cast<const SilenceDetectorImageLayout *>(data_);
  }
  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  SilenceDetectorImage(const uint8_t *data, size_t size, const float *models)
      : data_(data), size_(size), models_(models) {}

  const uint8_t *data_;
  size_t size_;
  const float *models_;
};

}  // namespace zento
