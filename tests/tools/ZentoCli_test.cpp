// zento, run as the built executable. Its path is taken from the
// environment variable ZENTO_TOOL, else from the build folder of the
// library (tools/zento beside it); when it is not built the tests are
// skipped with a note.
//
// Usage errors, the version, the manual page and --help made from the
// table of options; the set from --set, ZENTO_SET or beside the tool; info
// and words; and recognition of the tone language demonstration (a set, a
// warm-up file and sentences written by the writers) from files, list
// files, host-supplied blocks and standard input, in every format, into
// files and folders, with partial results, broken inputs among good ones,
// failing outputs, and interrupted by Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/SetFixtures.h"
#include "writers/SetFileWriter.h"
#include "writers/ToneLanguage.h"
#include "writers/WaveWriter.h"
#include "zento.h"

// Starts the command-line tool as a child process for each check and compares its exit code,
// standard output and standard error with what is expected. ToolProcess builds the child's
// arguments, environment and streams, and RunTool wraps one complete run and returns a ToolRun.
// Tests then cut the output into lines and fields, or parse it with JsonReader. The sets and
// sentences are costly to write, so TheDemo and TheGraphDemo make them at first use and share them
// between tests, which must leave those files unchanged. The fixture's SetUp has to pass before
// either is asked for, since the graph demonstration itself runs the tool.
extern char **environ;

