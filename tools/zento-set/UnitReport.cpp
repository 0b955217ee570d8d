/*
 * Turns a loaded set into sections of a Report, from the header down to the images of each unit.
 * AddUnits walks the three unit kinds and passes each unit to AddUnit, which writes the record
 * fields first and then one nested object per image through AddImage. The ImageDetail value
 * travels unchanged down that path and is acted on in AddImage. The functions hold no state of
 * their own: they read the LoadedSet and append to the Report given to them.
 */
#include "UnitReport.h"

#include <cstring>

#include "zento.h"

namespace zento {

void AddHeader(Report &report, const LoadedSet &loaded) {
  report.Text("set file", loaded.path);
  report.Text("format", loaded.compressed ? "gzip stream" : "plain");
  report.Number("file bytes", loaded.fileSize);
  report.Number("decompressed bytes", loaded.bytes.size());
  if (!loaded.streamProblem.empty()) report.Text("stream problem", loaded.streamProblem);
  report.Text("name", loaded.set.name);
  report.Text("description", loaded.set.description);
  report.Number("parameterizer units", loaded.set.parameterizerUnits.size());
  report.Number("labeler units", loaded.set.labelerUnits.size());
  report.Number("decoder units", loaded.set.decoderUnits.size());
  report.Flag("end byte", loaded.set.endByte);
  // Leftover bytes count as unexpected when no end byte was found; with one, the flag above
  // already accounts for them.
  if (loaded.layout.trailing != 0 && !loaded.set.endByte)
    report.Number("unexpected bytes after the last unit", loaded.layout.trailing);
}

// The void pointer drops the record's type, so the compiler cannot catch a mismatch: kind must
// describe the very record passed, because its fields decide which bytes are read.
void AddRecordFields(Report &report, const RecordKind &kind, const void *record) {
  const uint8_t *bytes = static_cast<const uint8_t *>(record);
  for (const RecordField &field : kind.fields) {
    if (field.type == FieldType::Text)
      report.Text(field.name, TextField(bytes, field));
    else
      report.Number(field.name, NumberField(bytes, field));
  }
}

namespace {

void AddImage(Report &report, const LoadedSet &loaded, ImageKind kind, int unit,
              ImageDetail detail) {
  const std::vector<uint8_t> &image = ImageOf(loaded.set, kind, unit);
  Report &section = report.Object(ImageKindName(kind));
  // Facts leaves the section to AddImageFacts and returns here; the byte count below serves Size
  // and Summary.
  if (detail == ImageDetail::Facts) {
    AddImageFacts(section, kind, image);
    return;
  }
  section.Number("bytes", image.size());
  // An empty image has no model to read, so a summary of it stops at a byte count of 0.
  if (detail == ImageDetail::Summary && !image.empty())
    AddModelFacts(section, kind, loaded.set, unit);
}

}  // namespace

// The checked at() throws std::out_of_range for a unit past the end, and for a negative one too,
// since the cast to size_t makes it huge. Header ignores both unit and detail.
void AddUnit(Report &report, const LoadedSet &loaded, Selection::Kind kind, int unit,
             ImageDetail detail) {
  const SetDescription &set = loaded.set;
  const size_t n = static_cast<size_t>(unit);
  switch (kind) {
    case Selection::Parameterizer:
      AddRecordFields(report, ParameterizerRecordKind(), &set.parameterizerUnits.at(n).record);
      AddImage(report, loaded, ImageKind::Plp, unit, detail);
      AddImage(report, loaded, ImageKind::SilenceDetector, unit, detail);
      break;
    case Selection::Labeler:
      AddRecordFields(report, LabelerRecordKind(), &set.labelerUnits.at(n).record);
      AddImage(report, loaded, ImageKind::Labeler, unit, detail);
      break;
    case Selection::Decoder:
      AddRecordFields(report, DecoderRecordKind(), &set.decoderUnits.at(n).record);
      AddImage(report, loaded, ImageKind::Network, unit, detail);
      AddImage(report, loaded, ImageKind::Bigram, unit, detail);
      AddImage(report, loaded, ImageKind::Trigram, unit, detail);
      break;
    case Selection::Header:
      AddHeader(report, loaded);
      break;
  }
}

void AddUnits(Report &report, const LoadedSet &loaded, ImageDetail detail) {
  struct Kind {
    const char *title;
    const char *label;
    Selection::Kind kind;
    size_t count;
  };
  const Kind kinds[] = {
      {"parameterizer", "parameterizer unit", Selection::Parameterizer,
       loaded.set.parameterizerUnits.size()},
      {"labeler", "labeler unit", Selection::Labeler, loaded.set.labelerUnits.size()},
      {"decoder", "decoder unit", Selection::Decoder, loaded.set.decoderUnits.size()},
  };
  // A kind without units still gets its list, left empty. Units are numbered from 0 within their
  // kind, so the first item is titled "parameterizer unit 0".
  for (const Kind &k : kinds) {
    Report &list = report.List(std::string(k.title) + " units");
    for (size_t n = 0; n < k.count; ++n)
      AddUnit(list.Item(std::string(k.label) + " " + std::to_string(n)), loaded, k.kind,
              static_cast<int>(n), detail);
  }
}

}  // namespace zento
