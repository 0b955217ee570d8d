/*
 * Holds the tool's options and commands as two tables, from which parsing, the help text and the
 * manual page are all derived. An option row carries its names, its argument, the commands that
 * take it, its help and a function that checks a value and stores it in RecogniseOptions. Find
 * picks the row for a name and a command; Help and ManPage walk both tables. A new option
 * therefore needs just its row here and a field to store into. The tables are constant once built,
 * and the functions keep no other state.
 */
#include "OptionTable.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace zento {

namespace {

using Options = RecogniseOptions;

// A whole decimal number from low to high.
bool Integer(const std::string &text, long low, long high, int32_t *value) {
  // Needed because strtol on empty text stops at the end with 0, which would pass as a number
  // wherever 0 is in range.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // refuse a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Text left over after the digits is refused: 12x stops at the x, and abc stops at once. Both
  // limits have to fit in 32 bits for the cast below to keep the value.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// The range and its wording are passed separately and must be kept in step: what completes the
// message, as in "--threads must be a whole number from 1 to 64, not 0". On failure out keeps its
// old value.
bool Number(const char *name, const char *what, long low, long high, const std::string &value,
            int32_t *out, std::string *problem) {
  if (Integer(value, low, high, out)) return true;
  *problem = std::string(name) + " must be " + what + ", not " + value;
  return false;
}

// Checks only that there is a value; whether a file or folder of that name exists is not looked at
// here.
bool Text(const char *name, const std::string &value, std::string *out, std::string *problem) {
  if (value.empty()) {
    *problem = std::string(name) + " needs a value";
    return false;
  }
  *out = value;
  return true;
}

// One of the named values; else "NAME must be A, B or C, not VALUE".
template <typename Value>
bool Choose(const char *name, const std::string &value,
            std::initializer_list<std::pair<const char *, Value>> choices, Value *out,
            std::string *problem) {
  // Collects the names passed over so far; when no choice matches it holds them all, ready for the
  // message.
  std::string names;
  size_t i = 0;
  for (const auto &[text, choice] : choices) {
    if (value == text) {
      *out = choice;
      return true;
    }
    // The separator depends on the position: nothing before the first name, " or " before the
    // last, a comma between. Three choices give "text, slf or dot".
    names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(text);
    i++;
  }
  *problem = std::string(name) + " must be " + names + ", not " + value;
  return false;
}

// Short names for the command bits, so that a row can combine them: R | A is an option of both
// recognise and adapt.
constexpr unsigned R = OptionTable::kRecognise;
constexpr unsigned I = OptionTable::kInfo;
constexpr unsigned W = OptionTable::kWords;
constexpr unsigned G = OptionTable::kGraph;
constexpr unsigned A = OptionTable::kAdapt;
constexpr unsigned P = OptionTable::kG2p;

// The order of the rows is the order in the help and the manual page. A name may have several rows
// when their commands do not overlap, as --format and --confidence do; if they overlapped, Find
// would return the first row and never reach the second. A null argument marks a flag, whose
// function ignores the value and returns the true it has just stored.
const std::vector<OptionTable::Option> kOptions = {
    {"--set", nullptr, "FILE", R | I | W | G | A | P,
     "the recognition set (default: $ZENTO_SET, else the English set installed with the tool, "
     "../share/zento/en.set from the tool's folder)",
     [](Options &o, const std::string &v, std::string *p) { return Text("--set", v, &o.set, p); }},
    {"--format", nullptr, "FORMAT", R,
     "text (default): FILE TAB START TAB END TAB WORDS per utterance; json: one object per "
     "result; ctm: FILE CHANNEL START DURATION WORD CONFIDENCE per word; srt, vtt: subtitles",
     [](Options &o, const std::string &v, std::string *p) {
       // The message below spells these names out by hand, so a new format has to be added there
       // and in the help as well as here.
       static const struct {
         const char *name;
         Options::Format format;
       } formats[] = {{"text", Options::Format::Text},
                      {"json", Options::Format::Json},
                      {"ctm", Options::Format::Ctm},
                      {"srt", Options::Format::Srt},
                      {"vtt", Options::Format::Vtt}};
       for (const auto &f : formats) {
         if (v == f.name) {
           o.format = f.format;
           return true;
         }
       }
       *p = "--format must be text, json, ctm, srt or vtt, not " + v;
       return false;
     }},
    {"--format", nullptr, "text|slf|dot", G,
     "text (default): the graph's header, nodes and arcs; slf: an HTK standard lattice; dot: a "
     "Graphviz picture (dot -Tsvg renders it)",
     [](Options &o, const std::string &v, std::string *p) {
       // This is a different field from the one recognise uses for its --format, so the two sets
       // of formats stay apart. Choose makes the message from the list itself.
       return Choose("--format", v,
                     {{"text", Options::GraphFormat::Text},
                      {"slf", Options::GraphFormat::Slf},
                      {"dot", Options::GraphFormat::Dot}},
                     &o.graphFormat, p);
     }},
    {"--posteriors", nullptr, "acoustic|lm|path", G,
     "arc posteriors as the arcs' weights: acoustic only, with the decoder unit's language model "
     "(its trigram model when it has one), or path: those of lm, and the path of the highest sum "
     "of posteriors becomes the graph's words",
     [](Options &o, const std::string &v, std::string *p) {
       return Choose("--posteriors", v,
                     {{"acoustic", Options::Posteriors::Acoustic},
                      {"lm", Options::Posteriors::LanguageModel},
                      {"path", Options::Posteriors::Path}},
                     &o.posteriors, p);
     }},
    {"--json", nullptr, nullptr, R, "the same as --format json",
     [](Options &o, const std::string &, std::string *) {
       // Writes the same field as --format, so of the two the one applied later decides.
       o.format = Options::Format::Json;
       return true;
     }},
    {"--output", "-o", "FILE", R | G,
     "write the results (graph: the graph) to FILE (under a temporary name, renamed when "
     "complete)",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--output", v, &o.output, p);
     }},
    {"--output-dir", nullptr, "DIR", R,
     "write one file per input into DIR, named after the input with the format's extension "
     "(stdin.EXT for standard input)",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--output-dir", v, &o.outputDir, p);
     }},
    {"--partial", nullptr, nullptr, R,
     "show partial results: on a terminal the current line is rewritten in place; else in text "
     "on standard error (partial TAB and the four fields), in json as objects of type partial",
     [](Options &o, const std::string &, std::string *) { return o.partial = true; }},
    {"--result-period", nullptr, "FRAMES", R, "frames between partial results (default 25)",
     [](Options &o, const std::string &v, std::string *p) {
       // Starts at 1, as a period of 0 frames would have no meaning; the two stability limits
       // below start at 0, which is their default.
       return Number("--result-period", "a positive whole number of frames", 1, 1000000, v,
                     &o.resultPeriod, p);
     }},
    {"--min-frames", nullptr, "FRAMES", R,
     "stability limit of partial results in frames (default 0)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--min-frames", "a whole number of frames from 0", 0, 1000000, v,
                     &o.minimumFrames, p);
     }},
    {"--min-words", nullptr, "WORDS", R, "stability limit of partial results in words (default 0)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--min-words", "a whole number of words from 0", 0, 1000000, v,
                     &o.minimumWords, p);
     }},
    {"--threads", nullptr, "N", R | A,
     "threads that search, the decoder thread among them, 1 to 64 (default 1)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--threads", "a whole number from 1 to 64", 1, 64, v, &o.processors, p);
     }},
    {"--processors", nullptr, "N", R, "the same as --threads",
     [](Options &o, const std::string &v, std::string *p) {
       // Shares its field with --threads; the range is repeated here so that the message names the
       // option that was typed.
       return Number("--processors", "a whole number from 1 to 64", 1, 64, v, &o.processors, p);
     }},
    {"--silence-break", nullptr, "FRAMES", R,
     "end an utterance after this many frames of silence (0: never; default: the set's)",
     [](Options &o, const std::string &v, std::string *p) {
       // 0 has to be allowed, since it means that silence never ends an utterance.
       return Number("--silence-break", "a whole number of frames from 0", 0, 1000000, v,
                     &o.silenceBreak, p);
     }},
    {"--bandwidth", nullptr, "B", R,
     "tree pruning bandwidth of the decoder unit in the engine's cost units (1000 per log10 unit "
     "in the English set; default: the set's)",
     [](Options &o, const std::string &v, std::string *p) {
       // The upper limit is the largest 32-bit signed value, the most that Integer can store.
       return Number("--bandwidth", "a whole number from 0 to 2147483647", 0, 2147483647L, v,
                     &o.bandwidth, p);
     }},
    {"--word-graphs", nullptr, "DIR", R,
     "write the word graph of every final result into DIR as NAME.N.wgr (the set's decoder unit "
     "must keep more than one final hypothesis)",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--word-graphs", v, &o.wordGraphs, p);
     }},
    {"--rescore", nullptr, nullptr, R | G,
     "rescore every result's word graph (graph: the file's) with the decoder unit's trigram "
     "model; graph shows the best path's words",
     [](Options &o, const std::string &, std::string *) { return o.rescore = true; }},
    {"--confidence", nullptr, nullptr, R,
     "word confidences from the arc posteriors of the word graph (json and ctm show them)",
     [](Options &o, const std::string &, std::string *) { return o.confidence = true; }},
    {"--nbest", nullptr, "K", R,
     "the K most probable sentences of every final result from its word graph (products of arc "
     "posteriors); text: lines nbest TAB FILE TAB RANK TAB PROBABILITY TAB WORDS after the "
     "result's line; json: an nbest array in the result's object",
     [](Options &o, const std::string &v, std::string *p) {
       // At least 1, so that a request for sentences cannot ask for none.
       return Number("--nbest", "a whole number from 1 to 1000", 1, 1000, v, &o.nbest, p);
     }},
    {"--speed-control", nullptr, nullptr, R,
     "automatic speed control: the decoder narrows its search when it falls behind",
     [](Options &o, const std::string &, std::string *) { return o.speedControl = true; }},
    {"--labeler-unit", nullptr, "N", R | A,
     "the labeler unit to use (default 0; adapt, --adapt: the unit that is adapted)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--labeler-unit", "a unit number from 0", 0, 65535, v, &o.labelerUnit, p);
     }},
    {"--decoder-unit", nullptr, "N", R | W | G | A | P,
     "the decoder unit to use (default 0; graph: whose words and language model)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--decoder-unit", "a unit number from 0", 0, 65535, v, &o.decoderUnit, p);
     }},
    {"--add-words", nullptr, "FILE", R | W,
     "add the words of FILE to the decoder unit before the inputs: one word a line, optionally "
     "followed by pronunciations in the set's phone characters (zento info lists them); a word "
     "without one gets the transcriptions of the set's letter-to-sound rules",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--add-words", v, &o.addWords, p);
     }},
    {"--warm-up", nullptr, "FILE", R | A,
     "recognise FILE first without showing its result, so that the front end's running mean "
     "settles before the inputs",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--warm-up", v, &o.warmUp, p);
     }},
    {"--raw", nullptr, nullptr, R,
     "standard input holds headerless 16-bit little-endian mono samples at the set's frequency",
     [](Options &o, const std::string &, std::string *) { return o.raw = true; }},
    {"--source", nullptr, "files|host", R,
     "files (default): the engine reads the wave files; host: the tool reads them and feeds "
     "their samples (16-bit PCM only)",
     [](Options &o, const std::string &v, std::string *p) {
       // Checked before storing, because the comparison below would silently take a misspelt value
       // for files.
       if (v != "files" && v != "host") {
         *p = "--source must be files or host, not " + v;
         return false;
       }
       // Stores false for files too, so that a later --source files undoes an earlier --source
       // host.
       o.host = v == "host";
       return true;
     }},
    {"--list", nullptr, "LISTFILE", R, "the same as the input @LISTFILE, as the only input",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--list", v, &o.list, p);
     }},
    {"--quiet", "-q", nullptr, R | A, "no progress bar and no warnings (errors are still shown)",
     [](Options &o, const std::string &, std::string *) { return o.quiet = true; }},
    {"--out", nullptr, "FILE", A, "the adapted set to write (a new file, not the set in use)",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--out", v, &o.adaptedSet, p);
     }},
    {"--confidence", nullptr, "T", A,
     "align only runs of three or more words whose confidence (the arc posterior of the word "
     "graph) is at least T, 0 to 1 (default 0.5); a set that keeps one final hypothesis gives "
     "no confidences and every word counts",
     [](Options &o, const std::string &v, std::string *p) {
       // Not Number, as this value is a fraction. It has a field of its own, apart from the flag
       // that --confidence sets for recognise.
       char *end = nullptr;
       const float t = std::strtof(v.c_str(), &end);
       // The range is written as a negated "inside" test so that nan, which strtof accepts, is
       // refused: each comparison with it is false. Empty text would otherwise be read as 0.
       if (v.empty() || *end != '\0' || !(t >= 0.0f && t <= 1.0f)) {
         *p = "--confidence must be a number from 0 to 1, not " + v;
         return false;
       }
       o.adaptThreshold = t;
       return true;
     }},
    {"--iterations", nullptr, "N", A,
     "recognise the files and adapt N times, each time with the model of the last (default 1)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--iterations", "a whole number from 1 to 10", 1, 10, v, &o.adaptIterations,
                     p);
     }},
    {"--transcripts", nullptr, "FILE", A,
     "supervised enrolment: FILE has lines WAVE TEXT (the wave as named on the command line, "
     "then what it says in the set's words); the text replaces what was recognised",
     [](Options &o, const std::string &v, std::string *p) {
       return Text("--transcripts", v, &o.transcripts, p);
     }},
    {"--adapt", nullptr, nullptr, R,
     "adapt the labeler unit to the speaker while recognising: the final results go to "
     "adaptation and the model is updated every --adapt-every results",
     [](Options &o, const std::string &, std::string *) { return o.adapt = true; }},
    {"--adapt-every", nullptr, "N", R,
     "with --adapt: update the model after every N final results (default 5)",
     [](Options &o, const std::string &v, std::string *p) {
       return Number("--adapt-every", "a whole number from 1 to 100000", 1, 100000, v,
                     &o.adaptEvery, p);
     }},
};

