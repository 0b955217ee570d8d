// Labeler images from a plain description of the acoustic model, and back.
//
// The description mirrors the image: the counts that the image header
// carries, the L × S mixture records as they are stored, the Gaussians they
// index, the transforms, the optional fast-labeler tables, the tied
// triphone table and the regression tree. The writer computes the section
// offsets, the padding, R, T, G and the total size; LabelerModelBuilder.h
// builds descriptions from a few numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/LabelerImage.h"

namespace zento {

struct LabelerGaussian {
  std::vector<float> mean;             // D values
  std::vector<float> inverseVariance;  // D values, 1/σ²

  bool operator==(const LabelerGaussian &) const = default;
};

struct LabelerTransform {
  std::vector<float> matrix;  // D × Din row-major (types 2 and 3), else empty
  std::vector<float> offset;  // D values (types 1 and 2), else empty

  bool operator==(const LabelerTransform &) const = default;
};

// Fast-labeler tables, flat in image order.
struct FastLabelerTables {
  std::vector<uint32_t> neighbours;  // G × K record numbers leaf × 32 + slot
  std::vector<float> thresholds;     // D × 9, ascending per dimension
  // D × 10 × L: the mask of leaf l for dimension d and bin q at
  // (d × 10 + q) × L + l; bit s = slot s is a candidate.
  std::vector<uint32_t> binMasks;
  std::vector<uint32_t> fallbackMasks;     // L
  std::vector<uint32_t> restrictionMasks;  // L

  bool operator==(const FastLabelerTables &) const = default;
};

struct LabelerModel {
  std::string identifier = "model";  // at most 8 characters
  uint8_t inputDimension = 0;        // Din
  uint8_t dimension = 0;             // D
  uint8_t slots = 0;                 // S
  uint16_t neighbourCount = 0;       // K
  uint16_t leafCount = 0;            // L
  uint8_t transformType = LabelerImage::kTransformNone;
  uint8_t iterations = 0;
  std::array<float, 2> carried{};
  std::vector<MixtureRecord> mixtures;       // L × S; record leaf × S + slot
  std::vector<LabelerGaussian> gaussians;    // G, numbered as the records name them
  std::vector<LabelerTransform> transforms;  // T
  bool fastData = false;
  FastLabelerTables fast;  // empty unless fastData
  std::vector<TiedlistRecord> tiedTable;
  std::vector<RegressionTreeRecord> regressionTree;

  MixtureRecord &Mixture(uint32_t leaf, uint32_t slot) {
    return mixtures[static_cast<size_t>(leaf) * slots + slot];
  }
  const MixtureRecord &Mixture(uint32_t leaf, uint32_t slot) const {
    return mixtures[static_cast<size_t>(leaf) * slots + slot];
  }
};

// Records compare by their bytes, so that the comparison is exact for the
// floats they hold.
bool operator==(const LabelerModel &a, const LabelerModel &b);

// The record of an empty slot: {0.0, −1, 0, 0, 0xFFFF}.
MixtureRecord EmptyMixtureRecord();

// Writes the image: header, then the sections in file order, each directly
// after the previous one and padded to a multiple of 8; every byte not
// written by a field (reserved header bytes, identifier bytes after its
// terminator, padding) is 0xFF. Raises (ModuleCode Tools) when the
// description cannot be laid out: vectors whose sizes do not match the
// counts, a Gaussian count that differs from the non-empty records, an
// identifier over 8 characters, or an image over 4 GiB. Everything else is
// written as given, so that tests can build images the engine refuses.
std::vector<uint8_t> WriteLabelerImage(const LabelerModel &model);

// Validates the image (ModuleCode Tools) and returns its description. An
// image of a transform type above 3 is refused.
LabelerModel ReadLabelerImage(const uint8_t *data, size_t size);
inline LabelerModel ReadLabelerImage(const std::vector<uint8_t> &image) {
  return ReadLabelerImage(image.data(), image.size());
}

}  // namespace zento
