// Signal quality of the incoming audio, rated after every sound block over a
// sliding history of the last quarter second of samples:
//   clipping quality: 1 = no clipping, lower = more samples at the extremes
//                     of the range (the thresholds adapt to the signal);
//   level quality:    a smoothed measure of loudness, 0 for silence.
// The parameterizer puts both in every feature frame, reports them while
// recognition is off and hands them to the level callback of the input
// volume monitors.
#pragma once

#include <cstdint>

namespace zento {

template <typename Sample>
class SignalQualityNG {
 public:
  // A history of historyLength samples, all 0. "Not enough memory"
  // (SignalQuality) when it cannot be allocated.
  explicit SignalQualityNG(uint32_t historyLength);
  virtual ~SignalQualityNG();
  SignalQualityNG(const SignalQualityNG &) = delete;
  SignalQualityNG &operator=(const SignalQualityNG &) = delete;

  // Transforms of the raw qualities; the identity for 16-bit samples.
  virtual float ClippingTransform(float quality) { return quality; }
  virtual float LevelTransform(float quality) { return quality; }

  // Shifts count samples into the history and rates it. A block longer
  // than the history contributes only its last historyLength samples.
  void Update(const Sample *samples, uint32_t count);
  // Zeroes the history; thresholds, DC offset and the smoothed level stay.
  void Clear();

  float ClippingQuality() const { return clippingQuality_; }
  float LevelQuality() const { return levelQuality_; }
  uint32_t HistoryLength() const { return historyLength_; }
  float UpperThreshold() const { return upperThreshold_; }
  float LowerThreshold() const { return lowerThreshold_; }
  float DcOffset() const { return dcOffset_; }
  const Sample *History() const { return history_; }

 private:
  float RateClipping();
  float RateLevel();

  float levelFloor_ = -200.0f;
  float smoothingWeight_ = 0.8f;
  float thresholdDecay_ = 0.5f;
  uint32_t historyLength_;
  float minimumThreshold_ = 8000.0f;
  float thresholdMargin_ = 16.0f;
  float dcOffset_ = 0.0f;
  float previousLevelQuality_ = 0.0f;
  float upperThreshold_ = 32767.0f;
  float lowerThreshold_ = -32768.0f;
  Sample *history_ = nullptr;
  float clippingQuality_ = 1.0f;
  float levelQuality_ = 0.0f;
};

extern template class SignalQualityNG<int16_t>;

}  // namespace zento
