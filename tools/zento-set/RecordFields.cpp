/*
 * Describes each unit record as a table of named fields and converts single fields between raw
 * record bytes and text. FindField picks an entry from a table; TextField and NumberField then
 * read through its offset and type, and SetField checks a value and stores it. Nothing checks that
 * a field belongs to the record passed with it, so callers must keep the two together.
 */
#include "RecordFields.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "zento.h"

namespace zento {

namespace {

// The member name itself becomes the field name, so renaming a member also renames its manifest
// key.
#define TEXT(R, f) \
  { #f, offsetof(R, f), sizeof(R::f), FieldType::Text, false }
// The type t must match the member's width, since numbers are loaded and stored by type and not by
// size.
#define NUM(R, f, t) \
  { #f, offsetof(R, f), sizeof(R::f), FieldType::t, false }
// Marks the field as computed, which makes ReadManifest refuse it as a key.
#define SIZE(R, f, t) \
  { #f, offsetof(R, f), sizeof(R::f), FieldType::t, true }

// memcpy allows any alignment and avoids reading the bytes through a pointer of another type. The
// byte order is the machine's own.
template <typename T>
T Load(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// T decides how many bytes are overwritten, so callers must pass a value of exactly the field's
// width.
template <typename T>
void Store(uint8_t *p, T v) {
  memcpy(p, &v, sizeof v);
}

}  // namespace

const RecordKind &ParameterizerRecordKind() {
  using R = ParameterizerUnitInfo;
  // Built on the first call and kept until the program ends, so pointers from FindField stay
  // valid. The padding entry is spelled out so that its two bytes show as one number.
  static const RecordKind kind{"parameterizer",
                               sizeof(R),
                               {TEXT(R, description),
                                NUM(R, sdStay, I16),
                                NUM(R, sdEnter, I16),
                                NUM(R, sdHalfWindow, I16),
                                {"padding", offsetof(R, padding), 2, FieldType::U16, false},
                                NUM(R, sdEnergyThreshold, F32),
                                SIZE(R, plpImageSize, I32),
                                SIZE(R, sdImageSize, I32)}};
  return kind;
}

const RecordKind &LabelerRecordKind() {
  using R = LabelerUnitInfo;
  // The order of the entries is the order of the lines in a written manifest.
  static const RecordKind kind{
      "labeler",
      sizeof(R),
      {TEXT(R, text), NUM(R, reserved1, U16), NUM(R, adaptationType, U16), NUM(R, fullLabeler, U16),
       NUM(R, outputCount, U16), NUM(R, minimumEvaluations, U16), NUM(R, reserved2, U16),
       NUM(R, volumeOkLow, F32), NUM(R, volumeOkHigh, F32), NUM(R, volumeSilence, F32),
       SIZE(R, imageSize, U32)}};
  return kind;
}

const RecordKind &DecoderRecordKind() {
  using R = DecoderUnitInfo;
  // The I16 entries accept negative values; their U16 neighbours refuse them.
  static const RecordKind kind{
      "decoder",
      sizeof(R),
      {TEXT(R, text), NUM(R, reserved1, U16), NUM(R, reserved2, U16),
       NUM(R, languageModelWeight, U16), NUM(R, insertionPenalty, I16),
       NUM(R, finalHypotheses, U16), NUM(R, treeCopies, U16), NUM(R, beam, I16),
       NUM(R, treePruningBandwidth, I16), NUM(R, silenceFrameThreshold, U16),
       NUM(R, normalisationPeriod, U32), NUM(R, emissionFloor, F32), SIZE(R, networkImageSize, U32),
       SIZE(R, bigramImageSize, U32), SIZE(R, trigramImageSize, U32)}};
  return kind;
}

// Compares the characters, case included, and returns null when no field has the name.
const RecordField *FindField(const RecordKind &kind, std::string_view name) {
  for (const RecordField &f : kind.fields)
    if (name == f.name) return &f;
  return nullptr;
}

std::string TextField(const uint8_t *record, const RecordField &field) {
  const char *text = reinterpret_cast<const char *>(record + field.offset);
  // strnlen stops at the field's width, so a text that fills it without a NUL is not read past its
  // end.
  return std::string(text, strnlen(text, field.size));
}

bool IsFloatField(const RecordField &field) { return field.type == FieldType::F32; }

std::string NumberField(const uint8_t *record, const RecordField &field) {
  const uint8_t *p = record + field.offset;
  char text[40];
  switch (field.type) {
    case FieldType::U16:
      return std::to_string(Load<uint16_t>(p));
    case FieldType::I16:
      return std::to_string(Load<int16_t>(p));
    case FieldType::U32:
      return std::to_string(Load<uint32_t>(p));
    case FieldType::I32:
      return std::to_string(Load<int32_t>(p));
    case FieldType::F32:
      snprintf(text, sizeof text, "%.9g", static_cast<double>(Load<float>(p)));
      return text;
    case FieldType::Text:
      break;
  }
  // Reached for text fields only, which makes the function usable on every field type.
  return TextField(record, field);
}

std::string SetField(uint8_t *record, const RecordField &field, std::string_view value) {
  uint8_t *p = record + field.offset;
  if (field.type == FieldType::Text) {
    // One byte stays free for the closing NUL: a field of 32 bytes takes at most 31.
    if (value.size() >= field.size)
      return "text longer than " + std::to_string(field.size - 1) + " bytes";
    // TextField would cut the text at an inner NUL.
    if (memchr(value.data(), '\0', value.size()) != nullptr) return "text holds a NUL byte";
    // Clearing the whole field first removes what a longer old text would leave behind.
    memset(p, 0, field.size);
    memcpy(p, value.data(), value.size());
    return "";
  }
  std::string text(value);
  if (text.empty()) return "no value";
  char *end = nullptr;
  // strtof and strtoll set errno only on failure, so an old value must be cleared to make the
  // ERANGE tests mean something.
  errno = 0;
  if (field.type == FieldType::F32) {
    float v = strtof(text.c_str(), &end);
    // Refuses trailing characters, as in "1.5x", and values beyond a float, such as 1e50.
    if (*end != '\0' || errno == ERANGE) return "not a float: " + text;
    Store(p, v);
    return "";
  }
  // Decimal, or hexadecimal after 0x; a leading 0 is not octal.
  size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Looks just past the sign: "-0x10" is read in base 16 as -16, while "010" is read in base 10 as
  // 10. A lone sign gets through here but fails the end test below.
  bool hex = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
  long long v = strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (*end != '\0' || errno == ERANGE) return "not an integer: " + text;
  // long long holds all four ranges, so the test comes before any narrowing. Without it 70000
  // would end up in a U16 field as 4464.
  long long low = 0, high = 0;
  switch (field.type) {
    case FieldType::U16:
      high = std::numeric_limits<uint16_t>::max();
      break;
    case FieldType::I16:
      low = std::numeric_limits<int16_t>::min(), high = std::numeric_limits<int16_t>::max();
      break;
    case FieldType::U32:
      high = std::numeric_limits<uint32_t>::max();
      break;
    case FieldType::I32:
      low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
      break;
    default:
      break;
  }
  if (v < low || v > high)
    return "value " + text + " outside " + std::to_string(low) + " to " + std::to_string(high);
  // Each cast picks the width that Store writes; storing v itself would overwrite eight bytes and
  // so the fields that follow.
  switch (field.type) {
    case FieldType::U16:
      Store(p, static_cast<uint16_t>(v));
      break;
    case FieldType::I16:
      Store(p, static_cast<int16_t>(v));
      break;
    case FieldType::U32:
      Store(p, static_cast<uint32_t>(v));
      break;
    case FieldType::I32:
      Store(p, static_cast<int32_t>(v));
      break;
    default:
      break;
  }
  return "";
}

}  // namespace zento
