/*
 * Writes small generated silence detector models as images, checks fields at fixed offsets, and
 * reads images back to compare both the model and the rewritten bytes.
 * MakeSmallSilenceDetectorModel supplies the models, which the tests change before writing. The
 * last test gives the writer a model whose type and model count disagree and expects an error.
 */
#include "writers/SilenceDetectorImageWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/Exception.h"

namespace zento {
namespace {

template <class T>
T At(const std::vector<uint8_t> &image, size_t offset) {
  T value;
  memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

TEST(SilenceDetectorImageWriter, LayoutOfASmallModel) {
  SilenceDetectorModel model = MakeSmallSilenceDetectorModel(2, 3);
  model.header = "front end 1";
  model.reserved = 7;
  const std::vector<uint8_t> image = WriteSilenceDetectorImage(model);
  // After 52 bytes of header come 2 models of 3 components, each with 6 floats: 2 means, 2
  // precisions, the constant and the weight. That makes 52 + 144 = 196 bytes.
  ASSERT_EQ(image.size(), 52u + 2 * 3 * (2 * 2 + 2) * 4);
  EXPECT_EQ(memcmp(image.data(), "front end 1\0", 12), 0);
  EXPECT_EQ(At<int32_t>(image, 32), 2);
  EXPECT_EQ(At<int32_t>(image, 36), 2);
  EXPECT_EQ(At<int32_t>(image, 40), 3);
  EXPECT_EQ(At<int16_t>(image, 44), 7);
  EXPECT_EQ(At<int32_t>(image, 48), 52);
  // Model B, component 1 starts after 4 components of 6 floats.
  const size_t b1 = 52 + 4 * 6 * 4;
  const SilenceDetectorComponent &c = model.models[1][1];
  EXPECT_EQ(At<float>(image, b1), c.mean[0]);
  EXPECT_EQ(At<float>(image, b1 + 8), c.precision[0]);
  EXPECT_EQ(At<float>(image, b1 + 16), c.constant);
  EXPECT_EQ(At<float>(image, b1 + 20), c.weight);
  // g makes the weighted exponential a normal density: D·ln 2π − Σ ln p.
  EXPECT_NEAR(c.constant, 2 * std::log(2 * M_PI) - std::log(0.25), 1e-5);
  // Silence sits below speech in the energy coefficient.
  EXPECT_LT(model.models[0][0].mean[0], model.models[1][0].mean[0]);
}

TEST(SilenceDetectorImageWriter, RoundTripsByteForByte) {
  for (int32_t type : {2, 4}) {
    SilenceDetectorModel model = MakeSmallSilenceDetectorModel(4, 2, type);
    model.header = "mismatch";
    // The layout test has its data at 52; a different offset must survive the round trip too.
    model.dataOffset = 64;
    const std::vector<uint8_t> image = WriteSilenceDetectorImage(model);
    const SilenceDetectorModel back = ReadSilenceDetectorImage(image);
    EXPECT_EQ(back, model) << type;
    EXPECT_EQ(WriteSilenceDetectorImage(back), image) << type;
  }
}

TEST(SilenceDetectorImageWriter, RefusesModelsItCannotLayOut) {
  SilenceDetectorModel model = MakeSmallSilenceDetectorModel(2, 2);
  model.modelType = 4;  // needs four models
  try {
    WriteSilenceDetectorImage(model);
    // Reached only when nothing was thrown; FAIL records the failure and returns from the test.
    FAIL() << "no error";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    EXPECT_EQ(e->message, "Silence detector model count does not suit its model type");
  }
}

}  // namespace
}  // namespace zento
