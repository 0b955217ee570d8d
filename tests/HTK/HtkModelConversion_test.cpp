/*
 * Checks the conversion between a labeler image and the in-memory model in both directions.
 * FromImage builds the model, and Update writes it back on the basis of the image it is given.
 * Unchanged models must reproduce their image exactly, deliberate changes must show up in the new
 * image, and unusable input must raise an exception with the converter's module code.
 */
#include "HTK/HtkModelConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HTK/HMM_MODELS.h"
#include "support/ToneHost.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs f and returns the message of the exception it raises. Exceptions are thrown as pointers, so
// owned deletes the record, after the returned string has been built from it. The text "no error"
// makes a missing exception fail the comparison in the caller.
std::string Raised(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::HtkModelConversion));
    return e->message;
  }
  return "no error";
}

// Loads the image, applies the optional change and writes the model back over the same image. The
// buffer from Update belongs to the caller and is released with std::free, so its bytes are copied
// first.
Bytes RoundTrip(const Bytes &image, const std::function<void(HMM_MODELS &)> &change = {}) {
  HMM_MODELS model;
  EXPECT_EQ(model.FromImage(image.data(), image.size()), 1);
  if (change) change(model);
  HtkModelConversion conversion;
  uint32_t size = 0;
  uint8_t *written = conversion.Update(model, image.data(), image.size(), &size);
  Bytes out(written, written + size);
  std::free(written);
  return out;
}

TEST(HtkModelConversion, ImagesComeBackByteForByte) {
  LabelerModel transformed = MakeSmallLabelerModel(6, 2, 4);
  // The third image gets transforms with values of their own and an iteration count, so the
  // comparison also covers those parts of the image.
  SetTransforms(transformed, LabelerImage::kTransformMatrixOffset, 2, 4);
  transformed.transforms[1].matrix[1] = 0.25f;
  transformed.transforms[1].offset[2] = -1.5f;
  transformed.iterations = 3;
  const Bytes images[] = {
      fixtures::Tones().BuildSet().labelerUnits[0].image,
      WriteLabelerImage(MakeSmallLabelerModel(5, 3, 3)),
      WriteLabelerImage(transformed),
  };
  for (const Bytes &image : images) EXPECT_EQ(RoundTrip(image), image);
}

TEST(HtkModelConversion, ModelHoldsTheImagesGaussiansAndTransforms) {
  LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  SetTransforms(m, LabelerImage::kTransformMatrixOffset, 1, 3);
  m.transforms[0].offset = {0.5f, 1.0f, -2.0f};
  // Only this mixture is tied to the transform, and it is the one examined below.
  m.Mixture(2, 1).regressionClass = 0;
  m.Mixture(2, 1).transform = 0;
  const Bytes image = WriteLabelerImage(m);
  HMM_MODELS model;
  ASSERT_EQ(model.FromImage(image.data(), image.size()), 1);
  EXPECT_EQ(model.L, 4);
  EXPECT_EQ(model.D, 3);
  EXPECT_EQ(model.T, 1);
  EXPECT_EQ(model.TR_MODE, HMM_MODELS::kTR_MEAN_COV_);
  EXPECT_EQ(model.name, "small");
  EXPECT_EQ(model.leaves[1].name, "\"00001\"");
  ASSERT_EQ(model.leaves[2].mixtures.size(), 2u);
  const MIXTURE &mix = model.leaves[2].mixtures[1];
  const LabelerGaussian &g = m.gaussians[m.Mixture(2, 1).gaussian];
  for (int i = 0; i < 3; i++) {
    // Exact comparison works because widening a float to double loses nothing.
    EXPECT_EQ(mix.mean.Data()[i], static_cast<double>(g.mean[i]));
    EXPECT_EQ(mix.precision.Data()[i], static_cast<double>(g.inverseVariance[i]));
  }
  EXPECT_NEAR(mix.weight, 0.5f, 1e-5f);  // equal weights of two components
  EXPECT_STREQ(model.offsets[0].Name(), "b_000");
  EXPECT_EQ(model.offsets[0].Data()[2], -2.0);
  EXPECT_STREQ(model.matrices[0].Name(), "A_000");
}

