/*
 * Writes an adapted model as a new labeler image, taking from the old image the sections the model
 * does not hold. Update checks the model against the old image, derives all section lengths and
 * positions from the counts, allocates one block and fills it in order: header, mixtures with
 * their vectors, transforms, copied sections. The bytes written to each section are compared with
 * its computed length, so layout and writing must change together. The members header_ and model_
 * are overwritten by each Update, so one object cannot serve two calls at once.
 */
#include "HTK/HtkModelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/Exception.h"

namespace zento {

namespace {

void CheckWritten(uint64_t written, uint64_t expected) {
  if (written != expected) {
    ZENTO_RAISE_NUMBER(HtkModelConversion, "Image creating error.", static_cast<int64_t>(written));
  }
}

// The slot of each mixture of a leaf: the slots it was read from when they
// are distinct and fit, else 0 .. n−1.
void PlaceMixtures(const LEAF &leaf, uint32_t slots, int32_t *placed) {
  const size_t n = leaf.mixtures.size();
  // Keeping slots is all or nothing: one that is negative, too large, repeated or out of ascending
  // order renumbers the whole leaf. Slots 0, 2, 5 stay if the image has 8 slots, but become 0, 1,
  // 2 if it has only 3.
  bool keep = true;
  uint64_t seen[4] = {0, 0, 0, 0};  // up to 256 slots
  for (size_t m = 0; m < n && keep; m++) {
    const int32_t s = leaf.mixtures[m].slot;
    if (s < 0 || static_cast<uint32_t>(s) >= slots || s > 255 ||
        (seen[s / 64] >> (s % 64) & 1) != 0 || (m > 0 && s <= leaf.mixtures[m - 1].slot)) {
      keep = false;
    } else {
      // One bit per slot: slot 70 is bit 6 of word 1.
      seen[s / 64] |= uint64_t{1} << (s % 64);
    }
  }
  for (size_t m = 0; m < n; m++) placed[m] = keep ? leaf.mixtures[m].slot : static_cast<int32_t>(m);
}

}  // namespace

// The returned block comes from malloc and belongs to the caller, who releases it with free.
// newSize is written only on success.
uint8_t *HtkModelConversion::Update(const HMM_MODELS &model, const uint8_t *oldImage,
                                    size_t oldSize, uint32_t *newSize) {
  if (oldImage == nullptr) ZENTO_RAISE(HtkModelConversion, "Image update error: NULL pointer");
  const LabelerImage old =
      LabelerImage::Validate(oldImage, oldSize, ModuleCode::HtkModelConversion);
  const LabelerImageHeader &oh = old.Header();
  // Both the header's count and the vector's size must match L, because the writing loop indexes
  // the leaves up to L.
  if (static_cast<int32_t>(oh.leafCount) != model.L ||
      model.leaves.size() != static_cast<size_t>(model.L)) {
    ZENTO_RAISE(HtkModelConversion,
                ("Image update error: #leaves(old)" + std::to_string(oh.leafCount) +
                 " #leaves(new) " + std::to_string(model.L))
                    .c_str());
  }
  if (model.TR_MODE < HMM_MODELS::kNone || model.TR_MODE > HMM_MODELS::kMatrixOnly) {
    ZENTO_RAISE_NUMBER(HtkModelConversion,
                       "Image creating error: unsuported type of transformation\n\treal     ",
                       model.TR_MODE);
  }
  model_ = &model;
  const bool fast = oh.fastData != 0;

  // Slots and counts.
  uint32_t largest = 0;
  uint64_t gaussians = 0;
  // The Gaussian total and the largest leaf are needed before the layout, since section lengths
  // depend on them.
  for (const LEAF &leaf : model.leaves) {
    largest = std::max<uint32_t>(largest, static_cast<uint32_t>(leaf.mixtures.size()));
    gaussians += leaf.mixtures.size();
  }
  if (fast && largest > LabelerImage::kFastSlots) {
    ZENTO_RAISE_NUMBER(HtkModelConversion, "Maximum number of mixtures (32) exceeded!", largest);
  }
  if (!fast && largest > kMaxMixtures) {
    ZENTO_RAISE_NUMBER(HtkModelConversion, "Maximum number of mixtures (255) exceeded!", largest);
  }
  if (largest == 0) ZENTO_RAISE(HtkModelConversion, "Image conversion error!");
  // Fast images have a fixed number of slots. Others get as many as the largest leaf needs, which
  // can be fewer than the old image had.
  const uint32_t slots = fast ? LabelerImage::kFastSlots : largest;
  const uint32_t d = static_cast<uint32_t>(model.D);
  const uint32_t transforms = model.TR_MODE == HMM_MODELS::kNone ? 0 : model.T;
  uint32_t din = d;
  if (model.TR_MODE == HMM_MODELS::kTR_MEAN_COV_ || model.TR_MODE == HMM_MODELS::kMatrixOnly) {
    // This comes before the first matrix is read for its column count. The shapes of all the
    // matrices are compared with it later, when they are written.
    if (model.matrices.size() != transforms) {
      ZENTO_RAISE(HtkModelConversion, "Image creating error: transform matrices missing");
    }
    if (transforms > 0) din = static_cast<uint32_t>(model.matrices[0].Cols());
  }
  const bool hasOffsets =
      model.TR_MODE == HMM_MODELS::kOffsetOnly || model.TR_MODE == HMM_MODELS::kTR_MEAN_COV_;
  if (hasOffsets && model.offsets.size() != transforms) {
    ZENTO_RAISE(HtkModelConversion, "Image creating error: transform offsets missing");
  }
  // Both dimensions are stored in single bytes of the header.
  if (d != old.Dimension() || d > 255 || din > 255) {
    ZENTO_RAISE_NUMBER(HtkModelConversion, "Image creating error: model dimension ", d);
  }

  LabelerImage::Counts counts;
  counts.inputDimension = din;
  counts.dimension = d;
  counts.slots = slots;
  counts.neighbourCount = oh.neighbourCount;
  counts.leafCount = oh.leafCount;
  counts.transformCount = transforms;
  counts.mixtureRecordCount = uint64_t{oh.leafCount} * slots;
  counts.gaussianCount = gaussians;
  counts.fastData = fast;
  counts.transformType = static_cast<uint8_t>(model.TR_MODE);
  counts.tiedCount = oh.tiedCount;
  counts.treeCount = oh.treeCount;
  const auto lengths = LabelerImage::SectionLengths(counts);

  // The old image's sections that are copied must have the lengths the new
  // counts give them (the fast sections depend on G only through K).
  LabelerImage::Counts oldCounts = counts;
  oldCounts.gaussianCount = old.Gaussians();
  oldCounts.slots = old.Slots();
  oldCounts.mixtureRecordCount = old.MixtureRecords();
  const auto oldLengths = LabelerImage::SectionLengths(oldCounts);

  uint64_t at[LabelerImage::kSectionCount];
  uint64_t total = LabelerImage::kHeaderSize;
  // Each section starts where the padded length of the one before it ends, the first one right
  // after the header.
  for (int s = 0; s < LabelerImage::kSectionCount; s++) {
    at[s] = total;
    total += LabelerImage::Padded(lengths[s]);
  }
  // The total and the section positions are stored as 32-bit values.
  if (total > 0xFFFFFFFFu) ZENTO_RAISE_NO_MEMORY(HtkModelConversion);

  uint8_t *image = static_cast<uint8_t *>(std::malloc(total));
  if (image == nullptr) ZENTO_RAISE_NO_MEMORY(HtkModelConversion);
  int32_t *placed = nullptr;
  try {
    // Padding and unwritten bytes get a fixed value instead of whatever malloc returned.
    std::memset(image, 0xFF, total);
    LabelerImageHeader &h = header_;
    std::memset(&h, 0xFF, sizeof h);
    std::memcpy(h.identifier, oh.identifier, sizeof h.identifier);
    // At most 8 characters of the model's name are used, followed by a zero: "abcdefghij" is
    // stored as "abcdefgh". Bytes after the zero keep the old identifier's content.
    const size_t nameLength = std::min<size_t>(model.name.size(), 8);
    std::memcpy(h.identifier, model.name.data(), nameLength);
    h.identifier[nameLength] = '\0';
    h.inputDimension = static_cast<uint8_t>(din);
    h.dimension = static_cast<uint8_t>(d);
    h.slots = static_cast<uint8_t>(slots);
    h.neighbourCount = oh.neighbourCount;
    h.leafCount = oh.leafCount;
    h.transformCount = transforms;
    h.mixtureRecordCount = static_cast<uint32_t>(counts.mixtureRecordCount);
    h.fastData = oh.fastData;
    h.transformType = static_cast<uint8_t>(model.TR_MODE);
    h.tiedCount = oh.tiedCount;
    h.treeCount = oh.treeCount;
    h.iterations = model.iterations;
    h.carried[0] = oh.carried[0];
    h.carried[1] = oh.carried[1];
    // The order must follow the section indices, because entry s receives the position at[s].
    uint32_t *offsets[LabelerImage::kSectionCount] = {
        &h.mixturesAt,         &h.meansAt,     &h.inverseVariancesAt,
        &h.matricesAt,         &h.offsetsAt,   &h.neighboursAt,
        &h.thresholdsAt,       &h.binMasksAt,  &h.fallbackMasksAt,
        &h.restrictionMasksAt, &h.tiedTableAt, &h.regressionTreeAt};
    for (int s = 0; s < LabelerImage::kSectionCount; s++) {
      *offsets[s] = static_cast<uint32_t>(at[s]);
    }
    h.totalSize = static_cast<uint32_t>(total);
    std::memcpy(image, &h, sizeof h);

    // Mixture records, means and inverse variances, leaf by leaf.
    placed = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * slots));
    if (placed == nullptr) ZENTO_RAISE_NO_MEMORY(HtkModelConversion);
    uint64_t records = 0, meanBytes = 0, varianceBytes = 0;
    // Runs on across leaves, so each Gaussian of the image has its own index into the mean and
    // variance sections.
    int32_t gaussian = 0;
    for (int32_t l = 0; l < model.L; l++) {
      const LEAF &leaf = model.leaves[l];
      PlaceMixtures(leaf, slots, placed);
      MixtureRecord row[256];
      // Slots start out empty, with Gaussian −1, which FromImage skips when reading.
      for (uint32_t s = 0; s < slots; s++) row[s] = MixtureRecord{0.0f, -1, 0, 0, 0xFFFF};
      for (size_t m = 0; m < leaf.mixtures.size(); m++) {
        const MIXTURE &mix = leaf.mixtures[m];
        // A vector of another length would shift or overrun the fixed stride of d floats per
        // Gaussian.
        if (mix.mean.Count() != static_cast<int32_t>(d) ||
            mix.precision.Count() != static_cast<int32_t>(d)) {
          ZENTO_RAISE_NUMBER(HtkModelConversion, "Image creating error: Gaussian dimension ",
                             mix.mean.Count());
        }
        MixtureRecord &r = row[placed[m]];
        // An untouched mixture gets its original cost back bit for bit; going through exp, the
        // float weight and log could alter the last digits.
        const bool unchanged =
            mix.slot >= 0 && mix.weight == mix.readWeight && mix.normaliser == mix.readNormaliser;
        // The reverse of the calculation in FromImage: weight 0.25 and normaliser 2 give −2·ln
        // 0.5, about 1.386.
        r.costConstant =
            unchanged ? mix.costConstant
                      : static_cast<float>(
                            -2.0 * std::log(static_cast<double>(mix.weight) * mix.normaliser));
        r.transform = mix.transform < 0 ? 0 : mix.transform;
        r.regressionClass =
            static_cast<uint16_t>(mix.regressionClass < 1 ? 0 : mix.regressionClass);
        r.reserved = 0xFFFF;
      }
      // Number the placed Gaussians in slot order and write their vectors.
      for (uint32_t s = 0; s < slots; s++) {
        // The mixture count stands for "nothing placed in this slot", and such a slot uses up no
        // Gaussian index.
        size_t m = leaf.mixtures.size();
        for (size_t k = 0; k < leaf.mixtures.size(); k++) {
          if (static_cast<uint32_t>(placed[k]) == s) m = k;
        }
        if (m == leaf.mixtures.size()) continue;
        row[s].gaussian = gaussian;
        const MIXTURE &mix = leaf.mixtures[m];
        // Gaussian 3 with d = 39 starts at float 117 of its section.
        float *mean = reinterpret_cast<float *>(image + at[LabelerImage::kMeanSection]) +
                      static_cast<size_t>(gaussian) * d;
        float *variance =
            reinterpret_cast<float *>(image + at[LabelerImage::kInverseVarianceSection]) +
            static_cast<size_t>(gaussian) * d;
        for (uint32_t i = 0; i < d; i++) {
          mean[i] = static_cast<float>(mix.mean.Data()[i]);
          variance[i] = static_cast<float>(mix.precision.Data()[i]);
        }
        meanBytes += d * 4;
        varianceBytes += d * 4;
        gaussian++;
      }
      // The whole row is copied, empty slots included, so leaf l always starts at record l ×
      // slots.
      std::memcpy(image + at[LabelerImage::kMixtureSection] + records * sizeof(MixtureRecord), row,
                  slots * sizeof(MixtureRecord));
      records += slots;
    }
    CheckWritten(records * sizeof(MixtureRecord), lengths[LabelerImage::kMixtureSection]);
    CheckWritten(meanBytes, lengths[LabelerImage::kMeanSection]);
    CheckWritten(varianceBytes, lengths[LabelerImage::kInverseVarianceSection]);

