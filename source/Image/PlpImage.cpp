/*
 * Turns the bytes of a PLP image into a PlpImage that holds its own copy of the settings, or
 * raises at the first value that is out of range. Validate copies the fixed part into layout_,
 * checks that copy field by field and then calls ReadStartingMean for the optional block. That
 * call has to stay last, because the block's expected length is computed from the order.
 */
#include "Image/PlpImage.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Image/ImageCheck.h"

namespace zento {

// Validate fills the struct with one memcpy, so each field must sit exactly at its offset in the
// image. A moved field would still compile and would read another setting's bytes without these
// checks.
static_assert(offsetof(PlpImageLayout, frequency) == 12);
static_assert(offsetof(PlpImageLayout, frameShift) == 16);
static_assert(offsetof(PlpImageLayout, preemphasis) == 20);
static_assert(offsetof(PlpImageLayout, fftLength) == 24);
static_assert(offsetof(PlpImageLayout, order) == 26);
static_assert(offsetof(PlpImageLayout, frameLength) == 28);
static_assert(offsetof(PlpImageLayout, bandCount) == 30);
static_assert(offsetof(PlpImageLayout, useEnergy) == 32);
static_assert(offsetof(PlpImageLayout, useSinLifter) == 33);
static_assert(offsetof(PlpImageLayout, extendedLoudness) == 34);
static_assert(offsetof(PlpImageLayout, bandSpacing) == 36);
static_assert(offsetof(PlpImageLayout, warpFactor) == 40);
static_assert(offsetof(PlpImageLayout, rastaJ) == 44);
static_assert(offsetof(PlpImageLayout, useRasta) == 48);
static_assert(offsetof(PlpImageLayout, useJRasta) == 49);

namespace {

// A float that fails its check is reported by its bit pattern, which
// names NaN and infinity exactly.
int64_t Bits(float value) {
  // Going through uint32_t keeps the result non-negative even when the sign bit is set; positive
  // infinity is reported as 2139095040.
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

void PlpImage::ReadStartingMean(const ImageCheck &check) {
  // The array includes a NUL that the image does not hold, so 8 bytes are compared.
  constexpr size_t kMagicSize = sizeof kStartingMeanMagic - 1;
  const uint8_t *data = check.Data();
  const size_t size = check.Size();
  // The size is tested first so that memcmp stays inside the image.
  if (size < kSize + kMagicSize || memcmp(data + kSize, kStartingMeanMagic, kMagicSize) != 0) {
    return;  // no block: whatever follows the settings is not read
  }
  // The magic has matched, so from here on an incomplete block is an error and no longer counts as
  // absent.
  if (size < kSize + kStartingMeanHeaderSize) {
    check.Fail("starting mean block", "shorter than its 16-byte header",
               static_cast<int64_t>(size - kSize));
  }
  const uint32_t weight = ImageCheck::LoadU32(data + kSize + kMagicSize);
  const uint32_t count = ImageCheck::LoadU32(data + kSize + kMagicSize + 4);
  if (weight < 1 || weight > kMaxStartingMeanWeight) {
    check.Fail("starting mean weight", "outside 1 to 500", weight);
  }
  // The order is already known to be 1 to 85, so an accepted count is at most 255 and fits
  // startingMean_. Order 13 requires 39.
  if (count != 3u * static_cast<uint32_t>(layout_.order)) {
    check.Fail("starting mean count", "differs from 3 × order", count);
  }
  const size_t values = kSize + kStartingMeanHeaderSize;
  // Dividing the remaining bytes avoids a product that could overflow. For 39 values, 155 bytes
  // hold only 38 and are refused; 156 are enough.
  if ((size - values) / sizeof(float) < count) {
    check.Fail("starting mean values", "beyond the image, bytes",
               static_cast<int64_t>(size - values));
  }
  for (uint32_t i = 0; i < count; i++) {
    const float v = ImageCheck::LoadF32(data + values + i * sizeof(float));
    if (!std::isfinite(v)) {
      check.FailFormat("not finite, bits", Bits(v), "starting mean value %u", i);
    }
    startingMean_[i] = v;
  }
  // HasStartingMean goes by the count, which is set only after all the values have passed.
  startingMeanWeight_ = weight;
  startingMeanCount_ = static_cast<int32_t>(count);
}

PlpImage PlpImage::Validate(const uint8_t *data, size_t size, ModuleCode code) {
  const ImageCheck check("PLP image", data, size, code);
  if (data == nullptr) check.Fail("image", "missing", 0);
  if (size < kSize) check.Fail("image size", "below 50 bytes", static_cast<int64_t>(size));

  PlpImage image;
  memcpy(&image.layout_, data, kSize);
  const PlpImageLayout &p = image.layout_;

  if (p.frequency < kMinFrequency || p.frequency > kMaxFrequency) {
    check.Fail("frequency", "outside 1000 to 192000 Hz", p.frequency);
  }
  // A power of two shares no bit with its predecessor: 512 & 511 is 0, while 400 & 399 is 384. The
  // test for > 0 comes first because 0 would pass the bit test.
  const bool powerOfTwo = p.fftLength > 0 && (p.fftLength & (p.fftLength - 1)) == 0;
  if (!powerOfTwo || p.fftLength < kMinFftLength || p.fftLength > kMaxFftLength) {
    check.Fail("fftLength", "not a power of two from 4 to 16384", p.fftLength);
  }
  if (p.frameLength != p.fftLength) {
    check.Fail("frameLength", "differs from fftLength", p.frameLength);
  }
  // frameLength serves as the upper bound here, so it must have been checked against fftLength
  // before.
  if (p.frameShift < 1 || p.frameShift > p.frameLength) {
    check.Fail("frameShift", "outside 1 to frameLength", p.frameShift);
  }
  if (p.order < 1 || p.order > kMaxOrder) check.Fail("order", "outside 1 to 85", p.order);
  if (p.bandCount != 0 && (p.bandCount < kMinBandCount || p.bandCount > kMaxBandCount)) {
    check.Fail("bandCount", "neither 0 nor from 3 to 256", p.bandCount);
  }
  if (!std::isfinite(p.preemphasis)) {
    check.Fail("preemphasis", "not finite, bits", Bits(p.preemphasis));
  }
  // The finite test is needed beside the sign test, because NaN < 0 is false and would pass.
  if (!std::isfinite(p.bandSpacing) || p.bandSpacing < 0.0f) {
    check.Fail("bandSpacing", "negative or not finite, bits", Bits(p.bandSpacing));
  }
  if (!std::isfinite(p.warpFactor) || p.warpFactor < 0.0f) {
    check.Fail("warpFactor", "negative or not finite, bits", Bits(p.warpFactor));
  }
  if (!std::isfinite(p.rastaJ)) check.Fail("rastaJ", "not finite, bits", Bits(p.rastaJ));
  image.ReadStartingMean(check);
  return image;
}

}  // namespace zento
