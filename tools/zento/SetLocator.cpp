/*
 * Picks the path of the recognition set from the option, the environment or the installation, in
 * that order.
 */
#include "SetLocator.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace zento {

std::string SetLocator::DefaultSet() {
  char path[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length. For
  // /opt/bin/zento the result is /opt/bin/../share/zento/en.set.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  return exe.substr(0, slash) + "/../share/zento/en.set";
}

std::string SetLocator::Find(const std::string &given, std::string *problem) {
  // Only the default is checked for existence; a path named by the user is returned as it is.
  if (!given.empty()) return given;
  if (const char *environment = std::getenv("ZENTO_SET");
      environment != nullptr && environment[0] != '\0') {
    return environment;
  }
  const std::string fallback = DefaultSet();
  if (!fallback.empty() && access(fallback.c_str(), F_OK) == 0) return fallback;
  *problem = "no recognition set: give --set FILE or set ZENTO_SET (there is no " +
             (fallback.empty() ? std::string("installed set") : fallback) + ")";
  return "";
}

}  // namespace zento
