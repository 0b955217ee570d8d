/*
 * Starts the engine on a set without feeding it audio and prints what it reports about its units
 * and words. Info and Words both go through Open, query the engine, flush standard output and call
 * Close before they return. Engine errors arrive through OnError, which counts them in gErrors;
 * that count decides whether Open succeeds and whether the final exit code is 0 or 1.
 */
#include "SetReport.h"

#include <fnmatch.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Console.h"
#include "RunTimeWords.h"
#include "zento.h"

namespace zento {

namespace {

// Atomic so that a callback on another thread can count while the main thread reads. It is not
// reset, so an error stays in the exit code for the rest of the process.
std::atomic<int> gErrors{0};

void OnError(const char *message) {
  Console::Message(std::string("error: ") + (message != nullptr ? message : "(no message)"));
  gErrors.fetch_add(1);
}

// A NUL-terminated text field of a record, which may fill the field.
std::string Field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string Text(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

// After true the caller owes a Close; after false it must not call it, since the engine was not
// initialised or has already been deinitialised.
bool SetReport::Open(const std::string &set, bool header) {
  // Opened only to get the system's reason for a failure; GetNewSetInfo below just answers true or
  // false.
  std::FILE *file = std::fopen(set.c_str(), "rb");
  if (file == nullptr) {
    Console::Message("error: cannot open " + set + ": " + std::strerror(errno));
    return false;
  }
  std::fclose(file);
  SetInfo info{};
  if (!GetNewSetInfo(set.c_str(), &info)) {
    Console::Message("error: " + set + " is not a recognition set (its header cannot be read)");
    return false;
  }
  if (header) {
    std::printf("set: %s\n", set.c_str());
    std::printf("format: %s\n", Field(info.magic, sizeof info.magic).c_str());
    std::printf("name: %s\n", Field(info.name, sizeof info.name).c_str());
    std::printf("description: %s\n", Field(info.description, sizeof info.description).c_str());
    std::printf("parameterizer units: %u\n", static_cast<unsigned>(info.parameterizerUnits));
    std::printf("labeler units: %u\n", static_cast<unsigned>(info.labelerUnits));
    std::printf("decoder units: %u\n", static_cast<unsigned>(info.decoderUnits));
    // Sends the header out before the engine loads, so it is shown even if loading then fails.
    std::fflush(stdout);
  }
  ClientCallbacks callbacks{};
  callbacks.ErrorCallback = OnError;
  RunSettings settings{};
  settings.processorCount = 1;
  Initialize(set.c_str(), ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
  // The result of Initialize is judged by the errors it reported through the callback.
  if (gErrors.load() > 0) {
    DeInitialize();
    return false;
  }
  Start();
  if ((GetStatus() & ZENTO_STATUS_STARTED) == 0) {
    // Threads of a failed start may still run: leave without destroying
    // the engine.
    Console::FlushAndExit(1);
  }
  return true;
}

int SetReport::Errors() { return gErrors.load(); }

// The order matters: the engine is stopped and waited for before DeInitialize takes it down.
void SetReport::Close() {
  Stop(true);
  WaitForCompletion();
  DeInitialize();
}

int SetReport::Info(const RecogniseOptions &options) {
  if (!Open(options.set, true)) return 1;
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  std::printf("frequency: %d Hz\n", static_cast<int>(GetFrequency()));
  std::printf("time frame ratio: %g s\n", static_cast<double>(GetTimeFrameRatio()));
  for (int32_t unit = 0; unit < header->labelerUnits; unit++) {
    LabelerUnitInfo *record = nullptr;
    GetLabelerUnitInfo(unit, &record);
    // A unit without a record is left out; a decoder unit without one is still listed below, with
    // an empty text.
    if (record == nullptr) continue;
    std::printf("labeler unit %d: %s (%s labeler%s)\n", static_cast<int>(unit),
                Field(record->text, sizeof record->text).c_str(),
                record->fullLabeler != 0 ? "full" : "fast",
                record->adaptationType == 3 ? ", adaptable" : "");
  }
  for (int32_t unit = 0; unit < header->decoderUnits; unit++) {
    WordPair *words = nullptr;
    int32_t count = 0;
    DecoderUnitInfo *record = nullptr;
    GetDecoderUnitInfo(unit, &words, &count, &record);
    const char *phones = nullptr;
    const char *nonSpeech = nullptr;
    GetPhones(unit, &phones, &nonSpeech);
    std::printf("decoder unit %d: %s\n", static_cast<int>(unit),
                record != nullptr ? Field(record->text, sizeof record->text).c_str() : "");
    std::printf("  vocabulary: %d words\n", static_cast<int>(count));
    std::printf("  phones: %s\n", Text(phones).c_str());
    std::printf("  non-speech phones: %s\n", Text(nonSpeech).c_str());
  }
  // The printf results above are not checked; ferror catches a write that failed earlier, even if
  // the last flush succeeds.
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  Close();
  if (!written) {
    Console::Message(std::string("error: cannot write to standard output: ") +
                     std::strerror(errno));
    return 1;
  }
  return gErrors.load() > 0 ? 1 : 0;
}

int SetReport::Words(const RecogniseOptions &options) {
  if (!Open(options.set, false)) return 1;
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  // No unit given (a negative value) means unit 0. With 2 decoder units, 0 and 1 pass and 2 ends
  // with exit code 2.
  const int32_t unit = options.decoderUnit < 0 ? 0 : options.decoderUnit;
  if (unit >= header->decoderUnits) {
    Console::Message("--decoder-unit " + std::to_string(unit) + ": the set has " +
                     std::to_string(header->decoderUnits) + " decoder unit" +
                     (header->decoderUnits == 1 ? "" : "s"));
    Close();
    return 2;
  }
  // Words added at run time follow the set's own.
  RunTimeWords added;
  if (!options.addWords.empty()) {
    std::string problem;
    if (!added.Read(options.addWords, &problem)) {
      Console::Message("error: --add-words: " + problem);
      Close();
      return 1;
    }
    // Runs before the listing because it also fills in the generated pronunciations that the last
    // loop prints.
    added.Add(unit);
  }
  WordPair *words = nullptr;
  int32_t count = 0;
  DecoderUnitInfo *record = nullptr;
  GetDecoderUnitInfo(unit, &words, &count, &record);
  const std::string pattern = options.pattern.empty() ? "*" : options.pattern;
  bool written = true;
  for (int32_t w = 0; w < count && written && words != nullptr; w++) {
    const std::string word = Text(words[w].first);
    // fnmatch returns 0 for a match, so a word is skipped on any other value; the pattern "un*"
    // keeps "under" and skips "sun".
    if (fnmatch(pattern.c_str(), word.c_str(), 0) != 0) continue;
    int32_t n = 0;
    char **transcriptions = GetWordTranscriptions(unit, w, &n);
    // A word without transcriptions is printed alone, and the loop below then does nothing. With n
    // = 2 this is skipped and the loop prints two lines.
    if (transcriptions == nullptr || n <= 0) {
      written = std::printf("%s\n", word.c_str()) >= 0;
    }
    for (int32_t t = 0; t < n && transcriptions != nullptr && written; t++) {
      written = std::printf("%s\t%s\n", word.c_str(), Text(transcriptions[t]).c_str()) >= 0;
    }
  }
  for (const RunTimeWords::Word &word : added.Words()) {
    // These words come from the tool's own list, not from the engine, so they are not printed once
    // an error was reported: the engine may have refused them.
    if (!written || gErrors.load() > 0) break;
    if (fnmatch(pattern.c_str(), word.name.c_str(), 0) != 0) continue;
    if (word.transcriptions.empty()) written = std::printf("%s\n", word.name.c_str()) >= 0;
    for (const std::string &t : word.transcriptions) {
      written = written && std::printf("%s\t%s\n", word.name.c_str(), t.c_str()) >= 0;
    }
  }
  written = written && std::fflush(stdout) == 0;
  // Kept before Close, whose engine calls may change errno.
  const int saved = errno;
  Close();
  if (!written) {
    Console::Message(std::string("error: cannot write to standard output: ") +
                     std::strerror(saved));
    return 1;
  }
  return gErrors.load() > 0 ? 1 : 0;
}

}  // namespace zento
