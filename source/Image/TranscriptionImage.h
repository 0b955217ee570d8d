// The phonetic transcription image: rewrite rules, classes and up to two
// scrambled exception dictionaries of the grapheme-to-phoneme transcriber,
// one little-endian block used in place (embedded in a network image or on
// its own).
//
//   0   u32  length R of the rule part, which starts at 12
//   4   u32  length D1 of the first dictionary section, at 12 + R
//   8   u32  length D2 of the second dictionary section, at 12 + R + D1
//   12  u16  25, the length of the version text
//   14  i16  class count, class member count, pass count, rule count,
//            stop class count, context rule count, V class count (to 27)
//   28  char[26] "PhonTranVersion1.0003bcLM" and its NUL
//   54  2 bytes not read
//   56  the class, class member, pass, rule, stop class, context rule and
//       V class tables in this order, each padded to a multiple of 4 bytes
//
// The image ends at 12 + R + D1 + D2; a section of length 0 is absent. The
// block starts on a 4-byte boundary and R and D1 are multiples of 4, so that
// tables and sections are aligned. The
// transcriber itself needs neither D2 nor the image's end; they are kept so
// that an image embedded in another block has a known extent and a second
// section is never looked for in bytes that belong to something else.
//
// Dictionary section: u16 kind (2 first, 3 second), u16 scrambled flag (1),
// u32 entry count, u32 bucket count N, u32 data length, N u32 buckets, data.
// Entry in the data area: u32 next (0xFFFFFFFF ends the chain), i16 offset
// from the entry to its first V transcription, u8 V count, u8 seed, then the
// scrambled key, the scrambled U transcriptions (ending at the V offset) and
// the V count scrambled V transcriptions, each NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/ImageCheck.h"

namespace zento {

#pragma pack(push, 1)
struct PhonTranClass {
  uint16_t firstMember;  // into the class member table
  uint16_t endMember;    // one past the last member
  uint8_t unused[8];
};
struct PhonTranMember {
  char text[8];  // NUL-terminated, up to 7 characters
};
struct PhonTranPass {
  uint16_t firstRule;  // into the rule table
  uint16_t endRule;    // one past the last rule
  uint8_t kind;        // 'F' or 'B': right context seen in the pass output
  uint8_t unused;
};
struct PhonTranRule {
  static constexpr uint8_t kLiteral = 255;  // class byte: use the text
  static constexpr uint8_t kAlternative = 1;

  uint8_t flags;  // kAlternative (rule table only)
  uint8_t unused;
  char consumed[8];
  uint8_t consumedClass;
  char output[8];
  uint8_t outputClass;
  char left[8];
  uint8_t leftClass;
  char right[8];
  uint8_t rightClass;
};
struct PhonTranClassRef {
  uint8_t unused[8];
  int8_t classIndex;
};
#pragma pack(pop)

static_assert(sizeof(PhonTranClass) == 12 && sizeof(PhonTranMember) == 8 &&
              sizeof(PhonTranPass) == 6 && sizeof(PhonTranRule) == 38 &&
              sizeof(PhonTranClassRef) == 9);

// One dictionary section as found in the image.
struct PhonTranDictionary {
  bool present = false;  // the section has a non-zero length
  bool usable = false;   // present, of its kind and scrambled: lookups use it
  uint16_t kind = 0;
  uint16_t scrambled = 0;
  uint32_t entryCount = 0;
  uint32_t bucketCount = 0;
  uint32_t dataLength = 0;
  const uint8_t *section = nullptr;
  uint32_t sectionLength = 0;
  const uint8_t *buckets = nullptr;  // bucketCount little-endian u32
  const uint8_t *data = nullptr;     // dataLength bytes
};

class TranscriptionImage {
 public:
  static constexpr char kVersion[] = "PhonTranVersion1.0003bcLM";
  static constexpr uint16_t kVersionLength = 25;
  static constexpr size_t kRulePartStart = 12;
  static constexpr size_t kVersionOffset = 28;
  static constexpr size_t kTablesOffset = 56;
  static constexpr size_t kSectionHeaderSize = 16;
  static constexpr size_t kEntryHeaderSize = 8;
  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
  static constexpr uint16_t kFirstKind = 2;
  static constexpr uint16_t kSecondKind = 3;
  // Every dictionary text fits the transcriber's 1000-byte buffers.
  static constexpr size_t kMaxTextLength = 999;

  // Table lengths in the image: count x entry size rounded up to 4.
  static constexpr size_t PaddedLength(size_t count, size_t entrySize) {
    return (count * entrySize + 3) & ~size_t{3};
  }

  // Whether the version fields (length 25 at 12, the text and its NUL at
  // 28) are those of this layout. The transcriber's Create refuses an image
  // without them (code 112); nothing else of such an image is read.
  static bool HasVersion(const uint8_t *data, size_t size);

  // Checks the whole image, version included, and returns its view. size
  // may exceed the image (an embedded image is handed the rest of its
  // container); the image's own extent is Size(). Raises with code.
  static TranscriptionImage Open(const uint8_t *data, size_t size, ModuleCode code);

  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }

  int ClassCount() const { return counts_[0]; }
  int ClassMemberCount() const { return counts_[1]; }
  int PassCount() const { return counts_[2]; }
  int RuleCount() const { return counts_[3]; }
  int StopClassCount() const { return counts_[4]; }
  int ContextRuleCount() const { return counts_[5]; }
  int VClassCount() const { return counts_[6]; }

  const PhonTranClass *Classes() const { return classes_; }
  const PhonTranMember *Members() const { return members_; }
  const PhonTranPass *Passes() const { return passes_; }
  const PhonTranRule *Rules() const { return rules_; }
  const PhonTranClassRef *StopClasses() const { return stopClasses_; }
  const PhonTranRule *ContextRules() const { return contextRules_; }
  const PhonTranClassRef *VClasses() const { return vClasses_; }
  // Dictionary 0 is the first section, 1 the second.
  const PhonTranDictionary &Dictionary(int i) const { return dictionaries_[i]; }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  int counts_[7] = {};
  const PhonTranClass *classes_ = nullptr;
  const PhonTranMember *members_ = nullptr;
  const PhonTranPass *passes_ = nullptr;
  const PhonTranRule *rules_ = nullptr;
  const PhonTranClassRef *stopClasses_ = nullptr;
  const PhonTranRule *contextRules_ = nullptr;
  const PhonTranClassRef *vClasses_ = nullptr;
  PhonTranDictionary dictionaries_[2];
};

}  // namespace zento
