/*
 * Exercises a streaming speech analysis that turns 16-bit samples into short vectors of cepstral
 * coefficients. Settings are written to an image, the image is validated and handed to Create, and
 * then samples go in through Put in blocks while Get draws out overlapping frames until it reports
 * the last one. Samples too few for another frame stay in a ring for the next block, and the
 * previous cepstra and the RASTA filter history also live on between frames until Reset. The tests
 * check tables, frame counts, refusals, screening and options on synthetic signals, and finally
 * compare complete runs with a Python reference through temporary files.
 */
#include "algorithms/TavoParamPlpAlg2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Image/PlpImage.h"
#include "writers/PlpImageWriter.h"

namespace zento {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes the settings through the image writer and the validator, so the tests that use it create
// the analysis from serialised bytes and not from the struct itself.
PlpImage ImageOf(const PlpSettings &settings) {
  const std::vector<uint8_t> bytes = WritePlpImage(settings);
  return PlpImage::Validate(bytes.data(), bytes.size(), ModuleCode::Parameterizer);
}

// A deterministic voiced signal: harmonics of a gliding pitch with a little
// noise, loud enough for every band.
std::vector<int16_t> Voiced(int32_t count, int32_t frequency, uint32_t seed = 1) {
  std::vector<int16_t> out(count);
  double phase = 0.0;
  uint32_t state = seed;
  for (int32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / frequency;
    // The pitch swings between 80 and 160 Hz, 1.5 times a second.
    const double f0 = 120.0 + 40.0 * std::sin(2.0 * kPi * 1.5 * t);
    // The phase is summed from sample to sample because the pitch changes; computing it as pitch
    // times time would bend the frequency away from f0. Harmonic h then uses h times this one
    // phase and stays locked to it.
    phase += 2.0 * kPi * f0 / frequency;
    double v = 0.0;
    for (int h = 1; h <= 30; ++h) {
      const double fh = h * f0;
      // Harmonics at or above half the sampling rate would alias. At 8000 Hz with a pitch of 160
      // Hz, harmonic 24 (3840 Hz) is the last one added.
      if (fh >= frequency / 2.0) break;
      // Two formant-like resonances shape the harmonic amplitudes.
      const double g = 1.0 / (1.0 + std::pow((fh - 700.0) / 150.0, 2)) +
                       0.5 / (1.0 + std::pow((fh - 1800.0) / 250.0, 2)) + 0.02;
      v += g * std::sin(h * phase);
    }
    // A linear congruential generator that relies on unsigned wrap-around at 32 bits, so a seed
    // gives the same noise on each run. The upper 24 bits become a value from -0.025 up to 0.025,
    // at most 150 after the scaling by 6000.
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 0.05;
    out[i] = static_cast<int16_t>(std::lround(6000.0 * (v + noise)));
  }
  return out;
}

// Runs samples through the analysis in blocks of the capacity, every frame
// that is ready after each block.
struct Frame {
  // The carrier's type after Get: in these tests 1 is an analysed frame, 3 one with too many zero
  // or stuck samples, and 4 one that is stuck from end to end.
  int16_t type;
  std::vector<float> data;
};

// Neither creates nor resets plp, so a second call continues with the samples and filter history
// the first one left. Samples at the end that do not fill a frame produce nothing and stay in the
// ring.
std::vector<Frame> Analyse(TavoParamPlpAlg2 &plp, const std::vector<int16_t> &samples) {
  std::vector<Frame> frames;
  // The carrier has room for three times the order, but a kept frame copies just the first Order()
  // values.
  std::vector<float> vector(3 * plp.Order());
  TavoParamOutData out(vector.data(), static_cast<int16_t>(vector.size()));
  for (size_t at = 0; at < samples.size(); at += plp.BlockCapacity()) {
    const int32_t count =
        static_cast<int32_t>(std::min<size_t>(plp.BlockCapacity(), samples.size() - at));
    EXPECT_EQ(plp.Put(samples.data() + at, count), TavoParamPlpAlg2::kOk);
    for (;;) {
      // One carrier serves all frames, so its type is set back before each call; otherwise the
      // type of a screened frame could be taken for that of the next.
      out.type = TavoParamOutData::kAnalysed;
      const uint16_t code = plp.Get(out);
      // Reached when a block does not complete a frame, as with a short final block. After
      // kLastFrame the loop ends without this extra call.
      if (code == TavoParamPlpAlg2::kNoFrame) break;
      EXPECT_TRUE(code == TavoParamPlpAlg2::kMoreFrames || code == TavoParamPlpAlg2::kLastFrame);
      frames.push_back(
          {out.type, std::vector<float>(vector.begin(), vector.begin() + plp.Order())});
      if (code == TavoParamPlpAlg2::kLastFrame) break;
    }
  }
  return frames;
}

std::vector<Frame> AnalyseWith(const PlpSettings &settings, const std::vector<int16_t> &samples) {
  // A new object per call keeps runs with different settings free of each other's history. The
  // capacity is a quarter of a second: 4000 samples at 16 kHz, 2000 at 8 kHz.
  TavoParamPlpAlg2 plp(settings.frequency / 4);
  EXPECT_EQ(plp.Create(ImageOf(settings)), TavoParamPlpAlg2::kOk);
  return Analyse(plp, samples);
}

// ---------------------------------------------------------------------------
// Settings and tables.

TEST(TavoParamPlpAlg2, ResolvesBandsFromTheNyquistFrequency) {
  // A zero in bandCount, bandSpacing or warpFactor asks for the default; the expect fields hold
  // what Create must resolve it to.
  struct Case {
    int32_t frequency;
    int16_t bandCount;
    float bandSpacing;
    float warpFactor;
    int16_t expectBands;
    float expectSpacing;
    float expectWarp;
  };
  const double bark8000 = TavoParamPlpAlg2::Bark(8000);
  const double bark4000 = TavoParamPlpAlg2::Bark(4000);
  // The bands stand at 0, 1, 2 ... spacings, so n bands split the Bark range up to the Nyquist
  // frequency into n - 1 steps: 21 bands give bark8000 / 20. An explicit count of 15 changes the
  // spacing to bark8000 / 14, while an explicit spacing of 1.2 leaves the count at 21.
  const Case cases[] = {
      {16000, 0, 0.0f, 0.0f, 21, static_cast<float>(bark8000 / 20), 1.0f},
      {8000, 0, 0.0f, 0.0f, 17, static_cast<float>(bark4000 / 16), 1.0f},
      {16000, 15, 0.0f, 1.1f, 15, static_cast<float>(bark8000 / 14), 1.1f},
      {16000, 0, 1.2f, 0.9f, 21, 1.2f, 0.9f},
  };
  EXPECT_NEAR(bark8000 / 20, 0.985, 0.0005);
  for (const Case &c : cases) {
    PlpSettings s;
    s.frequency = c.frequency;
    s.bandCount = c.bandCount;
    s.bandSpacing = c.bandSpacing;
    s.warpFactor = c.warpFactor;
    TavoParamPlpAlg2 plp(c.frequency / 4);
    ASSERT_EQ(plp.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
    EXPECT_EQ(plp.BandCount(), c.expectBands) << c.frequency;
    EXPECT_FLOAT_EQ(plp.BandSpacing(), c.expectSpacing) << c.frequency;
    EXPECT_FLOAT_EQ(plp.WarpFactor(), c.expectWarp) << c.frequency;
    EXPECT_EQ(plp.FftOrder(), 9);
    // The ring holds one block of the capacity plus one frame of 512: 4512 samples at 16 kHz and
    // 2512 at 8 kHz.
    EXPECT_EQ(plp.RingLength(), c.frequency / 4 + 512);
  }
}

// Recomputes one critical-band filter from the distance d, in Bark, between a bin and the band
// centre: a rise of a factor 10 per Bark, a flat top one spacing wide, and a fall 2.5 times as
// steep. The cut-offs at -2.5 and 1.3 spacings meet both slopes at the same height, 10^(-2 *
// delta), about 0.011 for a spacing of 0.985.
TEST(TavoParamPlpAlg2, FilterShapeFollowsTheBarkDistance) {
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kOk);
  const double delta = plp.BandSpacing();
  const int32_t half = 256;
  const int16_t band = 10;
  const float *w = plp.FilterWeights(band);
  ASSERT_NE(w, nullptr);
  // With 21 bands the valid indices are 0 to 20, so 21 is the first one refused.
  EXPECT_EQ(plp.FilterWeights(21), nullptr);
  float binFrequency = 0.0f;
  // 256 bins run from 0 to 8000 Hz with both ends included, hence 255 steps of about 31.4 Hz. The
  // frequency is accumulated in single precision, which rounds differently from k * step and
  // matters for comparisons this tight.
  const float step = static_cast<float>(8000.0 / (half - 1));
  int flat = 0;
  for (int32_t k = 0; k < half; ++k) {
    const double d = TavoParamPlpAlg2::Bark(binFrequency) - band * delta;
    if (d < -2.5 * delta || d > 1.3 * delta) {
      EXPECT_EQ(w[k], 0.0f) << k;
    } else if (d <= -0.5 * delta) {
      EXPECT_FLOAT_EQ(w[k], static_cast<float>(std::pow(10.0, d + 0.5 * delta))) << k;
    } else if (d < 0.5 * delta) {
      EXPECT_EQ(w[k], 1.0f) << k;
      ++flat;
    } else {
      EXPECT_FLOAT_EQ(w[k], static_cast<float>(std::pow(10.0, -2.5 * (d - 0.5 * delta)))) << k;
    }
    binFrequency += step;
  }
  // Makes sure that some bins did fall on the flat top, so that branch was really checked.
  EXPECT_GT(flat, 0);
}

TEST(TavoParamPlpAlg2, LoudnessWeightsPeakAtOneAndTheExtendedCurveFallsFaster) {
  PlpSettings s;
  TavoParamPlpAlg2 plain(4000);
  ASSERT_EQ(plain.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
  s.extendedLoudness = true;
  TavoParamPlpAlg2 extended(4000);
  ASSERT_EQ(extended.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
  const float *a = plain.LoudnessWeights();
  const float *b = extended.LoudnessWeights();
  float maxA = 0.0f, maxB = 0.0f;
  for (int j = 0; j < 21; ++j) {
    maxA = std::max(maxA, a[j]);
    maxB = std::max(maxB, b[j]);
  }
  EXPECT_EQ(maxA, 1.0f);
  EXPECT_EQ(maxB, 1.0f);
  EXPECT_EQ(a[0], 0.0f);  // 0 Hz
  // Each curve is scaled to its own peak of 1, so single weights cannot be compared across the
  // two. The ratio of band 20 to band 10 cancels the scale and leaves the fall towards high
  // frequencies.
  EXPECT_LT(b[20] / b[10], a[20] / a[10]);
  EXPECT_GT(a[20], 0.0f);
}

// ---------------------------------------------------------------------------
// Ring and frame counting.

TEST(TavoParamPlpAlg2, OneBlockOf4000SamplesYields22FramesAndLeaves480) {
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kOk);
  const std::vector<int16_t> samples = Voiced(4000, 16000);
  std::vector<float> vector(39);
  TavoParamOutData out(vector.data(), 39);

  out.type = TavoParamOutData::kAnalysed;
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kNoFrame);
  ASSERT_EQ(plp.Put(samples.data(), 4000), TavoParamPlpAlg2::kOk);
  // (4000 - 512) / 160 + 1 = 22 in integer division: one full frame, then one more for each
  // further shift of 160.
  EXPECT_EQ(plp.FramesReady(), 22);
  int frames = 0;
  uint16_t code;
  do {
    out.type = TavoParamOutData::kAnalysed;
    code = plp.Get(out);
    ASSERT_TRUE(code == TavoParamPlpAlg2::kMoreFrames || code == TavoParamPlpAlg2::kLastFrame);
    EXPECT_EQ(out.type, TavoParamOutData::kAnalysed);
    ++frames;
    // kLastFrame has to come with frame 22 and with no earlier one. The limit of 30 in the loop
    // condition ends the test if it never comes.
    EXPECT_EQ(code == TavoParamPlpAlg2::kLastFrame, frames == 22) << frames;
  } while (code == TavoParamPlpAlg2::kMoreFrames && frames < 30);
  EXPECT_EQ(frames, 22);
  // Each frame gives up one shift and not its whole length: 4000 - 22 * 160 = 480, which is 32
  // samples short of another frame.
  EXPECT_EQ(plp.BufferedSamples(), 480);
  EXPECT_FALSE(plp.FrameReady());
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kNoFrame);

