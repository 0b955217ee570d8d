// Words that zento adds to a decoder unit while the engine runs
// (--add-words FILE), and the g2p command.
//
// A words file holds one word a line, optionally followed by blanks and
// one or more pronunciations, each a string of the set's phone characters
// (zento info lists them); a word without a pronunciation gets the ones
// that the unit's letter-to-sound rules generate. Empty lines and lines
// starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecogniseOptions.h"
#include "zento.h"

namespace zento {

class RunTimeWords {
 public:
  struct Word {
    std::string name;
    std::vector<std::string> transcriptions;
    bool generated = false;  // the transcriptions come from the rules
  };

  // Reads the words file; false with the reason ("FILE:LINE: ...") in
  // *problem.
  bool Read(const std::string &file, std::string *problem);
  // Parses the text of a words file named file.
  bool Parse(const std::string &text, const std::string &file, std::string *problem);

  // With the engine running: the rules' transcriptions for the words
  // without any, then AddNewWords (deferred) for them all. The engine
  // reports what it refuses through the error callback; a caller that
  // counts errors knows then that the words were not added.
  void Add(int32_t unit);

  const std::vector<Word> &Words() const { return words_; }

  // The unit's vocabulary of count words with the added words after it,
  // for the result printer; the array lives as long as this object.
  const WordPair *Extend(const WordPair *words, int32_t count);

  // zento g2p: the transcriptions of each word, one line per
  // transcription (WORD TAB PHONES; a word without any: WORD alone).
  // Exit codes 0, 1 (the set cannot be used, an error was reported), 2
  // (a unit the set lacks).
  static int G2p(const RecogniseOptions &options);

  // The transcriptions that decoder unit `unit` generates for word (the
  // engine reports failures through the error callback).
  static std::vector<std::string> Transcribe(int32_t unit, const std::string &word);

 private:
  std::vector<Word> words_;
  std::vector<WordPair> pairs_;
};

}  // namespace zento
