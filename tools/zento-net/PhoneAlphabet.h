// The phone alphabet of a recipe: lines "character<TAB>name<TAB>example",
// one character per phone ('#' silence, '~' non-speech by convention).
#pragma once

#include <string>
#include <vector>

namespace zento::net {

class PhoneAlphabet {
 public:
  // Raises (ModuleCode Tools) on an unreadable file, a line whose first
  // field is not one character, or a character given twice.
  static PhoneAlphabet Read(const std::string &path);
  static PhoneAlphabet Parse(const std::string &text, const std::string &name = "phones");

  // The characters in file order.
  const std::string &Characters() const { return characters_; }
  // The name of phone c ("SIL", "AA"); empty when c is not in the alphabet.
  std::string Name(char c) const;

 private:
  std::string characters_;
  std::vector<std::string> names_;
};

}  // namespace zento::net