  // The 480 samples left over and the next block go on without a gap:
  // (480 + 4000 - 512) / 160 + 1 = 25 frames.
  ASSERT_EQ(plp.Put(samples.data(), 4000), TavoParamPlpAlg2::kOk);
  EXPECT_EQ(plp.FramesReady(), 25);
}

TEST(TavoParamPlpAlg2, AfterResetTheFirstFrameNeedsAFullFrameOfSamples) {
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kOk);
  const std::vector<int16_t> samples = Voiced(4000, 16000);
  std::vector<float> vector(13);
  TavoParamOutData out(vector.data(), 13);
  // 1000 samples are enough for frames, so the kNoFrame after Reset shows that buffered samples
  // were dropped and not merely hidden.
  ASSERT_EQ(plp.Put(samples.data(), 1000), TavoParamPlpAlg2::kOk);
  plp.Reset();
  EXPECT_EQ(plp.BufferedSamples(), 0);
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kNoFrame);

  ASSERT_EQ(plp.Put(samples.data(), 511), TavoParamPlpAlg2::kOk);
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kNoFrame);
  // The 512th sample completes the frame, which pins the threshold to the exact sample.
  ASSERT_EQ(plp.Put(samples.data() + 511, 1), TavoParamPlpAlg2::kOk);
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kLastFrame);
  EXPECT_EQ(plp.BufferedSamples(), 512 - 160);
}

