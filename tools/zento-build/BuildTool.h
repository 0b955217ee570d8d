// The command line of zento-build: from a speech corpus, a text corpus and
// a pronunciation lexicon to a recognition set, in stages:
//
//   model       zento-train run: OUT/model (labeler.img, labeler-fast.img,
//               plp.img, sd.img, parameterizer.txt); --from-model DIR uses
//               an existing model folder instead
//   vocab       OUT/lang/vocab.txt: the --vocab-size most frequent words of
//               the text (or of --arpa's unigrams) that the lexicon spells
//               (--vocab FILE uses a given list)
//   lm          zento-lm estimate: OUT/lm/words.arpa (--arpa FILE: given)
//   net         zento-net compile and phone-loop: OUT/net/words.net,
//               OUT/net/phones.net
//   phone-lm    the text spelled in phones (OUT/lm/phones.txt) and its
//               bigram model OUT/lm/phones.arpa (zento-lm estimate)
//   lm-compile  zento-lm compile: OUT/lm/words.bigram, words.trigram,
//               phones.bigram
//   set         OUT/NAME.set and its manifest OUT/NAME.set.manifest
//   verify      zento-set verify OUT/NAME.set
//
// A stage whose outputs exist and are not older than its inputs (the files
// it reads, the outputs of earlier stages included) is skipped; the model
// stage is skipped when the model files exist, the set stage only when its
// manifest (inputs by digest, tools, settings) would not change. Every output is written
// under a temporary name and renamed when complete, so an interrupted build
// resumes where it stopped. --stage LIST runs only
// the named stages (comma-separated); the others must have left their
// outputs. The sibling tools are run from the folder of this executable.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zento::build {

class BuildTool {
 public:
  // Runs the build; returns the exit code (0 done, 1 failed, 2 usage).
  // Progress goes to out, messages to err. tools: the folder of the
  // sibling tools (empty: this executable's folder).
  static int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                 const std::string &tools = {});
  static const char kUsage[];
};

}  // namespace zento::build
