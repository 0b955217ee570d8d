/*
 * Parses the phone alphabet into two parallel sequences, the characters and their names, and looks
 * names up by character. Read loads the file and leaves the line checks to Parse, passing the path
 * as the name for its messages.
 */
#include "PhoneAlphabet.h"

#include <fstream>
#include <sstream>

#include "engine/Exception.h"

namespace zento::net {

PhoneAlphabet PhoneAlphabet::Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

PhoneAlphabet PhoneAlphabet::Parse(const std::string &text, const std::string &name) {
  PhoneAlphabet alphabet;
  std::istringstream in(text);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    // Without a TAB, tab is npos and the whole line is the character field. A line that starts
    // with a TAB gives an empty field and raises below.
    const std::string character = line.substr(0, tab);
    if (character.size() != 1 || character[0] == ' ') {
      ZENTO_RAISE(Tools, name + " line " + std::to_string(number) + ": a phone is one character");
    }
    if (alphabet.characters_.find(character[0]) != std::string::npos) {
      ZENTO_RAISE(Tools, name + " line " + std::to_string(number) + ": phone " + character +
                             " given twice");
    }
    std::string phoneName;
    if (tab != std::string::npos) {
      const std::string rest = line.substr(tab + 1);
      // Takes the second field only: "#<TAB>SIL<TAB>pause" gives "SIL".
      phoneName = rest.substr(0, rest.find('\t'));
    }
    // Both grow together, with an empty name when the line has none, because Name uses a position
    // in characters_ as the index into names_.
    alphabet.characters_ += character[0];
    alphabet.names_.push_back(phoneName);
  }
  return alphabet;
}

std::string PhoneAlphabet::Name(char c) const {
  const size_t at = characters_.find(c);
  return at == std::string::npos ? std::string() : names_[at];
}

}  // namespace zento::net
