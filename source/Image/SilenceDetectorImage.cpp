/*
 * Checks the bytes of a silence detector image and wraps them, uncopied, in a view. Validate goes
 * from the block to the header fields to the room for the model data, and each step relies on the
 * earlier ones, because a failed check raises. The accessors then read the same bytes without
 * checking again. D is compared with the frame length separately, in CheckFrameDimension, since
 * the image does not carry that length.
 */
#include "Image/SilenceDetectorImage.h"

#include <cstring>

#include "Image/ImageCheck.h"

namespace zento {

static_assert(offsetof(SilenceDetectorImageLayout, modelType) == 32);
static_assert(offsetof(SilenceDetectorImageLayout, dimension) == 36);
static_assert(offsetof(SilenceDetectorImageLayout, components) == 40);
static_assert(offsetof(SilenceDetectorImageLayout, reserved) == 44);
static_assert(offsetof(SilenceDetectorImageLayout, dataOffset) == 48);

namespace {

constexpr const char *kName = "silence detector image";

}  // namespace

SilenceDetectorImage SilenceDetectorImage::Validate(const uint8_t *data, size_t size,
                                                    ModuleCode code) {
  const ImageCheck check(kName, data, size, code);
  if (data == nullptr) check.Fail("image", "missing", 0);
  if (size < kHeaderSize) check.Fail("image size", "below 52 bytes", static_cast<int64_t>(size));
  const auto misalignment =
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(data) % alignof(float));
  if (misalignment != 0)
    check.Fail("image block", "not aligned to 4 bytes in memory", misalignment);

  const SilenceDetectorImageLayout &h = *reinterpret_cast<const SilenceDetectorImageLayout *>(data);
  const int32_t dimension = h.dimension;
  const int32_t components = h.components;
  const int32_t dataOffset = h.dataOffset;
  if (dimension < 1) check.Fail("dimension D", "below 1", dimension);
  if (components < 1) check.Fail("component count K", "below 1", components);
  // The lower bound is tested first, so a negative offset is refused before the cast to unsigned
  // could turn it into a huge one.
  if (dataOffset < static_cast<int32_t>(kHeaderSize) || static_cast<uint64_t>(dataOffset) > size) {
    check.Fail("data offset", "outside the image after the header", dataOffset);
  }
  if (dataOffset % alignof(float) != 0) {
    check.Fail("data offset", "not a multiple of 4", dataOffset);
  }

  // D and K are below 2^31 and there are at most 4 models, so the bytes of
  // one model's component fit easily; K is compared by division.
  const uint64_t models = h.modelType == kThreeModelType ? 4 : 2;
  const uint64_t componentBytes = (2 * static_cast<uint64_t>(dimension) + 2) * sizeof(float);
  const uint64_t room = size - static_cast<uint64_t>(dataOffset);
  // With D = 12 a component takes 26 floats or 104 bytes, so two models need 208 bytes per K; 1000
  // bytes of room allow K up to 4, and 5 is refused.
  if (static_cast<uint64_t>(components) > room / (models * componentBytes)) {
    check.Fail("model data", "extends past the end of the image, components K", components);
  }
  return SilenceDetectorImage(data, size, reinterpret_cast<const float *>(data + dataOffset));
}

void SilenceDetectorImage::CheckFrameDimension(int32_t frameDimension, ModuleCode code) const {
  const ImageCheck check(kName, data_, size_, code);
  if (Dimension() > frameDimension) {
    check.Fail("dimension D", "larger than the feature vector", Dimension());
  }
}

// Validate does not look at this mark, so a marked image with a sound layout passes and the caller
// has to ask.
bool SilenceDetectorImage::IsMismatch() const { return memcmp(data_, "mismatch", 8) == 0; }

}  // namespace zento
