/*
 * Unpacks a labeler image into leaves, Gaussians and transforms that adaptation can change.
 * FromImage empties the model, validates the image, copies the header values, then fills the
 * leaves and lastly the transforms. Along with each Gaussian it keeps the slot, cost and computed
 * values as they were read, which lets HtkModelConversion::Update recognise a mixture that has not
 * changed.
 */
#include "HTK/HMM_MODELS.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Image/LabelerImage.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Widens the image's floats to double. The caller must pass at least rows × cols values.
void Fill(MATRIX &m, int32_t rows, int32_t cols, const float *values, const char *name) {
  if (m.Create(rows, cols) != MATRIX::kOk) ZENTO_RAISE_NO_MEMORY(HtkModelConversion);
  for (int32_t i = 0; i < rows * cols; i++) m.Data()[i] = static_cast<double>(values[i]);
  if (name != nullptr) m.SetName(name);
}

}  // namespace

void HMM_MODELS::Release() {
  matrices.clear();
  offsets.clear();
  leaves.clear();
  name.clear();
  T = 0;
  L = 0;
  D = 0;
  TR_MODE = kNone;
  iterations = 0;
}

int HMM_MODELS::FromImage(const uint8_t *image, size_t size) {
  Release();
  if (image == nullptr) ZENTO_RAISE(HtkModelConversion, "NULL image pointer");
  try {
    const LabelerImage view = LabelerImage::Validate(image, size, ModuleCode::HtkModelConversion);
    const LabelerImageHeader &h = view.Header();
    const uint32_t transforms = h.transformCount;
    D = h.dimension;
    L = h.leafCount;
    TR_MODE = h.transformType;
    iterations = h.iterations;
    // The length is bounded by the field, so an identifier without a terminating zero is read no
    // further than its end.
    name.assign(h.identifier, strnlen(h.identifier, sizeof h.identifier));
    if (L > kMaxLeaves) ZENTO_RAISE_NUMBER(HtkModelConversion, "Image error: too many leaves ", L);

    leaves.resize(static_cast<size_t>(L));
    for (int32_t l = 0; l < L; l++) {
      LEAF &leaf = leaves[l];
      char text[32];
      std::snprintf(text, sizeof text, "\"%05ld\"", static_cast<long>(l));
      leaf.name = text;
      for (uint32_t s = 0; s < view.Slots(); s++) {
        const MixtureRecord &r = view.Mixture(l, s);
        // A Gaussian index of −1 marks an unused slot. The mixtures are packed without gaps, and
        // m.slot remembers the original place.
        if (r.gaussian == -1) continue;
        MIXTURE &m = leaf.mixtures.emplace_back();
        Fill(m.mean, 1, D, view.Mean(r.gaussian), nullptr);
        Fill(m.precision, 1, D, view.InverseVariance(r.gaussian), nullptr);
        m.precision.SetType(MATRIX::kCompactDiagonal);
        m.regressionClass = r.regressionClass;
        m.transform = r.transform;
        // The image stores the cost −2·ln(weight·normaliser), so the weight is recovered by
        // undoing it. The normaliser is √(∏p / (2π)^D); if it is 2 and the cost is 0, the weight
        // is 1 / 2 = 0.5.
        double det = 1.0;
        for (int32_t i = 0; i < D; i++) det *= m.precision.Data()[i];
        m.normaliser = std::sqrt(det / std::pow(kTwoPi, D));
        m.weight = static_cast<float>(std::exp(-0.5 * r.costConstant) / m.normaliser);
        m.slot = static_cast<int32_t>(s);
        m.costConstant = r.costConstant;
        m.readWeight = m.weight;
        m.readNormaliser = m.normaliser;
      }
      if (leaf.mixtures.empty()) ZENTO_RAISE(HtkModelConversion, "Image conversion error!");
    }

    // Tested while still unsigned, before the count is narrowed to int32_t.
    if (transforms > static_cast<uint32_t>(kMaxTransforms)) {
      ZENTO_RAISE_NUMBER(HtkModelConversion, "Image error: wrong number of transformation  ",
                         transforms);
    }
    T = static_cast<int32_t>(transforms);
    const bool hasMatrices = TR_MODE == kTR_MEAN_COV_ || TR_MODE == kMatrixOnly;
    const bool hasOffsets = TR_MODE == kOffsetOnly || TR_MODE == kTR_MEAN_COV_;
    if (TR_MODE > kMatrixOnly || TR_MODE < kNone) {
      ZENTO_RAISE_NUMBER(HtkModelConversion,
                         "Image error: unsuported type of transformation\n\treal     ", TR_MODE);
    }
    // Without a transform type the header's count is ignored.
    if (TR_MODE == kNone) T = 0;
    for (int32_t t = 0; t < T; t++) {
      char text[32];
      if (hasMatrices) {
        std::snprintf(text, sizeof text, "A_%03ld", static_cast<long>(t));
        Fill(matrices.emplace_back(), D, static_cast<int32_t>(view.InputDimension()),
             view.Matrix(t), text);
      }
      if (hasOffsets) {
        std::snprintf(text, sizeof text, "b_%03ld", static_cast<long>(t));
        Fill(offsets.emplace_back(), D, 1, view.Offset(t), text);
      }
    }
  } catch (const std::bad_alloc &) {
    Release();
    ZENTO_RAISE_NO_MEMORY(HtkModelConversion);
  } catch (...) {
    // Whatever fails, the half-filled model is emptied before the exception goes on.
    Release();
    throw;
  }
  return 1;
}

}  // namespace zento
