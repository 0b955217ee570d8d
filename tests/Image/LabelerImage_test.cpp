/*
 * Writes labeler images from small in-memory models and checks what LabelerImage::Validate makes
 * of them. Intact images must yield a view whose accessors point into the image block and return
 * the model's values, with null for absent sections. Damaged images must raise an exception that
 * names the field and the offending value. The last tests fix the border between image checks and
 * scorer checks, and show that the tied table digest depends on that table's records alone.
 */
#include "Image/LabelerImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

// The message of the Exception that f raises with ModuleCode Labeler, or
// "no error".
std::string RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    // The exception is thrown as a pointer, so the catcher must free it. The returned message is
    // built before owned is destroyed, which keeps it valid. An exception of another type is not
    // caught here and fails the test.
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Labeler));
    return e->message;
  }
  return "no error";
}

// The number of bytes written follows from T, so callers name the field's type explicitly: a plain
// integer literal would be an int and overwrite the neighbours of a 1- or 2-byte field. The offset
// is not checked against the image size.
template <class T>
void Poke(Bytes &image, size_t offset, T value) {
  memcpy(image.data() + offset, &value, sizeof value);
}

// Returns a copy, so the offsets read from it still describe the intact image after a case has
// damaged its own bytes.
LabelerImageHeader HeaderOf(const Bytes &image) {
  LabelerImageHeader h;
  memcpy(&h, image.data(), sizeof h);
  return h;
}

// Four leaves of two Gaussians over 3 dimensions, two matrix-and-offset
// transforms on 5 inputs, a tree of two classes and fast data with 4
// neighbours: every section is present.
LabelerModel FullModel() {
  LabelerModel m = MakeSmallLabelerModel(4, 2, 3);
  SetTransforms(m, LabelerImage::kTransformMatrixOffset, 2, 5);
  SetRegressionClasses(m, 2);
  AddFastData(m, 4);
  return m;
}

TEST(LabelerImage, ViewPointsIntoTheBlockWithTheModelsValues) {
  const LabelerModel m = FullModel();
  const Bytes image = WriteLabelerImage(m);
  const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Labeler);

  EXPECT_EQ(view.Leaves(), 4u);
  // Two Gaussians per leaf still take 32 slots per leaf, so there are 4 × 32 = 128 mixture records
  // but only 4 × 2 = 8 Gaussians.
  EXPECT_EQ(view.Slots(), 32u);
  EXPECT_EQ(view.Gaussians(), 8u);
  EXPECT_EQ(view.MixtureRecords(), 128u);
  EXPECT_EQ(view.Transforms(), 2u);
  EXPECT_EQ(view.TerminalCount(), 2u);
  EXPECT_EQ(view.TiedCount(), m.tiedTable.size());
  // Leaf 1, slot 1 holds Gaussian 1 × 2 + 1 = 3, as the model numbers its Gaussians leaf by leaf.
  const MixtureRecord &r = view.Mixture(1, 1);
  ASSERT_EQ(r.gaussian, 3);
  EXPECT_EQ(r.regressionClass, 1);
  EXPECT_EQ(std::vector<float>(view.Mean(3), view.Mean(3) + 3), m.gaussians[3].mean);
  EXPECT_EQ(std::vector<float>(view.InverseVariance(3), view.InverseVariance(3) + 3),
            m.gaussians[3].inverseVariance);
  // The matrix is stored by rows of 5 inputs, so the index is row × 5 + column: row 1 has 1 on its
  // diagonal and 0 beside it.
  EXPECT_EQ(view.Matrix(1)[1 * 5 + 1], 1.0f);
  EXPECT_EQ(view.Matrix(1)[1 * 5 + 2], 0.0f);
  EXPECT_EQ(view.Offset(1)[2], 0.0f);
  EXPECT_EQ(view.Neighbours(3)[0], 32u + 1u);  // the Gaussian itself, leaf 1 slot 1
  // Masks are ordered by dimension, then bin, then leaf, with 10 bins and 4 leaves. Dimension 2,
  // bin 9, leaf 3 is element (2 × 10 + 9) × 4 + 3 = 119, the last of 120, so a wrong stride would
  // show here.
  EXPECT_EQ(view.BinMasks(2, 9)[3], m.fast.binMasks[(2 * 10 + 9) * 4 + 3]);
  EXPECT_EQ(view.FallbackMasks()[2], 3u);
  EXPECT_EQ(view.TiedTable()[1].centre, 'a');
  EXPECT_EQ(view.RegressionTree()[2].first, 2);
  // In place: the pointers lie inside the block.
  const auto inside = [&](const void *p) {
    return p >= image.data() && p < image.data() + image.size();
  };
  // Gaussian 7 and dimension 2 are the last of their kind, so these pointers lie deep in their
  // sections.
  EXPECT_TRUE(inside(view.Mean(7)) && inside(view.Thresholds(2)) && inside(view.TiedTable()));
}

