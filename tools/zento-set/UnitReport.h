// Report sections shared by info and dump: the header, a unit's record
// fields and its images.
#pragma once

#include "ImageSummary.h"
#include "LoadedSet.h"
#include "RecordFields.h"
#include "Report.h"

namespace zento {

enum class ImageDetail {
  Size,     // bytes only
  Facts,    // bytes, digest, trailer, magic
  Summary,  // bytes and the model sizes the readers find
};

void AddHeader(Report &report, const LoadedSet &loaded);
void AddRecordFields(Report &report, const RecordKind &kind, const void *record);
// One unit: its record fields, then each image with the detail asked for.
void AddUnit(Report &report, const LoadedSet &loaded, Selection::Kind kind, int unit,
             ImageDetail detail);
// Every unit of every kind, in container order.
void AddUnits(Report &report, const LoadedSet &loaded, ImageDetail detail);

}  // namespace zento