    // Transforms.
    uint64_t matrixBytes = 0, offsetBytes = 0;
    for (uint32_t t = 0; t < transforms; t++) {
      // A section of zero length means the transform type has no such part, and the model's vector
      // is then not touched.
      if (lengths[LabelerImage::kMatrixSection] != 0) {
        const MATRIX &a = model.matrices[t];
        // din came from the first matrix; one of another shape would not fill its share of the
        // section exactly.
        if (a.Rows() != static_cast<int32_t>(d) || a.Cols() != static_cast<int32_t>(din)) {
          ZENTO_RAISE_NUMBER(HtkModelConversion, "Image creating error.",
                             static_cast<int64_t>(matrixBytes));
        }
        float *out =
            reinterpret_cast<float *>(image + at[LabelerImage::kMatrixSection] + matrixBytes);
        for (int32_t i = 0; i < a.Count(); i++) out[i] = static_cast<float>(a.Data()[i]);
        matrixBytes += static_cast<uint64_t>(a.Count()) * 4;
      }
      if (lengths[LabelerImage::kOffsetSection] != 0) {
        const MATRIX &b = model.offsets[t];
        if (b.Count() != static_cast<int32_t>(d)) {
          ZENTO_RAISE_NUMBER(HtkModelConversion, "Image creating error.",
                             static_cast<int64_t>(offsetBytes));
        }
        float *out =
            reinterpret_cast<float *>(image + at[LabelerImage::kOffsetSection] + offsetBytes);
        for (int32_t i = 0; i < b.Count(); i++) out[i] = static_cast<float>(b.Data()[i]);
        offsetBytes += static_cast<uint64_t>(b.Count()) * 4;
      }
    }
    CheckWritten(matrixBytes, lengths[LabelerImage::kMatrixSection]);
    CheckWritten(offsetBytes, lengths[LabelerImage::kOffsetSection]);

