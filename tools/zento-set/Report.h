// An ordered tree of named values that the commands fill and then print,
// either as indented text or as JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zento {

class Report {
 public:
  Report() = default;

  // A text value (quoted in JSON).
  Report &Text(const std::string &key, const std::string &value);
  // A number, given as its literal ("12", "-0.5"); non-finite floats are
  // printed as text in JSON.
  Report &Number(const std::string &key, const std::string &literal);
  Report &Number(const std::string &key, uint64_t value);
  Report &Flag(const std::string &key, bool value);
  // A nested object.
  Report &Object(const std::string &key);
  // A nested list; its elements are added with Item.
  Report &List(const std::string &key);
  // An element of a list (an object); label titles it in text output.
  Report &Item(const std::string &label);
  // A text element of a list.
  Report &ItemText(const std::string &value);

  void PrintText(std::ostream &out, int indent = 0) const;
  void PrintJson(std::ostream &out, int indent = 0) const;

 private:
  enum class Kind { Object, List, Text, Number, Flag };
  Report(Kind kind, std::string key, std::string value)
      : kind_(kind), key_(std::move(key)), value_(std::move(value)) {}
  Report &Add(Kind kind, const std::string &key, const std::string &value);

  Kind kind_ = Kind::Object;
  std::string key_;
  std::string value_;
  std::vector<std::unique_ptr<Report>> children_;
};

}  // namespace zento
