// Small decoder images for tests: a network of a few words in two subtrees
// with an embedded transcription image, language models over it, and the
// helpers to damage images and catch what the checks raise.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "writers/BigramImageWriter.h"
#include "writers/NetImageWriter.h"
#include "writers/TranscriptionImageWriter.h"
#include "writers/TrigramImageWriter.h"

namespace zento::fixtures {

struct Raised {
  std::string message = "no error";
  int32_t code = -1;
};

// What f raises (the record is deleted), or "no error".
Raised RaisedBy(const std::function<void()> &f);

template <class T>
void Poke(std::vector<uint8_t> &bytes, size_t offset, T value) {
  memcpy(bytes.data() + offset, &value, sizeof value);
}
template <class T>
T Peek(const std::vector<uint8_t> &bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Classes, two passes, stop and V classes, a context rule and both
// dictionaries (the first with U and V transcriptions).
TranscriptionDescription SampleTranscription();

// Words "<s>", "aia", "ae" (two transcriptions), "o", "ie", "ei" over the
// phones "#aeiou" of the default tied table, in two subtrees (words 1-3
// and 4-5), loop models "#" and "o", SampleTranscription embedded.
NetworkDescription SampleNetwork();

// Distinct word entries and bigrams into both subtrees.
BigramModel SampleBigram();

// n = 7 unigrams with bigrams and trigrams, some ranges empty.
TrigramModel SampleTrigram();

}  // namespace zento::fixtures