namespace zento {
namespace {

using namespace fixtures;
using Lines = std::vector<std::string>;

std::string ToolPath() {
  // The variable wins over the build folder. Otherwise the part of the library's path up to and
  // including the last slash is kept, so /b/libzento.so leads to /b/tools/zento. A path without a
  // slash gives npos + 1 = 0, an empty prefix, and so tools/zento below the current folder.
  if (const char *path = getenv("ZENTO_TOOL")) return path;
  std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools/zento";
}

std::string ReadText(const std::string &path) {
  const Bytes bytes = FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string &path, const std::string &text) {
  PutFile(path, Bytes(text.begin(), text.end()));
}

// A closing newline adds no empty line: "a\n" gives one line, "a\n\n" gives two, the second empty,
// and empty text gives none. The tests that count error or result lines rely on this.
Lines SplitLines(const std::string &text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines Split(const std::string &text, char separator) {
  Lines parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline reports no part after a separator that ends the text, so it is added here. "a\tb\t"
  // must give three parts, or a result line with no words would have three fields instead of four.
  // Empty text gives no parts at all.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// How a run may end.
enum class Ending {
  // The sanitizer options go to the tool just as the test has them, so a thread that is still
  // running at exit is reported in a build with the thread sanitizer.
  Clean,
  // The tool may leave the process while engine threads still run (after
  // an error or Ctrl-C once the engine cannot be stopped any more): the
  // thread sanitizer is told not to count them as leaked.
  ThreadsLeft,
};

// Where the tool's standard streams lead, and what it finds in its
// environment besides the test's own (ZENTO_SET removed).
struct Streams {
  std::string in;  // a file for standard input; empty: none (/dev/null)
  // Standard output is a pipe whose reading end is closed.
  bool closedPipe = false;
  // These go ahead of the inherited variables. Of the inherited ones only ZENTO_SET and
  // TSAN_OPTIONS are dropped, so any other name given here that the test's own environment also
  // holds is passed twice.
  std::vector<std::string> environment;  // NAME=VALUE
};

// The tool started with its standard output and error going to files.
class ToolProcess {
 public:
  // Starts the process at once and returns without waiting. The folder must outlive this object,
  // because Out and Err read the files in it, and it should serve one process at a time, because
  // the two file names are fixed.
  ToolProcess(const TempDir &dir, const std::vector<std::string> &arguments,
              Ending ending = Ending::Clean, const Streams &streams = {})
      : out_(dir.File("out.txt")), err_(dir.File("err.txt")) {
    std::vector<std::string> environment = streams.environment;
    for (char **e = environ; *e != nullptr; e++) {
      // The compared lengths, 13 and 10, include the equals sign, so a variable whose name merely
      // begins with one of these names is kept.
      if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "ZENTO_SET=", 10) != 0) {
        environment.push_back(*e);
      }
    }
    // TSAN_OPTIONS was left out of the copy above and is put back once here, with the extra option
    // joined by a colon: "halt_on_error=1" becomes "halt_on_error=1:report_thread_leaks=0". Adding
    // a second variable of the same name would leave it open which one counts.
    const char *tsan = getenv("TSAN_OPTIONS");
    std::string options = tsan != nullptr ? tsan : "";
    if (ending == Ending::ThreadsLeft) {
      options += (options.empty() ? "" : ":") + std::string("report_thread_leaks=0");
    }
    if (!options.empty()) environment.push_back("TSAN_OPTIONS=" + options);
    // The pointers lead into the strings of environment, so nothing may be added to that vector
    // from here until the process is started: growing it would move the strings and leave the
    // pointers dangling. The same holds for words and argv below. Both pointer lists must end with
    // a null pointer.
    std::vector<char *> envp;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The first word is both the program to start and the tool's argv[0]. posix_spawn takes it as
    // a path and does not search PATH.
    std::vector<std::string> words = {ToolPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input given the tool meets the end of its input at once, instead of waiting on the
    // terminal or the stream that the test program was started with.
    const std::string in = streams.in.empty() ? "/dev/null" : streams.in;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    int pipe[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends from staying open in the tool under their own numbers. A
    // reading end left open there would let the tool's writes succeed. The copy that dup2 makes as
    // descriptor 1 does not carry the flag, so standard output itself stays open.
    if (streams.closedPipe && pipe2(pipe, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    } else {
      // The file is emptied on opening, so what Out returns comes from this run alone. The file
      // actions are carried out in the child, in the order in which they were added.
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Nothing reads the pipe: the tool's first write to it fails.
    if (pipe[0] >= 0) close(pipe[0]);
    // posix_spawn returns an error number, not -1, when it fails. With pid_ at -1, Wait returns -1
    // without waiting and the destructor sends no signal.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    // The writing end may be closed only after the start, because the dup2 action takes its
    // descriptor from this process when the child is made.
    if (pipe[1] >= 0) close(pipe[1]);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends a tool that is still running, for instance after a failed assertion left the test early
  // or a limit ran out. A code of 0 or more means that the process has already been collected; its
  // number may belong to another process by then, so no signal is sent. Wait then collects the
  // killed process so that no zombie stays behind.
  ~ToolProcess() {
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }

  // The exit code (128 + signal when killed), or -1 when the process has
  // not ended within the limit.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    // The steady clock is not moved by changes to the system time, so the limit stays the length
    // it was given.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (code_ < 0 && pid_ > 0) {
      int status = 0;
      // WNOHANG makes this a poll every 5 milliseconds; a blocking call could not keep to the
      // limit. Once the process is collected its code is stored in code_, and later calls return
      // it without asking the system again, which would fail for a collected child.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A normal exit gives its own code, and death by a signal gives 128 plus its number, as
        // shells report it: SIGKILL is 9 and gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (done < 0 || std::chrono::steady_clock::now() > until) {
        // Giving up leaves code_ at -1 and the process running. The caller may wait again, and
        // otherwise the destructor kills it.
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return code_;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // The file is read afresh on every call, so this may be used while the tool still runs, to watch
  // for its first output; it then gives whatever has been written so far.
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  // Stays -1 until the process has been collected. Real codes are never negative, so the sign
  // alone tells whether the process has ended.
  int code_ = -1;
};

// Holds copies of the output, so it stays valid after the folder of the run is gone.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

ToolRun RunTool(const std::vector<std::string> &arguments, Ending ending = Ending::Clean,
                const Streams &streams = {}) {
  // Declared before the process so that it is destroyed after it: the tool has ended or been
  // killed before the folder with its output files goes.
  TempDir dir;
  ToolProcess process(dir, arguments, ending, streams);
  // The output is complete only once the process has ended, so the wait comes before the reading.
  // When the default limit of 120 seconds runs out the code is -1, which matches no code the tests
  // expect.
  const int code = process.Wait();
  return {code, process.Out(), process.Err()};
}

// ---------------------------------------------------------------------------
// A small JSON reader for the objects the tool prints.

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// Reading a value never fails: a missing key or a value of another type gives a fallback. A chain
// such as last["words"].Array() can therefore be written without checks, and a missing field shows
// up as a failed comparison rather than an exception.
struct Json {
  // The null type comes first so that a default-made Json holds null. The fallback of the lookup
  // below and each element not yet filled by the reader depend on that.
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
  const Json &operator[](const std::string &key) const {
    // Static because a reference to it is returned; a local value would be gone by the time the
    // caller uses it.
    static const Json none;
    const auto *object = std::get_if<JsonObject>(&value);
    if (object == nullptr || object->count(key) == 0) return none;
    return object->at(key);
  }
  double Number() const {
    // Absent and non-numeric values give -1, so checks such as index at least 0 or unit equal to 0
    // also prove that the field is there.
    return std::holds_alternative<double>(value) ? std::get<double>(value) : -1;
  }
  std::string Text() const {
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
  }
  const JsonArray &Array() const {
    static const JsonArray none;
    // Anything but an array gives a shared empty array, so a loop over a missing field runs zero
    // times. Tests that need elements have to check for them separately.
    return std::holds_alternative<JsonArray>(value) ? std::get<JsonArray>(value) : none;
  }
};

// A recursive-descent reader: Value looks at the next character, picks the kind of value and calls
// itself for members and elements. All methods share the cursor at_, which each successful step
// leaves just behind what it has read. After a failure the cursor may stand anywhere, so the
// reader is then given up.
class JsonReader {
 public:
  // false when text is not exactly one JSON value.
  static bool Read(const std::string &text, Json *out) {
    JsonReader reader(text);
    if (!reader.Value(out)) return false;
    reader.Blanks();
    // Blanks may follow the value but nothing else may, so a line with two objects on it is
    // refused. In that case out has already been filled although the result is false, so callers
    // must look at the result first.
    return reader.at_ == text.size();
  }

 private:
  explicit JsonReader(const std::string &text) : text_(text) {}
  void Blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) at_++;
  }
  bool Literal(const char *word) {
    const std::string w = word;
    // The cursor moves only on a match, which lets Value try several words one after another. Only
    // the beginning is compared: "trueish" passes as true here, and the letters left over are
    // refused by whoever reads on.
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  // Reads a quoted string and appends its text to out. The cursor must be inside the text when
  // this is called, because the first character is looked at without a check; the callers test for
  // the end first.
  bool String(std::string *out) {
    if (text_[at_] != '"') return false;
    for (at_++; at_ < text_.size(); at_++) {
      const char c = text_[at_];
      if (c == '"') {
        at_++;
        return true;
      }
      // JSON does not allow raw control characters within strings. Refusing them shows up a tool
      // that writes a tab or a line break into a string without escaping it.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (++at_ >= text_.size()) return false;
      const char e = text_[at_];
      if (e == 'u') {
        // The cursor is on the u, so the four digits are at the next four places and the last of
        // them must exist. With the u at place 5 the digits fill places 6 to 9, and the text must
        // be at least 10 characters long.
        if (at_ + 4 >= text_.size()) return false;
        // Four hexadecimal digits: 0041 is 65 and gives the letter A. Codes from 0x80 up become a
        // question mark, so texts with such escapes cannot be compared character by character.
        const unsigned long code = std::strtoul(text_.substr(at_ + 1, 4).c_str(), nullptr, 16);
        *out += code < 0x80 ? std::string(1, static_cast<char>(code)) : "?";
        // Leaves the cursor on the last digit; the step of the loop then moves past it.
        at_ += 4;
      } else if (std::string("\"\\/").find(e) != std::string::npos) {
        *out += e;
      } else if (std::string("bfnrt").find(e) != std::string::npos) {
        *out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : '\f';
      } else {
        return false;
      }
    }
    return false;
  }
  bool Value(Json *out) {
    Blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      // The members are gathered in a local object and stored in out only when the closing brace
      // has been found, so a broken object is never handed over half filled.
      JsonObject object;
      at_++;
      Blanks();
      // The empty object is handled apart because the loop below expects a key each time round.
      // For the same reason a comma before the closing brace is refused: after {"a":1, a quote has
      // to follow.
      if (at_ < text_.size() && text_[at_] == '}') {
        at_++;
        out->value = object;
        return true;
      }
      for (;;) {
        Blanks();
        std::string key;
        if (at_ >= text_.size() || !String(&key)) return false;
        Blanks();
        if (at_ >= text_.size() || text_[at_++] != ':') return false;
        // The value is read straight into its place in the map. A key that occurs twice keeps the
        // value that was read last.
        if (!Value(&object[key])) return false;
        Blanks();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == '}') break;
        if (text_[at_++] != ',') return false;
      }
      at_++;
      out->value = object;
      return true;
    }
    if (c == '[') {
      JsonArray array;
      at_++;
      Blanks();
      if (at_ < text_.size() && text_[at_] == ']') {
        at_++;
        out->value = array;
        return true;
      }
      for (;;) {
        // The element is added first and filled in place. Nested arrays are gathered in vectors of
        // their own, so the pointer to the last element stays valid while it is being read.
        array.emplace_back();
        if (!Value(&array.back())) return false;
        Blanks();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == ']') break;
        if (text_[at_++] != ',') return false;
      }
      at_++;
      out->value = array;
      return true;
    }
    if (c == '"') {
      std::string s;
      if (!String(&s)) return false;
      out->value = s;
      return true;
    }
    // The comma operator stores the value and then returns true, so each line both sets the result
    // and reports success.
    if (Literal("true")) return out->value = true, true;
    if (Literal("false")) return out->value = false, true;
    if (Literal("null")) return out->value = nullptr, true;
    char *end = nullptr;
    const double number = std::strtod(text_.c_str() + at_, &end);
    // strtod leaves the end pointer at the start when it finds no number. Everything that fits no
    // other kind of value ends here, such as an unknown word, or the closing bracket after the
    // comma in [1,].
    if (end == text_.c_str() + at_) return false;
    at_ = static_cast<size_t>(end - text_.c_str());
    out->value = number;
    return true;
  }

  // A reference, not a copy: the text must outlive the reader. Read keeps to this by making and
  // dropping the reader within one call.
  const std::string &text_;
  size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// Fixtures

// The tone language demonstration, written once per test binary: the set,
// the warm-up file and three sentences with their words.
struct Demo {
  // The folder must stay the first member. Members are initialised in the order of their
  // declaration, and the paths below are made from it.
  TempDir dir;
  std::string set = dir.File("tone.set");
  std::string warmUp = dir.File("warmup.wav");
  std::vector<std::string> sentences;  // paths
  std::vector<std::string> words;      // per sentence, separated by spaces
  Demo() {
    const ToneLanguage language;
    // WriteDemo returns names relative to the folder. The fixed names of the set and the warm-up
    // file above have to match the ones it writes.
    for (const std::string &name : language.WriteDemo(dir.Path(), 3)) {
      sentences.push_back(dir.File(name));
    }
    for (const std::string &line : SplitLines(ReadText(dir.File("sentences.txt")))) {
      // Each line holds a file name, a blank and the words; what follows the first blank is kept.
      // The lines have to be in the order of the names returned above, since words[i] is taken as
      // the text of sentences[i].
      words.push_back(line.substr(line.find(' ') + 1));
    }
  }
};

const Demo &TheDemo() {
  // Made at the first call, so nothing is written when every test that needs it is skipped or
  // filtered out.
  static const Demo demo;
  return demo;
}

// A wave file of the given shape with a tenth of a second of a tone.
std::string WriteWave(const TempDir &dir, const std::string &name, WaveFileSpec file) {
  // Only a case without data of its own is filled. 3200 bytes are 1600 samples of 16 bits, and the
  // cast keeps the low byte: at i = 37 the product 259 becomes 3.
  if (file.data.empty()) {
    for (int i = 0; i < 3200; i++) file.data.push_back(static_cast<uint8_t>(i * 7));
  }
  PutFile(dir.File(name), BuildWaveFile(file));
  return dir.File(name);
}

std::string Tone16k(const TempDir &dir, const std::string &name) {
  std::vector<int16_t> samples(1600);
  // A sawtooth that repeats every 40 samples, which is 400 Hz at 16000 samples a second. Its peak
  // is 39 * 500 = 19500, well within 16 bits.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>((i % 40) * 500);
  PutFile(dir.File(name), Pcm16Wave(samples, 16000));
  return dir.File(name);
}

class ZentoCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the body of the test from running, so the bodies may take it that the
    // tool can be started.
    if (access(ToolPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "zento is not built at " << ToolPath()
                   << " (build the zento-tool target or set ZENTO_TOOL)";
  }
  // GoogleTest makes a new fixture object for each test, so files written here by one test are
  // never seen by another.
  TempDir dir_;
};

// The engine's threads run in the tool's process.
class ZentoCliThreads : public ZentoCli {};

// ---------------------------------------------------------------------------
// Without the engine

TEST_F(ZentoCli, WrongUsageExitsWithTwoAndSaysWhy) {
  // None of the named files is written by this test. Usage has to be judged before any file is
  // opened, for a set that cannot be opened ends with 1 instead of 2.
  const struct {
    std::vector<std::string> arguments;
    const char *problem;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"recognise", "--set"}, "--set needs a value"},
      {{"recognise", "--set", "s.set"}, "name the inputs: wave files, @LIST or -"},
      {{"recognise", "--set", "s.set", "a.wav", "--list", "l.txt"},
       "name either inputs or --list LISTFILE, not both"},
      {{"recognise", "--set", "s.set", "@"}, "@ needs the name of a list file"},
      {{"recognise", "--set", "s.set", "-", "-"}, "standard input (-) can be read once only"},
      {{"recognise", "--set", "s.set", "--raw", "a.wav"}, "--raw is for standard input (-)"},
      {{"recognise", "--set", "s.set", "--source", "card", "a.wav"},
       "--source must be files or host"},
      {{"recognise", "--set", "s.set", "--format", "xml", "a.wav"},
       "--format must be text, json, ctm, srt or vtt, not xml"},
      {{"recognise", "--set", "s.set", "--processors", "0", "a.wav"}, "--processors must be"},
      {{"recognise", "--set", "s.set", "--threads", "65", "a.wav"}, "--threads must be"},
      {{"recognise", "--set", "s.set", "--threads", "2x", "a.wav"}, "--threads must be"},
      {{"recognise", "--set", "s.set", "--partial", "--result-period", "-3", "a.wav"},
       "--result-period must be"},
      {{"recognise", "--set", "s.set", "--result-period", "10", "a.wav"},
       "--result-period needs --partial"},
      {{"recognise", "--set", "s.set", "--min-words", "2", "a.wav"},
       "--min-frames and --min-words need --partial"},
      {{"recognise", "--set", "s.set", "-o", "x", "--output-dir", "d", "a.wav"},
       "give either -o FILE or --output-dir DIR, not both"},
      {{"recognise", "--set", "s.set", "--json=yes", "a.wav"}, "--json takes no value"},
      {{"recognise", "--set", "s.set", "--loud", "a.wav"}, "unknown option --loud"},
      {{"info", "--set", "s.set", "--format", "json"}, "--format is not an option of this command"},
      {{"info", "--set", "s.set", "more"}, "info takes --set FILE only"},
      {{"words", "--set", "s.set", "a*", "b*"}, "words takes one PATTERN at most"},
      {{"version", "now"}, "version takes no arguments"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.problem);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // Only the beginning of the message is compared. For the numeric options the table stops at
    // "must be", so the wording of the allowed range may change without touching the table.
    EXPECT_NE(run.err.find(std::string("zento: ") + c.problem), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: zento"), std::string::npos);
  }
  // Help that was asked for is a success and goes to standard output. The usage text after a
  // mistake goes to standard error, so that it cannot get into results that are piped on.
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with the position 0 can match at the very start only, so this means "begins with". The
  // same form is used throughout the tests.
  EXPECT_EQ(help.out.rfind("usage: zento", 0), 0u);
}

TEST_F(ZentoCli, VersionIsTheLibrarysVersion) {
  uint64_t file = 0, second = 0, third = 0;
  GetVersion(&file, &second, &third);
  char expected[128];
  // The first number packs four 16-bit fields, the highest first: 0x0001000200030004 is printed as
  // 1.2.3.4. The other two numbers are printed whole.
  std::snprintf(expected, sizeof expected, "zento %u.%u.%u.%u (%" PRIu64 ", %" PRIu64 ")\n",
                static_cast<unsigned>(file >> 48), static_cast<unsigned>((file >> 32) & 0xFFFF),
                static_cast<unsigned>((file >> 16) & 0xFFFF), static_cast<unsigned>(file & 0xFFFF),
                second, third);
  const ToolRun run = RunTool({"version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

TEST_F(ZentoCli, InfoShowsTheHeaderOfASetTheEngineCannotLoad) {
  // The small set's images are records only: the header is shown, then the
  // engine's one error.
  SetDescription set = SmallSet();
  set.name = "info set";
  // The tab has to come out as it is, since info prints plain text and the expected output below
  // contains the same character.
  set.description = "two decoder units\tand a tab";
  WriteSetFile(dir_.File("small.set"), set);
  // Both ways of giving a value, as the next argument and behind an equals sign, must lead to the
  // same output.
  for (const std::string &option : {std::string("--set"), std::string("--set=")}) {
    const ToolRun run = option == "--set" ? RunTool({"info", "--set", dir_.File("small.set")})
                                          : RunTool({"info", "--set=" + dir_.File("small.set")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("zento: error: ", 0), 0u) << run.err;
    // The whole output is compared, so every header line must be there in this order although the
    // run fails. The three counts come from the description that was written, not from fixed
    // numbers.
    EXPECT_EQ(run.out, "set: " + dir_.File("small.set") +
                           "\n"
                           "format: ZENTO_SET_002.0\n"
                           "name: info set\n"
                           "description: two decoder units\tand a tab\n"
                           "parameterizer units: " +
                           std::to_string(set.parameterizerUnits.size()) +
                           "\nlabeler units: " + std::to_string(set.labelerUnits.size()) +
                           "\ndecoder units: " + std::to_string(set.decoderUnits.size()) + "\n");
  }
}

TEST_F(ZentoCli, InfoRefusesMissingAndForeignFiles) {
  // The file can be opened, so the refusal has to come from its content. This keeps the two
  // messages apart: one about opening, one about the kind of file.
  WriteText(dir_.File("notes.txt"), "not a set at all");
  const ToolRun missing = RunTool({"info", "--set", dir_.File("none.set")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("zento: error: cannot open " + dir_.File("none.set")),
            std::string::npos)
      << missing.err;
  const ToolRun foreign = RunTool({"info", "--set", dir_.File("notes.txt")});
  EXPECT_EQ(foreign.code, 1);
  EXPECT_NE(foreign.err.find(dir_.File("notes.txt") + " is not a recognition set"),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(missing.out + foreign.out, "");
}

TEST_F(ZentoCli, AMissingSetIsTheEnginesErrorAndExitsWithOne) {
  // The wave file is a good one, which leaves the missing set as the only thing that can go wrong.
  // The message has to be the same whichever way the audio is supplied.
  const std::string wave = Tone16k(dir_, "tone.wav");
  for (const char *source : {"files", "host"}) {
    SCOPED_TRACE(source);
    const ToolRun run =
        RunTool({"recognise", "--source", source, "--set", dir_.File("none.set"), wave});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("zento: error: Cannot open set file " + dir_.File("none.set")),
              std::string::npos)
        << run.err;
  }
}

// ---------------------------------------------------------------------------
// Recognition

// The final result lines of a run: per line its four fields.
std::vector<Lines> ResultFields(const std::string &out) {
  std::vector<Lines> results;
  for (const std::string &line : SplitLines(out)) results.push_back(Split(line, '\t'));
  return results;
}

// Checks the result line of a file: its name, its words and its times.
void ExpectLine(const Lines &fields, const std::string &file, const std::string &words,
                double seconds) {
  // A failed ASSERT leaves this function only, and the calling test goes on. It is needed here
  // because the lines below index the four fields.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], file);
  EXPECT_EQ(fields[3], words);
  const double start = std::atof(fields[1].c_str());
  const double end = std::atof(fields[2].c_str());
  // atof gives 0 for text that is not a number, so a start time that cannot be read fails here
  // too. With the next two checks the times must satisfy 0 < start < end <= length of the file.
  EXPECT_GT(start, 0.0);
  EXPECT_LT(start, end);
  EXPECT_LE(end, seconds);
}

double Duration(const std::string &wave) {
  // The count of samples is divided by the demonstration's own sampling rate, not by the one in
  // the file's header, so this is right only for files at that rate. 32000 samples at 16000 Hz
  // make 2 seconds.
  return static_cast<double>(ReadWave(FileBytes(wave)).samples.size()) / ToneLanguage::kFrequency;
}

TEST_F(ZentoCliThreads, RecognisesTheDemonstrationSentences) {
  const Demo &demo = TheDemo();
  std::string list = demo.warmUp + "\n";
  // The blanks around the names and the empty line added at the end are there on purpose: the tool
  // has to trim the one and pass over the other.
  for (const std::string &s : demo.sentences) list += "  " + s + "  \n";
  WriteText(dir_.File("list.txt"), list + "\n");
  std::vector<std::string> files = {demo.warmUp};
  files.insert(files.end(), demo.sentences.begin(), demo.sentences.end());

  const std::vector<std::vector<std::string>> options = {
      {"--source", "files"},
      {"--source", "host", "--processors", "3"},
      {"--list", dir_.File("list.txt")},
      {"--source", "host", "--list", dir_.File("list.txt")},
  };
  for (const std::vector<std::string> &option : options) {
    std::vector<std::string> arguments = {"recognise", "--set", demo.set};
    arguments.insert(arguments.end(), option.begin(), option.end());
    // Inputs and --list together are a usage error, so the file names are added only when the
    // option does not already name the list.
    if (option.back().find("list.txt") == std::string::npos) {
      arguments.insert(arguments.end(), files.begin(), files.end());
    }
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // The warm-up file first (its words are not checked: the front end
    // settles on it), then one line per sentence with its words.
    const std::vector<Lines> results = ResultFields(run.out);
    // The results must come in the order of the inputs, with three processors as well. The count
    // is asserted first because the lines are then taken by their index.
    ASSERT_EQ(results.size(), 1 + demo.sentences.size()) << run.out;
    EXPECT_EQ(results[0][0], demo.warmUp);
    for (size_t s = 0; s < demo.sentences.size(); s++) {
      SCOPED_TRACE(demo.sentences[s]);
      ExpectLine(results[s + 1], demo.sentences[s], demo.words[s], Duration(demo.sentences[s]));
    }
  }
}

// A chunk of odd size is followed by a pad byte: the tool's own reader
// (host blocks) and the engine's file source both step over it.
TEST_F(ZentoCliThreads, AnOddSizedChunkReadsTheSameWithBothSources) {
  const Demo &demo = TheDemo();
  std::vector<uint8_t> bytes = FileBytes(demo.sentences[0]);
  // Behind the 16-byte format chunk of the 44-byte header: "note", size 3,
  // three bytes and the pad byte.
  const std::vector<uint8_t> note = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c', 0xEE};
  // Place 36 is 12 bytes of RIFF header plus 8 + 16 bytes of format chunk, just before the data
  // chunk. The pad byte is not zero, and a reader that did not step over it would take it for the
  // first letter of the next chunk's name.
  bytes.insert(bytes.begin() + 36, note.begin(), note.end());
  // The RIFF size counts everything behind the first 8 bytes, so it has to grow with the 12
  // inserted ones. It is copied to bytes 4 to 7 in the machine's own byte order, which must be
  // little-endian for the file to be right.
  const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  std::memcpy(&bytes[4], &riff, 4);
  const std::string odd = dir_.File("odd.wav");
  WriteFileBytes(odd, bytes);
  for (const char *source : {"files", "host"}) {
    SCOPED_TRACE(source);
    const ToolRun run =
        RunTool({"recognise", "--set", demo.set, "--source", source, demo.warmUp, odd});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<Lines> results = ResultFields(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    // The length is taken from the untouched sentence, because the inserted chunk adds no sound.
    ExpectLine(results[1], odd, demo.words[0], Duration(demo.sentences[0]));
  }
}

TEST_F(ZentoCliThreads, JsonObjectsAndPartialResults) {
  const Demo &demo = TheDemo();
  const std::string sentence = demo.sentences[1];
  // The warm-up file is an ordinary input here, so it gives a final result of its own and the
  // sentence is the second one.
  const ToolRun json =
      RunTool({"recognise", "--set", demo.set, "--json", "--partial", "--result-period", "20",
               "--source", "host", demo.warmUp, sentence});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.err, "");
  std::vector<Json> finals, partials;
  for (const std::string &line : SplitLines(json.out)) {
    Json object;
    ASSERT_TRUE(JsonReader::Read(line, &object)) << line;
    (object["type"].Text() == "partial" ? partials : finals).push_back(object);
  }
  ASSERT_EQ(finals.size(), 2u) << json.out;
  const Json &last = finals[1];
  EXPECT_EQ(last["file"].Text(), sentence);
  EXPECT_EQ(last["type"].Text(), "end-of-input");
  EXPECT_EQ(last["unit"].Number(), 0);
  std::string words;
  // Starts at the first word's own start, so the comparison in the loop is met by the first word
  // as it stands and checks each later one against the word before it.
  double previousEnd = last["words"].Array().front()["startFrame"].Number();
  for (const Json &w : last["words"].Array()) {
    words += (words.empty() ? "" : " ") + w["word"].Text();
    // Words follow each other; seconds are frames at 100 frames a second.
    EXPECT_EQ(w["startFrame"].Number(), previousEnd);
    EXPECT_LT(w["startFrame"].Number(), w["endFrame"].Number());
    // Times written with three decimals are off by at most 0.0005, and the tolerance is a little
    // above that.
    EXPECT_NEAR(w["start"].Number(), w["startFrame"].Number() * 0.01, 0.0006);
    EXPECT_NEAR(w["end"].Number(), w["endFrame"].Number() * 0.01, 0.0006);
    EXPECT_EQ(w["confidence"].Number(), 1.0);
    EXPECT_GE(w["index"].Number(), 0);
    previousEnd = w["endFrame"].Number();
  }
  EXPECT_EQ(words, demo.words[1]);
  EXPECT_LE(last["frame"].Number() * 0.01, Duration(sentence) + 0.01);
  // Partial results of the sentence: at most every 20 frames, each the
  // whole hypothesis so far.
  size_t ofSentence = 0;
  for (const Json &p : partials) {
    // The partial results of the warm-up file are passed over. The ones that remain must not lie
    // behind the frame of the final result.
    if (p["file"].Text() != sentence) continue;
    ofSentence++;
    EXPECT_EQ(static_cast<int64_t>(p["frame"].Number()) % 20, 0);
    EXPECT_FALSE(p["words"].Array().empty());
    EXPECT_LE(p["frame"].Number(), last["frame"].Number());
  }
  // Makes sure that the checks in the loop had something to look at.
  EXPECT_GE(ofSentence, 3u);

  // Text: final lines on standard output only, partial ones on standard
  // error; the last partial hypothesis of the sentence is its result.
  const ToolRun text =
      RunTool({"recognise", "--set", demo.set, "--partial", demo.warmUp, sentence});
  EXPECT_EQ(text.code, 0);
  ASSERT_EQ(ResultFields(text.out).size(), 2u) << text.out;
  ExpectLine(ResultFields(text.out)[1], sentence, demo.words[1], Duration(sentence));
  std::string lastPartial;
  for (const std::string &line : SplitLines(text.err)) {
    const Lines fields = Split(line, '\t');
    // A partial line has one field more than a final one: the word partial comes first and moves
    // the others along, so the file is field 1 and the words are field 4.
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[0], "partial");
    // Each partial line replaces the one before it, so the sentence's last hypothesis is what
    // remains after the loop.
    if (fields[1] == sentence) lastPartial = fields[4];
  }
  EXPECT_EQ(lastPartial, demo.words[1]) << text.err;
}

// Broken inputs of every kind, each between good ones: each is named in
// one error line, the inputs after it are recognised, the run ends with 1.
// An empty wave file gives an empty result in its place.
TEST_F(ZentoCliThreads, ABrokenInputDoesNotStopTheInputsAfterIt) {
  const Demo &demo = TheDemo();
  WaveFileSpec stereo;
  stereo.channels = 2;
  WaveFileSpec pcm8;
  pcm8.bitsPerSample = 8;
  WaveFileSpec floats;
  // Tag 3 is the wave format's number for floating-point samples, and 0xFFFE marks the extensible
  // format, whose format chunk is 40 bytes long: the usual 16 and the 24 extra ones set below.
  floats.tag = 3;
  floats.bitsPerSample = 32;
  WaveFileSpec extensible;
  extensible.tag = 0xFFFE;
  extensible.extraFormatBytes = 24;
  WaveFileSpec longer;
  // The header promises a million bytes while the file holds the 3200 that WriteWave fills in, so
  // the size in the header has to be checked against the real length.
  longer.dataSizeField = 1000000;
  PutFile(dir_.File("alaw.wav"), ALawWave(std::vector<int16_t>(800, 100), 16000));
  PutFile(dir_.File("8k.wav"), Pcm16Wave(std::vector<int16_t>(800, 0), 8000));
  PutFile(dir_.File("empty.wav"), Pcm16Wave({}, 16000));
  // Begins with the four letters that a wave file begins with, but bytes 8 to 11 read "what"
  // instead of WAVE. A check of the first four bytes alone would not refuse it.
  WriteText(dir_.File("text.wav"), "RIFF is what this is not");
  std::vector<uint8_t> cut = Pcm16Wave(std::vector<int16_t>(100, 5), 16000);
  // The content of the format chunk fills bytes 20 to 35, so a file of 30 bytes ends in the middle
  // of it.
  cut.resize(30);
  PutFile(dir_.File("cut.wav"), cut);
  WriteText(dir_.File("list.txt"), demo.sentences[1] + "\n" + dir_.File("absent.wav") + "\n");

  // Per source: the bad inputs and the reason each is refused for.
  const struct {
    std::string path;
    const char *files;  // what the engine's checks say
    const char *host;   // what the tool's own say
  } broken[] = {
      {WriteWave(dir_, "stereo.wav", stereo), "Invalid format of input file",
       ": 2 channels; host-supplied audio must have one channel"},
      {WriteWave(dir_, "pcm8.wav", pcm8), "Invalid format of input file",
       ": 8-bit linear PCM samples"},
      {WriteWave(dir_, "float.wav", floats), "Invalid format of input file",
       ": 32-bit floating-point samples"},
      {WriteWave(dir_, "extensible.wav", extensible), "Invalid format of input file",
       ": extensible-format (tag 0xFFFE) samples"},
      {dir_.File("alaw.wav"), nullptr, ": A-law samples"},
      {WriteWave(dir_, "longer.wav", longer), ": the data chunk announces 1000000 bytes",
       ": the data chunk announces 1000000 bytes"},
      {dir_.File("8k.wav"), "Unsupported frequency in wave file",
       ": sampled at 8000 Hz; the set takes 16000 Hz"},
      {dir_.File("text.wav"), "Invalid input file", ": not a RIFF WAVE file"},
      {dir_.File("cut.wav"), "Invalid input file", ": the file ends inside its format chunk"},
      {dir_.File("absent.wav"), "Cannot open input file",
       ": cannot open: No such file or directory"},
      {dir_.File("nolist.txt"), "cannot open list file", "cannot open list file"},
  };
  for (const char *source : {"files", "host"}) {
    SCOPED_TRACE(source);
    const bool host = std::string(source) == "host";
    // The warm-up file is given by its option, so no result line is expected for it. The first
    // sentence comes before all the broken inputs and the last sentence after them.
    std::vector<std::string> arguments = {"recognise", "--source",  source,      "--set",
                                          demo.set,    "--warm-up", demo.warmUp, demo.sentences[0]};
    std::vector<std::string> expected = {demo.sentences[0]};
    std::vector<std::string> reasons;
    for (const auto &b : broken) {
      const bool list = b.path.find("nolist") != std::string::npos;
      // The missing list file has to be named with the at sign, or it would be taken for a wave
      // file.
      arguments.push_back(list ? "@" + b.path : b.path);
      const char *reason = host ? b.host : b.files;
      if (reason == nullptr) {
        expected.push_back(b.path);  // the engine reads A-law
      } else {
        // The text is put together in the order the message has: "/t/cut.wav: the file ends inside
        // its format chunk" for the one kind, "Invalid input file /t/cut.wav" for the other.
        reasons.push_back(reason[0] == ':' ? b.path + reason : std::string(reason) + " " + b.path);
      }
    }
    arguments.insert(arguments.end(),
                     {dir_.File("empty.wav"), "@" + dir_.File("list.txt"), demo.sentences[2]});
    expected.insert(expected.end(), {dir_.File("empty.wav"), demo.sentences[1], demo.sentences[2]});
    // absent.wav is named a second time inside list.txt, so it gives a second error. That makes 11
    // error lines with files and 12 with host, where A-law is refused as well.
    reasons.push_back(host ? dir_.File("absent.wav") + ": cannot open"
                           : "Cannot open input file " + dir_.File("absent.wav"));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.code, 1);
    const Lines errors = SplitLines(run.err);
    ASSERT_EQ(errors.size(), reasons.size()) << run.err;
    // Errors are compared one by one in the order of the inputs, so each must be reported in its
    // turn.
    for (size_t i = 0; i < reasons.size(); i++) {
      EXPECT_EQ(errors[i].rfind("zento: error: ", 0), 0u) << errors[i];
      EXPECT_NE(errors[i].find(reasons[i]), std::string::npos) << errors[i] << " / " << reasons[i];
    }
    const std::vector<Lines> results = ResultFields(run.out);
    ASSERT_EQ(results.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(results[i][0], expected[i]);
    ExpectLine(results.back(), demo.sentences[2], demo.words[2], Duration(demo.sentences[2]));
    // The last three results are the empty file and the two sentences after it, so the empty one
    // is third from the end with either source, whether or not the A-law file gave a result.
    const Lines &empty = results[expected.size() - 3];
    // An empty input has equal start and end times, whatever they are, and an empty text. The
    // fourth field exists only because Split keeps the empty part behind the last tab.
    EXPECT_EQ(empty, Lines({dir_.File("empty.wav"), empty[1], empty[1], ""})) << run.out;
  }
}

TEST_F(ZentoCliThreads, EachFormatParses) {
  const Demo &demo = TheDemo();
  const std::vector<std::string> sentences = {demo.sentences[0], demo.sentences[1]};
  // Runs the two sentences in one format and gives back the standard output. The warm-up file
  // leaves no trace in it, so each format can be checked for the sentences alone.
  const auto run = [&](const char *format) {
    std::vector<std::string> arguments = {"recognise", "--set",    demo.set, "--warm-up",
                                          demo.warmUp, "--format", format};
    arguments.insert(arguments.end(), sentences.begin(), sentences.end());
    const ToolRun result = RunTool(arguments);
    EXPECT_EQ(result.code, 0) << format;
    EXPECT_EQ(result.err, "") << format;
    return result.out;
  };
  // Cuts the folder and the ending off, /t/a.wav to a, which is how the ctm lines name a file.
  const auto baseName = [](const std::string &path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
  };

  // json: one object a line, for python's parser as for ours.
  const std::string json = run("json");
  WriteText(dir_.File("out.json"), json);
  // The line break inside the quoted program is needed: Python does not accept a for statement
  // behind a semicolon on the same line.
  const std::string check =
      "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): "
      "r=json.loads(l); print(\" \".join(w[\"word\"] for w in r[\"words\"]))' " +
      dir_.File("out.json");
  if (std::FILE *python = popen(check.c_str(), "r")) {
    std::string words;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, python) != nullptr) words += buffer;
    // Where python3 is not installed the shell ends with a non-zero status, and the comparison is
    // left out. Our own reader below checks the same output in any case.
    if (pclose(python) == 0) {
      EXPECT_EQ(words, demo.words[0] + "\n" + demo.words[1] + "\n");
    }
  }
  const Lines objects = SplitLines(json);
  ASSERT_EQ(objects.size(), 2u);
  for (size_t s = 0; s < 2; s++) {
    Json object;
    ASSERT_TRUE(JsonReader::Read(objects[s], &object)) << objects[s];
    EXPECT_EQ(object["file"].Text(), sentences[s]);
    EXPECT_EQ(object["type"].Text(), "end-of-input");
  }

  // ctm: FILE CHANNEL START DURATION WORD CONFIDENCE, words in order.
  std::map<std::string, std::string> ctmWords;
  double previousEnd = 0;
  std::string previousFile;
  for (const std::string &line : SplitLines(run("ctm"))) {
    const Lines fields = Split(line, ' ');
    ASSERT_EQ(fields.size(), 6u) << line;
    EXPECT_EQ(fields[1], "1");
    char *end = nullptr;
    const double start = std::strtod(fields[2].c_str(), &end);
    // The end pointer must have reached the end of the field, so "1.5s" or an empty confidence
    // with stray text would fail where a plain conversion would pass.
    EXPECT_EQ(*end, '\0');
    const double duration = std::strtod(fields[3].c_str(), &end);
    EXPECT_EQ(*end, '\0');
    EXPECT_GT(duration, 0.0);
    // Within a file each word starts where the one before it ended. The first word of a file has
    // no such neighbour, since the times start again there.
    if (fields[0] == previousFile) {
      EXPECT_NEAR(start, previousEnd, 0.0005) << line;
    }
    previousFile = fields[0];
    previousEnd = start + duration;
    const double confidence = std::strtod(fields[5].c_str(), &end);
    EXPECT_EQ(*end, '\0');
    EXPECT_TRUE(confidence >= 0 && confidence <= 1) << line;
    std::string &words = ctmWords[fields[0]];
    words += (words.empty() ? "" : " ") + fields[4];
  }
  // Comparing whole maps also refuses lines for any file other than the two sentences.
  EXPECT_EQ(ctmWords,
            (std::map<std::string, std::string>{{baseName(sentences[0]), demo.words[0]},
                                                {baseName(sentences[1]), demo.words[1]}}));

  // srt and vtt: numbered (srt) cues with ordered times within a file,
  // holding the words of the utterances.
  for (const char *format : {"srt", "vtt"}) {
    SCOPED_TRACE(format);
    const bool srt = std::string(format) == "srt";
    Lines lines = SplitLines(run(format));
    if (!srt) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[0], "WEBVTT");
      EXPECT_EQ(lines[1], "");
      // Takes the heading and its blank line away, so that what is left is cues only and one loop
      // serves both formats.
      lines.erase(lines.begin(), lines.begin() + 2);
    }
    // An srt cue is a number, the times, the words and a blank line; a vtt cue has no number. The
    // remainder check below therefore also requires the blank line after the last cue.
    const size_t size = srt ? 4 : 3;
    ASSERT_EQ(lines.size() % size, 0u);
    std::string text;
    // Below any possible time, so the first cue is not counted as the start of another file.
    double previous = -1;
    int files = 1;
    // The cue number goes on across both files; only the times start again.
    for (size_t at = 0, cue = 1; at < lines.size(); at += size, cue++) {
      if (srt) {
        EXPECT_EQ(lines[at], std::to_string(cue));
      }
      const std::string &times = lines[at + (srt ? 1 : 0)];
      int h1, m1, s1, ms1, h2, m2, s2, ms2;
      char c1, c2;
      ASSERT_EQ(std::sscanf(times.c_str(), "%d:%d:%d%c%d --> %d:%d:%d%c%d", &h1, &m1, &s1, &c1,
                            &ms1, &h2, &m2, &s2, &c2, &ms2),
                10)
          << times;
      EXPECT_EQ(c1, srt ? ',' : '.');
      // Two times of 12 characters and the arrow with its blanks, 5, make 29. sscanf would also
      // accept numbers without their leading zeros, and the length rules those out.
      EXPECT_EQ(times.size(), 29u) << times;
      const double from = h1 * 3600 + m1 * 60 + s1 + ms1 / 1000.0;
      const double to = h2 * 3600 + m2 * 60 + s2 + ms2 / 1000.0;
      EXPECT_LT(from, to);
      // A cue may last 4 seconds and hold 42 characters at most; the small addition takes up
      // rounding in the sums.
      EXPECT_LE(to - from, 4.0 + 1e-9);
      // Times go on within a file and start again with the next.
      if (from < previous) files++;
      previous = to;
      const std::string &words = lines[at + (srt ? 2 : 1)];
      EXPECT_LE(words.size(), 42u);
      text += (text.empty() ? "" : " ") + words;
      EXPECT_EQ(lines[at + size - 1], "");
    }
    EXPECT_EQ(text, demo.words[0] + " " + demo.words[1]);
    EXPECT_EQ(files, 2);
  }
}

TEST_F(ZentoCliThreads, StandardInputGivesTheWordsOfTheFile) {
  const Demo &demo = TheDemo();
  const std::string sentence = demo.sentences[1];
  const WaveContent wave = ReadWave(FileBytes(sentence));
  Bytes raw;
  for (const int16_t sample : wave.samples) {
    // The low byte goes first, as in a wave file: the sample -2 is 0xFFFE and is written as FE FF.
    raw.push_back(static_cast<uint8_t>(sample & 0xFF));
    raw.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
  PutFile(dir_.File("raw.pcm"), raw);
  // A stream as programs that write to a pipe write it: the data chunk's
  // size unknown.
  Bytes stream = FileBytes(sentence);
  const Bytes unknown = {0xFF, 0xFF, 0xFF, 0xFF};
  // The size field is the four bytes just before the samples. Counting back from the end finds it
  // only because the samples are the last thing in the file.
  std::copy(unknown.begin(), unknown.end(), stream.end() - raw.size() - 4);
  PutFile(dir_.File("stream.wav"), stream);
  const struct {
    std::string in;
    std::vector<std::string> options;
  } cases[] = {
      {sentence, {}},
      {dir_.File("stream.wav"), {}},
      {dir_.File("raw.pcm"), {"--raw"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> arguments = {"recognise", "--set", demo.set, "--warm-up", demo.warmUp};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("-");
    Streams streams;
    streams.in = c.in;
    const ToolRun run = RunTool(arguments, Ending::Clean, streams);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<Lines> results = ResultFields(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    // Standard input has no path, so the results name it stdin. The words and the length must be
    // those of the file that was fed in.
    ExpectLine(results[0], "stdin", demo.words[1], Duration(sentence));
  }
  Streams text;
  // The same samples that were accepted with --raw are refused without it, since nothing in them
  // says how to read them. The error ends the run with 1, not 2, because it comes from the data
  // and not from the command.
  text.in = dir_.File("raw.pcm");
  const ToolRun refused = RunTool({"recognise", "--set", demo.set, "-"}, Ending::Clean, text);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "zento: error: stdin: not a RIFF WAVE stream (give --raw for headerless 16-bit "
            "samples)\n");
}

TEST_F(ZentoCliThreads, OutputFilesAppearWholeAndFailuresAreOneLine) {
  const Demo &demo = TheDemo();
  const std::vector<std::string> inputs = {demo.sentences[0], demo.sentences[2]};
  // -o: the file, and nothing else in its folder.
  TempDir out;
  std::vector<std::string> arguments = {"recognise", "--set",     demo.set,
                                        "--warm-up", demo.warmUp, "--format",
                                        "ctm",       "-o",        out.File("all.ctm")};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  ToolRun run = RunTool(arguments);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out + run.err, "");
  // The ctm format has one line per word, so the number of words in both sentences is the number
  // of lines expected.
  const size_t words = Split(demo.words[0], ' ').size() + Split(demo.words[2], ' ').size();
  EXPECT_EQ(SplitLines(ReadText(out.File("all.ctm"))).size(), words);
  std::string listing;
  // ls -A also lists names that begin with a dot, so a temporary file left in the folder would
  // show up as a second line.
  if (std::FILE *ls = popen(("ls -A " + out.Path()).c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, ls) != nullptr) listing += buffer;
    pclose(ls);
  }
  EXPECT_EQ(listing, "all.ctm\n");

  // --output-dir: one file per input, the warm-up file's results shown
  // nowhere.
  TempDir folder;
  arguments = {"recognise", "--set",        demo.set,     "--warm-up",
               demo.warmUp, "--output-dir", folder.Path()};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  run = RunTool(arguments);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out + run.err, "");
  for (size_t i = 0; i < inputs.size(); i++) {
    const std::string name = inputs[i].substr(inputs[i].rfind('/') + 1);
    const std::vector<Lines> results =
        ResultFields(ReadText(folder.File(name.substr(0, name.rfind('.')) + ".txt")));
    ASSERT_EQ(results.size(), 1u);
    // The inputs are the sentences 0 and 2, so input i has the words at i * 2.
    ExpectLine(results[0], inputs[i], demo.words[i * 2], Duration(inputs[i]));
  }
  EXPECT_EQ(access(folder.File("warmup.txt").c_str(), F_OK), -1);

  // A full disk, a closed pipe, a folder that is none: one line, status 1.
  Streams closed;
  closed.closedPipe = true;
  const struct {
    std::vector<std::string> options;
    Streams streams;
    std::string message;
  } failures[] = {
      {{"-o", "/dev/full"}, {}, "zento: error: cannot write /dev/full: No space left on device"},
      {{}, closed, "zento: error: cannot write to standard output: Broken pipe"},
      {{"--output-dir", dir_.File("none")},
       {},
       "zento: error: cannot create a temporary file for " + dir_.File("none")},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.message);
    arguments = {"recognise", "--set", demo.set};
    arguments.insert(arguments.end(), f.options.begin(), f.options.end());
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    // The failure can come while the engine is still at work, so threads left at the exit are not
    // counted against the tool here.
    run = RunTool(arguments, Ending::ThreadsLeft, f.streams);
    EXPECT_EQ(run.code, 1);
    const Lines errors = SplitLines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    // Only the beginning is compared, which leaves open what follows the folder's name in the last
    // message.
    EXPECT_EQ(errors[0].rfind(f.message, 0), 0u) << errors[0];
  }
}

TEST_F(ZentoCliThreads, TheSetComesFromTheOptionThenTheEnvironment) {
  const Demo &demo = TheDemo();
  Streams environment;
  environment.environment = {"ZENTO_SET=" + demo.set};
  ToolRun run = RunTool({"recognise", demo.sentences[0]}, Ending::Clean, environment);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ResultFields(run.out).size(), 1u);
  // The environment now names a set that does not exist. The next run can succeed only if the
  // option is preferred, and the one after it, without the option, must fail with this very name.
  environment.environment = {"ZENTO_SET=" + dir_.File("none.set")};
  run = RunTool({"recognise", "--set", demo.set, demo.sentences[0]}, Ending::Clean, environment);
  EXPECT_EQ(run.code, 0) << run.err;
  run = RunTool({"recognise", demo.sentences[0]}, Ending::Clean, environment);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("Cannot open set file " + dir_.File("none.set")), std::string::npos);
  // Without either, the set installed beside the tool, if there is one.
  const std::string tool = ToolPath();
  const std::string installed = tool.substr(0, tool.rfind('/')) + "/../share/zento/en.set";
  // Checked only when no set is installed there, since the tool would otherwise recognise with
  // that set. For a tool at /b/tools/zento the path is /b/tools/../share/zento/en.set.
  if (access(installed.c_str(), F_OK) != 0) {
    run = RunTool({"recognise", demo.sentences[0]});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("zento: no recognition set: give --set FILE or set ZENTO_SET"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(ZentoCliThreads, InfoAndWordsShowWhatTheSetHolds) {
  const Demo &demo = TheDemo();
  const ToneLanguage language;
  ToolRun run = RunTool({"info", "--set", demo.set});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  for (const std::string &line :
       {std::string("frequency: 16000 Hz"), std::string("time frame ratio: 0.01 s"),
        std::string("decoder unit 1: "), std::string("  phones: #")}) {
    // The line break in front makes sure that the text stands at the start of a line and not
    // somewhere within one.
    EXPECT_NE(run.out.find("\n" + line), std::string::npos) << line << "\n" << run.out;
  }
  // The vocabulary: every word with its transcription, or those of a
  // pattern.
  run = RunTool({"words", "--set", demo.set});
  EXPECT_EQ(run.code, 0);
  const Lines all = SplitLines(run.out);
  // At least one line is required for each word, without fixing the exact number.
  EXPECT_GE(all.size(), language.Vocabulary(0).size());
  run = RunTool({"words", "--set", demo.set, "--decoder-unit", "1", "u*"});
  EXPECT_EQ(run.code, 0);
  for (const std::string &line : SplitLines(run.out)) {
    const Lines fields = Split(line, '\t');
    ASSERT_EQ(fields.size(), 2u) << line;
    EXPECT_EQ(fields[0][0], 'u');
    EXPECT_FALSE(fields[1].empty());
  }
  // Units are counted from 0, so 2 is the first number too high for a set with two. The wrong
  // number ends with 2 like other wrong usage, although it can be found out only with the set at
  // hand.
  run = RunTool({"words", "--set", demo.set, "--decoder-unit", "2"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "zento: --decoder-unit 2: the set has 2 decoder units\n");
  run = RunTool({"recognise", "--set", demo.set, "--labeler-unit", "1", demo.sentences[0]});
  EXPECT_EQ(run.code, 2);
  // One unit is written without the plural s; the message for two units above has it.
  EXPECT_EQ(run.err, "zento: --labeler-unit 1: the set has 1 labeler unit\n");
}

// Words added at run time: unit 1 lacks words of unit 0's sentences;
// given them with their pronunciations it recognises the sentences, and
// lists them after its own words. Refused lists and a unit without
// letter-to-sound rules end with an error.
TEST_F(ZentoCliThreads, AddedWordsAreRecognisedAndListed) {
  const Demo &demo = TheDemo();
  const ToneLanguage language;
  const std::vector<NetWord> &own = language.Vocabulary(1);
  auto known = [&](const std::string &w) {
    return std::any_of(own.begin(), own.end(), [&](const NetWord &o) { return o.name == w; });
  };
  std::string list = "# the sentences' words that unit 1 lacks\n";
  Lines added;
  for (const std::string &sentence : demo.words) {
    std::istringstream in(sentence);
    for (std::string w; in >> w;) {
      // Passes over words that the unit already has and words already gathered, so the list names
      // each missing word once. The order of first use is kept, and the listing further down is
      // checked against it.
      if (known(w) || std::find(added.begin(), added.end(), w) != added.end()) continue;
      added.push_back(w);
      list += w + " " + w + "\n";  // a tone word's name is its phones
    }
  }
  // If unit 1 knew every word, the run below would succeed without the list and prove nothing.
  ASSERT_FALSE(added.empty());
  WriteText(dir_.File("words.txt"), list);
  std::vector<std::string> arguments = {"recognise",
                                        "--set",
                                        demo.set,
                                        "--decoder-unit",
                                        "1",
                                        "--add-words",
                                        dir_.File("words.txt"),
                                        "--warm-up",
                                        demo.warmUp};
  arguments.insert(arguments.end(), demo.sentences.begin(), demo.sentences.end());
  ToolRun run = RunTool(arguments);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<Lines> results = ResultFields(run.out);
  ASSERT_EQ(results.size(), demo.sentences.size()) << run.out;
  for (size_t s = 0; s < demo.sentences.size(); s++) {
    SCOPED_TRACE(demo.sentences[s]);
    ExpectLine(results[s], demo.sentences[s], demo.words[s], Duration(demo.sentences[s]));
  }

  run = RunTool(
      {"words", "--set", demo.set, "--decoder-unit", "1", "--add-words", dir_.File("words.txt")});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const Lines lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), own.size() + added.size());  // "<s>" has a line of its own
  // The new words follow the unit's own in the order of the list file, each with the transcription
  // that the file gave it.
  for (size_t i = 0; i < added.size(); i++) {
    EXPECT_EQ(lines[own.size() + i], added[i] + "\t" + added[i]);
  }

  // A word that the unit already has is refused as a whole-run error, with the engine's message
  // and nothing else on standard error.
  WriteText(dir_.File("twice.txt"), own[1].name + " " + own[1].name + "\n");
  run = RunTool({"recognise", "--set", demo.set, "--decoder-unit", "1", "--add-words",
                 dir_.File("twice.txt"), demo.sentences[0]});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "zento: error: New word \"" + own[1].name + "\" already exists\n");
  run = RunTool(
      {"recognise", "--set", demo.set, "--add-words", dir_.File("none.txt"), demo.sentences[0]});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("--add-words: cannot open"), std::string::npos) << run.err;
  // Unit 0 carries letter-to-sound rules (a tone word is spelt as it
  // sounds), unit 1 none.
  run = RunTool({"g2p", "--set", demo.set, "aeo", "Lira"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  // The word is printed as it was typed, while its transcription is in lower case: Lira gives
  // lira.
  EXPECT_EQ(run.out, "aeo\taeo\nLira\tlira\n");
  run = RunTool({"g2p", "--set", demo.set, "--decoder-unit", "1", "aeo"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "zento: error: Phonetic transcription missing\n");
  // The word itself is still printed, but without a tab and a transcription behind it.
  EXPECT_EQ(run.out, "aeo\n");
  // Without words to transcribe the command is incomplete, which counts as wrong usage.
  run = RunTool({"g2p", "--set", demo.set});
  EXPECT_EQ(run.code, 2);
}

TEST_F(ZentoCli, TheManualPageIsMadeFromTheOptionTable) {
  const ToolRun run = RunTool({"--man"});
  EXPECT_EQ(run.code, 0);
  // The page kept in the source tree must equal the tool's output byte for byte, so any change to
  // the options means writing that file again.
  EXPECT_EQ(run.out, ReadText(std::string(ZENTO_TEST_SOURCE_DIR) + "/../tools/zento/zento.1"))
      << "regenerate tools/zento/zento.1 with: zento --man > tools/zento/zento.1";
  const ToolRun help = RunTool({"--help"});
  for (const std::string option : {"--format", "--output-dir", "--warm-up", "-o"}) {
    EXPECT_NE(help.out.find("  " + option), std::string::npos) << option;
    std::string roff;  // the name with its hyphens as roff writes them
    // A hyphen is written as a backslash and a hyphen in roff, so --format is searched for as
    // \-\-format, between the marks for bold and normal type.
    for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(run.out.find("\\fB" + roff + "\\fR"), std::string::npos) << roff;
  }
}

TEST_F(ZentoCliThreads, CtrlCStopsTheRunAndExitsWith130) {
  // Far more audio than the engine's buffers hold, so that the input is
  // still being handed over when the signal arrives.
  const Demo &demo = TheDemo();
  std::string list;
  // The three sentences are repeated in turn up to 400 inputs, which also gives the number of
  // result lines that a full run would have.
  for (int i = 0; i < 400; i++) list += demo.sentences[i % 3] + "\n";
  WriteText(dir_.File("long.txt"), list);
  for (const char *source : {"files", "host"}) {
    SCOPED_TRACE(source);
    TempDir output;
    ToolProcess process(
        output,
        {"recognise", "--source", source, "--set", demo.set, "--list", dir_.File("long.txt")},
        Ending::ThreadsLeft);
    // Waits for the first result line.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal is sent only after a result has been written, so it meets a tool that is
    // recognising and not one that is still starting. If no line comes within 60 seconds the loop
    // ends, and the count of lines below fails.
    while (process.Out().find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process.Signal(SIGINT);
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 130);
    EXPECT_EQ(process.Err(), "");
    const size_t lines = SplitLines(process.Out()).size();
    EXPECT_GE(lines, 1u);
    // Fewer lines than inputs shows that the run was cut short and did not simply finish. At least
    // one shows that results written before the signal are kept.
    EXPECT_LT(lines, 400u);
  }
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

// Word graphs from a set whose decoder unit keeps four final hypotheses:
// one WGR file per sentence that the library reads back, and confidences
// from the graph's posteriors in the ctm output.
TEST_F(ZentoCliThreads, WordGraphFilesAndConfidences) {
  const Demo &demo = TheDemo();
  SetDescription set = ToneLanguage().BuildSet();
  // This one field is what sets the set apart from the ordinary demonstration set, which keeps one
  // final hypothesis and builds no word graphs.
  set.decoderUnits[0].record.finalHypotheses = 4;
  WriteSetFile(dir_.File("graphs.set"), set);
  const std::string graphs = dir_.File("graphs");
  ASSERT_EQ(mkdir(graphs.c_str(), 0755), 0);
  const std::string sentence = demo.sentences[0];
  const ToolRun run =
      RunTool({"recognise", "--set", dir_.File("graphs.set"), "--format", "ctm", "--confidence",
               "--rescore", "--word-graphs", graphs, demo.warmUp, sentence});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const size_t slash = sentence.rfind('/') + 1;
  // slash is already the place behind the last slash, so the stem runs from there up to the dot:
  // /t/a.wav gives a. The name of the graph file is built from it.
  const std::string stem = sentence.substr(slash, sentence.rfind('.') - slash);
  std::string words;
  for (const std::string &line : SplitLines(run.out)) {
    const Lines fields = Split(line, ' ');
    ASSERT_EQ(fields.size(), 6u) << line;
    // The warm-up file is an ordinary input here and has lines of its own, which are passed over.
    // The sentence is accepted under its path or its stem.
    if (fields[0] != sentence && fields[0] != stem) continue;
    words += (words.empty() ? "" : " ") + fields[4];
    const double confidence = std::stod(fields[5]);
    EXPECT_GT(confidence, 0.0) << line;
    EXPECT_LE(confidence, 1.0) << line;
  }
  EXPECT_EQ(words, demo.words[0]) << run.out;
  WordGraph *graph = WordGraphRead((graphs + "/" + stem + ".1.wgr").c_str());
  ASSERT_NE(graph, nullptr);
  EXPECT_GT(graph->arcCount, 3u);
  // The number of slots is the number of final hypotheses set above.
  EXPECT_EQ(graph->slots, 4u);
  // A graph that has been read belongs to the caller and has to be given back with this call.
  WordGraphDelete(graph);
  // The json output says whose scores are posteriors.
  for (const bool confidence : {false, true}) {
    std::vector<std::string> arguments = {
        "recognise", "--set", dir_.File("graphs.set"), "--format", "json", demo.warmUp, sentence};
    if (confidence) arguments.push_back("--confidence");
    const ToolRun json = RunTool(arguments);
    EXPECT_EQ(json.code, 0);
    const Lines lines = SplitLines(json.out);
    ASSERT_FALSE(lines.empty());
    // The sentence is the last input, so its object is the last line. The flag must be written in
    // both cases, not only when it is true.
    EXPECT_NE(lines.back().find(confidence ? "\"posteriors\":true" : "\"posteriors\":false"),
              std::string::npos)
        << json.out;
  }
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

// The set whose decoder unit keeps four final hypotheses, and the WGR file
// of the first sentence recognised with it.
struct GraphDemo {
  // Has to stay before set, which is made from it when the members are initialised.
  TempDir dir;
  std::string set = dir.File("graphs.set");
  std::string graph;
  GraphDemo() {
    SetDescription description = ToneLanguage().BuildSet();
    description.decoderUnits[0].record.finalHypotheses = 4;
    WriteSetFile(set, description);
    const std::string graphs = dir.File("wgr");
    mkdir(graphs.c_str(), 0755);
    const Demo &demo = TheDemo();
    const std::string sentence = demo.sentences[0];
    // Neither the code nor the output is looked at here. A run that wrote no graph shows up in the
    // tests, when they try to read the file.
    RunTool(
        {"recognise", "--set", set, "--word-graphs", graphs, "--warm-up", demo.warmUp, sentence});
    const size_t slash = sentence.rfind('/') + 1;
    graph = graphs + "/" + sentence.substr(slash, sentence.rfind('.') - slash) + ".1.wgr";
  }
};

const GraphDemo &TheGraphDemo() {
  // The first call runs the tool once, and later tests use the same files. Tests that need a
  // changed graph make their own copy of it.
  static const GraphDemo demo;
  return demo;
}

// The value of FIELD= in an SLF line ("" when absent).
std::string SlfField(const std::string &line, const std::string &field) {
  for (const std::string &part : Split(line, ' ')) {
    // The equals sign is part of the comparison, so a field is found by its whole name only. In
    // "J=3 S=0 E=2", the field E gives 2.
    if (part.rfind(field + "=", 0) == 0) return part.substr(field.size() + 1);
  }
  return "";
}

TEST_F(ZentoCliThreads, NBestListsTheMostProbableSentences) {
  const Demo &demo = TheDemo();
  const GraphDemo &graphs = TheGraphDemo();
  const ToolRun run = RunTool({"recognise", "--set", graphs.set, "--nbest", "3", "--warm-up",
                               demo.warmUp, demo.sentences[0]});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const Lines lines = SplitLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Split(lines[0], '\t').back(), demo.words[0]) << run.out;
  ASSERT_GE(lines.size(), 2u) << run.out;
  // The result line and up to three sentences. Fewer are allowed, because a graph may hold fewer
  // different sentences than were asked for.
  ASSERT_LE(lines.size(), 4u) << run.out;
  // Starting at 1 makes the first comparison in the loop check that no probability is above 1;
  // after that each one may not exceed the one before it.
  double previous = 1.0;
  bool found = false;
  for (size_t i = 1; i < lines.size(); i++) {
    const Lines fields = Split(lines[i], '\t');
    ASSERT_EQ(fields.size(), 5u) << lines[i];
    EXPECT_EQ(fields[0], "nbest");
    EXPECT_EQ(fields[1], demo.sentences[0]);
    EXPECT_EQ(fields[2], std::to_string(i));
    const double probability = std::stod(fields[3]);
    EXPECT_GT(probability, 0.0) << lines[i];
    EXPECT_LE(probability, previous + 1e-9) << run.out;
    previous = probability;
    // The recognised sentence must be among those listed, but need not be the first, since the
    // list is ordered by probability.
    found = found || fields[4] == demo.words[0];
  }
  EXPECT_TRUE(found) << run.out;
  // json: an nbest array in the final result's object, at most K long.
  const ToolRun json = RunTool({"recognise", "--set", graphs.set, "--format", "json", "--nbest",
                                "1", "--warm-up", demo.warmUp, demo.sentences[0]});
  EXPECT_EQ(json.code, 0);
  const Lines objects = SplitLines(json.out);
  ASSERT_FALSE(objects.empty());
  const std::string &last = objects.back();
  const size_t at = last.find("\"nbest\":[{\"probability\":");
  ASSERT_NE(at, std::string::npos) << last;
  // The text before the first object is 9 characters long, so the search from 10 on begins just
  // inside that object and can find only a second one.
  EXPECT_EQ(last.find("{\"probability\"", at + 10), std::string::npos) << "more than one: " << last;
  // A set that keeps one final hypothesis builds no graphs, and says so.
  const ToolRun none = RunTool({"recognise", "--set", demo.set, "--nbest", "2", demo.sentences[0]});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(SplitLines(none.out).size(), 1u) << none.out;
  EXPECT_NE(none.err.find("keeps one final hypothesis and builds no word graphs"),
            std::string::npos)
      << none.err;
  // Formats without room for sentences refuse the option.
  const ToolRun ctm = RunTool(
      {"recognise", "--set", graphs.set, "--format", "ctm", "--nbest", "2", demo.sentences[0]});
  EXPECT_EQ(ctm.code, 2);
  EXPECT_NE(ctm.err.find("--nbest needs --format text or json"), std::string::npos) << ctm.err;
}

// The tone set has no trigram model: the path of the highest sum of
// posteriors (under its bigram model) stands for rescoring.
TEST_F(ZentoCliThreads, GraphShowsAWgrFileAsTextAndItsBestPath) {
  const Demo &demo = TheDemo();
  const GraphDemo &graphs = TheGraphDemo();
  WordGraph *graph = WordGraphRead(graphs.graph.c_str());
  ASSERT_NE(graph, nullptr) << graphs.graph;
  // The numbers are copied before the graph is deleted. They come from the library's own reader
  // and serve as the measure for what the tool prints.
  const uint32_t nodes = graph->nodeCount, arcs = graph->arcCount;
  const uint32_t lastFrame = graph->nodeFrames[nodes - 1];
  WordGraphDelete(graph);
  const ToolRun run = RunTool({"graph", "--set", graphs.set, "--posteriors", "path", graphs.graph});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  size_t nodeLines = 0, arcLines = 0;
  std::string words;
  for (const std::string &line : SplitLines(run.out)) {
    const Lines fields = Split(line, '\t');
    if (fields[0] == "nodes") {
      EXPECT_EQ(fields[1], std::to_string(nodes));
    } else if (fields[0] == "arcs") {
      EXPECT_EQ(fields[1], std::to_string(arcs));
    } else if (fields[0] == "slots") {
      EXPECT_EQ(fields[1], "4");
    } else if (fields[0] == "node") {
      ASSERT_EQ(fields.size(), 4u) << line;
      // The nodes must be listed in order from 0. The count is compared before it goes up, so it
      // is the number of the node at hand.
      EXPECT_EQ(fields[1], std::to_string(nodeLines));
      if (++nodeLines == nodes) {
        EXPECT_EQ(fields[2], std::to_string(lastFrame));
      }
    }
    if (fields[0] == "arc") {
      ASSERT_EQ(fields.size(), 7u) << line;
      EXPECT_LT(std::stoul(fields[2]), nodes) << line;
      EXPECT_LT(std::stoul(fields[3]), nodes) << line;
      // The word of an arc must be shown by its text; a field that begins with # stands for a word
      // that was not found in the set.
      EXPECT_NE(fields[4].rfind('#', 0), 0u) << "a word without its text: " << line;
      arcLines++;
    }
    if (fields[0] == "words") words = fields[1];
  }
  EXPECT_EQ(nodeLines, nodes);
  EXPECT_EQ(arcLines, arcs);
  EXPECT_EQ(words, demo.words[0]) << run.out;
}

TEST_F(ZentoCliThreads, GraphWritesAnHtkLatticeWithPosteriors) {
  const GraphDemo &graphs = TheGraphDemo();
  const std::string out = dir_.File("graph.slf");
  const ToolRun run = RunTool({"graph", "--set", graphs.set, "--format", "slf", "--posteriors",
                               "lm", "-o", out, graphs.graph});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const Lines lines = SplitLines(ReadText(out));
  ASSERT_GT(lines.size(), 4u);
  EXPECT_EQ(lines[0], "VERSION=1.0");
  size_t n = 0, l = 0, at = 1;
  // Passes over the heading lines up to the one that gives the numbers of nodes and links, however
  // many there are.
  for (; at < lines.size() && SlfField(lines[at], "N").empty(); at++) {
  }
  ASSERT_LT(at, lines.size());
  n = std::stoul(SlfField(lines[at], "N"));
  l = std::stoul(SlfField(lines[at], "L"));
  // The lines up to the one with the counts, then n nodes and l links, and nothing after them.
  // With that line at place 5, 4 nodes and 6 links the file has 16 lines.
  ASSERT_EQ(lines.size(), at + 1 + n + l);
  double previousTime = 0;
  for (size_t i = 0; i < n; i++) {
    const std::string &line = lines[at + 1 + i];
    EXPECT_EQ(SlfField(line, "I"), std::to_string(i)) << line;
    const double time = std::stod(SlfField(line, "t"));
    // Nodes may share a time but must not go back in time.
    EXPECT_GE(time, previousTime) << line;
    previousTime = time;
  }
  for (size_t j = 0; j < l; j++) {
    const std::string &line = lines[at + 1 + n + j];
    EXPECT_EQ(SlfField(line, "J"), std::to_string(j)) << line;
    // A link may only name nodes that are in the file. stoul throws when the field is missing,
    // which also fails the test.
    EXPECT_LT(std::stoul(SlfField(line, "S")), n) << line;
    EXPECT_LT(std::stoul(SlfField(line, "E")), n) << line;
    EXPECT_FALSE(SlfField(line, "W").empty()) << line;
    // The scores are logarithms of probabilities, so none may be above 0, while the posterior p is
    // a plain probability between 0 and 1.
    EXPECT_LE(std::stod(SlfField(line, "a")), 0.0) << line;
    const double posterior = std::stod(SlfField(line, "p"));
    EXPECT_GE(posterior, 0.0) << line;
    EXPECT_LE(posterior, 1.0) << line;
  }
}

TEST_F(ZentoCliThreads, GraphDrawsAPictureThatGraphvizRenders) {
  const GraphDemo &graphs = TheGraphDemo();
  const std::string out = dir_.File("graph.dot");
  const ToolRun run =
      RunTool({"graph", "--set", graphs.set, "--format", "dot", "-o", out, graphs.graph});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadText(out).rfind("digraph ", 0), 0u);
  // The file has been written and its beginning checked by now; only the drawing itself needs
  // Graphviz.
  if (access("/usr/bin/dot", X_OK) != 0) GTEST_SKIP() << "Graphviz (dot) is not installed";
  const std::string svg = dir_.File("graph.svg");
  const std::string command = "/usr/bin/dot -Tsvg '" + out + "' -o '" + svg + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_NE(ReadText(svg).find("<svg"), std::string::npos);
}

TEST_F(ZentoCliThreads, GraphRefusesBrokenFilesAndWrongUsage) {
  const GraphDemo &graphs = TheGraphDemo();
  const Bytes whole = FileBytes(graphs.graph);
  const std::string truncated = dir_.File("truncated.wgr");
  // Works on a copy, because the graph file is shared with the other tests. The beginning stays
  // whole, so the error can be noticed only by reading up to the end.
  PutFile(truncated, Bytes(whole.begin(), whole.end() - 10));
  const ToolRun broken = RunTool({"graph", "--set", graphs.set, truncated});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("Cannot read from WGR file"), std::string::npos) << broken.err;
  // Nothing may be printed of the part that could still be read.
  EXPECT_EQ(broken.out, "");
  const ToolRun missing = RunTool({"graph", "--set", graphs.set, dir_.File("none.wgr")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read " + dir_.File("none.wgr") + ": No such file"),
            std::string::npos)
      << missing.err;
  const struct {
    std::vector<std::string> arguments;
    const char *message;
  } cases[] = {
      {{"graph"}, "graph takes one WGR file"},
      {{"graph", "--format", "svg", graphs.graph}, "--format must be text, slf or dot, not svg"},
      {{"graph", "--posteriors", "all", graphs.graph},
       "--posteriors must be acoustic, lm or path, not all"},
      {{"graph", "--nbest", "2", graphs.graph}, "--nbest is not an option of this command"},
  };
  for (const auto &c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.code, 2) << c.message;
    // The text matters here and not the code alone: no set is given in these cases, and a missing
    // set would end with 2 as well.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zento
