/*
 * Feeds hand-made blocks of 16-bit samples to a signal quality monitor and compares its results
 * with numbers worked out by hand. Each test builds a monitor with a fixed history length. Blocks
 * pass through the Update helper, and the tests then read the offset, history, thresholds and two
 * quality values. State carries over between updates, so the order of the blocks within a test
 * matters.
 */
#include "engine/SignalQualityNG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zento {
namespace {

using Monitor = SignalQualityNG<int16_t>;

void Update(Monitor &m, const std::vector<int16_t> &samples) {
  m.Update(samples.data(), static_cast<uint32_t>(samples.size()));
}

TEST(SignalQualityNG, HistoryShiftsAndKeepsTheOffsetCorrectedSamples) {
  Monitor m(4);
  Update(m, {10, 10, 10, 10});
  EXPECT_FLOAT_EQ(m.DcOffset(), 10.0f);
  Update(m, {4, 4});
  // [0, 0, 4, 4] has the offset 2, and the history keeps the corrected values.
  EXPECT_FLOAT_EQ(m.DcOffset(), 2.0f);
  EXPECT_EQ(std::vector<int16_t>(m.History(), m.History() + 4),
            (std::vector<int16_t>{-2, -2, 2, 2}));
  // A block longer than the history keeps its last samples.
  Update(m, {9, 9, 1, 2, 3, 6});
  // Only 1, 2, 3 and 6 remain of the block; their mean 3 is subtracted, which gives -2, -1, 0 and
  // 3.
  EXPECT_EQ(std::vector<int16_t>(m.History(), m.History() + 4),
            (std::vector<int16_t>{-2, -1, 0, 3}));
}

TEST(SignalQualityNG, SilenceKeepsClippingQualityOneAndLevelDecaysByAFifth) {
  Monitor m(4000);
  std::vector<int16_t> loud(4000);
  // Alternating signs cancel, so the offset stays 0 and the history keeps the full swing.
  for (size_t i = 0; i < loud.size(); i++) loud[i] = i % 2 ? 3000 : -3000;
  Update(m, loud);
  float previous = m.LevelQuality();
  ASSERT_GT(previous, 0.0f);
  const std::vector<int16_t> zeros(4000, 0);
  for (int i = 0; i < 4; i++) {
    Update(m, zeros);
    EXPECT_FLOAT_EQ(m.ClippingQuality(), 1.0f);
    EXPECT_NEAR(m.LevelQuality(), 0.2f * previous, 1e-7f);
    previous = m.LevelQuality();
  }
}

TEST(SignalQualityNG, ClippingQualityCountsSamplesBeyondTheThresholds) {
  struct Case {
    const char *what;
    int peaks;  // samples at 32767 and as many at -32768
    float quality;
    float tolerance;
  };
  // Two samples are forgiven. With two pairs, 4 samples lie beyond, leaving 2 of 3998, and
  // -ln(2/3998)/10 is about 0.76. With 200 pairs it is 398 of 3998, about 0.23.
  const Case cases[] = {
      {"two beyond are tolerated", 1, 1.0f, 0.0f},
      {"a third is not", 2, -std::log(2.0f / 3998.0f) / 10.0f, 1e-6f},
      {"a tenth beyond", 200, 0.23f, 0.001f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Monitor m(4000);
    // Each pair of extremes sums to -1; as many samples of +1 keep the DC
    // offset 0, so the peak and the trough stay at full scale.
    std::vector<int16_t> samples(4000, 0);
    for (int i = 0; i < c.peaks; i++) {
      samples[3 * i] = 32767;
      samples[3 * i + 1] = -32768;
      samples[3 * i + 2] = 1;
    }
    Update(m, samples);
    EXPECT_FLOAT_EQ(m.UpperThreshold(), 32767.0f - (327.67f + 16.0f));
    EXPECT_FLOAT_EQ(m.LowerThreshold(), -32768.0f + (16.0f + 327.68f));
    EXPECT_NEAR(m.ClippingQuality(), c.quality, c.tolerance);
  }
}

TEST(SignalQualityNG, EverySampleBeyondGivesZeroAndClearKeepsThresholds) {
  Monitor m(1000);
  std::vector<int16_t> samples(1000);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = i % 2 ? 20000 : -20000;
  Update(m, samples);
  // The margin is one percent of the peak plus 16, here 200 + 16.
  EXPECT_FLOAT_EQ(m.UpperThreshold(), 20000.0f - 216.0f);
  EXPECT_FLOAT_EQ(m.ClippingQuality(), 0.0f);
  const float upper = m.UpperThreshold();
  m.Clear();
  EXPECT_EQ(m.History()[0], 0);
  EXPECT_EQ(m.History()[999], 0);
  EXPECT_FLOAT_EQ(m.UpperThreshold(), upper);
}

TEST(SignalQualityNG, ConstantLoudnessApproachesItsLevelByAFifthPerUpdate) {
  Monitor m(4000);
  std::vector<int16_t> samples(4000);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = i % 2 ? 1000 : -1000;
  const double power = (1000.0 / 32767.0) * (1000.0 / 32767.0);
  // The power is about 0.00093 and its natural logarithm about -6.98, so the target is about
  // 0.302.
  const double target = 1.0 - 20.0 * std::log(power) / -200.0;
  double distance = target;  // from the initial level quality 0
  for (int i = 0; i < 5; i++) {
    Update(m, samples);
    const double now = target - m.LevelQuality();
    EXPECT_NEAR(now, 0.2 * distance, 1e-5);
    distance = now;
  }
}

}  // namespace
}  // namespace zento
