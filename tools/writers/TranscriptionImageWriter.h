// Phonetic transcription images from a plain description of the rules,
// classes and dictionaries, and back.
//
// The writer lays out the rule part (tables in image order, each padded to
// 4 bytes; the rules of the passes one after another in the rule table, the
// members of the classes one after another in the member table; a class's
// name in the 8 bytes the transcriber does not read), then each present
// dictionary section padded to 4 bytes, its entries in the order given,
// chained per bucket in that order, keys and transcriptions scrambled with
// TranscriptionScramble. Offset 8 holds the second section's length.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Image/TranscriptionImage.h"

namespace zento {

struct PhonTranClassSpec {
  std::string name;                  // at most 7 characters, kept in the class entry
  std::vector<std::string> members;  // each at most 7 characters

  bool operator==(const PhonTranClassSpec &) const = default;
};

// Texts at most 7 characters; a class byte of PhonTranRule::kLiteral (255)
// selects the text.
struct PhonTranRuleSpec {
  bool alternative = false;
  std::string consumed;
  uint8_t consumedClass = PhonTranRule::kLiteral;
  std::string output;
  uint8_t outputClass = PhonTranRule::kLiteral;
  std::string left;
  uint8_t leftClass = PhonTranRule::kLiteral;
  std::string right;
  uint8_t rightClass = PhonTranRule::kLiteral;

  bool operator==(const PhonTranRuleSpec &) const = default;
};

struct PhonTranPassSpec {
  char kind = 'F';  // 'F' or 'B': right context seen in the output
  std::vector<PhonTranRuleSpec> rules;

  bool operator==(const PhonTranPassSpec &) const = default;
};

struct PhonTranEntrySpec {
  std::string word;            // without the prefix character
  std::vector<std::string> u;  // at least one, none empty
  std::vector<std::string> v;

  bool operator==(const PhonTranEntrySpec &) const = default;
};

struct PhonTranDictionarySpec {
  uint16_t kind = 0;       // 0: 2 for the first section, 3 for the second
  uint16_t scrambled = 1;  // the transcriber uses only scrambled sections
  uint32_t bucketCount = 7;
  std::vector<PhonTranEntrySpec> entries;

  bool operator==(const PhonTranDictionarySpec &) const = default;
};

struct TranscriptionDescription {
  std::vector<PhonTranClassSpec> classes;
  std::vector<PhonTranPassSpec> passes;
  std::vector<int8_t> stopClasses;
  std::vector<PhonTranRuleSpec> contextRules;
  std::vector<int8_t> vClasses;
  std::array<std::optional<PhonTranDictionarySpec>, 2> dictionaries;

  bool operator==(const TranscriptionDescription &) const = default;
};

std::vector<uint8_t> WriteTranscriptionImage(const TranscriptionDescription &description);

// Checks the image as the engine does and parses it back: dictionary
// entries unscrambled, in the order of their offsets; kind 0 when it is the
// section's own kind. A section of another kind or not scrambled, which the
// transcriber ignores, comes back with its header values and no entries.
TranscriptionDescription ReadTranscriptionImage(const uint8_t *data, size_t size);
inline TranscriptionDescription ReadTranscriptionImage(const std::vector<uint8_t> &image) {
  return ReadTranscriptionImage(image.data(), image.size());
}

}  // namespace zento
