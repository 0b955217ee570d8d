// "zento info" and "zento words": what a recognition set holds, read
// through an engine that is initialised with the set and started, but fed
// nothing.
//
// info: the header (format, name, description, unit counts), then the
// sampling frequency, the time frame ratio, and per labeler unit its text
// and kind, per decoder unit its text, vocabulary size, phones and
// non-speech phones.
// words: the words of a decoder unit whose first text matches a shell
// wildcard pattern, one line per transcription: WORD TAB PHONES (a word
// without transcriptions: WORD alone).
#pragma once

#include <string>

#include "RecogniseOptions.h"

namespace zento {

class SetReport {
 public:
  // Exit codes: 0 done, 1 the set cannot be read or loaded, 2 a unit the
  // set does not have.
  static int Info(const RecogniseOptions &options);
  static int Words(const RecogniseOptions &options);

  // Checks the file and prints its header when header is true; then
  // initialises and starts the engine. false (with the problem shown) when
  // the set cannot be used. The engine's errors are shown as "error: "
  // lines and counted (Errors).
  static bool Open(const std::string &set, bool header);
  static void Close();
  static int Errors();
};

}  // namespace zento
