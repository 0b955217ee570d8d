/*
 * Converts a model description into the bytes of a labeler image and back, and compares two
 * descriptions. Writing checks the vector sizes against the counts first, because the copies that
 * follow are plain memcpy calls with no bounds checks of their own. It then places the sections
 * end to end, fills the header with their offsets and copies the data to those offsets. Section
 * lengths and section order come from LabelerImage, the same class the reader looks through.
 * Reading validates the bytes, then copies them into vectors, leaving a vector empty where the
 * view returns no data, which is the form the writer expects.
 */
#include "writers/LabelerImageWriter.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/Exception.h"

namespace zento {

namespace {

// The sizes are compared first so that memcmp stays inside both buffers, and empty vectors skip it
// because their data() may be null. Comparing bytes makes 0.0 differ from −0.0 and a NaN equal to
// an identical NaN.
template <class T>
bool SameBytes(const std::vector<T> &a, const std::vector<T> &b) {
  return a.size() == b.size() &&
         (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void RequireSize(size_t actual, uint64_t expected, const char *what) {
  if (actual != expected) {
    char text[128];
    snprintf(text, sizeof text, "Labeler model: %s hold %zu values instead of ", what, actual);
    ZENTO_RAISE_NUMBER(Tools, text, static_cast<int64_t>(expected));
  }
}

// The caller has to have reserved the room at this offset; nothing is checked here. Empty vectors
// are skipped because data() may then be null, which memcpy must not receive even for zero bytes.
template <class T>
void Append(std::vector<uint8_t> &image, size_t at, const std::vector<T> &values) {
  if (!values.empty()) memcpy(image.data() + at, values.data(), values.size() * sizeof(T));
}

}  // namespace

bool operator==(const LabelerModel &a, const LabelerModel &b) {
  return a.identifier == b.identifier && a.inputDimension == b.inputDimension &&
         a.dimension == b.dimension && a.slots == b.slots && a.neighbourCount == b.neighbourCount &&
         a.leafCount == b.leafCount && a.transformType == b.transformType &&
         a.iterations == b.iterations && memcmp(&a.carried, &b.carried, sizeof a.carried) == 0 &&
         SameBytes(a.mixtures, b.mixtures) && a.gaussians == b.gaussians &&
         a.transforms == b.transforms && a.fastData == b.fastData && a.fast == b.fast &&
         SameBytes(a.tiedTable, b.tiedTable) && SameBytes(a.regressionTree, b.regressionTree);
}

MixtureRecord EmptyMixtureRecord() { return MixtureRecord{0.0f, -1, 0, 0, 0xFFFF}; }

std::vector<uint8_t> WriteLabelerImage(const LabelerModel &m) {
  // The identifier is later copied together with its terminator, so 8 characters take 9 bytes of
  // the header.
  if (m.identifier.size() > 8) ZENTO_RAISE(Tools, "Labeler model: identifier over 8 characters");
  const uint64_t d = m.dimension, din = m.inputDimension, leaves = m.leafCount;
  RequireSize(m.mixtures.size(), leaves * m.slots, "mixture records");
  // Only the number of non-empty records is compared with the Gaussians. Which Gaussian a record
  // names is not checked, so an index out of range is written as it stands.
  uint64_t nonEmpty = 0;
  for (const MixtureRecord &r : m.mixtures) nonEmpty += r.gaussian != -1 ? 1 : 0;
  RequireSize(m.gaussians.size(), nonEmpty, "Gaussians (one per non-empty record)");
  // Each Gaussian is later copied as exactly D floats from both vectors, so a shorter vector would
  // be read past its end.
  for (const LabelerGaussian &g : m.gaussians) {
    RequireSize(g.mean.size(), d, "means of a Gaussian");
    RequireSize(g.inverseVariance.size(), d, "inverse variances of a Gaussian");
  }

  LabelerImage::Counts counts;
  counts.inputDimension = m.inputDimension;
  counts.dimension = m.dimension;
  counts.slots = m.slots;
  counts.neighbourCount = m.neighbourCount;
  counts.leafCount = m.leafCount;
  counts.transformCount = m.transforms.size();
  counts.mixtureRecordCount = m.mixtures.size();
  counts.gaussianCount = m.gaussians.size();
  counts.fastData = m.fastData;
  counts.transformType = m.transformType;
  counts.tiedCount = m.tiedTable.size();
  counts.treeCount = m.regressionTree.size();
  const auto lengths = LabelerImage::SectionLengths(counts);

  // A section of length 0 makes the expected size 0, so a transform must leave empty whichever
  // part its type does not store.
  const uint64_t matrixFloats = lengths[LabelerImage::kMatrixSection] != 0 ? d * din : 0;
  const uint64_t offsetFloats = lengths[LabelerImage::kOffsetSection] != 0 ? d : 0;
  for (const LabelerTransform &t : m.transforms) {
    RequireSize(t.matrix.size(), matrixFloats, "transform matrix");
    RequireSize(t.offset.size(), offsetFloats, "transform offset");
  }
  const FastLabelerTables &f = m.fast;
  // Section lengths are in bytes; dividing by 4 gives the number of uint32_t or float values the
  // vector must hold.
  RequireSize(f.neighbours.size(), lengths[LabelerImage::kNeighbourSection] / 4, "neighbour lists");
  RequireSize(f.thresholds.size(), lengths[LabelerImage::kThresholdSection] / 4, "bin thresholds");
  RequireSize(f.binMasks.size(), lengths[LabelerImage::kBinMaskSection] / 4, "bin masks");
  RequireSize(f.fallbackMasks.size(), lengths[LabelerImage::kFallbackSection] / 4,
              "fallback masks");
  RequireSize(f.restrictionMasks.size(), lengths[LabelerImage::kRestrictionSection] / 4,
              "restriction masks");
  // These counts are narrowed by casts when the header is filled, where a larger one would
  // silently wrap. The mixture count needs no such test: 65535 leaves of 255 slots give 16711425
  // records, and there are no more Gaussians than records.
  if (m.tiedTable.size() > std::numeric_limits<uint32_t>::max() ||
      m.regressionTree.size() > std::numeric_limits<uint16_t>::max() ||
      m.transforms.size() > std::numeric_limits<uint32_t>::max()) {
    ZENTO_RAISE(Tools, "Labeler model: a count does not fit its header field");
  }

  // Each section starts where the padded previous one ends, so a section of 20 bytes moves the
  // next start by 24. The sum is kept in 64 bits so that the 4 GiB test sees the true total before
  // the offsets are cut to 32 bits.
  uint64_t at[LabelerImage::kSectionCount];
  uint64_t total = LabelerImage::kHeaderSize;
  for (int s = 0; s < LabelerImage::kSectionCount; ++s) {
    at[s] = total;
    total += LabelerImage::Padded(lengths[s]);
  }
  if (total > std::numeric_limits<uint32_t>::max()) {
    ZENTO_RAISE(Tools, "Labeler model: image over 4 GiB");
  }

  // Filling everything with 0xFF up front sets the padding between sections. The header needs its
  // own fill, since it is copied whole over the first bytes and would otherwise bring undefined
  // bytes with it.
  std::vector<uint8_t> image(total, 0xFF);
  LabelerImageHeader h;
  memset(&h, 0xFF, sizeof h);
  memcpy(h.identifier, m.identifier.c_str(), m.identifier.size() + 1);
  h.inputDimension = m.inputDimension;
  h.dimension = m.dimension;
  h.slots = m.slots;
  h.neighbourCount = m.neighbourCount;
  h.leafCount = m.leafCount;
  h.transformCount = static_cast<uint32_t>(m.transforms.size());
  h.mixtureRecordCount = static_cast<uint32_t>(m.mixtures.size());
  h.fastData = m.fastData ? 1 : 0;
  h.transformType = m.transformType;
  h.tiedCount = static_cast<uint32_t>(m.tiedTable.size());
  h.treeCount = static_cast<uint16_t>(m.regressionTree.size());
  h.iterations = m.iterations;
  h.carried[0] = m.carried[0];
  h.carried[1] = m.carried[1];
  // Entry s must be the header field of section s, as the loop below pairs it with at[s]. A new or
  // moved section needs the same change here, or the header would point at the wrong data.
  uint32_t *offsets[LabelerImage::kSectionCount] = {
      &h.mixturesAt,         &h.meansAt,     &h.inverseVariancesAt,
      &h.matricesAt,         &h.offsetsAt,   &h.neighboursAt,
      &h.thresholdsAt,       &h.binMasksAt,  &h.fallbackMasksAt,
      &h.restrictionMasksAt, &h.tiedTableAt, &h.regressionTreeAt};
  for (int s = 0; s < LabelerImage::kSectionCount; ++s) {
    *offsets[s] = static_cast<uint32_t>(at[s]);
  }
  h.totalSize = static_cast<uint32_t>(total);
  memcpy(image.data(), &h, sizeof h);

  Append(image, at[LabelerImage::kMixtureSection], m.mixtures);
  // Means and inverse variances lie in two separate sections with the same stride of D × 4 bytes.
  // With D = 39 the values of Gaussian 2 begin 312 bytes into each.
  for (size_t n = 0; n < m.gaussians.size(); ++n) {
    memcpy(image.data() + at[LabelerImage::kMeanSection] + n * d * 4, m.gaussians[n].mean.data(),
           d * 4);
    memcpy(image.data() + at[LabelerImage::kInverseVarianceSection] + n * d * 4,
           m.gaussians[n].inverseVariance.data(), d * 4);
  }
  for (size_t t = 0; t < m.transforms.size(); ++t) {
    if (matrixFloats != 0) {
      memcpy(image.data() + at[LabelerImage::kMatrixSection] + t * matrixFloats * 4,
             m.transforms[t].matrix.data(), matrixFloats * 4);
    }
    if (offsetFloats != 0) {
      memcpy(image.data() + at[LabelerImage::kOffsetSection] + t * offsetFloats * 4,
             m.transforms[t].offset.data(), offsetFloats * 4);
    }
  }
  Append(image, at[LabelerImage::kNeighbourSection], f.neighbours);
  Append(image, at[LabelerImage::kThresholdSection], f.thresholds);
  Append(image, at[LabelerImage::kBinMaskSection], f.binMasks);
  Append(image, at[LabelerImage::kFallbackSection], f.fallbackMasks);
  Append(image, at[LabelerImage::kRestrictionSection], f.restrictionMasks);
  Append(image, at[LabelerImage::kTiedTableSection], m.tiedTable);
  Append(image, at[LabelerImage::kRegressionTreeSection], m.regressionTree);
  return image;
}

LabelerModel ReadLabelerImage(const uint8_t *data, size_t size) {
  // This has to come first: the pointers and counts read below are only meaningful for an image
  // that passed validation.
  const LabelerImage view = LabelerImage::Validate(data, size, ModuleCode::Tools);
  const LabelerImageHeader &h = view.Header();
  // The engine leaves an unknown type to the scorer, which refuses it; a
  // description has no place for its transform count.
  if (h.transformType > LabelerImage::kTransformMatrix) {
    ZENTO_RAISE_NUMBER(Tools, "Labeler image of unknown transform type ", h.transformType);
  }
  LabelerModel m;
  // strnlen stops at the end of the field, so an identifier without a terminator is not read
  // beyond it.
  m.identifier.assign(h.identifier, strnlen(h.identifier, sizeof h.identifier));
  m.inputDimension = h.inputDimension;
  m.dimension = h.dimension;
  m.slots = h.slots;
  m.neighbourCount = h.neighbourCount;
  m.leafCount = h.leafCount;
  m.transformType = h.transformType;
  m.iterations = h.iterations;
  m.carried = {h.carried[0], h.carried[1]};
  m.mixtures.assign(view.Mixtures(), view.Mixtures() + view.MixtureRecords());
  const size_t d = view.Dimension();
  for (uint32_t n = 0; n < view.Gaussians(); ++n) {
    LabelerGaussian g;
    g.mean.assign(view.Mean(n), view.Mean(n) + d);
    g.inverseVariance.assign(view.InverseVariance(n), view.InverseVariance(n) + d);
    m.gaussians.push_back(std::move(g));
  }
  const size_t matrixFloats = d * view.InputDimension();
  for (uint32_t t = 0; t < view.Transforms(); ++t) {
    LabelerTransform transform;
    // A null pointer means that the transform has no such part. The vector then stays empty, as
    // the size checks of WriteLabelerImage require.
    if (const float *a = view.Matrix(t)) transform.matrix.assign(a, a + matrixFloats);
    if (const float *b = view.Offset(t)) transform.offset.assign(b, b + d);
    m.transforms.push_back(std::move(transform));
  }
  m.fastData = view.HasFastData();
  if (m.fastData) {
    const size_t leaves = view.Leaves();
    // The tables are contiguous, so the pointer to the first row serves as the start of the whole
    // table. The size_t keeps G × K from wrapping in 32 bits.
    m.fast.neighbours.assign(view.Neighbours(0),
                             view.Neighbours(0) + size_t{view.Gaussians()} * view.NeighbourCount());
    m.fast.thresholds.assign(view.Thresholds(0),
                             view.Thresholds(0) + d * LabelerImage::kThresholds);
    m.fast.binMasks.assign(view.BinMasks(0, 0),
                           view.BinMasks(0, 0) + d * LabelerImage::kBins * leaves);
    m.fast.fallbackMasks.assign(view.FallbackMasks(), view.FallbackMasks() + leaves);
    m.fast.restrictionMasks.assign(view.RestrictionMasks(), view.RestrictionMasks() + leaves);
  }
  if (view.TiedTable() != nullptr) {
    m.tiedTable.assign(view.TiedTable(), view.TiedTable() + view.TiedCount());
  }
  if (view.RegressionTree() != nullptr) {
    m.regressionTree.assign(view.RegressionTree(), view.RegressionTree() + view.TreeCount());
  }
  return m;
}

}  // namespace zento
