/*
 * Converts PLP settings to image bytes and back, and works out filter banks that end below half
 * the sampling frequency. Writing and reading mirror each other field by field, so a field added
 * to one must be added to the other. Only reading validates; the band helper's result reaches an
 * image only when the caller copies it into the settings.
 */
#include "writers/PlpImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamPlpAlg2.h"

namespace zento {

PlpBands PlpBandsUpTo(uint32_t upper, int32_t frequency) {
  const double top = std::min<double>(upper, frequency / 2);
  const double bark = TavoParamPlpAlg2::Bark(top);
  PlpBands bands;
  bands.count = static_cast<int16_t>(2 + std::floor(bark));
  // The divisor floor(bark) + 1 exceeds bark, so the spacing stays below 1: a Bark value of 19.5
  // gives 21 bands, 0.975 apart.
  bands.spacing = static_cast<float>(bark / (bands.count - 1));
  return bands;
}

std::vector<uint8_t> WritePlpImage(const PlpSettings &s) {
  // Value-initialised so that fields not assigned below are written as 0.
  PlpImageLayout layout{};
  layout.paramType = s.paramType;
  layout.frequency = s.frequency;
  layout.frameShift = s.frameShift;
  layout.preemphasis = s.preemphasis;
  layout.fftLength = s.fftLength;
  layout.order = s.order;
  layout.frameLength = s.frameLength;
  layout.bandCount = s.bandCount;
  layout.useEnergy = s.useEnergy ? 1 : 0;
  layout.useSinLifter = s.useSinLifter ? 1 : 0;
  layout.extendedLoudness = s.extendedLoudness ? 1 : 0;
  layout.bandSpacing = s.bandSpacing;
  layout.warpFactor = s.warpFactor;
  layout.rastaJ = s.rastaJ;
  layout.useRasta = s.useRasta ? 1 : 0;
  layout.useJRasta = s.useJRasta ? 1 : 0;
  std::vector<uint8_t> image(sizeof layout);
  memcpy(image.data(), &layout, sizeof layout);
  // The weight is stored only with a mean: an empty mean with weight 200 reads back with the
  // default 100.
  if (!s.startingMean.empty()) {
    const uint32_t header[2] = {s.startingMeanWeight, static_cast<uint32_t>(s.startingMean.size())};
    // Taken before the resize, this is where the block starts; data() is fetched again afterwards
    // because resizing may move the buffer.
    const size_t at = image.size();
    const size_t magic = sizeof PlpImage::kStartingMeanMagic - 1;
    image.resize(at + PlpImage::kStartingMeanHeaderSize + s.startingMean.size() * sizeof(float));
    memcpy(image.data() + at, PlpImage::kStartingMeanMagic, magic);
    memcpy(image.data() + at + magic, header, sizeof header);
    memcpy(image.data() + at + PlpImage::kStartingMeanHeaderSize, s.startingMean.data(),
           s.startingMean.size() * sizeof(float));
  }
  return image;
}

PlpSettings ReadPlpImage(const uint8_t *data, size_t size) {
  // Validation comes first, since the fields below are read without further checks.
  const PlpImage image = PlpImage::Validate(data, size, ModuleCode::Tools);
  const PlpImageLayout &p = image.Layout();
  PlpSettings s;
  s.paramType = p.paramType;
  s.frequency = p.frequency;
  s.frameShift = p.frameShift;
  s.preemphasis = p.preemphasis;
  s.fftLength = p.fftLength;
  s.order = p.order;
  s.frameLength = p.frameLength;
  s.bandCount = p.bandCount;
  s.useEnergy = p.useEnergy != 0;
  s.useSinLifter = p.useSinLifter != 0;
  s.extendedLoudness = p.extendedLoudness != 0;
  s.bandSpacing = p.bandSpacing;
  s.warpFactor = p.warpFactor;
  s.rastaJ = p.rastaJ;
  s.useRasta = p.useRasta != 0;
  s.useJRasta = p.useJRasta != 0;
  if (image.HasStartingMean()) {
    s.startingMean.assign(image.StartingMean(), image.StartingMean() + image.StartingMeanCount());
    s.startingMeanWeight = image.StartingMeanWeight();
  }
  return s;
}

}  // namespace zento
