// Which recognition set zento uses: the one named with --set, else the one
// in the environment variable ZENTO_SET, else the English set installed
// with the tool: ../share/zento/en.set from the folder of the running
// executable (where `cmake --install` puts it, and where the build folder
// links it, next to build/tools/).
#pragma once

#include <string>

namespace zento {

class SetLocator {
 public:
  // The set to use; empty with the reason in *problem when none is named
  // and the default does not exist.
  static std::string Find(const std::string &given, std::string *problem);
  // ../share/zento/en.set from the executable's folder (empty when the
  // executable cannot be found).
  static std::string DefaultSet();
};

}  // namespace zento
