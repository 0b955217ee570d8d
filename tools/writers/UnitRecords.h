// The parameterizer and labeler unit records of a set, from plain settings.
#pragma once

#include <cstdint>
#include <string>

#include "zento.h"

namespace zento {

// The settings of the second silence detector of a parameterizer unit and
// the unit's description (at most 1027 bytes, stored NUL-terminated).
struct ParameterizerUnitSettings {
  std::string description;
  int16_t sdStay = 4;
  int16_t sdEnter = 4;
  int16_t sdHalfWindow = 2;
  float sdEnergyThreshold = 0.0f;
};

ParameterizerUnitInfo MakeParameterizerUnitInfo(const ParameterizerUnitSettings &settings,
                                                int32_t plpImageSize, int32_t sdImageSize);

// A labeler unit: an adaptable full labeler by default.
struct LabelerUnitSettings {
  std::string text;  // at most 1023 bytes, stored NUL-terminated
  uint16_t adaptationType = 3;
  uint16_t fullLabeler = 1;
  uint16_t outputCount = 10;
  uint16_t minimumEvaluations = 500;
  float volumeOkLow = 0.3f;
  float volumeOkHigh = 0.6f;
  float volumeSilence = 0.05f;
};

LabelerUnitInfo MakeLabelerUnitInfo(const LabelerUnitSettings &settings, uint32_t imageSize);

}  // namespace zento