TEST(TavoParamPlpAlg2, PutRefusesEmptyAndOverflowingBlocksWithoutChange) {
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kOk);
  const std::vector<int16_t> samples = Voiced(4512, 16000);
  // A count of zero and a null pointer share one code, and neither may change the ring or make a
  // frame ready.
  EXPECT_EQ(plp.Put(samples.data(), 0), TavoParamPlpAlg2::kEmptyBlock);
  EXPECT_EQ(plp.Put(nullptr, 10), TavoParamPlpAlg2::kEmptyBlock);
  EXPECT_EQ(plp.BufferedSamples(), 0);
  EXPECT_FALSE(plp.FrameReady());

  // The largest remainder (M - 1 samples) and one full block always fit.
  ASSERT_EQ(plp.Put(samples.data(), 511), TavoParamPlpAlg2::kOk);
  // The ring has 4512 places, yet 511 samples leave room for 4000 and not 4001: one place stays
  // unused.
  EXPECT_EQ(plp.FreeSamples(), 4000);
  ASSERT_EQ(plp.Put(samples.data(), 4000), TavoParamPlpAlg2::kOk);
  EXPECT_EQ(plp.FreeSamples(), 0);
  // A full ring is never mistaken for an empty one.
  EXPECT_EQ(plp.BufferedSamples(), 4511);
  EXPECT_EQ(plp.Put(samples.data(), 1), TavoParamPlpAlg2::kRingFull);
  EXPECT_EQ(plp.BufferedSamples(), 4511);
  // (4511 - 512) / 160 + 1 = 25, the count the ring had before the refused Put.
  EXPECT_EQ(plp.FramesReady(), (4511 - 512) / 160 + 1);
}

