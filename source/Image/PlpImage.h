// The PLP image: the settings of the PLP front end of a parameterizer unit,
// 50 little-endian bytes at fixed offsets, optionally followed by the
// starting mean block:
//
//   offset 50  char[8]   "ZMEAN001"
//   offset 58  uint32    W, the weight of the starting mean in frames (1..500)
//   offset 62  uint32    the count 3 × order
//   offset 66  float32[] the 3 × order values of the mean
//
// The starting mean is the mean of the training data's feature vectors; the
// parameterizer starts its running mean from it instead of from nothing.
// Bytes after the settings that do not begin with the block's magic, and
// bytes after the block, are not read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Exception.h"

namespace zento {

class ImageCheck;

#pragma pack(push, 1)
struct PlpImageLayout {
  uint8_t paramType;  // 3 = PLP
  uint8_t reserved1[11];
  int32_t frequency;  // Hz
  int16_t frameShift;
  uint8_t reserved2[2];
  float preemphasis;
  int16_t fftLength;
  int16_t order;
  int16_t frameLength;
  int16_t bandCount;  // 0: derived from the Nyquist frequency
  uint8_t useEnergy;
  uint8_t useSinLifter;
  uint8_t extendedLoudness;
  uint8_t reserved3;
  float bandSpacing;  // Bark; 0: derived
  float warpFactor;   // 0 means 1.0
  float rastaJ;
  uint8_t useRasta;
  uint8_t useJRasta;
};
#pragma pack(pop)
static_assert(sizeof(PlpImageLayout) == 50);

// The validated settings of one PLP image. The settings are copied out of
// the block, so the block may be freed once the view exists.
class PlpImage {
 public:
  static constexpr size_t kSize = sizeof(PlpImageLayout);
  static constexpr int32_t kMinFrequency = 1000;
  static constexpr int32_t kMaxFrequency = 192000;
  static constexpr int16_t kMinFftLength = 4;
  static constexpr int16_t kMaxFftLength = 16384;
  // Three times the order must fit the input dimension of a labeler image
  // (one byte).
  static constexpr int16_t kMaxOrder = 85;
  static constexpr int16_t kMinBandCount = 3;
  static constexpr int16_t kMaxBandCount = 256;
  // The starting mean block.
  static constexpr char kStartingMeanMagic[9] = "ZMEAN001";
  static constexpr size_t kStartingMeanHeaderSize = 16;  // magic, W, count
  static constexpr uint32_t kMaxStartingMeanWeight = 500;
  static constexpr int32_t kMaxStartingMeanCount = 3 * kMaxOrder;

  // Checks the image and returns its settings. Every failure raises
  // "Invalid PLP image: " + field + " (" + value + ")" with the given code.
  // The parameterization type is not checked here: the parameterizer
  // reports a type other than 3 with its own message. A starting mean block
  // must be complete, its weight from 1 to 500, its count 3 × order and its
  // values finite.
  static PlpImage Validate(const uint8_t *data, size_t size, ModuleCode code);

  const PlpImageLayout &Layout() const { return layout_; }
  uint8_t ParamType() const { return layout_.paramType; }
  int32_t Frequency() const { return layout_.frequency; }
  int16_t FrameShift() const { return layout_.frameShift; }
  float Preemphasis() const { return layout_.preemphasis; }
  int16_t FftLength() const { return layout_.fftLength; }
  int16_t Order() const { return layout_.order; }
  int16_t FrameLength() const { return layout_.frameLength; }
  int16_t BandCount() const { return layout_.bandCount; }
  bool UseEnergy() const { return layout_.useEnergy != 0; }
  bool UseSinLifter() const { return layout_.useSinLifter != 0; }
  bool ExtendedLoudness() const { return layout_.extendedLoudness != 0; }
  float BandSpacing() const { return layout_.bandSpacing; }
  float WarpFactor() const { return layout_.warpFactor; }
  float RastaJ() const { return layout_.rastaJ; }
  bool UseRasta() const { return layout_.useRasta != 0; }
  bool UseJRasta() const { return layout_.useJRasta != 0; }

  // The starting mean: StartingMeanCount() values (0 without the block, else
  // 3 × order) of weight StartingMeanWeight() frames.
  bool HasStartingMean() const { return startingMeanCount_ > 0; }
  int32_t StartingMeanCount() const { return startingMeanCount_; }
  uint32_t StartingMeanWeight() const { return startingMeanWeight_; }
  const float *StartingMean() const { return startingMean_; }

 private:
  // Reads the starting mean block, if the image has one, once the settings
  // are valid.
  void ReadStartingMean(const ImageCheck &check);

  PlpImageLayout layout_{};
  int32_t startingMeanCount_ = 0;
  uint32_t startingMeanWeight_ = 0;
  float startingMean_[kMaxStartingMeanCount] = {};
};

}  // namespace zento
