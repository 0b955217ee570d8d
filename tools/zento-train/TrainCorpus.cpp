/*
 * Parses the text files of a training setup into tables and checks them on the way, so that bad
 * input stops the run with the file's name in the message. Lines is the common reader, and
 * KeyedFile builds on it for files with an utterance id in front. ReadPhoneSet comes first,
 * because ReadLexicon checks its pronunciations against the alphabet. ReadCorpus joins three files
 * by utterance id but leaves the waves closed; ReadSamples loads one when it is needed.
 */
#include "TrainCorpus.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/Exception.h"
#include "writers/WaveWriter.h"

namespace zento::train {

namespace {

std::vector<std::string> Lines(const std::string &path, bool required) {
  std::ifstream in(path);
  // Optional files may be missing, which then looks the same as an empty file.
  if (!in) {
    if (required) ZENTO_RAISE(Tools, "cannot open " + path);
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Lets files with Windows line ends through; the carriage return would otherwise stick to the
    // last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The first blank- or tab-separated field and the rest of the line.
std::pair<std::string, std::string> SplitFirst(const std::string &line) {
  const size_t end = line.find_first_of(" \t");
  if (end == std::string::npos) return {line, ""};
  const size_t rest = line.find_first_not_of(" \t", end);
  return {line.substr(0, end), rest == std::string::npos ? "" : line.substr(rest)};
}

std::map<std::string, std::string> KeyedFile(const std::string &path, bool required) {
  std::map<std::string, std::string> table;
  for (const std::string &line : Lines(path, required)) {
    // Blank lines are skipped here, since they would otherwise all share the empty key and raise
    // as duplicates.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto [key, value] = SplitFirst(line);
    // An id without a value is accepted and gets an empty string.
    if (!table.emplace(key, value).second) ZENTO_RAISE(Tools, path + ": utterance twice: " + key);
  }
  return table;
}

}  // namespace

int PhoneSet::Index(char phone) const {
  const size_t at = phones.find(phone);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

PhoneSet ReadPhoneSet(const std::string &path) {
  std::vector<std::pair<char, std::string>> entries;
  for (const std::string &line : Lines(path, true)) {
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '\t') ZENTO_RAISE(Tools, path + ": bad line: " + line);
    // The search starts behind the first tab: for "a TAB aa TAB example" the second one is at 4,
    // and substr(2, 2) gives "aa". Without a third field the name runs to the end of the line.
    const size_t end = line.find('\t', 2);
    entries.emplace_back(line[0], line.substr(2, end == std::string::npos ? end : end - 2));
  }
  PhoneSet set;
  // Silence and non-speech are pulled to the front wherever the file lists them, since other code
  // relies on their numbers 0 and 1.
  for (char first : {PhoneSet::kSilence, PhoneSet::kNoise}) {
    for (const auto &[c, name] : entries) {
      if (c == first) {
        set.phones += c;
        set.names.push_back(name);
      }
    }
    if (set.phones.empty() || set.phones.back() != first) {
      ZENTO_RAISE(Tools, path + ": the phone '" + std::string(1, first) + "' is missing");
    }
  }
  for (const auto &[c, name] : entries) {
    if (PhoneSet::IsContextFree(c)) continue;
    // The blank stands for "no context" in the tied table and so cannot be a phone.
    if (c == ' ' || set.Index(c) >= 0) ZENTO_RAISE(Tools, path + ": bad or repeated phone");
    set.phones += c;
    set.names.push_back(name);
  }
  return set;
}

// The result points into the lexicon and is null for an unknown word, so the lexicon must outlive
// it.
const std::vector<std::string> *Lexicon::Find(const std::string &word) const {
  auto it = words.find(word);
  return it == words.end() ? nullptr : &it->second;
}

Lexicon ReadLexicon(const std::string &path, const PhoneSet &phones) {
  Lexicon lexicon;
  for (const std::string &line : Lines(path, true)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) ZENTO_RAISE(Tools, path + ": bad line: " + line);
    const std::string word = line.substr(0, tab);
    std::string pron;
    for (char c : line.substr(tab + 1)) {
      // Blanks between phones are optional: "k a t" and "kat" give the same string.
      if (c == ' ') continue;
      if (phones.Index(c) < 0) {
        ZENTO_RAISE(Tools, path + ": unknown phone '" + std::string(1, c) + "' in " + word);
      }
      pron += c;
    }
    if (pron.empty()) ZENTO_RAISE(Tools, path + ": no phones for " + word);
    auto &prons = lexicon.words[word];
    // Repeated pronunciations are dropped and the file's order is kept. The order matters, because
    // UniformLabels uses the first one.
    if (std::find(prons.begin(), prons.end(), pron) == prons.end()) prons.push_back(pron);
  }
  if (lexicon.Find("<noise>") == nullptr) lexicon.words["<noise>"] = {std::string(1, '~')};
  return lexicon;
}

std::vector<CorpusUtterance> ReadCorpus(const std::string &folder) {
  const std::map<std::string, std::string> text = KeyedFile(folder + "/text", true);
  const std::map<std::string, std::string> speakers = KeyedFile(folder + "/utt2spk", false);
  std::vector<CorpusUtterance> corpus;
  std::set<std::string> seen;
  for (const std::string &line : Lines(folder + "/wav.scp", true)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto [id, wave] = SplitFirst(line);
    if (wave.empty()) ZENTO_RAISE(Tools, folder + "/wav.scp: no wave for " + id);
    // Ids must be unique here as well, as this loop does not go through KeyedFile.
    if (!seen.insert(id).second) ZENTO_RAISE(Tools, folder + "/wav.scp: utterance twice: " + id);
    auto t = text.find(id);
    if (t == text.end()) ZENTO_RAISE(Tools, folder + "/text: no transcript for " + id);
    CorpusUtterance u;
    u.id = id;
    // The path is the whole rest of the line, so it may contain blanks. Relative paths count from
    // the corpus folder.
    u.wave = wave[0] == '/' ? wave : folder + "/" + wave;
    auto s = speakers.find(id);
    u.speaker = s == speakers.end() ? id : SplitFirst(s->second).first;
    std::istringstream words(t->second);
    for (std::string w; words >> w;) u.words.push_back(w);
    corpus.push_back(std::move(u));
  }
  return corpus;
}

std::vector<int16_t> ReadSamples(const std::string &path, int32_t frequency) {
  WaveContent wave;
  try {
    wave = ReadWave(ReadFileBytes(path));
  } catch (Exception *e) {
    // The reader's message does not name the file, so the exception is freed and raised again with
    // the path in front.
    const std::string message = e->message;
    delete e;
    ZENTO_RAISE(Tools, path + ": " + message);
  }
  // There is no resampling or mixing down; a wave in another format raises.
  if (wave.encoding != WaveEncoding::Pcm16 || wave.format.channels != 1 ||
      static_cast<int32_t>(wave.format.samplesPerSecond) != frequency) {
    ZENTO_RAISE(Tools, path + ": not 16-bit PCM mono at " + std::to_string(frequency) + " Hz");
  }
  return std::move(wave.samples);
}

}  // namespace zento::train
