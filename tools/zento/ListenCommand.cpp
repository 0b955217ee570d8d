/*
 * Runs live recognition, recording and playback with one sequence: parse, find the set,
 * initialise, start, wait, stop, de-initialise. Results, errors and positions arrive through the
 * callbacks, which print them, while Run only waits in WaitFor. The two sides meet in the file's
 * global variables: atomic flags for interruption, failure and playing status, and the held words
 * under a lock. The globals are not reset, so Run is meant for one call per process.
 */
#include "ListenCommand.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "SetLocator.h"
#include "zento.h"

namespace zento {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> failed{false};
std::atomic<bool> playingSeen{false};
std::atomic<uint32_t> lastStatus{0};
// Filled in by Run between Initialize and Start, so that Words has the texts before decoding
// begins.
WordPair *vocabulary = nullptr;
int32_t vocabularySize = 0;
bool terminal = false;
std::mutex heldLock;
// The words of the utterance so far. A result brings only those from firstWordIndex on, so the
// earlier ones have to be kept here between callbacks.
std::vector<uint32_t> held;

// Only sets a flag, as little else is allowed in a signal handler; the orderly stop is done by Run
// once WaitFor has seen it.
void OnInterrupt(int) { interrupted.store(true); }

std::string Words(const std::vector<uint32_t> &words) {
  std::string line;
  for (uint32_t w : words) {
    const char *text = static_cast<int32_t>(w) < vocabularySize ? vocabulary[w].first : "?";
    // Entries without text and markers in angle brackets, such as a sentence boundary, are not
    // shown. The space is added after this test, so a skipped word leaves no gap.
    if (text == nullptr || text[0] == '\0' || text[0] == '<') continue;
    if (!line.empty()) line += ' ';
    line += text;
  }
  return line;
}

void OnResult(ResultRecord *record) {
  std::lock_guard<std::mutex> hold(heldLock);
  // Drops the words that this result replaces: with 4 held, firstWordIndex 2 and 3 new words, 2
  // are kept and 5 are held afterwards. An index past the end leaves the list as it is instead of
  // padding it with zeros, which would be read as words.
  held.resize(static_cast<size_t>(record->firstWordIndex) <= held.size()
                  ? static_cast<size_t>(record->firstWordIndex)
                  : held.size());
  for (int32_t i = 0; i < record->wordCount; i++) held.push_back(record->words[i].word);
  // The same-as-previous flag can be set along with the type, so it is masked off before
  // comparing.
  const bool partial = (record->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_PARTIAL;
  if (partial) {
    if (terminal) Console::OutInPlace(Words(held));
    return;
  }
  const std::string line = Words(held);
  // A final result ends the utterance, and the next one must start from an empty list.
  held.clear();
  // Wipes the partial line first, so that the final line does not land behind it.
  if (terminal) Console::OutInPlace("");
  if (!line.empty()) Console::Out(line);
}

void OnError(const char *message) {
  // Besides the message, this ends WaitFor and makes Run return 1.
  failed.store(true);
  Console::Message(message);
}
void OnWarning(int32_t, const char *text) { Console::Message(text); }
void OnStatus(uint32_t status, uint32_t) {
  // Stored before playingSeen: the wait in Run reads playingSeen first and then expects this
  // status to be at least as new. The other way round it could meet an old status without the bit
  // and stop playback at its start.
  lastStatus.store(status);
  if ((status & ZENTO_STATUS_PLAYING) != 0) playingSeen.store(true);
}
void OnPlayback(float seconds, const char *) {
  char line[32];
  std::snprintf(line, sizeof line, "%.3f", static_cast<double>(seconds));
  Console::Out(line);
}

struct Arguments {
  std::string set;
  uint32_t device = 0;
  double seconds = 0.0;  // 0: until Ctrl-C
  float start = 0.0f;
  float end = 0.0f;
  std::vector<std::string> operands;
};

bool Number(const std::string &text, double *value) {
  char *rest = nullptr;
  *value = std::strtod(text.c_str(), &rest);
  // The whole text must be used up: 2.5 passes, 2.5s does not. Empty text is tested separately,
  // since strtod would stop at its end and look successful.
  return !text.empty() && rest != nullptr && *rest == '\0';
}

// Fills out from the left; on false, problem holds the message and out may be partly filled.
// Values are separate arguments, so --device=1 is refused as an unknown option.
bool Parse(const std::string &command, const std::vector<std::string> &in, Arguments *out,
           std::string *problem) {
  for (size_t i = 0; i < in.size(); i++) {
    const std::string &a = in[i];
    const bool takesValue = a == "--set" || a == "--device" || a == "--seconds" ||
                            (command == "play" && (a == "--start" || a == "--end"));
    if (!takesValue) {
      // A single "-" is too short to be an option and counts as an operand.
      if (a.size() > 1 && a[0] == '-' && !(command == "play" && a == "-")) {
        *problem = command + " does not take " + a;
        return false;
      }
      out->operands.push_back(a);
      continue;
    }
    if (i + 1 >= in.size()) {
      *problem = a + " needs a value";
      return false;
    }
    // Taken whatever it begins with, so that --start -3 works; the sign is judged below, where
    // only --start and --end may be negative.
    const std::string &v = in[++i];
    double number = 0.0;
    if (a == "--set") {
      out->set = v;
    } else if (!Number(v, &number) || (a != "--start" && a != "--end" && number < 0)) {
      *problem = "invalid value of " + a + ": " + v;
      return false;
    } else if (a == "--device") {
      out->device = static_cast<uint32_t>(number);
    } else if (a == "--seconds") {
      out->seconds = number;
    } else if (a == "--start") {
      out->start = static_cast<float>(number);
    } else {
      out->end = static_cast<float>(number);
    }
  }
  const size_t wanted = command == "listen" ? 0 : 1;
  if (out->operands.size() != wanted) {
    *problem = command == "listen"   ? "listen takes no operands"
               : command == "record" ? "record needs one NAME (written as NAME.wav)"
                                     : "play needs one wave FILE";
    return false;
  }
  return true;
}

// Waits until Ctrl-C, the time limit or done().
template <typename Done>
void WaitFor(double seconds, Done done) {
  // The limit applies only when seconds is above 0; with 0 the loop runs until a flag or done()
  // ends it. The flags are polled every 20 ms, which bounds how late a stop is noticed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!interrupted.load() && !failed.load() && !done()) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int ListenCommand::Run(const std::string &command, const std::vector<std::string> &arguments) {
  Arguments args;
  std::string problem;
  if (!Parse(command, arguments, &args, &problem)) {
    Console::Message(problem);
    std::fputs(
        "usage: zento listen [--set FILE] [--device N] [--seconds S]\n"
        "       zento record [--set FILE] [--device N] [--seconds S] NAME\n"
        "       zento play [--set FILE] [--device N] [--start S] [--end E] FILE\n",
        stderr);
    return 2;
  }
  args.set = SetLocator::Find(args.set, &problem);
  if (args.set.empty()) {
    Console::Message(problem);
    return 2;
  }
  // Set before Initialize, because the callbacks read it.
  terminal = isatty(STDOUT_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  ClientCallbacks callbacks{};
  callbacks.ResultCallback = &OnResult;
  callbacks.ErrorCallback = &OnError;
  callbacks.WarningCallback = &OnWarning;
  callbacks.StatusCallback = &OnStatus;
  callbacks.PlaybackCallback = &OnPlayback;
  RunSettings settings{};
  settings.processorCount = 1;
  settings.inputDevice = args.device;
  settings.outputDevice = args.device;
  // Partial results are asked for only where they can be rewritten in place; OnResult shows none
  // elsewhere.
  if (command == "listen" && terminal) settings.resultPeriod = 25;
  const int16_t source = command == "listen"   ? ZENTO_SOURCE_SOUND_CARD
                         : command == "record" ? ZENTO_SOURCE_FILES
                                               : ZENTO_SOURCE_HOST_DATA;
  Initialize(args.set.c_str(), source, &callbacks, &settings, command == "record",
             command == "play");
  // Errors of initialisation are reported through OnError, so the flag is what tells whether to go
  // on.
  if (failed.load()) {
    DeInitialize();
    return 1;
  }
  DecoderUnitInfo *record = nullptr;
  GetDecoderUnitInfo(0, &vocabulary, &vocabularySize, &record);
  Start();
  if (command == "listen") {
    StartRecording(0, 0, "live");
    WaitFor(args.seconds, [] { return false; });
    StopRecording();
  } else if (command == "record") {
    const std::string name = args.operands[0];
    StartOfflineRecording(0, 0, name.c_str());
    WaitFor(args.seconds, [] { return false; });
    StopOfflineRecording();
  } else {
    StartPlaying(args.operands[0].c_str(), args.start, args.end, 0);
    // Done when the playing bit has come and gone, or when nothing is to
    // be played (a warning, or a stretch with nothing in it: a second
    // without the bit).
    const auto begun = std::chrono::steady_clock::now();
    WaitFor(0, [&] {
      if (playingSeen.load()) return (lastStatus.load() & ZENTO_STATUS_PLAYING) == 0;
      return std::chrono::steady_clock::now() - begun > std::chrono::seconds(1);
    });
  }
  // Read before the shutdown, so that a Ctrl-C pressed while the engine is finishing does not turn
  // a completed playback into an interrupted one.
  const bool wasInterrupted = interrupted.load();
  // The order matters: the last results still come through OnResult during the wait, so the engine
  // may be taken down, and the partial line wiped, only afterwards.
  Stop(true);
  WaitForCompletion();
  DeInitialize();
  if (terminal) Console::OutInPlace("");
  Console::Flush();
  if (failed.load() || Console::OutFailed()) return 1;
  // Ctrl-C is the normal end of listen and record and gives 0; only an interrupted play gives 130.
  // A failure was already returned above and takes precedence.
  return wasInterrupted && command == "play" ? 130 : 0;
}

}  // namespace zento
