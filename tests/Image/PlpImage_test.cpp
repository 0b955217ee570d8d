/*
 * Runs PlpImage::Validate on images made by the writer: good settings must come back from the
 * view, and bad ones must be refused with a message that names the setting. The later tests do the
 * same for the optional starting mean block behind the 50 bytes of settings. Faults that the
 * settings can express are made before writing, others by changing the written bytes. The images
 * are overwritten after validation to show that the view keeps copies.
 */
#include "Image/PlpImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "writers/PlpImageWriter.h"

namespace zento {
namespace {

std::string RaisedBy(const std::vector<uint8_t> &image) {
  try {
    PlpImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  } catch (Exception *e) {
    // Exceptions are thrown as pointers, so the catcher has to delete them. The returned string is
    // built before owned goes out of scope.
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Parameterizer));
    return e->message;
  }
  return "no error";
}

TEST(PlpImage, ValidatesAndCopiesTheSettings) {
  PlpSettings s;
  s.frequency = 8000;
  s.frameShift = 80;
  // The two lengths are set together because differing values are refused.
  s.fftLength = s.frameLength = 256;
  s.order = 9;
  s.useRasta = true;
  std::vector<uint8_t> image = WritePlpImage(s);
  // The settings take 50 bytes, so this adds 14 bytes of filler.
  image.resize(64, 0xAB);  // bytes after the settings are not read
  const PlpImage view = PlpImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  image.assign(image.size(), 0);  // the view does not point into the block
  EXPECT_EQ(view.Frequency(), 8000);
  EXPECT_EQ(view.FrameShift(), 80);
  EXPECT_EQ(view.FftLength(), 256);
  EXPECT_EQ(view.Order(), 9);
  EXPECT_FLOAT_EQ(view.Preemphasis(), 0.97f);
  EXPECT_TRUE(view.UseEnergy());
  EXPECT_TRUE(view.UseRasta());
  EXPECT_FALSE(view.UseJRasta());
}

TEST(PlpImage, RefusesSettingsTheFrontEndCannotRunWith) {
  struct Case {
    std::function<void(PlpSettings &)> change;
    const char *message;
  };
  // Most values lie just outside a limit. -32768 is there because in 16 bits it has a single bit
  // set, so a power-of-two test on the bits alone would accept it. Floats are reported by their
  // bit pattern: 2139095040 is 0x7F800000, infinity, and 3212836864 is 0xBF800000, -1.0.
  const Case cases[] = {
      {[](PlpSettings &s) { s.frequency = 0; }, "frequency outside 1000 to 192000 Hz (0)"},
      {[](PlpSettings &s) { s.fftLength = s.frameLength = 500; },
       "fftLength not a power of two from 4 to 16384 (500)"},
      {[](PlpSettings &s) { s.fftLength = s.frameLength = -32768; },
       "fftLength not a power of two from 4 to 16384 (-32768)"},
      {[](PlpSettings &s) { s.frameLength = 400; }, "frameLength differs from fftLength (400)"},
      {[](PlpSettings &s) { s.frameShift = 0; }, "frameShift outside 1 to frameLength (0)"},
      {[](PlpSettings &s) { s.frameShift = 513; }, "frameShift outside 1 to frameLength (513)"},
      {[](PlpSettings &s) { s.order = 0; }, "order outside 1 to 85 (0)"},
      {[](PlpSettings &s) { s.order = 86; }, "order outside 1 to 85 (86)"},
      {[](PlpSettings &s) { s.bandCount = 2; }, "bandCount neither 0 nor from 3 to 256 (2)"},
      {[](PlpSettings &s) { s.preemphasis = INFINITY; },
       "preemphasis not finite, bits (2139095040)"},
      {[](PlpSettings &s) { s.warpFactor = -1.0f; },
       "warpFactor negative or not finite, bits (3212836864)"},
  };
  for (const Case &c : cases) {
    // The default settings are valid, so the message can only come from the one change.
    PlpSettings s;
    c.change(s);
    EXPECT_EQ(RaisedBy(WritePlpImage(s)), std::string("Invalid PLP image: ") + c.message);
  }
  std::vector<uint8_t> truncated = WritePlpImage({});
  truncated.pop_back();
  EXPECT_EQ(RaisedBy(truncated), "Invalid PLP image: image size below 50 bytes (49)");
  // The parameterization type is the parameterizer's to refuse, with its
  // own message.
  PlpSettings other;
  other.paramType = 7;
  EXPECT_EQ(RaisedBy(WritePlpImage(other)), "no error");
}