TEST(TavoParamPlpAlg2, RefusesUseBeforeCreateUnsupportedImagesAndSmallCarriers) {
  TavoParamPlpAlg2 plp(4000);
  std::vector<float> vector(13);
  TavoParamOutData out(vector.data(), 13);
  const int16_t sample = 1;
  EXPECT_EQ(plp.Put(&sample, 1), TavoParamPlpAlg2::kNotCreated);
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kNotCreated);
  EXPECT_EQ(plp.Create(PlpImage{}), TavoParamPlpAlg2::kUnsupportedImage);
  // With no capacity, Create fails even though the image itself is the one accepted below.
  TavoParamPlpAlg2 noCapacity(0);
  EXPECT_EQ(noCapacity.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kUnsupportedImage);

  ASSERT_EQ(plp.Create(ImageOf(PlpSettings{})), TavoParamPlpAlg2::kOk);
  const std::vector<int16_t> samples = Voiced(600, 16000);
  ASSERT_EQ(plp.Put(samples.data(), 600), TavoParamPlpAlg2::kOk);
  // The default order is 13, so a carrier of 12 is one value short.
  TavoParamOutData small(vector.data(), 12);
  EXPECT_EQ(plp.Get(small), TavoParamPlpAlg2::kCarrierTooSmall);
  // The refused Get consumed nothing, so the same frame can still be fetched with a larger
  // carrier. 600 samples hold exactly one frame, hence kLastFrame at once.
  EXPECT_EQ(plp.BufferedSamples(), 600);
  EXPECT_EQ(plp.Get(out), TavoParamPlpAlg2::kLastFrame);

  plp.Release();
  EXPECT_EQ(plp.Put(samples.data(), 1), TavoParamPlpAlg2::kNotCreated);
}

// ---------------------------------------------------------------------------
// Screening.

