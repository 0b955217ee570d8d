/*
 * Checks labeler images by building small models, writing them and looking at the bytes. The
 * layout tests compare section offsets and selected fields with values worked out by hand, the
 * round trip reads an image and writes it again, and the fast tables are looked up through a
 * validated view. Bytes that carry no data are expected to be 0xFF.
 */
#include "writers/LabelerImageWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the header out, so the alignment of the bytes does not matter. The image must hold at
// least sizeof h bytes, as nothing here checks it.
LabelerImageHeader HeaderOf(const Bytes &image) {
  LabelerImageHeader h;
  memcpy(&h, image.data(), sizeof h);
  return h;
}

// Lists the offsets in file order with the total size last, so that one comparison covers the
// whole layout. A section without data shows as an offset equal to the one after it.
std::vector<uint32_t> OffsetsOf(const LabelerImageHeader &h) {
  return {h.mixturesAt,         h.meansAt,     h.inverseVariancesAt,
          h.matricesAt,         h.offsetsAt,   h.neighboursAt,
          h.thresholdsAt,       h.binMasksAt,  h.fallbackMasksAt,
          h.restrictionMasksAt, h.tiedTableAt, h.regressionTreeAt,
          h.totalSize};
}

TEST(LabelerImageWriter, SmallModelLayoutToTheByte) {
  LabelerModel m = MakeSmallLabelerModel(3, 2, 3);
  m.tiedTable = MakeTiedTable("#ab", 3);  // 108 bytes, padded to 112
  const Bytes image = WriteLabelerImage(m);
  const LabelerImageHeader h = HeaderOf(image);
  // Records 6 × 16 from 120; means and inverse variances 6 × 3 × 4 each;
  // no transforms and no fast data (all at 360); tied table at 360; the
  // one tree record at 472.
  EXPECT_EQ(OffsetsOf(h), (std::vector<uint32_t>{120, 216, 288, 360, 360, 360, 360, 360, 360, 360,
                                                 360, 472, 480}));
  EXPECT_EQ(image.size(), 480u);
  EXPECT_EQ(std::string(h.identifier), "small");
  // The name ends with its NUL at index 5; the byte after it is filler.
  EXPECT_EQ(static_cast<uint8_t>(h.identifier[6]), 0xFF);
  EXPECT_EQ(h.inputDimension, 3);
  EXPECT_EQ(h.dimension, 3);
  EXPECT_EQ(h.slots, 2);
  EXPECT_EQ(h.reserved1, 0xFF);
  EXPECT_EQ(h.leafCount, 3);
  EXPECT_EQ(h.transformCount, 0u);
  EXPECT_EQ(h.mixtureRecordCount, 6u);
  EXPECT_EQ(h.fastData, 0);
  EXPECT_EQ(h.tiedCount, 3u);
  EXPECT_EQ(h.treeCount, 1);
  // The 3 tied records of 36 bytes end at 360 + 108 = 468, and the tree starts at 472.
  for (size_t pad = 468; pad < 472; ++pad) EXPECT_EQ(image[pad], 0xFF) << pad;
  EXPECT_EQ(image[360], ' ');
  EXPECT_EQ(image[361], '#');
  EXPECT_EQ(image[360 + 36 + 1], 'a');

  MixtureRecord r;
  memcpy(&r, image.data() + 120 + 5 * 16, sizeof r);
  EXPECT_EQ(r.gaussian, 5);
  EXPECT_EQ(r.reserved, 0xFFFF);
  // g = −2·ln(w·Z) with Z = √(∏ p ÷ (2π)^D), w = 1/2.
  const std::vector<float> &p = m.gaussians[5].inverseVariance;
  const double z = std::sqrt(double{p[0]} * p[1] * p[2] / std::pow(2 * M_PI, 3));
  EXPECT_NEAR(r.costConstant, -2 * std::log(0.5 * z), 1e-5);
  float mean2;
  // Dimension 2 of Gaussian 5 is float 17 of the means, at 216 + 68 = 284, the last one before the
  // inverse variances.
  memcpy(&mean2, image.data() + 216 + (5 * 3 + 2) * 4, 4);
  EXPECT_EQ(mean2, m.gaussians[5].mean[2]);
}