std::vector<float> Ramp(size_t n) {
  std::vector<float> v(n);
  // Steps of 0.25 are exact in a float and no two values are equal, so a value read from the wrong
  // place shows. Ramp(15) runs from -3.0 to 0.5.
  for (size_t i = 0; i < n; i++) v[i] = 0.25f * static_cast<float>(i) - 3.0f;
  return v;
}

TEST(PlpImage, ReadsTheStartingMeanBlock) {
  PlpSettings s;
  // The block must hold 3 × order values, here 15.
  s.order = 5;
  s.startingMean = Ramp(15);
  s.startingMeanWeight = 37;
  std::vector<uint8_t> image = WritePlpImage(s);
  // Settings, block header and 15 floats: 50 + 16 + 60 = 126 bytes.
  ASSERT_EQ(image.size(), 50u + 16u + 15u * 4u);
  image.resize(image.size() + 5, 0x5A);  // bytes after the block are not read
  const PlpImage view = PlpImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  image.assign(image.size(), 0);
  ASSERT_TRUE(view.HasStartingMean());
  EXPECT_EQ(view.StartingMeanWeight(), 37u);
  ASSERT_EQ(view.StartingMeanCount(), 15);
  for (int i = 0; i < 15; i++) EXPECT_EQ(view.StartingMean()[i], s.startingMean[i]) << i;

  // Exactly 50 bytes, or other bytes after the settings: no starting mean.
  EXPECT_FALSE(
      PlpImage::Validate(WritePlpImage({}).data(), 50, ModuleCode::Tools).HasStartingMean());
  std::vector<uint8_t> other = WritePlpImage({});
  // These 12 bytes are not recognised as a starting mean block, so they are ignored. A real block
  // cut to 12 bytes is refused in the next test.
  other.insert(other.end(), {'Z', 'M', 'E', 'A', 'N', '0', '0', '2', 1, 0, 0, 0});
  EXPECT_FALSE(PlpImage::Validate(other.data(), other.size(), ModuleCode::Tools).HasStartingMean());
}

TEST(PlpImage, RefusesMalformedStartingMeanBlocks) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::function<void(PlpSettings &)> settings;  // before writing
    std::function<void(Bytes &)> bytes;           // after writing
    const char *message;
  };
  const auto none = [](Bytes &) {};
  const auto same = [](PlpSettings &) {};
  // The bytes cases cut or change a block of 16 + 39 × 4 bytes. One byte less leaves 155 of the
  // 156 value bytes. Offset 62 is the count, the last 4 bytes of the header. Its huge value is
  // reported as a wrong count, not as values beyond the image, so the count is checked first.
  const Case cases[] = {
      {[](PlpSettings &s) { s.startingMeanWeight = 0; }, none,
       "starting mean weight outside 1 to 500 (0)"},
      {[](PlpSettings &s) { s.startingMeanWeight = 501; }, none,
       "starting mean weight outside 1 to 500 (501)"},
      {[](PlpSettings &s) { s.startingMean.pop_back(); }, none,
       "starting mean count differs from 3 × order (38)"},
      {[](PlpSettings &s) { s.startingMean[7] = NAN; }, none,
       "starting mean value 7 not finite, bits (2143289344)"},
      {same, [](Bytes &image) { image.resize(50 + 12); },
       "starting mean block shorter than its 16-byte header (12)"},
      {same, [](Bytes &image) { image.pop_back(); },
       "starting mean values beyond the image, bytes (155)"},
      {same, [](Bytes &image) { std::fill_n(image.begin() + 62, 4, 0xFF); },
       "starting mean count differs from 3 × order (4294967295)"},
  };
  for (const Case &c : cases) {
    PlpSettings s;
    // 39 values suit the default order of 13, so the block is valid until the case changes it.
    s.startingMean = Ramp(39);
    c.settings(s);
    Bytes image = WritePlpImage(s);
    c.bytes(image);
    EXPECT_EQ(RaisedBy(image), std::string("Invalid PLP image: ") + c.message);
  }
}

}  // namespace
}  // namespace zento
