#include "writers/PlpImageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamPlpAlg2.h"

namespace zento {
namespace {

// Copies the value because offsets such as 58 and 66 are not multiples of 4, where a cast pointer
// would be misaligned. The caller must keep offset + sizeof(T) within the image.
template <class T>
T At(const std::vector<uint8_t> &image, size_t offset) {
  T value;
  memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

TEST(PlpImageWriter, FieldsSitAtTheirOffsets) {
  PlpSettings s;
  s.bandCount = 21;
  s.extendedLoudness = true;
  s.bandSpacing = 0.985f;
  s.warpFactor = 1.1f;
  s.useJRasta = true;
  const std::vector<uint8_t> image = WritePlpImage(s);
  ASSERT_EQ(image.size(), 50u);
  EXPECT_EQ(image[0], 3);
  EXPECT_EQ(At<int32_t>(image, 12), 16000);
  EXPECT_EQ(At<int16_t>(image, 16), 160);
  EXPECT_EQ(At<float>(image, 20), 0.97f);
  EXPECT_EQ(At<int16_t>(image, 24), 512);
  EXPECT_EQ(At<int16_t>(image, 26), 13);
  EXPECT_EQ(At<int16_t>(image, 28), 512);
  EXPECT_EQ(At<int16_t>(image, 30), 21);
  EXPECT_EQ(image[32], 1);  // useEnergy
  EXPECT_EQ(image[33], 0);  // useSinLifter
  EXPECT_EQ(image[34], 1);  // extendedLoudness
  EXPECT_EQ(At<float>(image, 36), 0.985f);
  EXPECT_EQ(At<float>(image, 40), 1.1f);
  EXPECT_EQ(At<float>(image, 44), 1e-6f);
  EXPECT_EQ(image[48], 0);
  EXPECT_EQ(image[49], 1);
  // Bytes between the fields are zero here; 18 and 19, for example, bring the float after them to
  // offset 20.
  for (size_t reserved : {1, 11, 18, 19, 35}) EXPECT_EQ(image[reserved], 0) << reserved;
}

TEST(PlpImageWriter, RoundTripsByteForByte) {
  PlpSettings s;
  s.frequency = 11025;
  s.useSinLifter = true;
  s.useRasta = true;
  const std::vector<uint8_t> image = WritePlpImage(s);
  const PlpSettings back = ReadPlpImage(image);
  EXPECT_EQ(back, s);
  EXPECT_EQ(WritePlpImage(back), image);
}

TEST(PlpImageWriter, StartingMeanBlockFollowsTheSettingsAndRoundTrips) {
  PlpSettings s;
  s.order = 2;
  s.startingMean = {1.5f, -2.0f, 0.25f, 0.0f, -0.125f, 8.0f};
  s.startingMeanWeight = 500;
  const std::vector<uint8_t> image = WritePlpImage(s);
  // The block has an 8-byte tag, the weight and the value count at 4 bytes each, then 6 floats: 50
  // + 16 + 24 = 90 bytes.
  ASSERT_EQ(image.size(), 50u + 16u + 6u * 4u);
  EXPECT_EQ(std::string(image.begin() + 50, image.begin() + 58), "ZMEAN001");
  EXPECT_EQ(At<uint32_t>(image, 58), 500u);
  EXPECT_EQ(At<uint32_t>(image, 62), 6u);
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(At<float>(image, 66 + 4 * i), s.startingMean[i]);
  const PlpSettings back = ReadPlpImage(image);
  EXPECT_EQ(back, s);
  EXPECT_EQ(WritePlpImage(back), image);
  // Without the block the mean reads back empty.
  EXPECT_TRUE(ReadPlpImage(WritePlpImage({})).startingMean.empty());
}

// Bands up to an upper frequency: the bands the analysis uses (the first and
// the last are copies of their neighbours) then weigh nothing above it, past
// the skirt of the last band used, whatever the recording holds there; the
// full band up to the Nyquist frequency gives the bank the engine derives.
TEST(PlpImageWriter, BandsUpToAFrequencyLeaveTheSpectrumAboveItOut) {
  struct Case {
    uint32_t upper;
    int16_t count;
    double silentAbove;  // Hz: every filter weight above is 0
  };
  for (const Case c : {Case{3800, 17, 4000.0}, Case{8000, 21, 8000.0}, Case{20000, 21, 8000.0}}) {
    SCOPED_TRACE(c.upper);
    const PlpBands bands = PlpBandsUpTo(c.upper, 16000);
    EXPECT_EQ(bands.count, c.count);
    PlpSettings s;
    s.bandCount = bands.count;
    s.bandSpacing = bands.spacing;
    const std::vector<uint8_t> image = WritePlpImage(s);
    TavoParamPlpAlg2 plp(4000);
    ASSERT_EQ(plp.Create(PlpImage::Validate(image.data(), image.size(), ModuleCode::Tools)),
              TavoParamPlpAlg2::kOk);
    // The last band's centre lies at the upper frequency (or the Nyquist one).
    const double top = TavoParamPlpAlg2::Bark(std::min<double>(c.upper, 8000.0));
    EXPECT_NEAR((bands.count - 1) * bands.spacing, top, 1e-4);
    double weightBelow = 0.0;
    for (int16_t b = 1; b + 1 < bands.count; b++) {
      const float *w = plp.FilterWeights(b);
      ASSERT_NE(w, nullptr);
      for (int k = 0; k < 256; k++) {
        const double f = k * 8000.0 / 255;
        if (f > c.silentAbove) {
          EXPECT_EQ(w[k], 0.0f) << "band " << b << " at " << f << " Hz";
        } else {
          weightBelow += w[k];
        }
      }
    }
    EXPECT_GT(weightBelow, 0.0);
  }
  // Derived at the full band, it is the bank the engine derives by itself.
  PlpSettings derived;
  TavoParamPlpAlg2 plain(4000);
  const std::vector<uint8_t> image = WritePlpImage(derived);
  ASSERT_EQ(plain.Create(PlpImage::Validate(image.data(), image.size(), ModuleCode::Tools)),
            TavoParamPlpAlg2::kOk);
  EXPECT_NEAR(PlpBandsUpTo(8000, 16000).spacing, plain.BandSpacing(), 1e-6);
}

}  // namespace
}  // namespace zento
