/*
 * Turns a TranscriptionDescription into one block of bytes and parses such a block back.
 * WriteTranscriptionImage appends to a single ByteWriter, counts and tables first and the
 * dictionaries last, and patches lengths and chain links once they are known.
 * ReadTranscriptionImage has TranscriptionImage::Open check the bytes before it follows any index
 * or offset in them. The helpers come in pairs that mirror each other, PutRule with ReadRule and
 * PutDictionary with ReadDictionary, so a change of layout has to be made on both sides.
 */
#include "writers/TranscriptionImageWriter.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Image/TranscriptionScramble.h"
#include "writers/ByteWriter.h"

namespace zento {

namespace {

[[noreturn]] void Fail(const std::string &text) {
  ZENTO_RAISE(Tools, "Transcription image: " + text);
}

// Eight bytes, filled up with zeros: "abc" becomes three characters and five NULs. The limit of 7
// leaves at least one NUL as terminator, and a NUL inside the text would make Text8 cut it short
// on the way back.
void Field8(ByteWriter &out, const std::string &text, const char *what) {
  if (text.size() > 7 || text.find('\0') != std::string::npos) {
    Fail(std::string(what) + " \"" + text + "\" longer than 7 characters or holding a NUL");
  }
  out.Raw(text.data(), text.size());
  out.Zeros(8 - text.size());
}

// A rule takes 38 bytes: two for the flags and a zero, then four times an 8-byte text and its
// class byte. The order has to match the fields of PhonTranRule, through which ReadRule sees the
// same bytes.
void PutRule(ByteWriter &out, const PhonTranRuleSpec &r) {
  out.U8(r.alternative ? PhonTranRule::kAlternative : 0);
  out.U8(0);
  Field8(out, r.consumed, "consumed text");
  out.U8(r.consumedClass);
  Field8(out, r.output, "output text");
  out.U8(r.outputClass);
  Field8(out, r.left, "left context text");
  out.U8(r.leftClass);
  Field8(out, r.right, "right context text");
  out.U8(r.rightClass);
}

// The limit is that of a signed 16-bit value although the field is written unsigned. Because the
// totals of members and rules pass through here first, the 16-bit running indexes in
// WriteTranscriptionImage cannot wrap.
uint16_t Count(size_t n, const char *what) {
  if (n > 0x7FFF) Fail(std::string("more than 32767 ") + what);
  return static_cast<uint16_t>(n);
}

// Bounded by the field, so eight characters without a NUL are read without running into the next
// field.
std::string Text8(const char (&field)[8]) {
  return std::string(field, strnlen(field, sizeof field));
}

PhonTranRuleSpec ReadRule(const PhonTranRule &r) {
  PhonTranRuleSpec s;
  s.alternative = (r.flags & PhonTranRule::kAlternative) != 0;
  s.consumed = Text8(r.consumed);
  s.consumedClass = r.consumedClass;
  s.output = Text8(r.output);
  s.outputClass = r.outputClass;
  s.left = Text8(r.left);
  s.leftClass = r.leftClass;
  s.right = Text8(r.right);
  s.rightClass = r.rightClass;
  return s;
}

// Texts lie in the dictionary as NUL-terminated strings, so a NUL inside one would shift all that
// follows it in the entry. Only V transcriptions may be empty.
void CheckDictionaryText(const std::string &text, const std::string &word, bool mayBeEmpty) {
  if ((!mayBeEmpty && text.empty()) || text.size() > TranscriptionImage::kMaxTextLength ||
      text.find('\0') != std::string::npos) {
    Fail("dictionary text \"" + text + "\" of \"" + word + "\" empty, too long or holding a NUL");
  }
}

// A scrambled text and its NUL.
void PutScrambled(ByteWriter &out, const std::string &text, uint8_t seed) {
  std::vector<uint8_t> s(text.size());
  TranscriptionScramble::Scramble(reinterpret_cast<const uint8_t *>(text.data()), text.size(), seed,
                                  s.data());
  // The NUL stays unscrambled, since Unscrambled measures the text with strlen before it can
  // decode it. That needs a scrambled text to hold no zero byte.
  out.Raw(s.data(), s.size());
  out.U8(0);
}

// Writes a 16-byte header, the bucket table and then the entries. Bucket slots and links hold
// offsets from the start of the entries, not from the start of the image.
void PutDictionary(ByteWriter &out, const PhonTranDictionarySpec &d, uint16_t ownKind) {
  // The bucket is a remainder by bucketCount, so entries with zero buckets would divide by zero.
  // An empty dictionary may have none.
  if (d.bucketCount == 0 && !d.entries.empty()) Fail("dictionary entries without buckets");
  const size_t start = out.Size();
  out.U16(d.kind != 0 ? d.kind : ownKind);
  out.U16(d.scrambled);
  out.U32(static_cast<uint32_t>(d.entries.size()));
  out.U32(d.bucketCount);
  out.U32(0);  // data length, patched below
  const size_t buckets = out.Size();
  for (uint32_t b = 0; b < d.bucketCount; ++b) out.U32(TranscriptionImage::kNoEntry);
  const size_t data = out.Size();
  // Zero can stand for an empty chain because these are positions in the whole output, where the
  // header always comes before any entry.
  std::vector<size_t> last(d.bucketCount, 0);  // link field of a chain's last entry
  std::unordered_set<std::string> words;
  for (size_t i = 0; i < d.entries.size(); ++i) {
    const PhonTranEntrySpec &e = d.entries[i];
    CheckDictionaryText(e.word, e.word, false);
    if (!words.insert(e.word).second) Fail("dictionary word \"" + e.word + "\" given twice");
    if (e.u.empty()) Fail("dictionary word \"" + e.word + "\" without U transcription");
    if (e.v.size() > 255) Fail("dictionary word \"" + e.word + "\" with over 255 V transcriptions");
    const uint8_t *word = reinterpret_cast<const uint8_t *>(e.word.data());
    // One seed, computed from the plain word and stored in the entry, serves the word and all its
    // transcriptions.
    const uint8_t seed = TranscriptionScramble::Seed(word, e.word.size());
    std::vector<uint8_t> key(e.word.size());
    TranscriptionScramble::Scramble(word, key.size(), seed, key.data());
    // The hash runs over the scrambled key, not over the plain word; a lookup has to scramble
    // first to reach the same bucket.
    const uint32_t bucket = TranscriptionScramble::Hash(key.data(), key.size()) % d.bucketCount;

    const size_t entry = out.Size();
    const uint32_t offset = static_cast<uint32_t>(entry - data);
    // Appends to the end of the bucket's chain. If entries at offsets 0 and 24 share a bucket, the
    // slot holds 0, the link of the first holds 24 and the link of the second stays kNoEntry.
    if (last[bucket] == 0) {
      out.Patch(buckets + 4 * size_t{bucket}, offset);
    } else {
      out.Patch(last[bucket], offset);
    }
    last[bucket] = entry;
    out.U32(TranscriptionImage::kNoEntry);
    out.U16(0);  // V offset, patched below
    out.U8(static_cast<uint8_t>(e.v.size()));
    out.U8(seed);
    PutScrambled(out, e.word, seed);
    for (const std::string &u : e.u) {
      CheckDictionaryText(u, e.word, false);
      PutScrambled(out, u, seed);
    }
    // Counted from the start of the entry. The word "sea" with the single U transcription "si"
    // gives 8 bytes of entry header, 4 for the word and 3 for the transcription, so 15.
    // ReadDictionary loads the field as a signed 16-bit value, hence the limit.
    const size_t vOffset = out.Size() - entry;
    if (vOffset > 0x7FFF) Fail("dictionary entry of \"" + e.word + "\" too long");
    out.Patch(entry + 4, static_cast<int16_t>(vOffset));
    for (const std::string &v : e.v) {
      CheckDictionaryText(v, e.word, true);
      PutScrambled(out, v, seed);
    }
  }
  // Taken before the padding, so the length in the header covers the entries alone, whereas the
  // section length in the image header includes the padding.
  const size_t dataLength = out.Size() - data;
  if (dataLength > 0xFFFFFFFFu) Fail("dictionary beyond 4 GiB");
  out.Patch(start + 12, static_cast<uint32_t>(dataLength));
  out.Pad4();
}

std::string Unscrambled(const uint8_t *text, uint8_t seed) {
  const size_t n = strlen(reinterpret_cast<const char *>(text));
  std::string plain(n, '\0');
  TranscriptionScramble::Unscramble(text, n, seed, reinterpret_cast<uint8_t *>(plain.data()));
  return plain;
}

PhonTranDictionarySpec ReadDictionary(const PhonTranDictionary &d, uint16_t ownKind) {
  PhonTranDictionarySpec layout;
  layout.kind = d.kind == ownKind ? 0 : d.kind;
  layout.scrambled = d.scrambled;
  layout.bucketCount = d.bucketCount;
  if (!d.usable) return layout;
  std::vector<uint32_t> offsets;
  // Entries are reachable only through their chains, so this collects them bucket by bucket.
  for (uint32_t b = 0; b < d.bucketCount; ++b) {
    for (uint32_t e = ImageCheck::LoadU32(d.buckets + 4 * size_t{b});
         e != TranscriptionImage::kNoEntry; e = ImageCheck::LoadU32(d.data + e)) {
      offsets.push_back(e);
    }
  }
  // The writer placed entries at rising offsets, so sorting brings back the order of the
  // description, which the chains alone do not show.
  std::sort(offsets.begin(), offsets.end());
  for (uint32_t offset : offsets) {
    const uint8_t *e = d.data + offset;
    const int16_t vOffset = static_cast<int16_t>(ImageCheck::LoadU16(e + 4));
    const uint8_t vCount = e[6], seed = e[7];
    PhonTranEntrySpec entry;
    const uint8_t *p = e + TranscriptionImage::kEntryHeaderSize;
    entry.word = Unscrambled(p, seed);
    p += entry.word.size() + 1;
    // The U transcriptions have no count of their own; they end where the V transcriptions begin.
    // Each step is the plain length plus the NUL, as scrambling keeps the length.
    while (p < e + vOffset) {
      entry.u.push_back(Unscrambled(p, seed));
      p += entry.u.back().size() + 1;
    }
    for (int v = 0; v < vCount; ++v) {
      entry.v.push_back(Unscrambled(p, seed));
      p += entry.v.back().size() + 1;
    }
    layout.entries.push_back(std::move(entry));
  }
  return layout;
}

}  // namespace

std::vector<uint8_t> WriteTranscriptionImage(const TranscriptionDescription &d) {
  size_t memberCount = 0, ruleCount = 0;
  for (const PhonTranClassSpec &c : d.classes) memberCount += c.members.size();
  for (const PhonTranPassSpec &p : d.passes) ruleCount += p.rules.size();

  ByteWriter out;
  // A dictionary that is not given leaves its length at zero.
  out.Zeros(12);  // the three section lengths, patched below
  out.U16(TranscriptionImage::kVersionLength);
  out.U16(Count(d.classes.size(), "classes"));
  out.U16(Count(memberCount, "class members"));
  out.U16(Count(d.passes.size(), "passes"));
  out.U16(Count(ruleCount, "rules"));
  out.U16(Count(d.stopClasses.size(), "stop classes"));
  out.U16(Count(d.contextRules.size(), "context rules"));
  out.U16(Count(d.vClasses.size(), "V classes"));
  out.Raw(TranscriptionImage::kVersion, TranscriptionImage::kVersionLength + 1);
  out.Zeros(2);

  // Ranges are half open and adjoin: classes of 3 and 2 members get 0 to 3 and 3 to 5. The members
  // below must therefore be written in the same class order.
  uint16_t member = 0;
  for (const PhonTranClassSpec &c : d.classes) {
    out.U16(member);
    member = static_cast<uint16_t>(member + c.members.size());
    out.U16(member);
    Field8(out, c.name, "class name");
  }
  out.Pad4();
  for (const PhonTranClassSpec &c : d.classes) {
    for (const std::string &m : c.members) Field8(out, m, "class member");
  }
  out.Pad4();
  // Same scheme as for the class members: each pass owns the rules from its first up to, but not
  // including, its end.
  uint16_t rule = 0;
  for (const PhonTranPassSpec &p : d.passes) {
    out.U16(rule);
    rule = static_cast<uint16_t>(rule + p.rules.size());
    out.U16(rule);
    out.U8(static_cast<uint8_t>(p.kind));
    out.U8(0);
  }
  out.Pad4();
  for (const PhonTranPassSpec &p : d.passes) {
    for (const PhonTranRuleSpec &r : p.rules) PutRule(out, r);
  }
  out.Pad4();
  // Only the class index carries information here; the 8 bytes before it are zero and the reader
  // skips them.
  for (int8_t c : d.stopClasses) {
    out.Zeros(8);
    out.U8(static_cast<uint8_t>(c));
  }
  out.Pad4();
  for (const PhonTranRuleSpec &r : d.contextRules) PutRule(out, r);
  out.Pad4();
  for (int8_t c : d.vClasses) {
    out.Zeros(8);
    out.U8(static_cast<uint8_t>(c));
  }
  out.Pad4();
  // Has to come before the dictionaries are appended, since the length is taken from the current
  // end of the output.
  out.Patch(0, static_cast<uint32_t>(out.Size() - TranscriptionImage::kRulePartStart));
  for (int i = 0; i < 2; ++i) {
    if (!d.dictionaries[i]) continue;
    const size_t start = out.Size();
    PutDictionary(out, *d.dictionaries[i],
                  i == 0 ? TranscriptionImage::kFirstKind : TranscriptionImage::kSecondKind);
    // The lengths of the two sections lie at offsets 4 and 8, behind that of the rule part.
    out.Patch(4 + 4 * i, static_cast<uint32_t>(out.Size() - start));
  }
  out.Offset("Transcription image");
  return std::move(out.Bytes());
}

// Open comes first because the loops below use the ranges of classes and passes as indexes without
// checking them again.
TranscriptionDescription ReadTranscriptionImage(const uint8_t *data, size_t size) {
  const TranscriptionImage image = TranscriptionImage::Open(data, size, ModuleCode::Tools);
  TranscriptionDescription d;
  for (int i = 0; i < image.ClassCount(); ++i) {
    const PhonTranClass &c = image.Classes()[i];
    PhonTranClassSpec layout;
    // The name need not end in a NUL within its 8 bytes, so the length is bounded.
    layout.name = std::string(reinterpret_cast<const char *>(c.unused),
                            strnlen(reinterpret_cast<const char *>(c.unused), 8));
    for (int m = c.firstMember; m < c.endMember; ++m) {
      layout.members.push_back(Text8(image.Members()[m].text));
    }
    d.classes.push_back(std::move(layout));
  }
  for (int i = 0; i < image.PassCount(); ++i) {
    const PhonTranPass &p = image.Passes()[i];
    PhonTranPassSpec layout;
    layout.kind = static_cast<char>(p.kind);
    for (int r = p.firstRule; r < p.endRule; ++r) layout.rules.push_back(ReadRule(image.Rules()[r]));
    d.passes.push_back(std::move(layout));
  }
  for (int i = 0; i < image.StopClassCount(); ++i) {
    d.stopClasses.push_back(image.StopClasses()[i].classIndex);
  }
  for (int i = 0; i < image.ContextRuleCount(); ++i) {
    d.contextRules.push_back(ReadRule(image.ContextRules()[i]));
  }
  for (int i = 0; i < image.VClassCount(); ++i)
    d.vClasses.push_back(image.VClasses()[i].classIndex);
  for (int i = 0; i < 2; ++i) {
    // An absent section stays without a value, which keeps it distinct from a present but empty
    // dictionary when descriptions are compared.
    if (image.Dictionary(i).present) {
      d.dictionaries[i] =
          ReadDictionary(image.Dictionary(i),
                         i == 0 ? TranscriptionImage::kFirstKind : TranscriptionImage::kSecondKind);
    }
  }
  return d;
}

}  // namespace zento
