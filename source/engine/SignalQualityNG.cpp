/*
 * Keeps a sliding window of samples with the DC offset removed and rates it for clipping and
 * loudness. Update shifts a block in, subtracts the mean and runs both ratings, whose results stay
 * readable until the next call. The clipping thresholds and the smoothed level carry over between
 * calls, so a rating depends on earlier blocks as well as on the window.
 */
#include "engine/SignalQualityNG.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/Exception.h"

namespace zento {

namespace {

// s − DC truncated toward zero, kept inside the sample range: a history at
// one extreme with the DC offset at the other must not wrap around.
template <typename Sample>
Sample RemoveOffset(Sample s, float dc) {
  const float corrected = static_cast<float>(s) - dc;
  constexpr float lowest = static_cast<float>(std::numeric_limits<Sample>::min());
  constexpr float highest = static_cast<float>(std::numeric_limits<Sample>::max());
  if (corrected <= lowest) return std::numeric_limits<Sample>::min();
  if (corrected >= highest) return std::numeric_limits<Sample>::max();
  return static_cast<Sample>(corrected);  // truncates toward zero
}

}  // namespace

template <typename Sample>
SignalQualityNG<Sample>::SignalQualityNG(uint32_t historyLength) : historyLength_(historyLength) {
  // At least one element is requested because calloc may return null for size 0, which would pass
  // for lack of memory.
  history_ =
      static_cast<Sample *>(std::calloc(historyLength > 0 ? historyLength : 1, sizeof(Sample)));
  if (history_ == nullptr) ZENTO_RAISE_NO_MEMORY(SignalQuality);
}

template <typename Sample>
SignalQualityNG<Sample>::~SignalQualityNG() {
  std::free(history_);
}

template <typename Sample>
void SignalQualityNG<Sample>::Clear() {
  std::memset(history_, 0, static_cast<size_t>(historyLength_) * sizeof(Sample));
}

template <typename Sample>
void SignalQualityNG<Sample>::Update(const Sample *samples, uint32_t count) {
  const uint32_t n = historyLength_;
  if (n == 0) return;
  if (count > n) {
    samples += count - n;
    count = n;
  }
  std::memmove(history_, history_ + count, static_cast<size_t>(n - count) * sizeof(Sample));
  std::memcpy(history_ + (n - count), samples, static_cast<size_t>(count) * sizeof(Sample));

  float sum = 0.0f;
  // Older samples already had earlier means removed; the new mean covers them together with the
  // fresh block and is taken off both.
  for (uint32_t i = 0; i < n; i++) sum += static_cast<float>(history_[i]);
  dcOffset_ = sum / static_cast<float>(n);
  for (uint32_t i = 0; i < n; i++) history_[i] = RemoveOffset(history_[i], dcOffset_);

  clippingQuality_ = ClippingTransform(RateClipping());
  levelQuality_ = LevelTransform(RateLevel());
}

template <typename Sample>
float SignalQualityNG<Sample>::RateClipping() {
  const uint32_t n = historyLength_;
  Sample mn = 0;
  Sample mx = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (history_[i] < mn) mn = history_[i];
    if (history_[i] > mx) mx = history_[i];
  }
  // The larger of half the old threshold and the new peak sets the level, and the threshold lies 1
  // % plus 16 below it. A peak of 32767 gives 32767 - 343.67 = 32423.33; in lasting silence the
  // threshold settles just under 8000.
  const float h = std::fmax(upperThreshold_ * thresholdDecay_, static_cast<float>(mx));
  upperThreshold_ = std::fmax(h, minimumThreshold_) - (0.01f * h + thresholdMargin_);
  const float l = std::fmin(lowerThreshold_ * thresholdDecay_, static_cast<float>(mn));
  lowerThreshold_ = std::fmin(l, -minimumThreshold_) + (thresholdMargin_ - 0.01f * l);

  int64_t beyond = 0;
  for (uint32_t i = 0; i < n; i++) {
    const float s = static_cast<float>(history_[i]);
    if (s < lowerThreshold_) beyond++;
    if (s > upperThreshold_) beyond++;
  }
  // A history of at most two samples has no room for the two that are
  // always tolerated.
  const float room = n > 2 ? static_cast<float>(n - 2) : 1.0f;
  // With 4002 samples and 42 beyond, r = 40 / 4000 = 0.01 and q = 4.605 / 10 = 0.46; two or fewer
  // beyond rate 1.
  float r = static_cast<float>(beyond - 2) / room;
  if (r < 0.0f) r = 0.0f;
  // Keeps the logarithm away from 0; the 1.38 that results is capped at 1.
  if (r < 0.000001f) r = 0.000001f;
  float q = -std::log(r) / 10.0f;
  if (q > 1.0f) q = 1.0f;
  return q;
}

template <typename Sample>
float SignalQualityNG<Sample>::RateLevel() {
  const uint32_t n = historyLength_;
  double power = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    const double x = std::fabs(static_cast<double>(history_[i])) / 32767.0;
    power += x * x;
  }
  const float p = static_cast<float>(power / n);
  // Natural logarithm of the mean power: p = 0.01 gives level -92.1 and an unsmoothed quality of 1
  // - 0.46 = 0.54.
  float level = p > 0.0f ? 20.0f * std::log(p) : levelFloor_;
  if (level < levelFloor_) level = levelFloor_;
  const float q = smoothingWeight_ * (1.0f - level / levelFloor_) +
                  (1.0f - smoothingWeight_) * previousLevelQuality_;
  previousLevelQuality_ = q;
  return q;
}

template class SignalQualityNG<int16_t>;

}  // namespace zento
