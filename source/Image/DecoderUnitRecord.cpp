/*
 * Rejects a decoder unit record with a zero count or period or an unusable emission floor, raising
 * at the first bad value.
 */
#include "Image/DecoderUnitRecord.h"

#include <cmath>

#include "Image/ImageCheck.h"

namespace zento {

void DecoderUnitRecord::Check(const DecoderUnitInfo &record, ModuleCode code) {
  ImageCheck check("decoder unit record", reinterpret_cast<const uint8_t *>(&record), sizeof record,
                   code);
  if (record.treeCopies == 0) check.Fail("number of tree copies", "zero", 0);
  if (record.normalisationPeriod == 0) check.Fail("cost normalisation period", "zero", 0);
  const float floor = record.emissionFloor;
  if (!std::isfinite(floor) || floor > 0.0f) {
    // NaN and infinity have no integer value, so they are reported as 0.
    check.Fail("emission floor", "out of range",
               std::isfinite(floor) ? static_cast<int64_t>(floor) : 0);
  }
}

}  // namespace zento
