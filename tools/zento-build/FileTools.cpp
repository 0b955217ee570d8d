/*
 * Wraps file access so that a failed read or folder creation raises an exception naming the path,
 * while the existence and age checks answer with a plain bool. Text goes through the byte
 * functions in both directions, so its line ends and encoding stay unchanged. Nothing is
 * remembered between calls; each one looks at the disk again.
 */
#include "FileTools.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Image/Md5.h"
#include "engine/Exception.h"
#include "writers/WaveWriter.h"

namespace zento::build {

// A folder does not count as existing, and a failed lookup gives false, not an exception.
bool FileTools::Exists(const std::string &path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

uint64_t FileTools::Size(const std::string &path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) ZENTO_RAISE(Tools, "cannot read " + path);
  return size;
}

std::vector<uint8_t> FileTools::Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + path);
  return bytes;
}

std::string FileTools::ReadText(const std::string &path) {
  const std::vector<uint8_t> bytes = Read(path);
  return std::string(bytes.begin(), bytes.end());
}

void FileTools::WriteAtomically(const std::string &path, const std::vector<uint8_t> &bytes) {
  WriteFileAtomically(path, bytes);
}

void FileTools::WriteTextAtomically(const std::string &path, const std::string &text) {
  WriteAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string FileTools::Md5Hex(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  Md5Stream stream;
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and ends the loop; gcount still gives its length, so
    // the tail is hashed too.
    stream.Update(block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + path);
  const Digest digest = stream.Final();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // High half first, so the byte 0x3f becomes "3f" and the 16 bytes give 32 characters.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

bool FileTools::UpToDate(const std::vector<std::string> &outputs,
                         const std::vector<std::string> &inputs) {
  // Starting from the latest possible time, an empty output list counts as up to date.
  std::filesystem::file_time_type oldest = std::filesystem::file_time_type::max();
  for (const std::string &o : outputs) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(o, error);
    if (error || !Exists(o)) return false;
    oldest = std::min(oldest, time);
  }
  for (const std::string &i : inputs) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(i, error);
    // The oldest output decides: with outputs of 10:00 and 10:05, an input of 10:02 gives false.
    // Equal times pass.
    if (!error && time > oldest) return false;
  }
  return true;
}

void FileTools::MakeFolders(const std::string &path) {
  std::error_code error;
  // A folder that is already there is no error.
  std::filesystem::create_directories(path, error);
  if (error) ZENTO_RAISE(Tools, "cannot create the folder " + path);
}

}  // namespace zento::build
