// The zento-lm command line: estimate, ppl, compile and info.
//
// Exit codes: 0 done, 1 failed, 2 wrong usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zento {

class LmCommand {
 public:
  // args without the program name. Results go to out, the one-line error
  // message (and the usage) to err.
  static int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

  static const char kUsage[];
};

}  // namespace zento
