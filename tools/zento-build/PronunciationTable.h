// The first pronunciation of every word of a lexicon ("word<TAB>phones",
// one character per phone; later lines of a word are its further
// pronunciations, which the set builder's text stages do not need).
#pragma once

#include <string>
#include <unordered_map>

namespace zento::build {

class PronunciationTable {
 public:
  // Raises (ModuleCode Tools) on an unreadable file or a line without phones.
  static PronunciationTable Read(const std::string &path);
  static PronunciationTable Parse(const std::string &text, const std::string &name = "lexicon");

  // The word's first pronunciation; null when it has none.
  const std::string *Find(const std::string &word) const;
  size_t Size() const { return first_.size(); }

 private:
  std::unordered_map<std::string, std::string> first_;
};

}  // namespace zento::build