    // The sections that adaptation leaves alone, byte for byte.
    const uint32_t oldAt[LabelerImage::kSectionCount] = {
        oh.mixturesAt,         oh.meansAt,     oh.inverseVariancesAt,
        oh.matricesAt,         oh.offsetsAt,   oh.neighboursAt,
        oh.thresholdsAt,       oh.binMasksAt,  oh.fallbackMasksAt,
        oh.restrictionMasksAt, oh.tiedTableAt, oh.regressionTreeAt};
    // Relies on the section order: everything from the neighbour section onward is copied,
    // everything before it was written above. The lengths are compared first so that the copy
    // stays within the old section.
    for (int s = LabelerImage::kNeighbourSection; s < LabelerImage::kSectionCount; s++) {
      CheckWritten(oldLengths[s], lengths[s]);
      if (lengths[s] != 0) std::memcpy(image + at[s], oldImage + oldAt[s], lengths[s]);
    }
  } catch (...) {
    // placed is declared outside the try block so it can be freed here; it may still be null,
    // which free accepts.
    std::free(placed);
    std::free(image);
    throw;
  }
  std::free(placed);
  *newSize = static_cast<uint32_t>(total);
  // On success only the slot table is freed, and the image passes to the caller.
  return image;
}

}  // namespace zento
