/*
 * Builds small silence detector images with the test writer, has SilenceDetectorImage validate
 * them, and checks both the view it returns and the messages for damaged ones. The view points
 * into the caller's bytes, so each image stays alive for as long as its view is used. Damage cases
 * change one thing in a valid image, which ties each message to one check. Errors arrive as thrown
 * Exception pointers, which RaisedBy turns into text.
 */
#include "Image/SilenceDetectorImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "writers/SilenceDetectorImageWriter.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

// Frees the caught exception after copying its message. A run without one gives "no error", which
// an exception with an empty message could not be mistaken for.
std::string RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Parameterizer));
    return e->message;
  }
  return "no error";
}

std::string ValidationOf(const Bytes &image) {
  return RaisedBy([&] {
    SilenceDetectorImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  });
}

// Overwrites one header field. In the cases below, offset 32 holds the model count, 36 the
// dimension D, 40 the component count K and 48 the data offset.
void PokeI32(Bytes &image, size_t offset, int32_t value) {
  memcpy(image.data() + offset, &value, sizeof value);
}

TEST(SilenceDetectorImage, ViewReachesEveryComponentInPlace) {
  const SilenceDetectorModel model = MakeSmallSilenceDetectorModel(3, 2, 4);
  const Bytes image = WriteSilenceDetectorImage(model);
  const SilenceDetectorImage view =
      SilenceDetectorImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  EXPECT_EQ(view.ModelCount(), 4);
  EXPECT_EQ(view.ScoredModelCount(), 3);
  EXPECT_EQ(view.Dimension(), 3);
  EXPECT_EQ(view.Components(), 2);
  const float *last = view.Component(3, 1);
  // The last component ends exactly where the image does, so a wrong stride or start would show
  // here.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(last + view.ComponentStride()),
            image.data() + image.size());
  const SilenceDetectorComponent &c = model.models[1][1];
  // A component is D means, D precisions, the constant and the weight. With D = 3 that is 2 * 3 +
  // 2 = 8 floats: 0 to 2, 3 to 5, then 6 and 7.
  const float *p = view.Component(1, 1);
  EXPECT_EQ(std::vector<float>(p, p + 3), c.mean);
  EXPECT_EQ(std::vector<float>(p + 3, p + 6), c.precision);
  EXPECT_EQ(p[6], c.constant);
  EXPECT_EQ(p[7], c.weight);
  EXPECT_FALSE(view.IsMismatch());
}

TEST(SilenceDetectorImage, RefusesModelsOutsideTheImage) {
  const Bytes good = WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(3, 2));
  const size_t size = good.size();  // 52 + 2 models × 2 components × 8 floats
  struct Case {
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  // With K = 1 << 30 the data would take 2 * 2^30 * 8 * 4 = 2^36 bytes, which is 0 in 32 bits, so
  // the extent has to be computed wider. Offset 54 would also run past the end (54 + 128 = 182 of
  // 180 bytes), yet the alignment message is expected, so that check comes first.
  const Case cases[] = {
      {[](Bytes &b) { b.resize(51); }, "image size below 52 bytes (51)"},
      {[](Bytes &b) { b.resize(b.size() - 4); },
       "model data extends past the end of the image, components K (2)"},
      {[](Bytes &b) { PokeI32(b, 32, 4); },  // four models in the room of two
       "model data extends past the end of the image, components K (2)"},
      {[](Bytes &b) { PokeI32(b, 40, 1 << 30); },
       "model data extends past the end of the image, components K (1073741824)"},
      {[](Bytes &b) { PokeI32(b, 36, 0); }, "dimension D below 1 (0)"},
      {[](Bytes &b) { PokeI32(b, 40, -1); }, "component count K below 1 (-1)"},
      {[](Bytes &b) { PokeI32(b, 48, 40); }, "data offset outside the image after the header (40)"},
      {[&](Bytes &b) { PokeI32(b, 48, static_cast<int32_t>(size) + 4); },
       "data offset outside the image after the header (" + std::to_string(size + 4) + ")"},
      {[](Bytes &b) { PokeI32(b, 48, 54); }, "data offset not a multiple of 4 (54)"},
  };
  // Pins the layout the cases assume: 52 + 128 = 180 bytes, with no padding after the data.
  EXPECT_EQ(size, 52u + 2 * 2 * 8 * 4);
  for (const Case &c : cases) {
    Bytes image = good;
    c.damage(image);
    EXPECT_EQ(ValidationOf(image), "Invalid silence detector image: " + c.message);
  }
}

TEST(SilenceDetectorImage, FrameDimensionAndMismatchMark) {
  SilenceDetectorModel model = MakeSmallSilenceDetectorModel(6, 1);
  // The mark travels in the header text of the image, and such an image still validates.
  model.header = "mismatch";
  const Bytes image = WriteSilenceDetectorImage(model);
  const SilenceDetectorImage view =
      SilenceDetectorImage::Validate(image.data(), image.size(), ModuleCode::Parameterizer);
  EXPECT_TRUE(view.IsMismatch());
  EXPECT_EQ(RaisedBy([&] { view.CheckFrameDimension(6, ModuleCode::Parameterizer); }), "no error");
  // A frame may not have fewer values than the model's D. The number in the message is the model's
  // dimension, 6, not the frame's 5.
  EXPECT_EQ(RaisedBy([&] { view.CheckFrameDimension(5, ModuleCode::Parameterizer); }),
            "Invalid silence detector image: dimension D larger than the feature vector (6)");
}

}  // namespace
}  // namespace zento
