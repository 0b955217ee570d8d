// Silence detector images from plain models, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zento {

struct SilenceDetectorComponent {
  std::vector<float> mean;       // D values
  std::vector<float> precision;  // D inverse variances
  float constant = 0.0f;         // g (SilenceDetectorConstant)
  float weight = 1.0f;           // w

  bool operator==(const SilenceDetectorComponent &) const = default;
};

using SilenceDetectorMixture = std::vector<SilenceDetectorComponent>;  // K components

struct SilenceDetectorModel {
  // The 32 header bytes, zero-padded on writing; read back without the
  // trailing zero bytes. "mismatch" marks an image that belongs to no unit.
  std::string header;
  int32_t modelType = 2;  // 4: three scored models
  int16_t reserved = 0;
  int32_t dataOffset = 52;  // the models follow the header directly
  // Model A (silence), model B (speech), and for model type 4 model C
  // (second non-speech model) and model D (not scored).
  std::vector<SilenceDetectorMixture> models;

  bool operator==(const SilenceDetectorModel &) const = default;
};

// g = D·ln(2π) − Σ ln pᵢ, which makes w·exp(−0.5·(g + Σ pᵢ(xᵢ − μᵢ)²)) the
// weighted normal density.
float SilenceDetectorConstant(const std::vector<float> &precision);

// A model of the given type with K components per model over the first D
// coefficients: silence low in coefficient 0 (the log energy), speech high,
// the second non-speech model in between; unit precisions, except 0.25 for
// the energy; equal weights.
SilenceDetectorModel MakeSmallSilenceDetectorModel(int32_t dimension, int32_t components,
                                                   int32_t modelType = 2);

// Raises (ModuleCode Tools) when the model cannot be laid out: a model
// count that does not suit the type, models of different sizes, vectors of
// different dimensions, a header over 32 bytes or a data offset inside the
// header or not a multiple of 4. Bytes between the header and the data
// offset are 0.
std::vector<uint8_t> WriteSilenceDetectorImage(const SilenceDetectorModel &model);

// Validates the image (ModuleCode Tools) and returns its model.
SilenceDetectorModel ReadSilenceDetectorImage(const uint8_t *data, size_t size);
inline SilenceDetectorModel ReadSilenceDetectorImage(const std::vector<uint8_t> &image) {
  return ReadSilenceDetectorImage(image.data(), image.size());
}

}  // namespace zento
