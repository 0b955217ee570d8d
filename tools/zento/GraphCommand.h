// "zento graph FILE.wgr": reads a word graph file through the library and
// shows it (GraphFormatter) on standard output or into the -o file.
//
// The set (--set, else ZENTO_SET or the installed one, as for the other
// commands) gives the words their texts and the frames their duration;
// without one the words are shown as #INDEX at 10 ms a frame, unless
// --rescore or --posteriors ask for a language model, which needs a set.
// The engine is initialised and started with the set, but fed nothing; the
// graph is handed to the exports in a result record of the chosen decoder
// unit with the sentence boundary as both context words: --rescore
// (WordGraphRescore, the best path under the trigram model), --posteriors
// acoustic or lm (WordGraphComputePosteriors) or path
// (WordGraphRescorePosteriors).
//
// Exit codes: 0 done, 1 the graph or the set cannot be read, an error of
// the engine, or the output cannot be written; 2 wrong usage.
#pragma once

#include "RecogniseOptions.h"

namespace zento {

class GraphCommand {
 public:
  static int Run(const RecogniseOptions &options);
};

}  // namespace zento
