// Turns the engine's result records into the tool's output.
//
// Text: one line per final result on standard output,
//   <file> TAB <start s> TAB <end s> TAB <words separated by spaces>
// the times being the start of the first and the end of the last word in
// seconds from the start of the input (both the result's own frame when it
// has no words); with partial results on, the current hypothesis of the
// utterance on standard error as "partial" TAB and the same four fields.
//
// JSON: one object per line on standard output for every final result and,
// with partial results on, every partial one (a partial object carries the
// whole current hypothesis, like the text line).
//
// A partial result replaces the hypothesis from its first word index on; a
// partial result that repeats the previous hypothesis (type + 0x80) is not
// printed again. A final result ends the utterance.
//
// Called on the engine's result thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zento.h"

namespace zento {

class ResultPrinter {
 public:
  struct Vocabulary {
    const WordPair *words = nullptr;
    int32_t count = 0;
  };

  ResultPrinter(std::vector<Vocabulary> vocabularies, double secondsPerFrame, bool json,
                bool partial);

  void OnResult(const ResultRecord &record);

  // Type names of the JSON objects.
  static std::string TypeName(uint16_t type);
  // A JSON string literal of text (bytes that are not UTF-8 are read as
  // Latin-1).
  static std::string JsonString(const std::string &text);

 private:
  std::string WordText(int32_t unit, uint32_t word) const;
  std::string Seconds(uint32_t frame) const;
  std::string TextLine(const ResultRecord &record, const std::vector<ResultWord> &words) const;
  std::string JsonLine(const ResultRecord &record, const std::vector<ResultWord> &words) const;

  std::vector<Vocabulary> vocabularies_;
  double secondsPerFrame_;
  bool json_;
  bool partial_;
  // The words of the utterance so far, from its partial results.
  std::vector<ResultWord> hypothesis_;
};

}  // namespace zento
