/*
 * Checks a phonetic transcription image completely before handing out a view that points into it.
 * Open takes the version, the counts and the part lengths first, then places seven tables one
 * after another in the rule part, checks their entries, and finally walks the two dictionary
 * sections that follow. Later checks index with values that earlier ones have bounded, so their
 * order matters: classes and members come before the rules that refer to them. A failed check
 * raises, so no partly checked view is returned. The view holds pointers into the caller's block,
 * which must outlive it.
 */
#include "Image/TranscriptionImage.h"

#include <cstdio>
#include <cstring>

#include "Image/TranscriptionScramble.h"

namespace zento {

namespace {

constexpr const char *kImage = "phonetic transcription image";

// In the order of the seven 16-bit counts from offset 14; kTables in Open follows the same order,
// so one index serves the counts, the names and the tables.
constexpr const char *kCountNames[7] = {
    "class count",      "class member count", "pass count",    "rule count",
    "stop class count", "context rule count", "V class count",
};

// The search stops at the 8 bytes of the field, so a text holds at most 7 characters before its
// terminator.
bool Terminated(const char (&text)[8]) { return memchr(text, 0, sizeof text) != nullptr; }

// Members [first, end) of a class.
int MemberCount(const PhonTranClass &c) { return c.endMember - c.firstMember; }

// Needs the class ranges and the member texts to be checked already, because it walks the members
// of the consumed class. The table text and the index only build the field name in messages, such
// as "consumed text of context rule 5".
void CheckRule(const ImageCheck &check, const PhonTranRule &rule, int index, const char *table,
               const PhonTranClass *classes, int classCount, const PhonTranMember *members) {
  auto fail = [&](const char *what, const char *problem, int64_t value) {
    check.FailFormat(problem, value, "%s of %s%d", what, table, index);
  };
  if (!Terminated(rule.consumed)) fail("consumed text", "not terminated", 0);
  if (!Terminated(rule.output)) fail("output text", "not terminated", 0);
  if (!Terminated(rule.left)) fail("left context text", "not terminated", 0);
  if (!Terminated(rule.right)) fail("right context text", "not terminated", 0);
  // A class field holds either the literal marker, meaning the text field applies, or an index
  // into the class table.
  auto classOk = [&](uint8_t c) { return c == PhonTranRule::kLiteral || c < classCount; };
  if (!classOk(rule.consumedClass)) fail("consumed class", "out of range", rule.consumedClass);
  if (!classOk(rule.leftClass)) fail("left context class", "out of range", rule.leftClass);
  if (!classOk(rule.rightClass)) fail("right context class", "out of range", rule.rightClass);
  if (rule.consumedClass == PhonTranRule::kLiteral) {
    // A rule that consumes nothing would never move the cursor.
    if (rule.consumed[0] == 0) fail("consumed text", "empty", 0);
    // The output class of a literal rule is not checked, so it must not be used as an index.
    return;
  }
  const PhonTranClass &consumed = classes[rule.consumedClass];
  // Same reason as for an empty literal: matching an empty member would consume nothing.
  for (int m = consumed.firstMember; m < consumed.endMember; ++m) {
    if (members[m].text[0] == 0) fail("consumed class", "has an empty member", rule.consumedClass);
  }
  // The literal marker is not accepted here: a rule that consumes a class must also name a class
  // for its output.
  if (rule.outputClass >= classCount) fail("output class", "out of range", rule.outputClass);
  // A consumed class with members 10 to 15 (end excluded) has 5, so an output class of 4 is
  // refused and one of 5 or more passes.
  if (MemberCount(classes[rule.outputClass]) < MemberCount(consumed)) {
    fail("output class", "shorter than the consumed class", rule.outputClass);
  }
}

// section names the section ("first dictionary section"), name is the suffix
// of its entries' field names (" of the first dictionary").
void CheckDictionary(const ImageCheck &check, PhonTranDictionary &d, uint64_t start,
                     uint32_t length, uint16_t kind, const char *section, const char *name) {
  // A length of 0 means no dictionary and leaves d as it was. Otherwise present is set, but usable
  // only once kind, scramble mark and size fit, so readers must test usable before following
  // buckets or data.
  if (length == 0) return;
  d.present = true;
  if (length < TranscriptionImage::kSectionHeaderSize) {
    check.Fail(section, "shorter than its header", length);
  }
  const uint8_t *s = check.Data() + start;
  d.section = s;
  d.sectionLength = length;
  d.kind = ImageCheck::LoadU16(s);
  d.scrambled = ImageCheck::LoadU16(s + 2);
  d.entryCount = ImageCheck::LoadU32(s + 4);
  d.bucketCount = ImageCheck::LoadU32(s + 8);
  d.dataLength = ImageCheck::LoadU32(s + 12);
  // A section of another kind, or not scrambled, is never looked into.
  if (d.kind != kind || d.scrambled != 1) return;
  // Summed in 64 bits, because four bytes per bucket with a 32-bit bucket count can exceed 32
  // bits. A section longer than needed is accepted.
  uint64_t need =
      TranscriptionImage::kSectionHeaderSize + uint64_t{4} * d.bucketCount + d.dataLength;
  if (need > length) check.Fail(section, "too short for its buckets and data", need);
  d.buckets = s + TranscriptionImage::kSectionHeaderSize;
  d.data = d.buckets + uint64_t{4} * d.bucketCount;
  d.usable = true;

  const uint8_t *data = d.data;
  const uint32_t dataLength = d.dataLength;
  // Length of the text at pos, which must end inside the data area and fit
  // the transcriber's buffers.
  auto text = [&](uint64_t pos, uint64_t entry, const char *what) -> size_t {
    // The test of pos comes first, since dataLength - pos would wrap around for a position past
    // the end. Bytes are examined as stored, without unscrambling; a zero byte ends a text.
    const void *nul = pos < dataLength ? memchr(data + pos, 0, dataLength - pos) : nullptr;
    if (nul == nullptr) {
      check.FailFormat("not terminated", pos, "%s of the entry at %llu%s", what,
                       static_cast<unsigned long long>(entry), name);
    }
    size_t n = static_cast<const uint8_t *>(nul) - (data + pos);
    if (n > TranscriptionImage::kMaxTextLength) {
      check.FailFormat("too long", n, "%s of the entry at %llu%s", what,
                       static_cast<unsigned long long>(entry), name);
    }
    return n;
  };
  for (uint32_t b = 0; b < d.bucketCount; ++b) {
    uint32_t entry = ImageCheck::LoadU32(d.buckets + uint64_t{4} * b);
    // Starting at -1 lets a chain begin with the entry at offset 0. Offsets are compared as signed
    // 64-bit values, so large 32-bit ones stay positive.
    int64_t previous = -1;
    while (entry != TranscriptionImage::kNoEntry) {
      // Chains run forward through the data area, so that none can loop.
      if (static_cast<int64_t>(entry) <= previous ||
          uint64_t{entry} + TranscriptionImage::kEntryHeaderSize > dataLength) {
        check.FailFormat("outside the data area", entry, "chain of bucket %u%s", b, name);
      }
      const uint8_t *e = data + entry;
      uint32_t next = ImageCheck::LoadU32(e);
      int16_t vOffset = static_cast<int16_t>(ImageCheck::LoadU16(e + 4));
      uint8_t vCount = e[6];
      uint64_t pos = uint64_t{entry} + TranscriptionImage::kEntryHeaderSize;
      size_t keyLength = text(pos, entry, "key");
      if (keyLength == 0) check.FailFormat("empty", 0, "key of the entry at %u%s", entry, name);
      // The lookup hashes the scrambled key to find its bucket.
      if (TranscriptionScramble::Hash(data + pos, keyLength) % d.bucketCount != b) {
        check.FailFormat("in another bucket", b, "key of the entry at %u%s", entry, name);
      }
      pos += keyLength + 1;
      // The V offset counts from the start of the entry and marks the end of the U texts. A
      // negative one is taken as 0 here, which skips the loop and leaves the report to the check
      // after it.
      uint64_t uEnd = uint64_t{entry} + static_cast<uint64_t>(vOffset < 0 ? 0 : vOffset);
      int uCount = 0;
      while (pos < uEnd) {
        size_t n = text(pos, entry, "U transcription");
        if (n == 0) {
          check.FailFormat("empty", pos, "U transcription of the entry at %u%s", entry, name);
        }
        pos += n + 1;
        ++uCount;
      }
      // The U texts must end exactly at the V offset, and there must be at least one. For an entry
      // at 200 with V offset 20, the last terminator has to lie at 219; at 220 it moves pos to 221
      // and the entry is refused.
      if (vOffset < 0 || pos != uEnd || uCount == 0) {
        check.FailFormat("inconsistent", vOffset, "V offset of the entry at %u%s", entry, name);
      }
      // V texts are counted, not bounded by an offset, and unlike keys and U texts they may be
      // empty.
      for (int v = 0; v < vCount; ++v) pos += text(pos, entry, "V transcription") + 1;
      previous = entry;
      entry = next;
    }
  }
}

}  // namespace

bool TranscriptionImage::HasVersion(const uint8_t *data, size_t size) {
  // The size is tested first so that nothing is read from a short block. Comparing one byte more
  // than the length includes the terminator.
  return size >= kTablesOffset && ImageCheck::LoadU16(data + kRulePartStart) == kVersionLength &&
         memcmp(data + kVersionOffset, kVersion, kVersionLength + 1) == 0;
}

TranscriptionImage TranscriptionImage::Open(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck check(kImage, data, size, code);
  check.BlockAligned();
  if (size < kTablesOffset) check.Fail("header", "outside the image", 0);
  uint16_t versionLength = ImageCheck::LoadU16(data + kRulePartStart);
  if (versionLength != kVersionLength) check.Fail("version text length", "differs", versionLength);
  if (!HasVersion(data, size)) check.Fail("version text", "differs", kVersionOffset);

  TranscriptionImage image;
  image.data_ = data;
  // Negative counts are refused because the counts serve as table sizes and loop bounds below.
  for (int i = 0; i < 7; ++i) {
    int16_t v = static_cast<int16_t>(ImageCheck::LoadU16(data + 14 + 2 * i));
    if (v < 0) check.Fail(kCountNames[i], "negative", v);
    image.counts_[i] = v;
  }
  uint64_t ruleEnd = kRulePartStart + uint64_t{ImageCheck::LoadU32(data)};
  uint32_t length1 = ImageCheck::LoadU32(data + 4);
  uint32_t length2 = ImageCheck::LoadU32(data + 8);
  // The sum is 64-bit, so three large 32-bit lengths cannot wrap to a small end. Bytes after the
  // end are tolerated and left out of the view's size.
  uint64_t end = ruleEnd + length1 + length2;
  if (end > size) check.Fail("image length", "outside the image", static_cast<int64_t>(end));
  // Sections start on 4-byte boundaries like the tables.
  if (ruleEnd % 4 != 0)
    check.Fail("rule part length", "not a multiple of 4", ruleEnd - kRulePartStart);
  // The second length needs no such check, as no section starts after it.
  if (length1 % 4 != 0)
    check.Fail("first dictionary section length", "not a multiple of 4", length1);
  image.size_ = end;

  static constexpr struct {
    const char *name;
    size_t entrySize;
  } kTables[7] = {{"class table", 12}, {"class member table", 8}, {"pass table", 6},
                  {"rule table", 38},  {"stop class table", 9},   {"context rule table", 38},
                  {"V class table", 9}};
  const uint8_t *tables[7];
  uint64_t offset = kTablesOffset;
  // Each table starts where the padded length of the one before ends, so a changed entry size or
  // order moves all later tables. Region checks the extent before the pointer is formed.
  for (int i = 0; i < 7; ++i) {
    uint64_t n = PaddedLength(image.counts_[i], kTables[i].entrySize);
    check.Region(offset, n, kTablesOffset, ruleEnd, kTables[i].name);
    tables[i] = data + offset;
    offset += n;
  }
  image.classes_ = reinterpret_cast<const PhonTranClass *>(tables[0]);
  image.members_ = reinterpret_cast<const PhonTranMember *>(tables[1]);
  image.passes_ = reinterpret_cast<const PhonTranPass *>(tables[2]);
  image.rules_ = reinterpret_cast<const PhonTranRule *>(tables[3]);
  image.stopClasses_ = reinterpret_cast<const PhonTranClassRef *>(tables[4]);
  image.contextRules_ = reinterpret_cast<const PhonTranRule *>(tables[5]);
  image.vClasses_ = reinterpret_cast<const PhonTranClassRef *>(tables[6]);

  const int classCount = image.ClassCount();
  for (int i = 0; i < classCount; ++i) {
    const PhonTranClass &c = image.classes_[i];
    // An empty range passes. With 10 members, 8 to 10 is accepted and 8 to 11 is not, because the
    // end is exclusive.
    if (c.firstMember > c.endMember || c.endMember > image.ClassMemberCount()) {
      check.FailFormat("out of range", c.endMember, "members of class %d", i);
    }
  }
  for (int i = 0; i < image.ClassMemberCount(); ++i) {
    if (!Terminated(image.members_[i].text)) {
      check.FailFormat("not terminated", i, "class member %d", i);
    }
  }
  for (int i = 0; i < image.PassCount(); ++i) {
    const PhonTranPass &p = image.passes_[i];
    if (p.firstRule > p.endRule || p.endRule > image.RuleCount()) {
      check.FailFormat("out of range", p.endRule, "rules of pass %d", i);
    }
  }
  // Both rule tables go through the same check and share the classes and members; only the name in
  // messages differs.
  for (int i = 0; i < image.RuleCount(); ++i) {
    CheckRule(check, image.rules_[i], i, "rule ", image.classes_, classCount, image.members_);
  }
  for (int i = 0; i < image.ContextRuleCount(); ++i) {
    CheckRule(check, image.contextRules_[i], i, "context rule ", image.classes_, classCount,
              image.members_);
  }
  for (int i = 0; i < image.StopClassCount(); ++i) {
    int c = image.stopClasses_[i].classIndex;
    if (c < 0 || c >= classCount) check.FailFormat("out of range", c, "class of stop class %d", i);
  }
  for (int i = 0; i < image.VClassCount(); ++i) {
    int c = image.vClasses_[i].classIndex;
    if (c < 0 || c >= classCount) check.FailFormat("out of range", c, "class of V class %d", i);
  }
  // Both sections are already known to lie inside the image, so CheckDictionary only checks what
  // is within them. Each place expects its own kind; a section of the other kind stays unusable
  // instead of raising.
  CheckDictionary(check, image.dictionaries_[0], ruleEnd, length1, kFirstKind,
                  "first dictionary section", " of the first dictionary");
  CheckDictionary(check, image.dictionaries_[1], ruleEnd + length1, length2, kSecondKind,
                  "second dictionary section", " of the second dictionary");
  return image;
}

}  // namespace zento
