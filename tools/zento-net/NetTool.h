// The command line of zento-net:
//
//   zento-net compile --vocab FILE --lexicon FILE --labeler IMAGE -o NET
//             [--subtrees N] [--multiplier M] [--phones FILE]
//             [--loop-phones CHARS] [--transcription-image FILE]
//   zento-net phone-loop --labeler IMAGE -o NET [--phones FILE] [--multiplier M]
//
// compile: the words of the vocabulary file with their lexicon
// pronunciations; word 0, the sentence boundary "<s>", is added (and "<s>"
// or "</s>" in the file are passed over). Words without a pronunciation,
// words given twice and words spelled only with loop phones (such as
// "<noise>" -> "~", which the loop model stands for) are skipped with a
// warning that counts them; so are pronunciations with a phone that the
// tied triphone table does not model. --phones orders the phone set as the
// alphabet does; --loop-phones (default "#~") names the loop models,
// silence first.
//
// The output is written under a temporary name and renamed when complete.
// Statistics go to standard output, warnings to standard error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zento::net {

class NetTool {
 public:
  // Runs the command; returns the exit code (0 done, 1 failed, 2 usage).
  // Messages go to err, statistics to out.
  static int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
};

}  // namespace zento::net
