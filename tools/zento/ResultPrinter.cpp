/*
 * Keeps a queue of announced inputs and gives each engine result to the input at its front. A
 * final result goes from OnResult through Convert, which looks up the word texts, and EmitFinal to
 * Emit, which picks standard output, the -o file or the input's own file. Output files become
 * final through Commit, in EndInput for --output-dir and in Finish for -o. The private methods
 * that touch shared state expect the caller to hold lock_, since a std::mutex must not be locked
 * twice by one thread. Once failed_ or discarded_ is set, Emit writes nothing more.
 */
#include "ResultPrinter.h"

#include <utility>

#include "Console.h"

namespace zento {

ResultPrinter::ResultPrinter(std::vector<Vocabulary> vocabularies, double secondsPerFrame,
                             const RecogniseOptions &options, bool partialInPlace)
    : vocabularies_(std::move(vocabularies)),
      secondsPerFrame_(secondsPerFrame),
      format_(options.format),
      output_(options.output),
      outputDir_(options.outputDir),
      partial_(options.partial),
      partialInPlace_(partialInPlace),
      formatter_(options.format, secondsPerFrame) {}

std::string ResultPrinter::TypeName(uint16_t type) {
  // The repeat flag is masked out, so a repeated partial is still named "partial"; Convert passes
  // the flag on separately as sameAsPrevious.
  switch (type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) {
    case ZENTO_RESULT_PARTIAL:
      return "partial";
    case ZENTO_RESULT_END_OF_INPUT:
      return "end-of-input";
    case ZENTO_RESULT_UNIT_CHANGE:
      return "unit-change";
    case ZENTO_RESULT_BREAK:
      return "result-break";
    case ZENTO_RESULT_SILENCE_BREAK:
      return "silence-break";
    default:
      return "type-" + std::to_string(type & ~ZENTO_RESULT_SAME_AS_PREVIOUS);
  }
}

// Only the first problem is shown; setting failed_ silences the later ones and stops further
// output.
void ResultPrinter::Problem(const std::string &text) {
  if (!failed_) Console::Message("error: " + text);
  failed_ = true;
}

bool ResultPrinter::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!output_.empty()) {
    std::string problem;
    if (!file_.Open(output_, &problem) || !file_.Write(formatter_.Begin(), &problem)) {
      Problem(problem);
      return false;
    }
  } else if (outputDir_.empty()) {
    // With --output-dir nothing is written here: each file gets its own Begin text when it is
    // opened.
    Emit(nullptr, formatter_.Begin());
  }
  return !failed_;
}

bool ResultPrinter::Failed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_ || Console::OutFailed();
}

// Must run before the input's first result arrives, or OnResult would credit that result to
// another input or to none. The file is only prepared here; Emit or EndInput opens it. A warm-up
// input keeps null pointers, which EndInput relies on to skip it.
void ResultPrinter::Expect(const std::string &name, Input kind) {
  std::lock_guard<std::mutex> hold(lock_);
  Pending input{name, kind, "", nullptr, nullptr};
  if (!outputDir_.empty() && kind != Input::WarmUp) {
    input.path = outputDir_ + "/" + ResultFormatter::BaseName(name) + "." +
                 RecogniseOptions::Extension(format_);
    input.file = std::make_unique<OutputFile>();
    input.formatter = std::make_unique<ResultFormatter>(format_, secondsPerFrame_);
  }
  pending_.push_back(std::move(input));
}

// An index outside the vocabulary still gives printable text: word 7 of a unit with 5 words
// becomes "#7".
std::string ResultPrinter::WordText(int32_t unit, uint32_t word) const {
  if (unit >= 0 && static_cast<size_t>(unit) < vocabularies_.size()) {
    const Vocabulary &v = vocabularies_[unit];
    if (word < static_cast<uint32_t>(v.count) && v.words[word].first != nullptr) {
      return v.words[word].first;
    }
  }
  // A word the vocabulary list of the set does not hold.
  return "#" + std::to_string(word);
}

ResultFormatter::Result ResultPrinter::Convert(
    const ResultRecord &record, const std::string &name, const std::vector<ResultWord> &words,
    const std::vector<NBestList::Sentence> &nbest) const {
  ResultFormatter::Result result;
  result.file = name;
  result.type = TypeName(record.type);
  result.sameAsPrevious = (record.type & ZENTO_RESULT_SAME_AS_PREVIOUS) != 0;
  result.unit = record.unit;
  result.frame = record.frame;
  result.posteriors = record.posteriors;
  for (const ResultWord &w : words) {
    result.words.push_back(
        {WordText(record.unit, w.word), w.word, w.startFrame, w.endFrame, w.score});
  }
  for (const NBestList::Sentence &sentence : nbest) {
    ResultFormatter::Alternative alternative;
    alternative.probability = sentence.probability;
    for (const uint32_t word : sentence.words) {
      alternative.words.push_back(WordText(record.unit, word));
    }
    result.alternatives.push_back(std::move(alternative));
  }
  return result;
}

void ResultPrinter::Emit(Pending *input, const std::string &text) {
  // The empty check also protects the substr call below, where size() - 1 would wrap around for an
  // empty text.
  if (text.empty() || discarded_ || failed_) return;
  std::string problem;
  if (!outputDir_.empty()) {
    if (input == nullptr || input->file == nullptr) return;
    // The file is opened at its first output, and the format's Begin text has to go in before
    // anything else.
    if (!input->file->IsOpen()) {
      if (!input->file->Open(input->path, &problem) ||
          !input->file->Write(input->formatter->Begin(), &problem)) {
        Problem(problem);
        return;
      }
    }
    if (!input->file->Write(text, &problem)) Problem(problem);
  } else if (!output_.empty()) {
    if (!file_.Write(text, &problem)) Problem(problem);
  } else {
    // Console adds the newline the text ends with.
    if (!Console::Out(text.substr(0, text.size() - 1))) failed_ = true;
  }
}

