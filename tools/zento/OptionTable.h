// The one table of zento's options: name, argument, the commands that take
// it, its help text and its handler. The command line is read through it,
// and the --help text and the manual page are made from it.
#pragma once

#include <string>
#include <vector>

#include "RecogniseOptions.h"

namespace zento {

class OptionTable {
 public:
  // Bits of the commands that take an option.
  static constexpr unsigned kRecognise = 1, kInfo = 2, kWords = 4, kGraph = 8, kAdapt = 16,
                            kG2p = 32;

  struct Option {
    const char *name;       // "--format"
    const char *shortName;  // "-o", or nullptr
    const char *argument;   // "FORMAT", or nullptr for a switch
    unsigned commands;
    const char *help;
    // Stores the value (empty for a switch); false with the reason in
    // *problem when the value is wrong.
    bool (*handler)(RecogniseOptions &options, const std::string &value, std::string *problem);
  };

  struct CommandInfo {
    const char *name;
    unsigned bit;
    const char *synopsis;  // after "zento NAME "
    const char *help;
  };

  static const std::vector<Option> &Options();
  static const std::vector<CommandInfo> &Commands();
  // The option of a name ("--format" or "-o") for a command bit, or null.
  static const Option *Find(const std::string &name, unsigned command);

  // The usage text of --help.
  static std::string Help();
  // The manual page in roff.
  static std::string ManPage();
};

}  // namespace zento
