// The command line of zento: the values of its options and its operands,
// read through the one table of options (OptionTable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento {

class RecogniseOptions {
 public:
  enum class Command { Recognise, Info, Words, Graph, Adapt, G2p };
  enum class Format { Text, Json, Ctm, Srt, Vtt };
  // zento graph: how the graph is shown, and which posteriors it gets.
  enum class GraphFormat { Text, Slf, Dot };
  enum class Posteriors { None, Acoustic, LanguageModel, Path };

  // Partial results every this many frames when --partial is given
  // without --result-period (a quarter of a second at 100 frames per
  // second).
  static constexpr int32_t kDefaultResultPeriod = 25;

  Command command = Command::Recognise;
  std::string set;  // empty: the default set (SetLocator)
  Format format = Format::Text;
  // true: the tool reads the inputs and feeds their samples itself (also
  // whenever an input is standard input); false: the engine reads them.
  bool host = false;
  bool raw = false;  // standard input holds headerless 16-bit samples
  bool partial = false;
  bool quiet = false;
  bool speedControl = false;
  int32_t processors = 1;
  int32_t resultPeriod = 0;  // frames; 0 when partial results are off
  int32_t minimumFrames = 0;
  int32_t minimumWords = 0;
  int32_t silenceBreak = -1;  // frames; -1: the set's own threshold
  int32_t bandwidth = -1;     // -1: the set's own
  int32_t labelerUnit = -1;   // -1: unit 0, not changed
  int32_t decoderUnit = -1;
  std::string warmUp;
  // Word graphs (the set's decoder unit must keep more than one final
  // hypothesis): a WGR file per final result into this folder (empty:
  // none), trigram rescoring of every result, arc posteriors as the
  // words' confidences.
  std::string wordGraphs;
  bool rescore = false;
  bool confidence = false;
  int32_t nbest = 0;  // --nbest K: the K most probable sentences (0: none)
  GraphFormat graphFormat = GraphFormat::Text;
  Posteriors posteriors = Posteriors::None;
  std::string output;     // -o FILE
  std::string outputDir;  // --output-dir DIR
  // Inputs: wave files, "@LIST" (a list file) or "-" (standard input).
  std::vector<std::string> inputs;
  std::string list;     // --list LISTFILE: the only input
  std::string pattern;  // words: the pattern (empty: every word)
  // --add-words FILE: words added to the decoder unit at run time (g2p:
  // the words to transcribe are the inputs).
  std::string addWords;
  // Speaker adaptation: zento adapt writes the adapted set to adaptedSet;
  // recognise --adapt adapts while it recognises, every adaptEvery final
  // results. Words whose confidence is below adaptThreshold are not
  // aligned; transcripts (adapt) names a file of "WAVE TEXT" lines for
  // supervised enrolment.
  std::string adaptedSet;
  float adaptThreshold = 0.5f;
  int32_t adaptIterations = 1;
  std::string transcripts;
  bool adapt = false;
  int32_t adaptEvery = 5;

  // Reads the arguments after the command; false with the reason in
  // *problem on wrong usage.
  bool Parse(Command command, const std::vector<std::string> &arguments, std::string *problem);

  // Whether the samples come from the host (the tool): --source host or an
  // input "-".
  bool HostSource() const;
  // The file name extension of a format ("txt", "json", "ctm", "srt",
  // "vtt").
  static const char *Extension(Format format);

 private:
  bool Check(std::string *problem);
  bool periodGiven_ = false;
  bool stabilityGiven_ = false;
};

}  // namespace zento
