/*
 * Builds the fixed-size records of the parameterizer and labeler units from their settings. The
 * sizes of the images come from the caller and are stored unchecked.
 */
#include "writers/UnitRecords.h"

#include <cstring>

#include "engine/Exception.h"

namespace zento {

ParameterizerUnitInfo MakeParameterizerUnitInfo(const ParameterizerUnitSettings &s,
                                                int32_t plpImageSize, int32_t sdImageSize) {
  ParameterizerUnitInfo record{};
  // A text as long as the array is refused too, which keeps room for a NUL. The record starts
  // zeroed, so the copy below needs no terminator of its own.
  if (s.description.size() >= sizeof record.description) {
    ZENTO_RAISE(Tools, "Parameterizer unit description over 1027 bytes");
  }
  memcpy(record.description, s.description.data(), s.description.size());
  record.sdStay = s.sdStay;
  record.sdEnter = s.sdEnter;
  record.sdHalfWindow = s.sdHalfWindow;
  record.sdEnergyThreshold = s.sdEnergyThreshold;
  record.plpImageSize = plpImageSize;
  record.sdImageSize = sdImageSize;
  return record;
}

LabelerUnitInfo MakeLabelerUnitInfo(const LabelerUnitSettings &s, uint32_t imageSize) {
  LabelerUnitInfo record{};
  // The same bound as for the description above: the zeroed array keeps at least one NUL behind
  // the text.
  if (s.text.size() >= sizeof record.text) ZENTO_RAISE(Tools, "Labeler unit text over 1023 bytes");
  memcpy(record.text, s.text.data(), s.text.size());
  record.adaptationType = s.adaptationType;
  record.fullLabeler = s.fullLabeler;
  record.outputCount = s.outputCount;
  record.minimumEvaluations = s.minimumEvaluations;
  record.volumeOkLow = s.volumeOkLow;
  record.volumeOkHigh = s.volumeOkHigh;
  record.volumeSilence = s.volumeSilence;
  record.imageSize = imageSize;
  return record;
}

}  // namespace zento
