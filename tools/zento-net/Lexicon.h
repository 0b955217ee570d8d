// The pronunciation lexicon and the vocabulary list that a network is
// compiled from.
//
// Lexicon lines are "word<TAB>phones": the phones are one character each,
// without separators; a word with several pronunciations has several lines
// (a repeated pronunciation counts once). A line without a TAB may separate
// the word from its phones by blanks. Vocabulary files hold one word per
// line (the first blank-separated field; empty lines are skipped).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zento::net {

class Lexicon {
 public:
  // Raises (ModuleCode Tools) when the file cannot be read or a line has no
  // phones; the message names the file and the line.
  static Lexicon Read(const std::string &path);
  // The same from text (lines as in a file), for tests and tools.
  static Lexicon Parse(const std::string &text, const std::string &name = "lexicon");

  // The pronunciations of word in file order; null when it has none.
  const std::vector<std::string> *Find(const std::string &word) const;
  void Add(const std::string &word, const std::string &pronunciation);
  size_t WordCount() const { return entries_.size(); }
  size_t PronunciationCount() const { return pronunciations_; }

 private:
  std::unordered_map<std::string, std::vector<std::string>> entries_;
  size_t pronunciations_ = 0;
};

// The words of a vocabulary file in file order, duplicates kept.
std::vector<std::string> ReadWordList(const std::string &path);
std::vector<std::string> ParseWordList(const std::string &text);

}  // namespace zento::net
