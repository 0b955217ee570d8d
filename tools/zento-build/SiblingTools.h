// The tools that the set builder runs: found in the folder of the running
// executable (the build's tools folder, or the installed bin folder), never
// through a fixed path or the search path.
#pragma once

#include <string>
#include <vector>

namespace zento::build {

class SiblingTools {
 public:
  // folder: where the tools are; empty: the running executable's folder.
  explicit SiblingTools(std::string folder = {});

  // The path of tool name; raises (ModuleCode Tools) when it is missing.
  std::string Path(const std::string &name) const;
  // Runs the tool with the arguments, its output going where ours goes, and
  // waits; raises when it cannot start or ends other than with exit code 0.
  void Run(const std::string &name, const std::vector<std::string> &args) const;
  const std::string &Folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace zento::build