// The order is that of the help and the manual page. The bit links a command to the option rows.
// Commands with bit 0 match no row, so Find returns null for them and the option lists do not name
// them; what they accept has to be described in the synopsis.
const std::vector<OptionTable::CommandInfo> kCommands = {
    {"recognise", OptionTable::kRecognise, "[OPTIONS] INPUT...",
     "recognise the inputs (also spelt recognize): wave files, @LIST (a file naming one wave "
     "file a line) or - (standard input: a wave stream, or raw samples with --raw)"},
    {"info", OptionTable::kInfo, "[--set FILE]",
     "the set's header, units, frequency, time frame ratio, vocabulary sizes and phones"},
    {"words", OptionTable::kWords, "[--set FILE] [--decoder-unit N] [--add-words FILE] [PATTERN]",
     "the words of the vocabulary that match PATTERN (shell wildcards; default: all), one "
     "line per transcription: WORD TAB PHONES; the words of --add-words follow the set's own"},
    {"g2p", OptionTable::kG2p, "[--set FILE] [--decoder-unit N] WORD...",
     "the transcriptions that the set's letter-to-sound rules give each WORD, one line per "
     "transcription: WORD TAB PHONES"},
    {"graph", OptionTable::kGraph,
     "[--format text|slf|dot] [--set FILE] [--rescore] [--posteriors MODE] [-o FILE] FILE.wgr",
     "show a word graph file as text, as an HTK standard lattice or as a Graphviz picture; "
     "with a set (--set, else the default set when there is one) the words are shown as text, "
     "and the graph can be rescored with the trigram model or given arc posteriors"},
    {"adapt", OptionTable::kAdapt,
     "--set FILE --out FILE [--confidence T] [--iterations N] [--transcripts FILE] WAVE...",
     "adapt the set's labeler unit to the speaker of the wave files (feature-space MLLR from the "
     "confidently recognised words, or from the transcripts) and write the adapted set"},
    // The sound card commands read their few options themselves
    // (ListenCommand); their synopses name them.
    {"listen", 0, "[--set FILE] [--device N] [--seconds S]",
     "recognise live speech from the capture device: the partial result of the utterance being "
     "spoken is rewritten in place on a terminal, each final result is printed as a line of "
     "words; Ctrl-C or the end of S seconds stops recording, and the words still being decoded "
     "are printed before the tool ends. Device 0 (the default) is ALSA's default PCM, n the n-th "
     "name that arecord -L lists"},
    {"record", 0, "[--set FILE] [--device N] [--seconds S] NAME",
     "record from the capture device into NAME.wav (offline recording) and print the final "
     "results of recognising it while it grows, until Ctrl-C or the end of S seconds"},
    {"play", 0, "[--set FILE] [--device N] [--start S] [--end E] FILE.wav",
     "play a stretch of a 16-bit mono wave file through the playback device (device n: the n-th "
     "name of aplay -L; a negative start counts from the end, an end of 0 or less counts back "
     "from the end) and print the positions reached, in seconds"},
    {"version", 0, "", "the library's version"},
};