TEST(LabelerImage, SectionsThatAreAbsentHaveNoPointers) {
  LabelerModel m = MakeSmallLabelerModel(3, 1, 2);
  // These two sections are emptied by hand; transforms and fast data are absent because nothing
  // adds them to this model.
  m.tiedTable.clear();
  m.regressionTree.clear();
  const Bytes image = WriteLabelerImage(m);
  const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Labeler);
  EXPECT_EQ(view.TiedTable(), nullptr);
  EXPECT_EQ(view.RegressionTree(), nullptr);
  // Even index 0 must give null, so a caller can test the returned pointer to learn whether the
  // section is there.
  EXPECT_EQ(view.Matrix(0), nullptr);
  EXPECT_EQ(view.Offset(0), nullptr);
  EXPECT_EQ(view.Neighbours(0), nullptr);
  EXPECT_EQ(view.FallbackMasks(), nullptr);
}

TEST(LabelerImage, RefusesDamagedImagesNamingTheField) {
  const Bytes good = WriteLabelerImage(FullModel());
  const LabelerImageHeader h = HeaderOf(good);
  const size_t total = good.size();
  // Byte offset of mixture record r, counted over all leaves: with 32 slots, record 33 is leaf 1,
  // slot 1.
  const auto record = [&](uint32_t r) { return h.mixturesAt + r * sizeof(MixtureRecord); };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  // Many cases use the first value out of range, such as Gaussian 8 of 8, transform 2 of 2 and
  // record 128 of 128, so a comparison that is off by one would fail them. The threshold case
  // writes a NaN at dimension 1, position 3: comparisons with NaN are false, so the check must
  // demand ascending order instead of looking for a descent.
  const Case cases[] = {
      {"truncated below the header", [](Bytes &b) { b.resize(100); },
       "image size below the 120-byte header (100)"},
      {"truncated", [](Bytes &b) { b.resize(b.size() - 8); },
       "total size differs from the image size (" + std::to_string(total) + ")"},
      {"identifier without terminator", [](Bytes &b) { memset(b.data(), 'x', 32); },
       "model identifier longer than 8 characters (32)"},
      {"too few leaves",
       [](Bytes &b) {
         // The record count is lowered together with the leaf count, 2 × 32 = 64, so that R = L ×
         // S still holds and the leaf count is the only fault.
         Poke<uint16_t>(b, offsetof(LabelerImageHeader, leafCount), 2);
         Poke<uint32_t>(b, offsetof(LabelerImageHeader, mixtureRecordCount), 64);
       },
       "leaf count L below 3 (2)"},
      {"record count inconsistent",
       [](Bytes &b) { Poke<uint32_t>(b, offsetof(LabelerImageHeader, mixtureRecordCount), 1000); },
       "mixture record count R differs from L times S (1000)"},
      {"leaf count too large",
       [](Bytes &b) {
         // R stays consistent at 1000 × 32 = 32000, so the size check is reached. The records
         // start right after the 120-byte header and take 16 bytes each, which puts their end at
         // 120 + 512000 = 512120.
         Poke<uint16_t>(b, offsetof(LabelerImageHeader, leafCount), 1000);
         Poke<uint32_t>(b, offsetof(LabelerImageHeader, mixtureRecordCount), 32000);
       },
       "mixture records extend past the end of the image (512120)"},
      {"offset past the end",
       [&](Bytes &b) { Poke<uint32_t>(b, offsetof(LabelerImageHeader, meansAt), total + 8); },
       "offset of the means outside the image (" + std::to_string(total + 8) + ")"},
      {"section runs past the end",
       [&](Bytes &b) { Poke<uint32_t>(b, offsetof(LabelerImageHeader, binMasksAt), total - 8); },
       "bin masks extend past the end of the image (" + std::to_string(total - 8 + 3 * 10 * 4 * 4) +
           ")"},
      {"offset not aligned",
       [&](Bytes &b) {
         Poke<uint32_t>(b, offsetof(LabelerImageHeader, inverseVariancesAt),
                        h.inverseVariancesAt + 2);
       },
       "offset of the inverse variances not a multiple of 4 (" +
           std::to_string(h.inverseVariancesAt + 2) + ")"},
      {"section over the header",
       [](Bytes &b) { Poke<uint32_t>(b, offsetof(LabelerImageHeader, tiedTableAt), 16); },
       "offset of the tied triphone records inside the header (16)"},
      {"fast data without 32 slots",
       [](Bytes &b) {
         // Again R follows the change, 4 leaves × 16 slots = 64, leaving the slot count as the
         // only fault.
         Poke<uint8_t>(b, offsetof(LabelerImageHeader, slots), 16);
         Poke<uint32_t>(b, offsetof(LabelerImageHeader, mixtureRecordCount), 64);
       },
       "mixture slot count S not 32 with fast data (16)"},
      {"offsets only on a wider input",
       [](Bytes &b) {
         // Without a matrix nothing maps 5 inputs to 3 dimensions, so the two must be equal.
         Poke<uint8_t>(b, offsetof(LabelerImageHeader, transformType),
                       LabelerImage::kTransformOffset);
       },
       "input dimension Din differs from D without transform matrices (5)"},
      {"transform count without transforms",
       [](Bytes &b) {
         // Type 0 also requires Din to equal D, so Din is set to 3 to get past that check and
         // reach the one on the transform count.
         Poke<uint8_t>(b, offsetof(LabelerImageHeader, transformType), 0);
         Poke<uint8_t>(b, offsetof(LabelerImageHeader, inputDimension), 3);
       },
       "transform count T not 0 without transforms (2)"},
      {"Gaussian number out of range",
       [&](Bytes &b) { Poke<int32_t>(b, record(33) + offsetof(MixtureRecord, gaussian), 8); },
       "Gaussian number of mixture record 33 not below the Gaussian count (8)"},
      {"Gaussian number negative",
       [&](Bytes &b) { Poke<int32_t>(b, record(2) + offsetof(MixtureRecord, gaussian), -2); },
       "Gaussian number of mixture record 2 negative (-2)"},
      {"transform number out of range",
       [&](Bytes &b) { Poke<int32_t>(b, record(0) + offsetof(MixtureRecord, transform), 2); },
       "transform number of mixture record 0 not below T (2)"},
      {"neighbour out of range",
       [&](Bytes &b) { Poke<uint32_t>(b, h.neighboursAt + (3 * 4 + 2) * 4, 128); },
       "neighbour list of Gaussian 3 names a record not below R (128)"},
      {"thresholds not ascending",
       [&](Bytes &b) { Poke<float>(b, h.thresholdsAt + (1 * 9 + 3) * 4, NAN); },
       "bin thresholds of dimension 1 not ascending at position (3)"},
      {"tied state out of range",
       [&](Bytes &b) {
         // A tied record is 36 bytes, so this is record 1, and 4 bytes into its 16-bit states is
         // the third state. The value 4 equals L and is the first one refused.
         Poke<uint16_t>(b, h.tiedTableAt + 36 + offsetof(TiedlistRecord, states) + 4, 4);
       },
       "tied state of tied triphone record 1 not below L (4)"},
      {"tree child out of range", [&](Bytes &b) { Poke<int16_t>(b, h.regressionTreeAt + 6, 9); },
       "child of regression tree record 0 not above its node and within the count (9)"},
      {"tree class repeated",
       [&](Bytes &b) { Poke<int16_t>(b, h.regressionTreeAt + 2 * 8 + 4, 1); },
       "class of regression tree record 2 repeated (1)"},
      {"tree node repeated", [&](Bytes &b) { Poke<int16_t>(b, h.regressionTreeAt + 2 * 8, 2); },
       "node number of regression tree record 2 repeated (2)"},
      {"regression class out of range",
       [&](Bytes &b) {
         Poke<uint16_t>(b, record(0) + offsetof(MixtureRecord, regressionClass), 2);
       },
       "regression class of mixture record 0 not below the terminal count (2)"},
  };
  for (const Case &c : cases) {
    // Damage is done to a copy, since good must stay intact for the following cases.
    Bytes image = good;
    c.damage(image);
    EXPECT_EQ(
        RaisedBy([&] { LabelerImage::Validate(image.data(), image.size(), ModuleCode::Labeler); }),
        "Invalid labeler image: " + c.message)
        << c.what;
  }
}

