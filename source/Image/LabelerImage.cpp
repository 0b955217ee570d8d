/*
 * Validates a labeler image in place and fills a view with typed pointers into it, so the caller's
 * block must outlive the view. Validate runs in a fixed order because later steps rest on earlier
 * ones: the header gives the counts, the mixture records give the number of Gaussians, and both
 * together size the remaining sections. Only when all sections are known to fit are pointers set
 * and the contents checked, namely neighbour lists, thresholds, tied states and the regression
 * tree. Any failure raises, so a partly filled view is not returned.
 */
#include "Image/LabelerImage.h"

#include <bitset>
#include <cstdio>
#include <cstring>

#include "Image/ImageCheck.h"

namespace zento {

// The header is read by overlaying the struct on the image bytes, so these assertions pin the
// members to their places. A member added or moved stops the build here instead of shifting the
// fields behind it. The last one, totalSize at 0x74 = 116, leaves 4 bytes of the 120-byte header.
static_assert(offsetof(LabelerImageHeader, inputDimension) == 0x20);
static_assert(offsetof(LabelerImageHeader, dimension) == 0x21);
static_assert(offsetof(LabelerImageHeader, slots) == 0x22);
static_assert(offsetof(LabelerImageHeader, neighbourCount) == 0x24);
static_assert(offsetof(LabelerImageHeader, leafCount) == 0x26);
static_assert(offsetof(LabelerImageHeader, transformCount) == 0x28);
static_assert(offsetof(LabelerImageHeader, mixtureRecordCount) == 0x2C);
static_assert(offsetof(LabelerImageHeader, fastData) == 0x30);
static_assert(offsetof(LabelerImageHeader, transformType) == 0x31);
static_assert(offsetof(LabelerImageHeader, tiedCount) == 0x34);
static_assert(offsetof(LabelerImageHeader, treeCount) == 0x38);
static_assert(offsetof(LabelerImageHeader, iterations) == 0x3A);
static_assert(offsetof(LabelerImageHeader, carried) == 0x3C);
static_assert(offsetof(LabelerImageHeader, mixturesAt) == 0x44);
static_assert(offsetof(LabelerImageHeader, meansAt) == 0x48);
static_assert(offsetof(LabelerImageHeader, inverseVariancesAt) == 0x4C);
static_assert(offsetof(LabelerImageHeader, matricesAt) == 0x50);
static_assert(offsetof(LabelerImageHeader, offsetsAt) == 0x54);
static_assert(offsetof(LabelerImageHeader, neighboursAt) == 0x58);
static_assert(offsetof(LabelerImageHeader, thresholdsAt) == 0x5C);
static_assert(offsetof(LabelerImageHeader, binMasksAt) == 0x60);
static_assert(offsetof(LabelerImageHeader, fallbackMasksAt) == 0x64);
static_assert(offsetof(LabelerImageHeader, restrictionMasksAt) == 0x68);
static_assert(offsetof(LabelerImageHeader, tiedTableAt) == 0x6C);
static_assert(offsetof(LabelerImageHeader, regressionTreeAt) == 0x70);
static_assert(offsetof(LabelerImageHeader, totalSize) == 0x74);
static_assert(offsetof(MixtureRecord, gaussian) == 4);
static_assert(offsetof(MixtureRecord, transform) == 8);
static_assert(offsetof(MixtureRecord, regressionClass) == 12);

namespace {

constexpr size_t kAlignment = 4;  // every section holds 4-byte values
constexpr size_t kIdentifierLength = 8;

// Validate does not reject a higher type. It skips the rules on transform counts and numbers for
// it, and SectionLengths gives it neither matrices nor offsets.
bool KnownTransformType(uint8_t type) { return type <= LabelerImage::kTransformMatrix; }

// Fails for a field of a numbered record: the field name is format with
// the record's number.
[[noreturn]] void FailAt(const ImageCheck &check, const char *format, uint32_t index,
                         const char *problem, int64_t value) {
  // format must take exactly one unsigned number. A name longer than 127 characters is cut.
  char field[128];
  snprintf(field, sizeof field, format, index);
  check.Fail(field, problem, value);
}

template <class T>
const T *At(const uint8_t *data, uint32_t offset, uint64_t length) {
  // An empty section yields null, which Validate later uses to tell whether there is anything to
  // check. Call it only after CheckSection has passed for the same offset and length.
  return length != 0 ? reinterpret_cast<const T *>(data + offset) : nullptr;
}

// A section must lie inside the image; a non-empty one also after the
// header and at an offset that its 4-byte values can be read from in place.
void CheckSection(const ImageCheck &check, uint64_t offset, uint64_t length,
                  LabelerImage::Section section) {
  const char *name = LabelerImage::SectionName(section);
  char field[64];
  snprintf(field, sizeof field, "offset of the %s", name);
  if (offset > check.Size()) check.Fail(field, "outside the image", static_cast<int64_t>(offset));
  // The offset was tested first, so the subtraction cannot wrap. The value reported is the end of
  // the section: offset 200 with length 100 in an image of 250 bytes gives 300.
  if (length > check.Size() - offset) {
    // Lengths are products of 32-bit counts and bytes, far below 2^63.
    check.Fail(name, "extend past the end of the image", static_cast<int64_t>(offset + length));
  }
  // Nothing is read from an empty section, so its offset may be 0 or point into the header.
  if (length == 0) return;
  if (offset < LabelerImage::kHeaderSize) {
    check.Fail(field, "inside the header", static_cast<int64_t>(offset));
  }
  if (offset % kAlignment != 0) {
    check.Fail(field, "not a multiple of 4", static_cast<int64_t>(offset));
  }
}

// Node numbers 1 .. count each once; children with larger numbers than
// their parent, every node but the root the child of exactly one parent;
// the terminals carry the classes 1 .. terminals; every Gaussian's class
// names a terminal. Returns the number of terminals.
uint32_t CheckRegressionTree(const ImageCheck &check, const LabelerImage &image) {
  const uint32_t nodes = image.TreeCount();
  const RegressionTreeRecord *tree = image.RegressionTree();
  // Without a tree the regression classes of the mixture records are not looked at.
  if (nodes == 0) return 0;
  uint32_t terminals = 0;
  // Counted in a pass of its own, because the class of the first terminal is already tested
  // against the total.
  for (uint32_t i = 0; i < nodes; ++i) terminals += IsTerminal(tree[i]) ? 1 : 0;
  // The count field is two bytes wide, so node numbers stay within 65535 and fit the sets. The
  // three sets take 8 KB each on the stack.
  std::bitset<65536> seenNode, seenChild, seenClass;
  uint32_t children = 0;
  for (uint32_t i = 0; i < nodes; ++i) {
    const RegressionTreeRecord &r = tree[i];
    // The range test must precede the bit lookup, since a negative number would become a huge
    // index.
    if (r.node < 1 || static_cast<uint32_t>(r.node) > nodes) {
      FailAt(check, "node number of regression tree record %u", i, "not from 1 to the count",
             r.node);
    }
    if (seenNode[r.node]) {
      FailAt(check, "node number of regression tree record %u", i, "repeated", r.node);
    }
    seenNode[r.node] = true;
    // In a terminal, first holds a class and not a child, so the record takes no part in the child
    // checks.
    if (IsTerminal(r)) {
      if (r.first < 1 || static_cast<uint32_t>(r.first) > terminals) {
        FailAt(check, "class of regression tree record %u", i, "not from 1 to the terminal count",
               r.first);
      }
      // With as many terminals as classes, no repeats also means that no class is left out.
      if (seenClass[r.first])
        FailAt(check, "class of regression tree record %u", i, "repeated", r.first);
      seenClass[r.first] = true;
      continue;
    }
    for (int16_t child : {r.first, r.second}) {
      // Numbers rise from parent to child, which excludes cycles and keeps node 1 from being a
      // child.
      if (child <= r.node || static_cast<uint32_t>(child) > nodes) {
        FailAt(check, "child of regression tree record %u", i,
               "not above its node and within the count", child);
      }
      if (seenChild[child])
        FailAt(check, "child of regression tree record %u", i, "repeated", child);
      seenChild[child] = true;
      ++children;
    }
  }
  // The children are distinct and above 1, so nodes - 1 of them means that each node but the root
  // has a parent, and following parents downwards in number ends at node 1. A tree of 5 nodes with
  // 3 terminals has 2 inner nodes and thus 4 children.
  if (children != nodes - 1) {
    check.Fail("regression tree", "leaves nodes outside the tree, children", children);
  }
  for (uint32_t r = 0; r < image.MixtureRecords(); ++r) {
    const MixtureRecord &m = image.Mixtures()[r];
    // The classes here run from 0, unlike those in the tree: with 3 terminals the tree holds 1 to
    // 3 and a mixture record may hold 0 to 2. Empty records are exempt.
    if (m.gaussian != -1 && m.regressionClass >= terminals) {
      FailAt(check, "regression class of mixture record %u", r, "not below the terminal count",
             m.regressionClass);
    }
  }
  return terminals;
}

}  // namespace

std::array<uint64_t, LabelerImage::kSectionCount> LabelerImage::SectionLengths(const Counts &c) {
  // The type with both parts sets both flags, and a type without transforms sets neither, which
  // leaves the two sections empty.
  const bool matrices =
      c.transformType == kTransformMatrixOffset || c.transformType == kTransformMatrix;
  const bool offsets =
      c.transformType == kTransformOffset || c.transformType == kTransformMatrixOffset;
  const uint64_t f = sizeof(float);
  std::array<uint64_t, kSectionCount> lengths{};
  lengths[kMixtureSection] = c.mixtureRecordCount * sizeof(MixtureRecord);
  // Ten Gaussians of dimension 24 need 10 x 24 x 4 = 960 bytes for the means and as many for the
  // inverse variances.
  lengths[kMeanSection] = c.gaussianCount * c.dimension * f;
  lengths[kInverseVarianceSection] = c.gaussianCount * c.dimension * f;
  // A matrix has D rows or columns against Din of the other: 2 transforms with D 24 and Din 48
  // take 2 x 24 x 48 x 4 = 9216 bytes.
  lengths[kMatrixSection] = matrices ? c.transformCount * c.dimension * c.inputDimension * f : 0;
  lengths[kOffsetSection] = offsets ? c.transformCount * c.dimension * f : 0;
  // Without fast data these five lengths keep their initial 0, even if the header gives a
  // neighbour count.
  if (c.fastData) {
    lengths[kNeighbourSection] = c.gaussianCount * c.neighbourCount * sizeof(uint32_t);
    lengths[kThresholdSection] = uint64_t{c.dimension} * kThresholds * f;
    lengths[kBinMaskSection] = uint64_t{c.dimension} * kBins * c.leafCount * sizeof(uint32_t);
    lengths[kFallbackSection] = uint64_t{c.leafCount} * sizeof(uint32_t);
    lengths[kRestrictionSection] = uint64_t{c.leafCount} * sizeof(uint32_t);
  }
  lengths[kTiedTableSection] = c.tiedCount * sizeof(TiedlistRecord);
  lengths[kRegressionTreeSection] = c.treeCount * sizeof(RegressionTreeRecord);
  return lengths;
}

const char *LabelerImage::SectionName(Section section) {
  // Indexed by Section, so the order must follow the enumeration. A section added without a name
  // would leave a null pointer at the end.
  static const char *const names[kSectionCount] = {
      "mixture records",       "means",
      "inverse variances",     "transform matrices",
      "transform offsets",     "neighbour lists",
      "bin thresholds",        "bin masks",
      "fallback masks",        "restriction masks",
      "tied triphone records", "regression tree records"};
  return names[section];
}

LabelerImage LabelerImage::Validate(const uint8_t *data, size_t size, ModuleCode code) {
  const ImageCheck check("labeler image", data, size, code);
  if (data == nullptr) check.Fail("image", "missing", 0);
  // Must pass before Header() is used, because the fields are read straight from the block.
  if (size < kHeaderSize) {
    check.Fail("image size", "below the 120-byte header", static_cast<int64_t>(size));
  }
  const auto misalignment = static_cast<int64_t>(reinterpret_cast<uintptr_t>(data) % kAlignment);
  if (misalignment != 0)
    check.Fail("image block", "not aligned to 4 bytes in memory", misalignment);

  LabelerImage image;
  image.data_ = data;
  image.size_ = size;
  const LabelerImageHeader &h = image.Header();

  // Catches a block that was cut short or has extra bytes before any offset is followed.
  if (h.totalSize != size) check.Fail("total size", "differs from the image size", h.totalSize);
  // Searches 9 bytes, so 8 characters with the NUL in the ninth byte pass and 9 characters fail.
  if (memchr(h.identifier, 0, kIdentifierLength + 1) == nullptr) {
    check.Fail("model identifier", "longer than 8 characters",
               static_cast<int64_t>(strnlen(h.identifier, sizeof h.identifier)));
  }
  if (h.dimension == 0) check.Fail("model dimension D", "below 1", 0);
  if (h.inputDimension == 0) check.Fail("input dimension Din", "below 1", 0);
  if (h.slots == 0) check.Fail("mixture slot count S", "below 1", 0);
  if (h.leafCount < kFirstNonSilenceLeaf) check.Fail("leaf count L", "below 3", h.leafCount);
  // The records form a grid of slots per leaf: 300 leaves with 32 slots need 9600. Both factors
  // are at most 65535, so the product fits in 32 unsigned bits, while without the cast it would be
  // computed as a signed int and could overflow.
  if (h.mixtureRecordCount != uint32_t{h.leafCount} * h.slots) {
    check.Fail("mixture record count R", "differs from L times S", h.mixtureRecordCount);
  }
  if (h.fastData > 1) check.Fail("fast data flag", "neither 0 nor 1", h.fastData);
  if (h.fastData != 0) {
    if (h.slots != kFastSlots) check.Fail("mixture slot count S", "not 32 with fast data", h.slots);
    if (h.inputDimension < h.dimension) {
      check.Fail("input dimension Din", "below D with fast data", h.inputDimension);
    }
  }
  const uint8_t type = h.transformType;
  const bool knownType = KnownTransformType(type);
  // Only a matrix can change the number of dimensions, so without one both must agree.
  if ((type == kTransformNone || type == kTransformOffset) && h.inputDimension != h.dimension) {
    check.Fail("input dimension Din", "differs from D without transform matrices",
               h.inputDimension);
  }
  // Without transforms T must be 0: no section bounds it otherwise.
  if (type == kTransformNone && h.transformCount != 0) {
    check.Fail("transform count T", "not 0 without transforms", h.transformCount);
  }
  if (knownType && type != kTransformNone && h.transformCount == 0) {
    check.Fail("transform count T", "below 1 with transforms", 0);
  }

  // The mixture records first: the Gaussian count that sizes several
  // sections is the number of non-empty records.
  CheckSection(check, h.mixturesAt, uint64_t{h.mixtureRecordCount} * sizeof(MixtureRecord),
               kMixtureSection);
  // L is at least 3 and S at least 1 here, so the section is not empty and its offset has passed
  // the header and alignment tests as well.
  image.mixtures_ = reinterpret_cast<const MixtureRecord *>(data + h.mixturesAt);
  uint32_t gaussians = 0;
  for (uint32_t r = 0; r < h.mixtureRecordCount; ++r) {
    const int32_t n = image.mixtures_[r].gaussian;
    // -1 marks an empty slot, which carries no Gaussian and is not counted.
    if (n == -1) continue;
    if (n < 0) FailAt(check, "Gaussian number of mixture record %u", r, "negative", n);
    ++gaussians;
  }
  image.gaussians_ = gaussians;
  // A second pass, because the upper bound is known only after all records are counted. Five
  // non-empty records allow the numbers 0 to 4.
  for (uint32_t r = 0; r < h.mixtureRecordCount; ++r) {
    const MixtureRecord &m = image.mixtures_[r];
    if (m.gaussian == -1) continue;
    if (static_cast<uint32_t>(m.gaussian) >= gaussians) {
      FailAt(check, "Gaussian number of mixture record %u", r, "not below the Gaussian count",
             m.gaussian);
    }
    if (type == kTransformNone && m.transform != 0) {
      FailAt(check, "transform number of mixture record %u", r, "not 0 without transforms",
             m.transform);
    }
    // The sign is tested before the cast, which would otherwise turn a negative number into a
    // large one.
    if (knownType && type != kTransformNone &&
        (m.transform < 0 || static_cast<uint32_t>(m.transform) >= h.transformCount)) {
      FailAt(check, "transform number of mixture record %u", r, "not below T", m.transform);
    }
  }

  Counts counts;
  counts.inputDimension = h.inputDimension;
  counts.dimension = h.dimension;
  counts.slots = h.slots;
  counts.neighbourCount = h.neighbourCount;
  counts.leafCount = h.leafCount;
  counts.transformCount = h.transformCount;
  counts.mixtureRecordCount = h.mixtureRecordCount;
  counts.gaussianCount = gaussians;
  counts.fastData = h.fastData != 0;
  counts.transformType = type;
  counts.tiedCount = h.tiedCount;
  counts.treeCount = h.treeCount;
  const auto lengths = SectionLengths(counts);
  // In the order of Section, since the loop below uses one index for offsets, lengths and names.
  const uint32_t offsets[kSectionCount] = {
      h.mixturesAt,         h.meansAt,     h.inverseVariancesAt,
      h.matricesAt,         h.offsetsAt,   h.neighboursAt,
      h.thresholdsAt,       h.binMasksAt,  h.fallbackMasksAt,
      h.restrictionMasksAt, h.tiedTableAt, h.regressionTreeAt};
  // Starts after the mixture records, which were checked above before they were read.
  for (int s = kMeanSection; s < kSectionCount; ++s) {
    CheckSection(check, offsets[s], lengths[s], static_cast<Section>(s));
  }
  image.means_ = At<float>(data, h.meansAt, lengths[kMeanSection]);
  image.inverseVariances_ = At<float>(data, h.inverseVariancesAt, lengths[kInverseVarianceSection]);
  image.matrices_ = At<float>(data, h.matricesAt, lengths[kMatrixSection]);
  image.offsets_ = At<float>(data, h.offsetsAt, lengths[kOffsetSection]);
  image.neighbours_ = At<uint32_t>(data, h.neighboursAt, lengths[kNeighbourSection]);
  image.thresholds_ = At<float>(data, h.thresholdsAt, lengths[kThresholdSection]);
  image.binMasks_ = At<uint32_t>(data, h.binMasksAt, lengths[kBinMaskSection]);
  image.fallbackMasks_ = At<uint32_t>(data, h.fallbackMasksAt, lengths[kFallbackSection]);
  image.restrictionMasks_ = At<uint32_t>(data, h.restrictionMasksAt, lengths[kRestrictionSection]);
  image.tiedTable_ = At<TiedlistRecord>(data, h.tiedTableAt, lengths[kTiedTableSection]);
  image.regressionTree_ =
      At<RegressionTreeRecord>(data, h.regressionTreeAt, lengths[kRegressionTreeSection]);

  if (image.neighbours_ != nullptr) {
    for (uint32_t n = 0; n < gaussians; ++n) {
      const uint32_t *list = image.Neighbours(n);
      for (uint32_t j = 0; j < h.neighbourCount; ++j) {
        // The entries are numbers of mixture records and not of Gaussians, so they are held
        // against R.
        if (list[j] >= h.mixtureRecordCount) {
          FailAt(check, "neighbour list of Gaussian %u", n, "names a record not below R", list[j]);
        }
      }
    }
  }
  if (image.thresholds_ != nullptr) {
    for (uint32_t d = 0; d < h.dimension; ++d) {
      const float *t = image.Thresholds(d);
      // Equal neighbours pass, so a bin may be empty. The position reported is that of the later
      // threshold of the pair.
      for (uint32_t i = 1; i < kThresholds; ++i) {
        // Written so that a NaN threshold fails as well.
        if (!(t[i - 1] <= t[i])) {
          FailAt(check, "bin thresholds of dimension %u", d, "not ascending at position", i);
        }
      }
    }
  }
  for (uint32_t i = 0; i < h.tiedCount; ++i) {
    // With a count of 0 the outer loop does not run, so the null table pointer is not followed.
    for (uint16_t state : image.tiedTable_[i].states) {
      if (state >= h.leafCount) {
        FailAt(check, "tied state of tied triphone record %u", i, "not below L", state);
      }
    }
  }
  // Comes last because it reads the mixture records and the tree through the view, whose pointers
  // must be set by then.
  image.terminals_ = CheckRegressionTree(check, image);
  return image;
}

Digest LabelerImage::TiedTableDigest() const {
  // Covers the record bytes as they stand in the image, so the same records in another order give
  // another digest.
  return Md5(tiedTable_, static_cast<size_t>(TiedCount()) * sizeof(TiedlistRecord));
}

}  // namespace zento
