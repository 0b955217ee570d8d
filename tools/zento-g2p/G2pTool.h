// The command line of zento-g2p:
//
//   zento-g2p compile RULES [--dictionary LEXICON] [--exceptions-only]
//             [--buckets N] -o IMAGE
//   zento-g2p transcribe IMAGE WORD...
//   zento-g2p eval IMAGE LEXICON
//
// compile: the rule text RULES (RuleText.h) and, with --dictionary, the
// words of a pronunciation dictionary (lines "word<TAB>phones", several
// lines for several pronunciations) as the first exception dictionary;
// --exceptions-only keeps only the words whose pronunciations the rules do
// not give exactly. The image is written under a temporary name and renamed.
// transcribe: every transcription of each word, "word<TAB>phones" a line.
// eval: word and phone error rates of the first transcription of every
// dictionary word (G2pEvaluation.h).
//
// Words are handed to the transcriber as the decoder's vocabulary
// extension does: after the word prefix character '#', lower case, without
// '_' and '-'; dictionary keys are prepared the same way, and words in
// angle brackets ("<noise>") are passed over.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zento::g2p {

class G2pTool {
 public:
  // Returns the exit code (0 done, 1 failed, 2 usage).
  static int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
};

}  // namespace zento::g2p