// Each case is one frame and its type; a screened frame keeps the cepstra of
// the analysed frame before it and has the log energy of its raw samples,
// stuck runs counted as 0, as coefficient 0.
TEST(TavoParamPlpAlg2, ScreensZeroAndStuckSamples) {
  // A ramp has no zeros and no equal neighbours.
  std::vector<int16_t> ramp(512);
  for (int i = 0; i < 512; ++i) ramp[i] = static_cast<int16_t>(1000 + i);
  // Sum of squares over the half-open range [from, to) of the ramp, the energy expected when the
  // rest of the frame counts as 0.
  auto rampEnergy = [](int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += (1000.0 + i) * (1000.0 + i);
    return sum;
  };
  // Alternating runs of the given length; the last run takes the rest.
  auto runs = [](int length) {
    // The minimum merges the remainder into the last full run. For length 5 that is run 101,
    // samples 505 to 511; without it samples 510 and 511 would form a run of 2, too short to be
    // stuck, and the frame would not be stuck throughout.
    std::vector<int16_t> f(512);
    for (int i = 0; i < 512; ++i)
      f[i] = (std::min(i / length, 512 / length - 1) % 2) ? -1000 : 1000;
    return f;
  };
  struct Case {
    const char *name;
    std::vector<int16_t> frame;
    int16_t type;
    double energy;  // of the screened frame, for types 3 and 4
  };
  std::vector<Case> cases;
  // Silence is also one long run of equal samples, yet it has to be reported as type 3 and not as
  // type 4.
  cases.push_back({"digital silence", std::vector<int16_t>(512, 0), 3, 0.0});
  cases.push_back({"clipped at 32767", std::vector<int16_t>(512, 32767), 4, 0.0});
  cases.push_back({"runs of 5 of two values", runs(5), 4, 0.0});
  cases.push_back({"runs of 4 are not stuck", runs(4), 1, 0.0});
  {
    std::vector<int16_t> f = ramp;
    // 256 zeros are exactly half of the frame, and half is already enough to screen it. With the
    // first one replaced, 255 remain and the frame is analysed, which also shows that a run of
    // zeros is not counted a second time as stuck.
    for (int i = 0; i < 256; ++i) f[i] = 0;
    cases.push_back({"half zeros", f, 3, rampEnergy(256, 512)});
    f[0] = 5;
    cases.push_back({"one zero fewer than half", f, 1, 0.0});
  }
  {
    // 251 samples of a stuck run and 5 zeros make N / 2.
    std::vector<int16_t> f = ramp;
    for (int i = 0; i < 251; ++i) f[i] = 20000;
    for (int i = 300; i < 305; ++i) f[i] = 0;
    cases.push_back(
        {"stuck and zero samples add up", f, 3, rampEnergy(251, 300) + rampEnergy(305, 512)});
    // Leaves 251 stuck samples and 4 zeros, 255 in all.
    f[300] = 7;
    cases.push_back({"one short of half", f, 1, 0.0});
  }
  {
    std::vector<int16_t> f(512, -32768);
    // One sample outside the run turns type 4 into type 3. The 511 stuck samples count as 0, so
    // the energy is 3 * 3 = 9.
    f[511] = 3;
    cases.push_back({"every sample but one stuck", f, 3, 9.0});
  }

  PlpSettings s;
  // A shift as long as the frame keeps the two frames apart: the voiced one comes first and
  // supplies the cepstra, and the case under test follows without sharing samples with it.
  s.frameShift = 512;
  const std::vector<int16_t> voiced = Voiced(512, 16000, 7);
  for (const Case &c : cases) {
    TavoParamPlpAlg2 plp(4000);
    ASSERT_EQ(plp.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
    std::vector<int16_t> input = voiced;
    input.insert(input.end(), c.frame.begin(), c.frame.end());
    const std::vector<Frame> frames = Analyse(plp, input);
    ASSERT_EQ(frames.size(), 2u) << c.name;
    ASSERT_EQ(frames[0].type, 1) << c.name;
    const Frame &screened = frames[1];
    EXPECT_EQ(screened.type, c.type) << c.name;
    if (c.type == 1) {
      // An analysed frame must have cepstra of its own and not the carried ones.
      EXPECT_NE(screened.data[1], frames[0].data[1]) << c.name;
      continue;
    }
    for (int i = 1; i < 13; ++i) EXPECT_EQ(screened.data[i], frames[0].data[i]) << c.name;
    // For silence and for clipped frames the energy is 0 and its logarithm minus infinity, which
    // the comparison accepts when both sides are minus infinity.
    EXPECT_FLOAT_EQ(screened.data[0], static_cast<float>(std::log(c.energy))) << c.name;
  }
}

TEST(TavoParamPlpAlg2, ScreenedFrameAfterResetCarriesClearedCepstra) {
  PlpSettings s;
  // With the energy option on, coefficient 0 of a silent frame would be minus infinity; switched
  // off, all 13 values can be compared with 0.
  s.useEnergy = false;
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
  // Four voiced frames leave non-zero cepstra behind, so the zeros found later must come from
  // Reset.
  Analyse(plp, Voiced(1000, 16000));
  plp.Reset();
  const std::vector<Frame> frames = Analyse(plp, std::vector<int16_t>(512, 0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 3);
  for (float v : frames[0].data) EXPECT_EQ(v, 0.0f);
}

// ---------------------------------------------------------------------------
// Options.

TEST(TavoParamPlpAlg2, EnergyOptionReplacesOnlyCoefficientZero) {
  const std::vector<int16_t> samples = Voiced(8000, 16000);
  PlpSettings s;
  s.useEnergy = false;
  const std::vector<Frame> c0 = AnalyseWith(s, samples);
  s.useEnergy = true;
  const std::vector<Frame> energy = AnalyseWith(s, samples);
  ASSERT_EQ(c0.size(), energy.size());
  // (8000 - 512) / 160 + 1 = 47 frames.
  ASSERT_EQ(c0.size(), 47u);
  for (size_t f = 0; f < c0.size(); ++f) {
    for (int i = 1; i < 13; ++i) ASSERT_EQ(c0[f].data[i], energy[f].data[i]);
    // Log energy of the pre-emphasised, windowed frame.
    double sum = 0.0;
    const int16_t *x = samples.data() + f * 160;
    for (int n = 0; n < 512; ++n) {
      // Pre-emphasis starts afresh in each frame. The first sample has no predecessor there and
      // stands in for it itself, which leaves 0.03 of its value; reaching back to the previous
      // frame would give another energy.
      const double pre = n == 0 ? (1.0 - 0.97f) * x[0] : x[n] - 0.97f * x[n - 1];
      // A symmetric Hamming window: dividing by 511 and not 512 puts 0.08 on both the first and
      // the last sample.
      const double w = 0.54 - 0.46 * std::cos(2.0 * kPi * n / 511);
      sum += (pre * w) * (pre * w);
    }
    EXPECT_NEAR(energy[f].data[0], std::log(sum), 1e-5) << f;
    EXPECT_NE(c0[f].data[0], energy[f].data[0]);
  }
}

TEST(TavoParamPlpAlg2, SinLifterScalesEveryDeliveredCoefficient) {
  const std::vector<int16_t> samples = Voiced(6000, 16000);
  PlpSettings s;
  s.useEnergy = false;
  const std::vector<Frame> plain = AnalyseWith(s, samples);
  s.useSinLifter = true;
  const std::vector<Frame> liftered = AnalyseWith(s, samples);
  ASSERT_EQ(plain.size(), liftered.size());
  for (size_t f = 0; f < plain.size(); ++f) {
    EXPECT_EQ(liftered[f].data[0], plain[f].data[0]);  // factor 1 at n = 0
    for (int n = 1; n < 13; ++n) {
      // The lifter is 1 + L/2 * sin(n * pi / L) with L = 22, which peaks at 12 for n = 11.
      const double factor = 1.0 + 11.0 * std::sin(n * kPi / 22.0);
      EXPECT_NEAR(liftered[f].data[n], plain[f].data[n] * factor,
                  1e-6 * std::fabs(plain[f].data[n] * factor) + 1e-7);
    }
  }
}

TEST(TavoParamPlpAlg2, CepstraDoNotDependOnTheGainWithoutRasta) {
  // The band spectrum scales with the gain, the LPC model does not.
  const std::vector<int16_t> samples = Voiced(6000, 16000);
  std::vector<int16_t> quieter(samples.size());
  // The division drops fractions towards zero, so the quiet signal is not an exact quarter of the
  // loud one. The tolerances below allow for that.
  for (size_t i = 0; i < samples.size(); ++i) quieter[i] = static_cast<int16_t>(samples[i] / 4);
  PlpSettings s;
  const std::vector<Frame> loud = AnalyseWith(s, samples);
  const std::vector<Frame> quiet = AnalyseWith(s, quieter);
  ASSERT_EQ(loud.size(), quiet.size());
  for (size_t f = 0; f < loud.size(); ++f) {
    // A quarter of the amplitude is a sixteenth of the energy, so the log energies lie log(16),
    // about 2.77, apart.
    EXPECT_NEAR(loud[f].data[0] - quiet[f].data[0], std::log(16.0), 0.01);
    for (int n = 1; n < 13; ++n) EXPECT_NEAR(loud[f].data[n], quiet[f].data[n], 0.02) << n;
  }
}

TEST(TavoParamPlpAlg2, RastaFiltersOverTimeAndResetClearsItsHistory) {
  const std::vector<int16_t> samples = Voiced(8000, 16000);
  PlpSettings s;
  s.useEnergy = false;
  const std::vector<Frame> plain = AnalyseWith(s, samples);
  s.useRasta = true;
  TavoParamPlpAlg2 plp(4000);
  ASSERT_EQ(plp.Create(ImageOf(s)), TavoParamPlpAlg2::kOk);
  const std::vector<Frame> first = Analyse(plp, samples);
  // A reset forgets the filter history: the same input gives the same frames.
  plp.Reset();
  const std::vector<Frame> afterReset = Analyse(plp, samples);
  s.useJRasta = true;
  s.rastaJ = 1e-6f;
  const std::vector<Frame> jrasta = AnalyseWith(s, samples);
  // useJRasta stays set here. Without useRasta it must have no effect, so jOnly is compared with
  // the plain run for exact equality.
  s.useRasta = false;  // J-RASTA needs RASTA
  const std::vector<Frame> jOnly = AnalyseWith(s, samples);

  ASSERT_EQ(first.size(), plain.size());
  // One clear difference in some frame is enough, because the filtered and unfiltered runs need
  // not differ in each coefficient.
  bool differsFromPlain = false, differsFromJ = false;
  for (size_t f = 0; f < first.size(); ++f) {
    for (int n = 0; n < 13; ++n) {
      ASSERT_EQ(afterReset[f].data[n], first[f].data[n]);
      ASSERT_EQ(jOnly[f].data[n], plain[f].data[n]);
      differsFromPlain |= std::fabs(first[f].data[n] - plain[f].data[n]) > 0.05f;
      differsFromJ |= std::fabs(first[f].data[n] - jrasta[f].data[n]) > 0.05f;
    }
  }
  EXPECT_TRUE(differsFromPlain);
  EXPECT_TRUE(differsFromJ);
}

// ---------------------------------------------------------------------------
// Against the reference analysis in tests/algorithms/plp_reference.py.

// The interpreter that has numpy: the first python3 on the path, else the
// system's own, where the distribution's numpy package lives. Empty when
// neither has it.
std::string PythonWithNumpy() {
  // The exit status of the probe is 0 only if the interpreter starts and the import succeeds; its
  // output is discarded to keep the test log clear.
  for (const char *python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import numpy' > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

std::string WriteSettings(const PlpSettings &s, const std::string &path) {
  std::ofstream out(path);
  // Nine significant digits bring a float back unchanged; the default six would write 0.97f as
  // 0.97 and hand the reference a slightly different number. The stream closes on return, so the
  // file is complete before the script starts.
  out.precision(9);
  out << "frequency " << s.frequency << "\nframeShift " << s.frameShift << "\npreemphasis "
      << s.preemphasis << "\nfftLength " << s.fftLength << "\norder " << s.order << "\nframeLength "
      << s.frameLength << "\nbandCount " << s.bandCount << "\nuseEnergy " << s.useEnergy
      << "\nuseSinLifter " << s.useSinLifter << "\nextendedLoudness " << s.extendedLoudness
      << "\nbandSpacing " << s.bandSpacing << "\nwarpFactor " << s.warpFactor << "\nrastaJ "
      << s.rastaJ << "\nuseRasta " << s.useRasta << "\nuseJRasta " << s.useJRasta << "\n";
  return path;
}

// Voiced speech at two levels with a pause of digital silence and a clipped
// stretch between, so that the reference screens frames too.
std::vector<int16_t> ReferenceSignal(int32_t frequency) {
  // At 16 kHz this makes 4000 voiced samples, 800 zeros, 800 at 32767 and 3200 voiced at a third
  // of the level. Each flat stretch outlasts a frame plus a shift (512 + 160), so at least one
  // frame falls wholly inside it.
  std::vector<int16_t> out = Voiced(frequency / 4, frequency, 3);
  out.resize(out.size() + frequency / 20, 0);
  out.resize(out.size() + frequency / 20, 32767);
  const std::vector<int16_t> more = Voiced(frequency / 5, frequency, 11);
  for (int16_t v : more) out.push_back(static_cast<int16_t>(v / 3));
  return out;
}

// The reference runs in double precision throughout with the exact value of
// pi and numpy's FFT; the analysis stores single-precision values, runs its
// FFT in single precision and uses single-precision pi. Every delivered
// value agrees to |a - r| <= 1e-4 + 1e-4 |r| (the largest difference seen is
// below a tenth of that).
constexpr double kAbsTolerance = 1e-4;
constexpr double kRelTolerance = 1e-4;

TEST(TavoParamPlpAlg2, AgreesWithTheReferenceAnalysis) {
  const std::string python = PythonWithNumpy();
  if (python.empty()) GTEST_SKIP() << "python3 with numpy is not available";
  struct Case {
    const char *name;
    PlpSettings settings;
  };
  std::vector<Case> cases;
  PlpSettings s;
  cases.push_back({"energy", s});
  s.useEnergy = false;
  s.useSinLifter = true;
  cases.push_back({"c0 and sinusoidal lifter", s});
  s = PlpSettings{};
  s.useRasta = true;
  cases.push_back({"RASTA", s});
  // Builds on the RASTA case above, since the J variant does nothing without it; the other groups
  // start again from default settings.
  s.useJRasta = true;
  s.rastaJ = 1e-5f;
  cases.push_back({"J-RASTA", s});
  s = PlpSettings{};
  s.extendedLoudness = true;
  s.bandCount = 19;
  s.bandSpacing = 1.0f;
  s.warpFactor = 1.02f;
  s.preemphasis = 0.9f;
  cases.push_back({"extended loudness, explicit bands", s});
  s = PlpSettings{};
  s.frequency = 8000;
  // Half the 16 kHz defaults, so frame and shift keep their durations of 32 ms and 10 ms.
  s.fftLength = 256;
  s.frameLength = 256;
  s.frameShift = 80;
  s.order = 10;
  cases.push_back({"8 kHz", s});

  const std::string dir = testing::TempDir();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> samples = ReferenceSignal(c.settings.frequency);
    const std::vector<Frame> frames = AnalyseWith(c.settings, samples);

    // The process id keeps test processes that run at the same time from overwriting each other's
    // files. The cases run one after another and can share the names.
    const std::string base = dir + "/plp_reference_" + std::to_string(getpid());
    WriteSettings(c.settings, base + ".settings");
    {
      // The surrounding block closes the file before the script reads it; otherwise buffered
      // samples might still be missing.
      std::ofstream raw(base + ".raw", std::ios::binary);
      raw.write(reinterpret_cast<const char *>(samples.data()),
                static_cast<std::streamsize>(samples.size() * 2));
    }
    // The single quotes keep paths with spaces together as one shell argument.
    const std::string command = python +
                                " '" ZENTO_TEST_SOURCE_DIR "/algorithms/plp_reference.py' '" +
                                base + ".settings' '" + base + ".raw' '" + base + ".out'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(base + ".out");
    std::string line;
    size_t f = 0;
    int screened = 0;
    int mismatches = 0;
    double worst = 0.0;
    for (; std::getline(in, line); ++f) {
      // Stops before frames is read past its end when the reference has more frames; the count
      // check after the loop catches the opposite case.
      ASSERT_LT(f, frames.size());
      std::istringstream fields(line);
      int type;
      fields >> type;
      EXPECT_EQ(frames[f].type, type) << "frame " << f;
      if (type != 1) ++screened;
      for (int n = 0; n < c.settings.order; ++n) {
        // Read as text first because stream extraction into a double does not accept "inf", while
        // strtod does. The log energy of a silent frame is minus infinity.
        std::string text;
        fields >> text;
        const double r = std::strtod(text.c_str(), nullptr);
        const double a = frames[f].data[n];
        const double allowed = kAbsTolerance + kRelTolerance * std::fabs(r);
        // Infinity minus infinity is not a number and would fail the tolerance test even for
        // matching values, so infinite references are compared for equality.
        const bool agree = std::isinf(r) ? a == r : std::fabs(a - r) <= allowed;
        // Kept as a share of the allowed difference, so 1.0 is the limit whatever the size of the
        // value; it goes into the test report under the case's name.
        if (!std::isinf(r)) worst = std::max(worst, std::fabs(a - r) / allowed);
        // The first few differences tell enough.
        if (!agree && ++mismatches <= 5) {
          ADD_FAILURE() << "frame " << f << " coefficient " << n << ": " << a << ", reference "
                        << r;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(f, frames.size());
    // Guards the signal itself: without a screened frame the comparison would say nothing about
    // screening.
    EXPECT_GT(screened, 0);
    RecordProperty(std::string("worst_") + c.name, std::to_string(worst));
    std::remove((base + ".settings").c_str());
    std::remove((base + ".raw").c_str());
    std::remove((base + ".out").c_str());
  }
}

}  // namespace
}  // namespace zento
