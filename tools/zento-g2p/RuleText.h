// The rule text of zento-g2p: classes, passes of rewrite rules, the
// right-context rules and the stop and V classes of a phonetic
// transcription image, in lines (README.md gives the format):
//
//   class vowel a e i o u
//   pass I
//   ph -> f
//   alt <vowel> -> <VOWEL> / # _
//   context
//   s -> z / _ <voiced>
//   stop vowel
//   vclass voiced
//
// Parse raises an Exception (ModuleCode Tools) whose text names the line
// and what is wrong with it.
#pragma once

#include <string>

#include "writers/TranscriptionImageWriter.h"

namespace zento::g2p {

class RuleText {
 public:
  // The description holds no dictionaries.
  static TranscriptionDescription Parse(const std::string &text);
};

}  // namespace zento::g2p