TEST(LabelerImageWriter, EverySectionPresentLayout) {
  LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  SetTransforms(m, LabelerImage::kTransformMatrixOffset, 2, 5);
  SetRegressionClasses(m, 2);
  // Fast data widens a leaf from 2 to 32 records, so the means start at 120 + 128 × 16 = 2168.
  AddFastData(m, 4);
  const Bytes image = WriteLabelerImage(m);
  // R = 4 × 32; G = 8; matrices 2 × 3 × 5; offsets 2 × 3; neighbours 8 × 4;
  // thresholds 3 × 9 floats (108, padded to 112); bin masks 3 × 10 × 4;
  // fallback and restriction masks 4 each; 6 tied records; 3 tree records.
  EXPECT_EQ(OffsetsOf(HeaderOf(image)),
            (std::vector<uint32_t>{120, 2168, 2264, 2360, 2480, 2504, 2632, 2744, 3224, 3240, 3256,
                                   3472, 3496}));
}

TEST(LabelerImageWriter, RoundTripsByteForByte) {
  std::vector<LabelerModel> models;
  models.push_back(MakeSmallLabelerModel(3, 1, 1));
  {
    LabelerModel m = MakeSmallLabelerModel(5, 3, 4);
    SetTransforms(m, LabelerImage::kTransformOffset, 3, 4);
    SetRegressionClasses(m, 3);
    m.iterations = 2;
    m.carried = {1.5f, -0.25f};
    m.identifier = "eightchr";
    models.push_back(m);
  }
  {
    LabelerModel m = MakeSmallLabelerModel(6, 5, 3);
    SetTransforms(m, LabelerImage::kTransformMatrix, 2, 7);
    AddFastData(m, 50);  // more neighbours than Gaussians
    m.tiedTable.push_back(MakeTriphone('a', 'e', 'i', 3, 4, 5));
    models.push_back(m);
  }
  {
    LabelerModel m = MakeSmallLabelerModel(4, 2, 2);
    SetTransforms(m, LabelerImage::kTransformMatrixOffset, 1, 2);
    // Emptying record 3 × 2 + 1 = 7, the last, together with dropping the last Gaussian keeps one
    // Gaussian per non-empty record and the numbers 0 to 6 valid. The fast data must be added
    // after this, for the 7 that are left.
    m.Mixture(3, 1) = EmptyMixtureRecord();
    m.gaussians.pop_back();
    m.tiedTable.clear();
    m.regressionTree.clear();
    AddFastData(m, 3);
    models.push_back(m);
  }
  for (size_t i = 0; i < models.size(); ++i) {
    const Bytes image = WriteLabelerImage(models[i]);
    const LabelerModel back = ReadLabelerImage(image);
    EXPECT_TRUE(back == models[i]) << i;
    // Comparing the bytes as well catches differences in filler and padding, which the model does
    // not carry.
    EXPECT_EQ(WriteLabelerImage(back), image) << i;
  }
}

TEST(LabelerImageWriter, FastTablesSelectEachGaussianAtItsMean) {
  LabelerModel m = MakeSmallLabelerModel(5, 4, 3);
  AddFastData(m, 6);
  const Bytes image = WriteLabelerImage(m);
  const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools);
  for (uint32_t l = 0; l < view.Leaves(); ++l) {
    EXPECT_EQ(view.FallbackMasks()[l], 0xFu);
    for (uint32_t s = 0; s < 4; ++s) {
      const int32_t n = view.Mixture(l, s).gaussian;
      ASSERT_GE(n, 0);
      // A Gaussian comes first in its own neighbour list, named by its record number at 32 records
      // to a leaf: leaf 2, slot 3 is 67.
      EXPECT_EQ(view.Neighbours(n)[0], l * 32 + s);
      uint32_t mask = ~0u;
      for (uint32_t d = 0; d < view.Dimension(); ++d) {
        const float x = view.Mean(n)[d];
        // The bin is the number of leading thresholds not above x, 0 to 9; a value equal to a
        // threshold goes to the upper bin.
        uint32_t q = 0;
        while (q < 9 && view.Thresholds(d)[q] <= x) ++q;
        // A slot survives only if its bit is set in the chosen bin of each dimension.
        mask &= view.BinMasks(d, q)[l];
      }
      EXPECT_NE(mask & (1u << s), 0u) << l << " " << s;
    }
  }
}

TEST(LabelerImageWriter, RefusesDescriptionsItCannotLayOut) {
  LabelerModel m = MakeSmallLabelerModel(3, 2, 2);
  m.gaussians.pop_back();
  try {
    WriteLabelerImage(m);
    FAIL() << "no error";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    EXPECT_EQ(e->message,
              "Labeler model: Gaussians (one per non-empty record) hold 5 values instead of 6");
  }
}

}  // namespace
}  // namespace zento
