/*
 * Builds a tree of keyed values and prints it as indented text or as JSON. Calls that add a plain
 * value return the same node, so they can be chained, while Object, List and Item return the new
 * child to be filled. Values are turned into strings when added, and both printers walk the
 * children in the order they were added.
 */
#include "Report.h"

#include <cmath>
#include <cstdlib>

#include "Json.h"

namespace zento {

Report &Report::Add(Kind kind, const std::string &key, const std::string &value) {
  // Each child has its own allocation, so references handed out earlier survive when the vector
  // grows.
  children_.push_back(std::unique_ptr<Report>(new Report(kind, key, value)));
  return *children_.back();
}

Report &Report::Text(const std::string &key, const std::string &value) {
  Add(Kind::Text, key, value);
  return *this;
}

// The literal is stored unchecked; PrintJson decides whether it can stand as a number.
Report &Report::Number(const std::string &key, const std::string &literal) {
  Add(Kind::Number, key, literal);
  return *this;
}

Report &Report::Number(const std::string &key, uint64_t value) {
  return Number(key, std::to_string(value));
}

Report &Report::Flag(const std::string &key, bool value) {
  Add(Kind::Flag, key, value ? "true" : "false");
  return *this;
}

Report &Report::Object(const std::string &key) { return Add(Kind::Object, key, ""); }
Report &Report::List(const std::string &key) { return Add(Kind::List, key, ""); }
// The label shows in text output only, since PrintJson leaves out the keys of list entries.
Report &Report::Item(const std::string &label) { return Add(Kind::Object, label, ""); }

Report &Report::ItemText(const std::string &value) {
  Add(Kind::Text, "", value);
  return *this;
}

namespace {

// False for "", "nan", "inf" and "12a".
bool FiniteLiteral(const std::string &literal) {
  char *end = nullptr;
  double v = strtod(literal.c_str(), &end);
  return !literal.empty() && *end == '\0' && std::isfinite(v);
}

}  // namespace

void Report::PrintText(std::ostream &out, int indent) const {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  for (const auto &child : children_) {
    const Report &c = *child;
    switch (c.kind_) {
      case Kind::Object:
      case Kind::List:
        out << pad << c.key_ << (c.children_.empty() ? ": none" : ":") << '\n';
        c.PrintText(out, indent + 1);
        break;
      default:
        // Entries without a key come from ItemText and print as dashes.
        if (c.key_.empty())
          out << pad << "- " << c.value_ << '\n';
        else
          out << pad << c.key_ << ": " << c.value_ << '\n';
    }
  }
}

void Report::PrintJson(std::ostream &out, int indent) const {
  const bool list = kind_ == Kind::List;
  const std::string pad(static_cast<size_t>(indent + 1) * 2, ' ');
  out << (list ? '[' : '{');
  for (size_t i = 0; i < children_.size(); ++i) {
    const Report &c = *children_[i];
    // The comma goes before every entry but the first, so none trails the last.
    out << (i == 0 ? "\n" : ",\n") << pad;
    if (!list) out << JsonText(c.key_) << ": ";
    switch (c.kind_) {
      case Kind::Object:
      case Kind::List:
        c.PrintJson(out, indent + 1);
        break;
      case Kind::Text:
        out << JsonText(c.value_);
        break;
      case Kind::Number:
        // JSON has no nan or infinity, so such values are written as strings.
        if (FiniteLiteral(c.value_))
          out << c.value_;
        else
          out << JsonText(c.value_);
        break;
      case Kind::Flag:
        out << c.value_;
        break;
    }
  }
  // Without children the brackets close on the same line, as {} or [].
  if (!children_.empty()) out << '\n' << std::string(static_cast<size_t>(indent) * 2, ' ');
  out << (list ? ']' : '}');
  // Nested calls have a larger indent, so only the outermost one ends the line.
  if (indent == 0) out << '\n';
}

}  // namespace zento
