/*
 * Starts the other command line tools as child processes and turns each outcome other than exit
 * code 0 into an exception. The folder is settled once at construction, and each run looks up the
 * tool there, starts it and blocks until it ends, so tools run one after another.
 */
#include "SiblingTools.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/Exception.h"

extern char **environ;

namespace zento::build {

SiblingTools::SiblingTools(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty()) {
    std::error_code error;
    // This link of Linux names the running executable itself, whatever the current folder is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) ZENTO_RAISE(Tools, "cannot find the folder of the running executable");
    folder_ = self.parent_path().string();
  }
}

std::string SiblingTools::Path(const std::string &name) const {
  const std::string path = folder_ + "/" + name;
  if (access(path.c_str(), X_OK) != 0) {
    ZENTO_RAISE(Tools, "the tool " + name + " is not beside zento-build (in " + folder_ + ")");
  }
  return path;
}

void SiblingTools::Run(const std::string &name, const std::vector<std::string> &args) const {
  const std::string path = Path(name);
  std::vector<std::string> texts{path};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers are taken only once texts is complete, since growing it could move the strings.
  // texts must also live until the spawn call returns.
  for (std::string &t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // No shell is involved, so spaces and quotes in arguments arrive unchanged. The call returns its
  // error number directly.
  const int started = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (started != 0) {
    ZENTO_RAISE(Tools, "cannot start " + name + ": " + std::strerror(started));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
    if (errno != EINTR) ZENTO_RAISE(Tools, "cannot wait for " + name);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status)) {
    ZENTO_RAISE(Tools, name + " failed (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
  }
  ZENTO_RAISE(Tools, name + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace zento::build
