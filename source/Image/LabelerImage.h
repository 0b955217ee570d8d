// The labeler image: the acoustic model of a labeler unit as one block of
// little-endian bytes that the scorer and the adaptation use in place.
//
// A 120-byte header gives the counts and the offset of every section:
// mixture records, means, inverse variances, transform matrices, transform
// offsets, the five fast-labeler sections (neighbour lists, bin thresholds,
// bin masks, fallback masks, restriction masks), the tied triphone table
// and the regression tree. An image is written with the sections in that
// order, each directly after the previous one and padded to a multiple of
// 8 bytes; a reader goes only by the offsets in the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Image/Md5.h"
#include "Image/RegressionTreeRecord.h"
#include "Image/TiedlistRecord.h"
#include "engine/Exception.h"

namespace zento {

#pragma pack(push, 1)
struct LabelerImageHeader {
  char identifier[32];     // NUL-terminated, at most 8 characters
  uint8_t inputDimension;  // Din
  uint8_t dimension;       // D
  uint8_t slots;           // S, mixture slots per leaf
  uint8_t reserved1;
  uint16_t neighbourCount;      // K, neighbours stored per Gaussian
  uint16_t leafCount;           // L
  uint32_t transformCount;      // T
  uint32_t mixtureRecordCount;  // R = L × S
  uint8_t fastData;             // 1: the five fast-labeler sections are present
  uint8_t transformType;        // LabelerImage::kTransform...
  uint16_t reserved2;
  uint32_t tiedCount;  // tied triphone records, 0 = none
  uint16_t treeCount;  // regression tree records, 0 = none
  uint8_t iterations;  // adaptation iterations done on this model
  uint8_t reserved3;
  float carried[2];  // copied into every image rebuilt from this one
  uint32_t mixturesAt;
  uint32_t meansAt;
  uint32_t inverseVariancesAt;
  uint32_t matricesAt;
  uint32_t offsetsAt;
  uint32_t neighboursAt;
  uint32_t thresholdsAt;
  uint32_t binMasksAt;
  uint32_t fallbackMasksAt;
  uint32_t restrictionMasksAt;
  uint32_t tiedTableAt;
  uint32_t regressionTreeAt;
  uint32_t totalSize;
};
#pragma pack(pop)
static_assert(sizeof(LabelerImageHeader) == 120);

// One mixture slot of a leaf; record number leaf × S + slot.
struct MixtureRecord {
  float costConstant;        // g = −2 · ln(w · Z)
  int32_t gaussian;          // index into means and inverse variances; −1 = empty
  int32_t transform;         // transform whose output the Gaussian is evaluated on
  uint16_t regressionClass;  // 0-based base class of the regression tree
  uint16_t reserved;
};
static_assert(sizeof(MixtureRecord) == 16);

// A validated view of a labeler image. Every pointer it hands out points
// into the block, which must outlive the view.
class LabelerImage {
 public:
  static constexpr size_t kHeaderSize = sizeof(LabelerImageHeader);
  static constexpr uint8_t kTransformNone = 0;
  static constexpr uint8_t kTransformOffset = 1;        // x + b
  static constexpr uint8_t kTransformMatrixOffset = 2;  // A·x + b
  static constexpr uint8_t kTransformMatrix = 3;        // A·x
  static constexpr uint8_t kFastSlots = 32;
  static constexpr uint32_t kBins = 10;  // per dimension, from 9 thresholds
  static constexpr uint32_t kThresholds = kBins - 1;
  static constexpr uint32_t kFirstNonSilenceLeaf = 3;  // leaves 0 to 2: silence

  enum Section {
    kMixtureSection,
    kMeanSection,
    kInverseVarianceSection,
    kMatrixSection,
    kOffsetSection,
    kNeighbourSection,
    kThresholdSection,
    kBinMaskSection,
    kFallbackSection,
    kRestrictionSection,
    kTiedTableSection,
    kRegressionTreeSection,
    kSectionCount
  };

  // The counts that fix the section lengths.
  struct Counts {
    uint32_t inputDimension = 0, dimension = 0, slots = 0, neighbourCount = 0, leafCount = 0;
    uint64_t transformCount = 0, mixtureRecordCount = 0, gaussianCount = 0;
    bool fastData = false;
    uint8_t transformType = kTransformNone;
    uint64_t tiedCount = 0, treeCount = 0;
  };
  // Length in bytes of each section, in file order, before padding. A
  // transform type above 3 has no transform sections.
  static std::array<uint64_t, kSectionCount> SectionLengths(const Counts &counts);
  static const char *SectionName(Section section);
  // Rounded up to the next multiple of 8.
  static uint64_t Padded(uint64_t length) { return (length + 7) & ~uint64_t{7}; }

