// The manifest written next to a set: what went into it. Text lines
//   input NAME PATH SIZE MD5      an input file
//   tool NAME SIZE MD5            an executable that ran (its identity)
//   output NAME PATH SIZE MD5     a file the build made
//   setting NAME VALUE            a setting of the build
//   note TEXT                     anything else worth knowing
// in the order added.
#pragma once

#include <string>
#include <vector>

namespace zento::build {

class BuildManifest {
 public:
  // Records the file's size and digest; a missing file raises.
  void Input(const std::string &name, const std::string &path);
  void Tool(const std::string &name, const std::string &path);
  void Output(const std::string &name, const std::string &path);
  void Setting(const std::string &name, const std::string &value);
  void Note(const std::string &text);

  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace zento::build
