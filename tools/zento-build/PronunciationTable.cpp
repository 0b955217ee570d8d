/*
 * Parses a lexicon into a hash map in one pass and then answers lookups by exact spelling, with no
 * case folding. Reading from a file and parsing from memory share the same parser, which uses the
 * given name only in its error messages.
 */
#include "PronunciationTable.h"

#include <sstream>

#include "FileTools.h"
#include "engine/Exception.h"

namespace zento::build {

PronunciationTable PronunciationTable::Read(const std::string &path) {
  return Parse(FileTools::ReadText(path), path);
}

PronunciationTable PronunciationTable::Parse(const std::string &text, const std::string &name) {
  PronunciationTable table;
  std::istringstream in(text);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string word, phones, extra;
    // Blank lines are skipped but still counted, so the number in an error matches the file.
    if (!(fields >> word)) continue;
    if (!(fields >> phones) || (fields >> extra)) {
      ZENTO_RAISE(Tools, name + " line " + std::to_string(number) +
                             ": expected a word, a TAB and its phones without separators");
    }
    // emplace leaves an existing entry alone, which is what keeps the first pronunciation of a
    // repeated word.
    table.first_.emplace(word, phones);
  }
  return table;
}

const std::string *PronunciationTable::Find(const std::string &word) const {
  auto hit = first_.find(word);
  // The pointer refers into the table and is valid only while the table lives.
  return hit == first_.end() ? nullptr : &hit->second;
}

}  // namespace zento::build
