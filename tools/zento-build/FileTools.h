// Files as the set builder handles them: whole reads, writes through a
// temporary name and a rename (so that a stage's output exists only when
// it is complete), and MD5 digests of files for the manifest.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::build {

class FileTools {
 public:
  static bool Exists(const std::string &path);
  static uint64_t Size(const std::string &path);
  static std::vector<uint8_t> Read(const std::string &path);
  static std::string ReadText(const std::string &path);
  static void WriteAtomically(const std::string &path, const std::vector<uint8_t> &bytes);
  static void WriteTextAtomically(const std::string &path, const std::string &text);
  // The MD5 digest of the file's bytes in lower-case hexadecimal, read in
  // blocks.
  static std::string Md5Hex(const std::string &path);
  // True when every output exists and none is older than an input that
  // exists (inputs that do not exist are not compared).
  static bool UpToDate(const std::vector<std::string> &outputs,
                       const std::vector<std::string> &inputs);
  // Creates the folder and its parents.
  static void MakeFolders(const std::string &path);
};

}  // namespace zento::build