// Final text comes from the input's own formatter with --output-dir and from the shared formatter_
// otherwise. Without a pending input, --output-dir has no file to write to and the result is
// dropped.
void ResultPrinter::EmitFinal(Pending *input, const ResultFormatter::Result &result) {
  if (input != nullptr && input->kind == Input::WarmUp) return;
  if (!outputDir_.empty()) {
    if (input == nullptr || input->formatter == nullptr) return;
    Emit(input, input->formatter->Final(result));
  } else {
    Emit(input, formatter_.Final(result));
  }
}

void ResultPrinter::EndInput(Pending *input) {
  if (outputDir_.empty() || input == nullptr || input->file == nullptr) return;
  if (discarded_ || failed_) return;
  std::string problem;
  // An input that produced no text has not been opened yet; it is opened here so that it still
  // leaves a file with the Begin text.
  if (!input->file->IsOpen() && (!input->file->Open(input->path, &problem) ||
                                 !input->file->Write(input->formatter->Begin(), &problem))) {
    Problem(problem);
    return;
  }
  if (!input->file->Commit(&problem)) Problem(problem);
}

// Builds an end-of-input result with no words, as if the engine had sent one. The caller removes
// the input from the queue afterwards.
void ResultPrinter::EmptyResult(Pending *input) {
  ResultFormatter::Result result;
  result.file = input->name;
  result.type = TypeName(ZENTO_RESULT_END_OF_INPUT);
  EmitFinal(input, result);
  EndInput(input);
}

void ResultPrinter::OnResult(const ResultRecord &record,
                             const std::vector<NBestList::Sentence> &nbest) {
  std::lock_guard<std::mutex> hold(lock_);
  // Empty inputs at the front are due before this result: with a (Empty) and b (Recognised)
  // queued, the first result for b writes a's empty result first.
  while (!pending_.empty() && pending_.front().kind == Input::Empty) {
    EmptyResult(&pending_.front());
    pending_.pop_front();
  }
  Pending *input = pending_.empty() ? nullptr : &pending_.front();
  const std::string name = input != nullptr ? input->name : std::string(record.name);
  // Null words or a negative count become 0, so that the ranges built from record.words below are
  // empty.
  const int32_t count = record.words != nullptr && record.wordCount > 0 ? record.wordCount : 0;
  if ((record.type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_PARTIAL) {
    // The hypothesis is cut at the first word index and the new words are appended: "a b c" with
    // index 1 and words "x y" becomes "a x y". This happens before the returns below, because
    // later partials build on it even when this one is not shown.
    const size_t from = record.firstWordIndex > 0 ? static_cast<size_t>(record.firstWordIndex) : 0;
    if (from < hypothesis_.size()) hypothesis_.resize(from);
    hypothesis_.insert(hypothesis_.end(), record.words, record.words + count);
    if (!partial_ || (record.type & ZENTO_RESULT_SAME_AS_PREVIOUS) != 0) return;
    if (input != nullptr && input->kind == Input::WarmUp) return;
    const ResultFormatter::Result result = Convert(record, name, hypothesis_);
    if (format_ == RecogniseOptions::Format::Json) {
      ResultFormatter &formatter =
          input != nullptr && input->formatter != nullptr ? *input->formatter : formatter_;
      Emit(input, formatter.JsonLine(result) + "\n");
    } else if (format_ == RecogniseOptions::Format::Text) {
      if (partialInPlace_) {
        std::string words;
        for (const ResultFormatter::Word &w : result.words) {
          words += (words.empty() ? "" : " ") + w.text;
        }
        if (!Console::OutInPlace(words)) failed_ = true;
      } else {
        Console::Err("partial\t" + formatter_.TextLine(result));
      }
    }
    return;
  }
  // A final result closes the utterance, so the next partial must start from an empty hypothesis.
  hypothesis_.clear();
  const std::vector<ResultWord> words(record.words, record.words + count);
  EmitFinal(input, Convert(record, name, words, nbest));
  // Other final types, such as a silence break, leave the input at the front, so one input can
  // have several results. Popping comes last because input points into the queue.
  if ((record.type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_END_OF_INPUT &&
      input != nullptr) {
    EndInput(input);
    pending_.pop_front();
  }
}

// Empty inputs behind the last recognised one have no later result to trigger them, so a complete
// run writes them here. An earlier write failure discards the -o file even when the run is
// complete.
bool ResultPrinter::Finish(bool complete) {
  std::lock_guard<std::mutex> hold(lock_);
  if (complete) {
    while (!pending_.empty() && pending_.front().kind == Input::Empty) {
      EmptyResult(&pending_.front());
      pending_.pop_front();
    }
  }
  // Inputs that did not end leave no file.
  pending_.clear();
  if (!output_.empty() && file_.IsOpen()) {
    std::string problem;
    if (!complete || failed_) {
      file_.Discard();
    } else if (!file_.Commit(&problem)) {
      Problem(problem);
    }
  }
  return !failed_ && !Console::OutFailed();
}

void ResultPrinter::Discard() {
  std::lock_guard<std::mutex> hold(lock_);
  // Set before the files are discarded, so that a result arriving afterwards cannot open or write
  // one again.
  discarded_ = true;
  for (Pending &p : pending_) {
    if (p.file != nullptr) p.file->Discard();
  }
  file_.Discard();
}

}  // namespace zento
