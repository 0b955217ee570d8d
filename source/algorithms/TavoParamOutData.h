// The carrier of one feature frame between the PLP analysis, the silence
// detectors and the parameterizer. The vector is not owned: it points into
// the caller's frame record.
#pragma once

#include <cstdint>

#include "algorithms/TavoOutData.h"

namespace zento {

class TavoParamOutData : public TavoOutData {
 public:
  // Frame types.
  static constexpr int16_t kAnalysed = 1;  // also: speech, after the detectors
  static constexpr int16_t kSilence = 2;
  static constexpr int16_t kTooManyZeros = 3;  // too many zero or stuck samples
  static constexpr int16_t kAllStuck = 4;      // every sample in a stuck run

  TavoParamOutData() = default;
  TavoParamOutData(float *vector, int16_t floats) { SetVector(vector, floats); }

  // The most floats a carrier describes (its stride must fit an int16).
  static constexpr int16_t kMaxFloats = 8190;

  // Points the carrier at a vector of floats and sets count and stride;
  // floats outside 0 to kMaxFloats are clamped into that range.
  void SetVector(float *vector, int16_t floats);

  // Serialised form: mark and type (int16 each), aux (int32), then stride
  // bytes of vector data: count floats followed by zero padding.
  int32_t SerializedSize() const override { return stride + 8; }
  uint16_t Load(const uint8_t *buffer) override;
  uint16_t Save(uint8_t *buffer) const override;

  int16_t count = 0;   // floats in the vector
  int16_t stride = 0;  // count * 4 rounded up to a multiple of 8
  float *data = nullptr;
  int16_t mark = 0;  // carried unchanged
  int16_t type = kAnalysed;
  int32_t aux = 0;  // carried unchanged
};

}  // namespace zento
