/*
 * Collects a result and puts it in place in one step. Open picks between two routes: a regular or
 * not yet existing path gets a temporary file beside it, while a device or pipe is opened directly
 * and temporary_ stays empty. Write may be called repeatedly, and Commit ends the sequence. Failed
 * operations on an open file pass through Fail, which drops the file, so a new Open is needed
 * afterwards.
 */
#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zento {

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(const std::string &what, std::string *problem) {
  *problem = "cannot " + what + " " + path_ + ": " + std::strerror(errno);
  // Discard calls fclose and unlink, which may change errno; the caller still gets the original
  // cause.
  const int saved = errno;
  Discard();
  errno = saved;
  return false;
}

bool OutputFile::Open(const std::string &path, std::string *problem) {
  Discard();
  path_ = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return Fail("write", problem);
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return Fail("open", problem);
    return true;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "out/a.json" the pattern is "out/.a.json.XXXXXX". Staying in the same folder keeps the
  // rename within one file system.
  std::string pattern = folder + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int descriptor = mkstemp(buffer.data());
  if (descriptor < 0) return Fail("create a temporary file for", problem);
  temporary_ = buffer.data();
  // The permissions of an ordinary new file (mkstemp gives 0600).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  file_ = fdopen(descriptor, "wb");
  if (file_ == nullptr) {
    close(descriptor);
    return Fail("open", problem);
  }
  return true;
}

bool OutputFile::Write(const std::string &text, std::string *problem) {
  if (file_ == nullptr) {
    *problem = "cannot write " + path_ + ": not open";
    return false;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    // A short write need not set errno; without EIO the message could end in "Success".
    if (errno == 0) errno = EIO;
    return Fail("write", problem);
  }
  return true;
}

bool OutputFile::Commit(std::string *problem) {
  if (file_ == nullptr) {
    *problem = "cannot write " + path_ + ": not open";
    return false;
  }
  errno = 0;
  if (std::fflush(file_) != 0) {
    if (errno == 0) errno = EIO;
    return Fail("write", problem);
  }
  std::FILE *file = file_;
  // fclose gives up the stream even when it fails, so the pointer is cleared first; otherwise
  // Discard, called by Fail, would close it twice.
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    if (errno == 0) errno = EIO;
    return Fail("write", problem);
  }
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail("rename onto", problem);
    temporary_.clear();
  }
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace zento
