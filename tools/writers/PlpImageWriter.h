// PLP images from plain settings, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zento {

// The settings of a PLP front end, one field per image field. The defaults
// are a usable 16 kHz front end: 512-sample frames every 10 ms, 13 static
// coefficients with the log energy as coefficient 0.
struct PlpSettings {
  uint8_t paramType = 3;
  int32_t frequency = 16000;
  int16_t frameShift = 160;
  float preemphasis = 0.97f;
  int16_t fftLength = 512;
  int16_t order = 13;
  int16_t frameLength = 512;
  int16_t bandCount = 0;  // derived
  bool useEnergy = true;
  bool useSinLifter = false;
  bool extendedLoudness = false;
  float bandSpacing = 0.0f;  // derived
  float warpFactor = 0.0f;   // 1.0
  float rastaJ = 1e-6f;
  bool useRasta = false;
  bool useJRasta = false;
  // The training data's mean feature vector (3 × order values: statics,
  // deltas, accelerations), from which the parameterizer starts its running
  // mean as if it had already seen startingMeanWeight frames of it; empty:
  // no starting mean (the running mean starts from nothing).
  std::vector<float> startingMean;
  uint32_t startingMeanWeight = 100;  // frames, 1 to 500

  bool operator==(const PlpSettings &) const = default;
};

// A filter bank that spans 0 Hz to upper only: as many bands as the full
// band up to upper would get (2 + floor(Bark(upper))), spaced Bark(upper) /
// (count - 1) apart. frequency is the sampling frequency; upper is clamped
// to its half.
struct PlpBands {
  int16_t count = 0;
  float spacing = 0.0f;
};
PlpBands PlpBandsUpTo(uint32_t upper, int32_t frequency);

// The 50 bytes of the image, followed by the starting mean block when
// startingMean is not empty; reserved bytes are 0. The settings are written
// as they are, so that tests can build images the engine refuses.
std::vector<uint8_t> WritePlpImage(const PlpSettings &settings);

// Validates the image (ModuleCode Tools) and returns its settings. Flags
// read back as true for any non-zero byte. Without a starting mean block the
// starting mean is empty and its weight the default.
PlpSettings ReadPlpImage(const uint8_t *data, size_t size);
inline PlpSettings ReadPlpImage(const std::vector<uint8_t> &image) {
  return ReadPlpImage(image.data(), image.size());
}

}  // namespace zento
