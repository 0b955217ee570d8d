// A result file that appears whole or not at all: written under a
// temporary name in the same folder and renamed over the final name when
// it is complete. A path that exists and is not a regular file (a device
// such as /dev/null or a named pipe) is written directly.
#pragma once

#include <cstdio>
#include <string>

namespace zento {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an uncommitted file
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // false with the reason in *problem.
  bool Open(const std::string &path, std::string *problem);
  bool Write(const std::string &text, std::string *problem);
  // Flushes, closes and renames; false with the reason in *problem (the
  // temporary file is then removed).
  bool Commit(std::string *problem);
  // Closes and removes the temporary file.
  void Discard();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string &Path() const { return path_; }

 private:
  bool Fail(const std::string &what, std::string *problem);

  std::string path_;
  std::string temporary_;  // empty: written directly
  std::FILE *file_ = nullptr;
};

}  // namespace zento