// Wraps text to lines of at most width characters, each line indented.
std::string Wrap(const std::string &text, size_t indent, size_t width) {
  // The indent counts towards the width: with indent 6 and width 79 a line holds up to 73
  // characters of text. Words are never split, so one that is longer than this stands on a line of
  // its own and runs over.
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(' ', at);
    if (next == std::string::npos) next = text.size();
    const std::string word = text.substr(at, next - at);
    // The 1 is the space that would join the word to the line. An empty line takes any word, which
    // keeps a long word from producing blank lines.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the space. After the last word this lies past the end of the text, which ends the
    // loop.
    at = next + 1;
  }
  // The last line is still pending when the loop ends; empty text gives no output at all.
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// Gives "-o, --output FILE" for an option with everything and "--raw" for a plain flag.
std::string Signature(const OptionTable::Option &option) {
  std::string s = option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
  s += option.name;
  if (option.argument != nullptr) s += std::string(" ") + option.argument;
  return s;
}

// Text for roff: backslashes and leading dots or quotes escaped, hyphens
// as minus signs.
std::string Roff(const std::string &text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      // In roff \e prints a backslash; a bare one would start an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A dot or an apostrophe at the start of a line makes roff read it as a request and drop the
  // text. The \& prints nothing but moves the character off the first place, so ".5" becomes
  // "\&.5". Only the start of the text is looked at, so the text must be a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

// Both tables are filled before main begins, in no fixed order relative to other source files, so
// they must not be used from the initialisers of globals elsewhere.
const std::vector<OptionTable::Option> &OptionTable::Options() { return kOptions; }
const std::vector<OptionTable::CommandInfo> &OptionTable::Commands() { return kCommands; }

// command is the bit of the command being parsed. The name has to match in full, either long or
// short; abbreviations are not tried. The pointer refers into the constant table and stays valid
// while the program runs; null means that the command has no such option.
const OptionTable::Option *OptionTable::Find(const std::string &name, unsigned command) {
  for (const Option &option : kOptions) {
    // Tested before the name, so that --confidence finds the flag for recognise and the row with a
    // threshold for adapt.
    if ((option.commands & command) == 0) continue;
    // The short name is tested for null first, as comparing a string with a null pointer is
    // undefined.
    if (name == option.name || (option.shortName != nullptr && name == option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

std::string OptionTable::Help() {
  std::string text = "usage: zento COMMAND ...\n";
  for (const CommandInfo &command : kCommands) {
    // The space is left out for a command without a synopsis, so that its line does not end in
    // one. The synopsis itself is not wrapped.
    text += std::string("  zento ") + command.name + (command.synopsis[0] != '\0' ? " " : "") +
            command.synopsis + "\n";
    text += Wrap(command.help, 6, 79);
  }
  text += "options:\n";
  for (const Option &option : kOptions) {
    // Finds the commands of an option by testing its mask against the bit of each, in the order of
    // the command table: --threads is followed by "(recognise, adapt)".
    std::string commands;
    for (const CommandInfo &command : kCommands) {
      if ((option.commands & command.bit) != 0) {
        commands += (commands.empty() ? "" : ", ") + std::string(command.name);
      }
    }
    text += "  " + Signature(option) + "   (" + commands + ")\n";
    text += Wrap(option.help, 6, 79);
  }
  text +=
      "exit status: 0 done, 1 an input could not be recognised or an error was reported, 2 wrong "
      "usage, 130 interrupted\n";
  return text;
}

std::string OptionTable::ManPage() {
  // The fixed parts of the page are roff already, with their hyphens escaped by hand. Text from
  // the tables is plain and has to go through Roff before it is added.
  std::string page =
      ".TH ZENTO 1 \"\" \"zento\" \"User Commands\"\n"
      ".SH NAME\n"
      "zento \\- recognise speech in wave files and audio streams\n"
      ".SH SYNOPSIS\n";
  for (const CommandInfo &command : kCommands) {
    page += std::string(".B zento ") + command.name + "\n";
    // Put on a line of its own because .B sets just the rest of its own line in bold.
    if (command.synopsis[0] != '\0') page += Roff(command.synopsis) + "\n";
    // Without the break roff would fill the commands into one running paragraph.
    page += ".br\n";
  }
  page +=
      ".SH DESCRIPTION\n"
      "zento is the command-line host of the ZENTO speech recognition engine. It uses only the "
      "public interface of libzento, as any host application does.\n"
      ".SH COMMANDS\n";
  for (const CommandInfo &command : kCommands) {
    // .TP takes the next line as the tag and the text after it as the indented body, so the name
    // and the help must each be on their own line in this order.
    page += std::string(".TP\n.B ") + command.name + "\n" + Roff(command.help) + "\n";
  }
  page += ".SH OPTIONS\n";
  for (const Option &option : kOptions) {
    page += ".TP\n";
    // The font changes are added around the escaped pieces, never passed through Roff, which would
    // print their backslashes. For --output the line becomes "\fB\-o\fR, \fB\-\-output\fR
    // \fIFILE\fR": names in bold, the argument in italics.
    std::string signature = "\\fB";
    if (option.shortName != nullptr) signature += Roff(option.shortName) + "\\fR, \\fB";
    signature += Roff(option.name) + "\\fR";
    if (option.argument != nullptr) signature += " \\fI" + Roff(option.argument) + "\\fR";
    page += signature + "\n" + Roff(option.help) + "\n";
  }
  // The examples stand between .nf and .fi, which switch line filling off and on again, so that
  // each command keeps its own line. The exit codes are also written out in Help and have to be
  // changed in both places.
  page +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B ZENTO_SET\n"
      "the recognition set used when \\-\\-set is not given.\n"
      ".SH EXIT STATUS\n"
      "0 done; 1 an input could not be recognised or an error was reported; 2 wrong usage; "
      "130 interrupted by Ctrl\\-C.\n"
      ".SH EXAMPLES\n"
      ".nf\n"
      "zento recognise talk.wav\n"
      "zento recognise \\-\\-format ctm @test.list > hyp.ctm\n"
      "sox talk.flac \\-t wav \\-r 16000 \\-c 1 \\-b 16 \\- | zento recognise \\-\n"
      "arecord \\-f S16_LE \\-r 16000 \\-c 1 \\-t raw | zento recognise \\-\\-raw \\-\\-partial "
      "\\-\n"
      ".fi\n";
  return page;
}

}  // namespace zento