TEST(LabelerImage, LeavesTheScorersOwnChecksToTheScorer) {
  // A transform type the scorer does not know has no transform sections
  // here; the scorer names it. Silence leaves without a common slot are
  // likewise reported by the scorer.
  Bytes unknownType = WriteLabelerImage(FullModel());
  // The header still counts two transforms, yet Validate accepts the image and the view offers no
  // matrix for them.
  Poke<uint8_t>(unknownType, offsetof(LabelerImageHeader, transformType), 4);
  const LabelerImage view =
      LabelerImage::Validate(unknownType.data(), unknownType.size(), ModuleCode::Labeler);
  EXPECT_EQ(view.Matrix(0), nullptr);

  // Leaves 0 and 1 use only slot 0, leaf 2 only slot 1.
  LabelerModel m = MakeSmallLabelerModel(3, 2, 2);
  m.Mixture(0, 1) = m.Mixture(1, 1) = m.Mixture(2, 0) = EmptyMixtureRecord();
  // With two Gaussians per leaf, the records kept name Gaussians 0, 2 and 5. They are renumbered
  // 0, 1 and 2 to match the shortened list below, since a number at or above the Gaussian count
  // would be refused by Validate.
  m.Mixture(1, 0).gaussian = 1;
  m.Mixture(2, 1).gaussian = 2;
  // The braced list copies its elements before the assignment replaces the vector, so reading from
  // m.gaussians here is well defined.
  m.gaussians = {m.gaussians[0], m.gaussians[2], m.gaussians[5]};
  const Bytes noCommonSlot = WriteLabelerImage(m);
  EXPECT_EQ(RaisedBy([&] {
              LabelerImage::Validate(noCommonSlot.data(), noCommonSlot.size(), ModuleCode::Labeler);
            }),
            "no error");
}

