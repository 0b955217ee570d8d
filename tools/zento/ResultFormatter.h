// The text of results in one of the output formats, for one output stream
// (standard output, the -o file, or one file of --output-dir).
//
// text: one line per final result, FILE TAB START TAB END TAB WORDS, the
//   times being the start of the first and the end of the last word in
//   seconds (both the result's own time when it has no words).
// json: one object per line and result: file, type, sameAsPrevious, unit,
//   frame, posteriors and the words, each with word, index, startFrame,
//   endFrame, start, end (seconds) and confidence (1, or a posterior);
//   with --nbest, a final result's object also holds "nbest": its
//   alternative sentences, each with probability and words.
//   With --nbest, each alternative sentence of a final result follows its
//   line as "nbest" TAB FILE TAB RANK TAB PROBABILITY TAB WORDS (rank from
//   1, most probable first).
// ctm: the NIST time-marked conversation format that sclite scores, one
//   line per word: FILE CHANNEL START DURATION WORD CONFIDENCE, the file
//   being the input's name without folder and extension, the channel 1.
// srt, vtt: subtitles; the words of each final result are grouped into
//   cues of at most kCueSeconds and kCueCharacters, numbered from 1 in the
//   stream; a vtt stream starts with its "WEBVTT" header.
// Words written <like this> (non-speech events) are left out of ctm and
// subtitles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecogniseOptions.h"

namespace zento {

class ResultFormatter {
 public:
  static constexpr double kCueSeconds = 4.0;
  static constexpr size_t kCueCharacters = 42;

  struct Word {
    std::string text;
    uint32_t index = 0;
    uint32_t startFrame = 0;
    uint32_t endFrame = 0;
    double confidence = 1.0;
  };
  // One of the most probable sentences of a result (--nbest).
  struct Alternative {
    double probability = 0;
    std::vector<std::string> words;
  };
  struct Result {
    std::string file;
    std::string type;  // "partial", "end-of-input", ...
    bool sameAsPrevious = false;
    int32_t unit = 0;
    uint32_t frame = 0;
    bool posteriors = false;
    std::vector<Word> words;
    std::vector<Alternative> alternatives;
  };

  ResultFormatter(RecogniseOptions::Format format, double secondsPerFrame);

  // The text a stream starts with.
  std::string Begin() const;
  // The text of a final result (may be empty).
  std::string Final(const Result &result);
  // The fields of the text line (without newline): FILE TAB START TAB END
  // TAB WORDS.
  std::string TextLine(const Result &result) const;
  // The JSON object of a result (without newline).
  std::string JsonLine(const Result &result) const;

  // A JSON string literal of text (bytes that are not UTF-8 are read as
  // Latin-1).
  static std::string JsonString(const std::string &text);
  // The input's name without its folder and its extension.
  static std::string BaseName(const std::string &path);

 private:
  std::string Seconds(uint32_t frame) const;
  std::string NBestLines(const Result &result) const;
  std::string Ctm(const Result &result) const;
  std::string Subtitles(const Result &result);
  std::string Timestamp(uint32_t frame) const;

  RecogniseOptions::Format format_;
  double secondsPerFrame_;
  uint32_t cues_ = 0;
};

}  // namespace zento
