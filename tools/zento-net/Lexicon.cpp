/*
 * Reads the two text inputs of a network: lexicon lines become a map from word to pronunciations,
 * vocabulary lines a plain list of words. Both Read functions load the whole file through ReadText
 * and hand the text to their Parse counterpart, so parsing is the same for files and strings.
 * Parse checks each line's shape before Add stores it; Add itself drops repeats and keeps the
 * running count.
 */
#include "Lexicon.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/Exception.h"

namespace zento::net {

namespace {

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + path);
  return text.str();
}

std::string Trim(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

Lexicon Lexicon::Read(const std::string &path) { return Parse(ReadText(path), path); }

Lexicon Lexicon::Parse(const std::string &text, const std::string &name) {
  Lexicon lexicon;
  std::istringstream in(text);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) continue;
    // A TAB anywhere wins over a blank, so "a b<TAB>XY" gives the word "a b". Without a TAB the
    // first blank splits; a line that then starts with a blank leaves the word empty and raises.
    size_t split = line.find('\t');
    if (split == std::string::npos) split = line.find(' ');
    const std::string word = split == std::string::npos ? Trim(line) : Trim(line.substr(0, split));
    const std::string phones = split == std::string::npos ? "" : Trim(line.substr(split + 1));
    // Blanks left inside the phones mean they were written with separators: "cat k a t" splits
    // into "cat" and "k a t" and raises.
    if (word.empty() || phones.empty() || phones.find_first_of(" \t") != std::string::npos) {
      ZENTO_RAISE(Tools, name + " line " + std::to_string(number) +
                             ": expected a word, a TAB and its phones without separators");
    }
    lexicon.Add(word, phones);
  }
  return lexicon;
}

const std::vector<std::string> *Lexicon::Find(const std::string &word) const {
  auto hit = entries_.find(word);
  return hit == entries_.end() ? nullptr : &hit->second;
}

// Adding "XY" twice for one word leaves one entry and a count of one.
void Lexicon::Add(const std::string &word, const std::string &pronunciation) {
  std::vector<std::string> &list = entries_[word];
  if (std::find(list.begin(), list.end(), pronunciation) != list.end()) return;
  list.push_back(pronunciation);
  ++pronunciations_;
}

std::vector<std::string> ReadWordList(const std::string &path) {
  return ParseWordList(ReadText(path));
}

std::vector<std::string> ParseWordList(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Extraction skips leading blanks and stops at the next one, which also drops a trailing
    // carriage return.
    std::istringstream fields(line);
    std::string word;
    if (fields >> word) words.push_back(word);
  }
  return words;
}

}  // namespace zento::net