TEST(LabelerImage, TiedTableDigestIdentifiesTheTableAlone) {
  LabelerModel a = MakeSmallLabelerModel(3, 1, 2);
  a.tiedTable = {MakeTriphone(' ', '#', ' ', 0, 1, 2)};
  LabelerModel b = MakeSmallLabelerModel(6, 3, 4);
  // The models differ in leaves, Gaussians and dimensions but share this table. Its states 0, 1
  // and 2 are below the leaf count of both, as Validate requires.
  b.tiedTable = a.tiedTable;
  const Bytes ia = WriteLabelerImage(a), ib = WriteLabelerImage(b);
  const Digest da =
      LabelerImage::Validate(ia.data(), ia.size(), ModuleCode::Labeler).TiedTableDigest();
  const Digest db =
      LabelerImage::Validate(ib.data(), ib.size(), ModuleCode::Labeler).TiedTableDigest();
  // MD5 of the 36 record bytes: 20 23 20 00, float32 0.6 three times and
  // 0.4 three times, states 0 1 2, reserved 0 (computed with another tool).
  const Digest expected = {0x73, 0xf2, 0xd7, 0xcc, 0xe1, 0xe1, 0x15, 0x5e,
                           0x2d, 0xc4, 0xd8, 0xe9, 0x83, 0x75, 0xef, 0xd1};
  EXPECT_EQ(da, expected);
  EXPECT_EQ(db, expected);

  // Changing the last of the six probabilities from 0.4 to 0.5 must change the digest.
  b.tiedTable[0].probabilities[5] = 0.5f;
  const Bytes ic = WriteLabelerImage(b);
  EXPECT_NE(LabelerImage::Validate(ic.data(), ic.size(), ModuleCode::Labeler).TiedTableDigest(),
            expected);
}

}  // namespace
}  // namespace zento
