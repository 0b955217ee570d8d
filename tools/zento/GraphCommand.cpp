/*
 * Reads one word graph file, optionally rescores it or computes posteriors, and writes it in the
 * chosen format. Run decides whether an engine is needed and opens it before reading the graph;
 * Show does the rest and takes ownership of the graph, deleting it on each of its paths. Without
 * an engine the output has no vocabulary or frame duration from a set.
 */
#include "GraphCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "GraphFormatter.h"
#include "OutputFile.h"
#include "SetLocator.h"
#include "SetReport.h"
#include "zento.h"

namespace zento {

namespace {

using Options = RecogniseOptions;

// Rescoring and posteriors need the models of a set; plain conversion does not.
bool WantsModel(const Options &options) {
  return options.rescore || options.posteriors != Options::Posteriors::None;
}

bool Write(const Options &options, const std::string &text) {
  std::string problem;
  if (options.output.empty()) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return true;
    problem = std::string("cannot write to standard output: ") + std::strerror(errno);
  } else {
    OutputFile file;
    // The steps stop at the first failure, which leaves its reason in problem; the output counts
    // as written only after Commit succeeds.
    if (file.Open(options.output, &problem) && file.Write(text, &problem) &&
        file.Commit(&problem)) {
      return true;
    }
  }
  Console::Message("error: " + problem);
  return false;
}

// The work once the engine runs (or without one); the graph is freed here.
int Show(const Options &options, WordGraph *graph, bool engine) {
  GraphFormatter::Input input;
  input.graph = graph;
  const int32_t unit = options.decoderUnit < 0 ? 0 : options.decoderUnit;
  if (engine) {
    SetInfo *header = nullptr;
    GetSetInfo(&header);
    if (header == nullptr || unit >= header->decoderUnits) {
      Console::Message("--decoder-unit " + std::to_string(unit) + ": the set has " +
                       std::to_string(header != nullptr ? header->decoderUnits : 0) +
                       " decoder unit" +
                       (header != nullptr && header->decoderUnits == 1 ? "" : "s"));
      WordGraphDelete(graph);
      return 2;
    }
    WordPair *words = nullptr;
    DecoderUnitInfo *record = nullptr;
    GetDecoderUnitInfo(unit, &words, &input.vocabularySize, &record);
    input.vocabulary = words;
    input.secondsPerFrame = GetTimeFrameRatio();
  }
  // The graph functions work on results, so the graph is wrapped in a record as if it had just
  // been recognised.
  ResultRecord record{};
  record.wordGraph = graph;
  record.unit = unit;
  std::snprintf(record.name, sizeof record.name, "%s", graph->name);
  record.end = true;
  // The calls below report failure through the error count rather than a return value. If it stood
  // at 2 and is 3 afterwards, the command returns 1 and writes no graph.
  const int errors = SetReport::Errors();
  // Runs before the posteriors, so that they are computed from the rescored graph.
  if (options.rescore) WordGraphRescore(&record);
  switch (options.posteriors) {
    case Options::Posteriors::Acoustic:
      WordGraphComputePosteriors(&record, true);
      break;
    case Options::Posteriors::LanguageModel:
      WordGraphComputePosteriors(&record, false);
      break;
    case Options::Posteriors::Path:
      WordGraphRescorePosteriors(&record);
      break;
    case Options::Posteriors::None:
      break;
  }
  input.posteriors = options.posteriors != Options::Posteriors::None;
  // Path posteriors go through a rescoring call as well, so the output is marked as rescored even
  // without --rescore.
  input.rescored = options.rescore || options.posteriors == Options::Posteriors::Path;
  for (int32_t i = 0; i < record.wordCount && record.words != nullptr; i++) {
    input.words.push_back(static_cast<int32_t>(record.words[i].word));
  }
  // The word indices have been copied to input by now. free accepts null, which is the case when
  // no call produced words.
  std::free(record.words);
  int code = SetReport::Errors() > errors ? 1 : 0;
  if (code == 0) {
    std::string text;
    switch (options.graphFormat) {
      case Options::GraphFormat::Text:
        text = GraphFormatter::Text(input);
        break;
      case Options::GraphFormat::Slf:
        text = GraphFormatter::Slf(input);
        break;
      case Options::GraphFormat::Dot:
        text = GraphFormatter::Dot(input);
        break;
    }
    if (!Write(options, text)) code = 1;
  }
  WordGraphDelete(graph);
  return code;
}

}  // namespace

int GraphCommand::Run(const Options &options) {
  // Needs at least one input; only the first is used.
  const std::string &path = options.inputs.front();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    Console::Message("error: cannot read " + path + ": " + std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(info.st_mode)) {
    Console::Message("error: cannot read " + path + ": not a regular file");
    return 1;
  }
  std::string problem;
  const std::string set = SetLocator::Find(options.set, &problem);
  // A set that cannot be found is an error only if a model is needed or the user named one;
  // otherwise the graph is shown without an engine.
  if (set.empty() && (WantsModel(options) || !options.set.empty())) {
    Console::Message(problem);
    return 2;
  }
  if (set.empty()) {
    // No engine: the library has nobody to report a reading error to.
    WordGraph *graph = WordGraphRead(path.c_str());
    if (graph == nullptr) {
      Console::Message("error: cannot read " + path +
                       " as a WGR file (truncated, or counts and indices that do not fit it)");
      return 1;
    }
    return Show(options, graph, false);
  }
  if (!SetReport::Open(set, false)) return 1;
  WordGraph *graph = WordGraphRead(path.c_str());
  // No message here for an unreadable graph: with the engine open, the library has somewhere to
  // report it.
  const int code = graph == nullptr ? 1 : Show(options, graph, true);
  // Closed only after Show returns, since Show uses the vocabulary obtained from the engine while
  // formatting.
  SetReport::Close();
  return code;
}

}  // namespace zento
