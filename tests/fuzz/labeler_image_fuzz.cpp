// Fuzzes the labeler image validation: every input that passes is walked
// through everything the view hands out (so that AddressSanitizer catches
// any pointer the checks let past the end of the block), then read into a
// model description and written again; writing what was read back must be
// stable. Reading allocates in proportion to the image, never to a count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Image/LabelerImage.h"
#include "engine/Exception.h"
#include "writers/LabelerImageWriter.h"

namespace {

using namespace zento;

volatile uint32_t sink;

uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

void Walk(const LabelerImage &v) {
  uint32_t sum = 0;
  const uint32_t d = v.Dimension(), din = v.InputDimension();
  for (uint32_t r = 0; r < v.MixtureRecords(); ++r) {
    const MixtureRecord &m = v.Mixtures()[r];
    sum += Bits(m.costConstant);
    if (m.gaussian == -1) continue;
    for (uint32_t i = 0; i < d; ++i)
      sum += Bits(v.Mean(m.gaussian)[i]) + Bits(v.InverseVariance(m.gaussian)[i]);
    if (const float *a = v.Matrix(m.transform)) {
      for (uint32_t i = 0; i < d * din; ++i) sum += Bits(a[i]);
    }
    if (const float *b = v.Offset(m.transform)) {
      for (uint32_t i = 0; i < d; ++i) sum += Bits(b[i]);
    }
    if (const uint32_t *list = v.Neighbours(m.gaussian)) {
      for (uint32_t j = 0; j < v.NeighbourCount(); ++j) sum += v.Mixtures()[list[j]].gaussian;
    }
  }
  if (v.HasFastData()) {
    for (uint32_t i = 0; i < d; ++i) {
      for (uint32_t q = 0; q < LabelerImage::kThresholds; ++q) sum += Bits(v.Thresholds(i)[q]);
      for (uint32_t q = 0; q < LabelerImage::kBins; ++q) {
        for (uint32_t l = 0; l < v.Leaves(); ++l) sum += v.BinMasks(i, q)[l];
      }
    }
    for (uint32_t l = 0; l < v.Leaves(); ++l) sum += v.FallbackMasks()[l] + v.RestrictionMasks()[l];
  }
  for (uint32_t i = 0; i < v.TiedCount(); ++i) {
    for (uint16_t s : v.TiedTable()[i].states) sum += v.Mixture(s, 0).gaussian;
  }
  for (uint32_t i = 0; i < v.TreeCount(); ++i) sum += v.RegressionTree()[i].first;
  sum += v.TiedTableDigest()[0];
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap block, as the set reader hands out, so that the
  // first byte past the image is poisoned.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) memcpy(block.get(), data, size);
  try {
    const LabelerImage view = LabelerImage::Validate(block.get(), size, ModuleCode::Labeler);
    Walk(view);
    // Left to the scorer, and not describable by the writer library.
    if (view.TransformType() > LabelerImage::kTransformMatrix) return 0;
  } catch (Exception *e) {
    delete e;
    return 0;
  }
  // A valid image must read, and what it reads must write and read again
  // to the same bytes.
  const std::vector<uint8_t> once = WriteLabelerImage(ReadLabelerImage(block.get(), size));
  const std::vector<uint8_t> twice = WriteLabelerImage(ReadLabelerImage(once));
  if (once != twice) abort();
  return 0;
}
