// Turns the engine's result records into the tool's output, in the chosen
// format (ResultFormatter), on standard output, into the -o file or into
// one file per input in --output-dir.
//
// The inputs are announced in the order they are handed to the engine
// (Expect), so that each result is given to its input: an input that the
// engine does not see (an empty wave file) gets its empty result in its
// place, and the results of the warm-up file are not shown. An input ends
// with its end-of-input result.
//
// Partial results: a partial result replaces the hypothesis from its first
// word index on; a partial result that repeats the previous hypothesis
// (type + 0x80) is not shown again. In json they are objects of type
// partial beside the final ones; in text they go to standard error as
// "partial" TAB and the four fields, or, when standard output is a
// terminal, rewrite the current line in place; the other formats show
// none.
//
// OnResult runs on the engine's result thread, Expect on the feeder
// thread, the rest on the main thread; one lock guards the state.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NBestList.h"
#include "OutputFile.h"
#include "RecogniseOptions.h"
#include "ResultFormatter.h"
#include "zento.h"

namespace zento {

class ResultPrinter {
 public:
  struct Vocabulary {
    const WordPair *words = nullptr;
    int32_t count = 0;
  };
  enum class Input { Recognised, Empty, WarmUp };

  ResultPrinter(std::vector<Vocabulary> vocabularies, double secondsPerFrame,
                const RecogniseOptions &options, bool partialInPlace);

  // Opens the -o file and writes the beginning of the stream; false with
  // the problem reported.
  bool Open();
  void Expect(const std::string &name, Input kind);
  // nbest: the alternative sentences of a final result (--nbest).
  void OnResult(const ResultRecord &record, const std::vector<NBestList::Sentence> &nbest = {});
  // After the run: the empty results still due; the -o file is renamed
  // into place (complete) or removed (interrupted); files of inputs that
  // did not end are removed. false when an output could not be written.
  bool Finish(bool complete);
  // Removes every temporary output file at once (before leaving the
  // process directly).
  void Discard();
  // Whether an output could not be written (reported once).
  bool Failed() const;

  // Type names of the JSON objects.
  static std::string TypeName(uint16_t type);

 private:
  struct Pending {
    std::string name;
    Input kind;
    std::string path;                  // --output-dir: the input's output file
    std::unique_ptr<OutputFile> file;  // --output-dir, not for the warm-up file
    std::unique_ptr<ResultFormatter> formatter;
  };

  std::string WordText(int32_t unit, uint32_t word) const;
  ResultFormatter::Result Convert(const ResultRecord &record, const std::string &name,
                                  const std::vector<ResultWord> &words,
                                  const std::vector<NBestList::Sentence> &nbest = {}) const;
  // Writes text (whole lines) to the destination of the input.
  void Emit(Pending *input, const std::string &text);
  void EmitFinal(Pending *input, const ResultFormatter::Result &result);
  void EndInput(Pending *input);
  void EmptyResult(Pending *input);
  void Problem(const std::string &text);

  std::vector<Vocabulary> vocabularies_;
  double secondsPerFrame_;
  RecogniseOptions::Format format_;
  std::string output_;
  std::string outputDir_;
  bool partial_;
  bool partialInPlace_;

  mutable std::mutex lock_;
  std::deque<Pending> pending_;
  ResultFormatter formatter_;  // standard output or the -o file
  OutputFile file_;            // -o
  bool failed_ = false;
  bool discarded_ = false;
  // The words of the utterance so far, from its partial results.
  std::vector<ResultWord> hypothesis_;
};

}  // namespace zento
