// Named fields of the set header and the unit records, for printing them,
// for JSON and for the manifest of compose and extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zento {

enum class FieldType { Text, U16, I16, U32, I32, F32 };

struct RecordField {
  const char *name;  // as in the record declaration
  size_t offset;
  size_t size;
  FieldType type;
  bool computed;  // an image size, filled in from the image by the writer
};

// "parameterizer", "labeler" or "decoder" and its fields in record order.
struct RecordKind {
  const char *name;
  size_t size;
  std::vector<RecordField> fields;
};

const RecordKind &ParameterizerRecordKind();
const RecordKind &LabelerRecordKind();
const RecordKind &DecoderRecordKind();
const RecordField *FindField(const RecordKind &kind, std::string_view name);

// A text field up to its first NUL (or its whole width).
std::string TextField(const uint8_t *record, const RecordField &field);
// A number field as text: integers in decimal, floats with 9 significant
// digits (enough to read back the same float).
std::string NumberField(const uint8_t *record, const RecordField &field);
bool IsFloatField(const RecordField &field);

// Stores value (a number, or the text for a text field) into the record.
// Returns "" or what is wrong with the value.
std::string SetField(uint8_t *record, const RecordField &field, std::string_view value);

}  // namespace zento
