// The commands of zento-set. Each returns the exit code: 0 done, 1 the
// check or operation failed. A wrong command line throws UsageError (exit
// code 2); other failures throw ToolError or an engine Exception (exit 1).
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zento {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::vector<std::string> args;  // operands after the command name
  bool json = false;              // --json
  bool plain = false;             // --plain
  bool all = false;               // --all
};

int InfoCommand(const CommandLine &line, std::ostream &out);
int VerifyCommand(const CommandLine &line, std::ostream &out);
int DumpCommand(const CommandLine &line, std::ostream &out);
int ExtractCommand(const CommandLine &line, std::ostream &out);
int ComposeCommand(const CommandLine &line, std::ostream &out);

}  // namespace zento
