/*
 * Reads extra words from a text file, fills in missing pronunciations from the engine's rules and
 * hands the words to a decoder unit. Read passes the text to Parse, which fills words_; Add then
 * needs a running engine and completes that same list, and Extend appends it to a vocabulary for
 * printing. G2p is separate from the list: it opens the engine itself and prints what Transcribe
 * returns.
 */
#include "RunTimeWords.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Console.h"
#include "SetReport.h"

namespace zento {

bool RunTimeWords::Read(const std::string &file, std::string *problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *problem = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() is tested, so an empty file is accepted and gives no words.
  if (in.bad()) {
    *problem = "cannot read " + file;
    return false;
  }
  return Parse(text.str(), file, problem);
}

bool RunTimeWords::Parse(const std::string &text, const std::string &file, std::string *problem) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Lines ending in CR LF keep the CR after getline; without this a lone CR would still be
    // harmless, but the line is kept free of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    Word word;
    // The first field decides, so an indented '#' also starts a comment, while a '#' in a later
    // field is taken as a pronunciation.
    if (!(fields >> word.name) || word.name[0] == '#') continue;
    for (std::string phones; fields >> phones;) word.transcriptions.push_back(phones);
    for (const Word &known : words_) {
      if (known.name == word.name) {
        *problem = file + ":" + std::to_string(number) + ": " + word.name + " is listed twice";
        return false;
      }
    }
    words_.push_back(std::move(word));
  }
  return true;
}

// NVICreateDelete creates an item when given null and releases the one it is given otherwise. The
// transcriptions are copied into strings before the item is released.
std::vector<std::string> RunTimeWords::Transcribe(int32_t unit, const std::string &word) {
  NVIItem *item = NVICreateDelete(nullptr);
  std::vector<std::string> out;
  if (item == nullptr) return out;
  NVIGetSetItem(item, word.c_str(), -1, nullptr);
  GeneratePhoneticTranscriptions(unit, item);
  for (int32_t t = 0; t < item->transcriptions.count; ++t) {
    out.push_back(item->transcriptions.data[t]);
  }
  NVICreateDelete(item);
  return out;
}

void RunTimeWords::Add(int32_t unit) {
  std::vector<NVIItem *> items;
  for (Word &word : words_) {
    if (word.transcriptions.empty()) {
      // The generated transcriptions stay in words_, where SetReport::Words later reads them for
      // printing.
      word.transcriptions = Transcribe(unit, word.name);
      word.generated = true;
    }
    NVIItem *item = NVICreateDelete(nullptr);
    if (item == nullptr) break;
    items.push_back(item);
    NVIGetSetItem(item, word.name.c_str(), -1, nullptr);
    for (const std::string &t : word.transcriptions) {
      NVIAddRemoveItem(item, t.c_str(), 0, nullptr);
    }
  }
  // All or nothing: if an item could not be created, the loop stopped early, the sizes differ and
  // no word is added.
  if (items.size() == words_.size() && !items.empty()) {
    AddNewWords(unit, items.data(), static_cast<int32_t>(items.size()), true);
  }
  for (NVIItem *item : items) NVICreateDelete(item);
}

// The added pairs point into the names held by words_, so words_ must not change while the
// returned array is in use. A second call rebuilds the array and invalidates the first.
const WordPair *RunTimeWords::Extend(const WordPair *words, int32_t count) {
  pairs_.assign(words, words + (words != nullptr && count > 0 ? count : 0));
  for (const Word &word : words_) pairs_.push_back({word.name.c_str(), ""});
  return pairs_.data();
}

int RunTimeWords::G2p(const RecogniseOptions &options) {
  if (!SetReport::Open(options.set, false)) return 1;
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  const int32_t unit = options.decoderUnit < 0 ? 0 : options.decoderUnit;
  if (header == nullptr || unit >= header->decoderUnits) {
    Console::Message("--decoder-unit " + std::to_string(unit) + ": the set has " +
                     std::to_string(header != nullptr ? header->decoderUnits : 0) +
                     " decoder units");
    SetReport::Close();
    return 2;
  }
  bool written = true;
  for (const std::string &word : options.inputs) {
    const std::vector<std::string> transcriptions = Transcribe(unit, word);
    if (transcriptions.empty()) written = written && std::printf("%s\n", word.c_str()) >= 0;
    for (const std::string &t : transcriptions) {
      written = written && std::printf("%s\t%s\n", word.c_str(), t.c_str()) >= 0;
    }
  }
  written = written && std::fflush(stdout) == 0;
  // Kept before Close, whose engine calls may change errno.
  const int saved = errno;
  SetReport::Close();
  if (!written) {
    Console::Message(std::string("error: cannot write to standard output: ") +
                     std::strerror(saved));
    return 1;
  }
  return SetReport::Errors() > 0 ? 1 : 0;
}

}  // namespace zento