TEST(HtkModelConversion, ChangedTransformsAndNumbersAreWritten) {
  const Bytes image = WriteLabelerImage(MakeSmallLabelerModel(4, 1, 2));
  // Mode, count and both arrays are set together, so that the model describes one complete
  // transform for dimension 2.
  const Bytes out = RoundTrip(image, [](HMM_MODELS &model) {
    model.TR_MODE = HMM_MODELS::kTR_MEAN_COV_;
    model.T = 1;
    model.matrices.resize(1);
    model.offsets.resize(1);
    model.matrices[0].Create(2, 2);
    model.matrices[0](0, 0) = 2.0;
    model.matrices[0](1, 1) = 3.0;
    model.offsets[0].Create(2, 1);
    model.offsets[0](1, 0) = 0.5;
    for (LEAF &leaf : model.leaves) leaf.mixtures[0].transform = -1;
    model.iterations = 7;
  });
  const LabelerImage view = LabelerImage::Validate(out.data(), out.size(), ModuleCode::General);
  EXPECT_EQ(view.TransformType(), LabelerImage::kTransformMatrixOffset);
  EXPECT_EQ(view.Transforms(), 1u);
  EXPECT_EQ(view.Iterations(), 7);
  EXPECT_EQ(view.Matrix(0)[0], 2.0f);
  // The matrix is stored as four consecutive values, so element (1, 1) is at index 1 · 2 + 1 = 3.
  EXPECT_EQ(view.Matrix(0)[3], 3.0f);
  EXPECT_EQ(view.Offset(0)[1], 0.5f);
  EXPECT_EQ(view.Mixture(3, 0).transform, 0);  // −1 written as 0
  // Transforms are not part of what this digest covers, so adding one must leave it equal to that
  // of the source image.
  EXPECT_EQ(
      view.TiedTableDigest(),
      LabelerImage::Validate(image.data(), image.size(), ModuleCode::General).TiedTableDigest());
}

TEST(HtkModelConversion, BadInputIsRefused) {
  LabelerModel m = MakeSmallLabelerModel(8, 1, 2);
  // Leaf 7 has a single mixture and now refers to no Gaussian, which leaves the leaf empty.
  m.Mixture(7, 0).gaussian = -1;
  m.gaussians.pop_back();
  const Bytes empty = WriteLabelerImage(m);
  HMM_MODELS model;
  EXPECT_EQ(Raised([&] { model.FromImage(empty.data(), empty.size()); }),
            "Image conversion error!");
  EXPECT_EQ(model.L, 0);  // released
  EXPECT_EQ(Raised([&] { model.FromImage(nullptr, 0); }), "NULL image pointer");

  LabelerModel fastModel = MakeSmallLabelerModel(4, 2, 2);
  AddFastData(fastModel, 2);
  const Bytes fast = WriteLabelerImage(fastModel);
  // Growing a leaf to 33 mixtures passes the limit by one, and the message ends in the count that
  // was found. Update raises before it returns a buffer, so RoundTrip has nothing to free.
  EXPECT_EQ(
      Raised([&] { RoundTrip(fast, [](HMM_MODELS &h) { h.leaves[1].mixtures.resize(33); }); }),
      "Maximum number of mixtures (32) exceeded!33");

  const Bytes other = WriteLabelerImage(MakeSmallLabelerModel(5, 1, 2));
  // The model that was refused above is loaded again here, so a failed FromImage must leave it
  // usable.
  ASSERT_EQ(model.FromImage(other.data(), other.size()), 1);
  HtkModelConversion conversion;
  uint32_t size = 0;
  const Bytes four = WriteLabelerImage(MakeSmallLabelerModel(4, 1, 2));
  // The model has five leaves and the image four; Update needs both to agree and names the image's
  // count as the old one.
  EXPECT_EQ(Raised([&] { conversion.Update(model, four.data(), four.size(), &size); }),
            "Image update error: #leaves(old)4 #leaves(new) 5");
  EXPECT_EQ(Raised([&] { conversion.Update(model, nullptr, 0, &size); }),
            "Image update error: NULL pointer");
}

}  // namespace
}  // namespace zento