  // Checks that the block is a labeler image whose every offset, count and
  // index stays inside the image and agrees with the others. Failures raise
  // "Invalid labeler image: " + field + " (" + value + ")" with the given
  // code. The block must be 4-byte aligned (a heap block is).
  //
  // Left to the scorer and the model conversion, which report them with
  // their own messages: a transform type above 3 (such an image has no
  // transform sections and its T is not checked), silence leaves that share
  // no slot, leaves without Gaussians, and selection masks that name empty
  // slots.
  static LabelerImage Validate(const uint8_t *data, size_t size, ModuleCode code);

  const LabelerImageHeader &Header() const {
    return *reinterpret_cast<const LabelerImageHeader *>(data_);
  }
  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }

  uint32_t InputDimension() const { return Header().inputDimension; }
  uint32_t Dimension() const { return Header().dimension; }
  uint32_t Slots() const { return Header().slots; }
  uint32_t NeighbourCount() const { return Header().neighbourCount; }
  uint32_t Leaves() const { return Header().leafCount; }
  uint32_t Transforms() const { return Header().transformCount; }
  uint32_t MixtureRecords() const { return Header().mixtureRecordCount; }
  uint32_t Gaussians() const { return gaussians_; }
  bool HasFastData() const { return Header().fastData != 0; }
  uint8_t TransformType() const { return Header().transformType; }
  uint8_t Iterations() const { return Header().iterations; }
  float CarriedValue(int index) const { return Header().carried[index]; }

  const MixtureRecord *Mixtures() const { return mixtures_; }
  const MixtureRecord &Mixture(uint32_t leaf, uint32_t slot) const {
    return mixtures_[static_cast<size_t>(leaf) * Slots() + slot];
  }
  // D floats of Gaussian n.
  const float *Mean(uint32_t n) const { return means_ + static_cast<size_t>(n) * Dimension(); }
  const float *InverseVariance(uint32_t n) const {
    return inverseVariances_ + static_cast<size_t>(n) * Dimension();
  }
  // D × Din row-major matrix and D-vector of transform t; null when the
  // transform type has none.
  const float *Matrix(uint32_t t) const {
    return matrices_ ? matrices_ + static_cast<size_t>(t) * Dimension() * InputDimension()
                     : nullptr;
  }
  const float *Offset(uint32_t t) const {
    return offsets_ ? offsets_ + static_cast<size_t>(t) * Dimension() : nullptr;
  }

  // Fast-labeler data; null without it. Neighbour list of Gaussian n (K
  // record numbers leaf × 32 + slot); the 9 thresholds of dimension d; the
  // L masks of dimension d and bin q; the L fallback and restriction masks.
  const uint32_t *Neighbours(uint32_t n) const {
    return neighbours_ ? neighbours_ + static_cast<size_t>(n) * NeighbourCount() : nullptr;
  }
  const float *Thresholds(uint32_t d) const {
    return thresholds_ ? thresholds_ + static_cast<size_t>(d) * kThresholds : nullptr;
  }
  const uint32_t *BinMasks(uint32_t d, uint32_t q) const {
    return binMasks_ ? binMasks_ + (static_cast<size_t>(d) * kBins + q) * Leaves() : nullptr;
  }
  const uint32_t *FallbackMasks() const { return fallbackMasks_; }
  const uint32_t *RestrictionMasks() const { return restrictionMasks_; }

  // The tied triphone table; null and 0 when the image has none.
  const TiedlistRecord *TiedTable() const { return tiedTable_; }
  uint32_t TiedCount() const { return Header().tiedCount; }
  // MD5 of the table's count × 36 bytes, the identity that networks and
  // other labeler units are compared by (the digest of no bytes when the
  // image has no table).
  Digest TiedTableDigest() const;

  // The regression tree; null and 0 when the image has none.
  const RegressionTreeRecord *RegressionTree() const { return regressionTree_; }
  uint32_t TreeCount() const { return Header().treeCount; }
  uint32_t TerminalCount() const { return terminals_; }

 private:
  LabelerImage() = default;

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  uint32_t gaussians_ = 0;
  uint32_t terminals_ = 0;
  const MixtureRecord *mixtures_ = nullptr;
  const float *means_ = nullptr;
  const float *inverseVariances_ = nullptr;
  const float *matrices_ = nullptr;
  const float *offsets_ = nullptr;
  const uint32_t *neighbours_ = nullptr;
  const float *thresholds_ = nullptr;
  const uint32_t *binMasks_ = nullptr;
  const uint32_t *fallbackMasks_ = nullptr;
  const uint32_t *restrictionMasks_ = nullptr;
  const TiedlistRecord *tiedTable_ = nullptr;
  const RegressionTreeRecord *regressionTree_ = nullptr;
};

}  // namespace zento
