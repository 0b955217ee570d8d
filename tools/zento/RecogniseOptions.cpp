/*
 * Reads a command's arguments into the fields of RecogniseOptions and refuses wrong combinations.
 * Parse takes options and operands in any order, lets each option's handler store its value, and
 * then applies the operand rules of the command. Only recognise and adapt go on to Check, which
 * tests options against each other once all of them are known. Fields set before a failure keep
 * their new values.
 */
#include "RecogniseOptions.h"

#include <algorithm>

#include "OptionTable.h"

namespace zento {

bool RecogniseOptions::Parse(Command which, const std::vector<std::string> &arguments,
                             std::string *problem) {
  command = which;
  const unsigned bit = which == Command::Recognise ? OptionTable::kRecognise
                       : which == Command::Info    ? OptionTable::kInfo
                       : which == Command::Graph   ? OptionTable::kGraph
                       : which == Command::Adapt   ? OptionTable::kAdapt
                       : which == Command::G2p     ? OptionTable::kG2p
                                                   : OptionTable::kWords;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (size_t i = 0; i < arguments.size(); i++) {
    std::string arg = arguments[i];
    // "-" is standard input, an operand.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Only long options are split: "--format=json" gives "--format" and "json", while "-o=x" is
    // looked up whole. The first "=" counts, so a value may contain others, and it may be empty.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    const OptionTable::Option *option = OptionTable::Find(arg, bit);
    // The second lookup, with every command bit set, only chooses the message: an option of
    // another command is told apart from a misspelt one.
    if (option == nullptr) {
      *problem = OptionTable::Find(arg, ~0u) != nullptr ? arg + " is not an option of this command"
                                                        : "unknown option " + arg;
      return false;
    }
    if (option->argument == nullptr) {
      if (inlineValue) {
        *problem = arg + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      if (i + 1 >= arguments.size()) {
        *problem = arg + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "-o --raw" names a file "--raw".
      // Advancing i keeps it from being read again as an option.
      value = arguments[++i];
    }
    if (!option->handler(*this, value, problem)) return false;
    // The table's long name is compared, so a short form would count too. The flags are needed
    // because a stored value equal to the default does not show whether the option was given.
    const std::string name = option->name;
    if (name == "--result-period") periodGiven_ = true;
    if (name == "--min-frames" || name == "--min-words") stabilityGiven_ = true;
  }
  if (which == Command::Info) {
    if (!operands.empty()) {
      *problem = "info takes --set FILE only";
      return false;
    }
    return true;
  }
  if (which == Command::Words) {
    if (operands.size() > 1) {
      *problem = "words takes one PATTERN at most";
      return false;
    }
    if (!operands.empty()) pattern = operands[0];
    return true;
  }
  if (which == Command::G2p) {
    if (operands.empty()) {
      *problem = "g2p needs at least one WORD";
      return false;
    }
    inputs = operands;
    return true;
  }
  if (which == Command::Graph) {
    if (operands.size() != 1) {
      *problem = "graph takes one WGR file";
      return false;
    }
    inputs = operands;
    return true;
  }
  inputs = operands;
  if (which == Command::Adapt && adaptedSet.empty()) {
    *problem = "adapt needs --out FILE, the adapted set";
    return false;
  }
  return Check(problem);
}

bool RecogniseOptions::Check(std::string *problem) {
  // Equal means both are empty or both are filled; exactly one source of inputs passes.
  if (inputs.empty() == list.empty()) {
    *problem = list.empty() ? "name the inputs: wave files, @LIST or - (standard input)"
                            : "name either inputs or --list LISTFILE, not both";
    return false;
  }
  for (const std::string &input : inputs) {
    if (input == "@") {
      *problem = "@ needs the name of a list file";
      return false;
    }
  }
  const auto stdinCount = std::count(inputs.begin(), inputs.end(), "-");
  if (stdinCount > 1) {
    *problem = "standard input (-) can be read once only";
    return false;
  }
  if (raw && stdinCount == 0) {
    *problem = "--raw is for standard input (-)";
    return false;
  }
  if (periodGiven_ && !partial) {
    *problem = "--result-period needs --partial";
    return false;
  }
  if (stabilityGiven_ && !partial) {
    *problem = "--min-frames and --min-words need --partial";
    return false;
  }
  if (!output.empty() && !outputDir.empty()) {
    *problem = "give either -o FILE or --output-dir DIR, not both";
    return false;
  }
  if (nbest > 0 && format != Format::Text && format != Format::Json) {
    *problem = "--nbest needs --format text or json";
    return false;
  }
  // The default is filled in last, so a period chosen by the user stays; without --partial the
  // field is left alone.
  if (partial && !periodGiven_) resultPeriod = kDefaultResultPeriod;
  return true;
}

// One "-" among the inputs switches the whole run to host feeding, wave files included.
bool RecogniseOptions::HostSource() const {
  return host || std::find(inputs.begin(), inputs.end(), "-") != inputs.end();
}

const char *RecogniseOptions::Extension(Format format) {
  // There is no default case, so a compiler that checks switches over enums can report a format
  // added without an extension. Text shares the final return.
  switch (format) {
    case Format::Json:
      return "json";
    case Format::Ctm:
      return "ctm";
    case Format::Srt:
      return "srt";
    case Format::Vtt:
      return "vtt";
    case Format::Text:
      break;
  }
  return "txt";
}

}  // namespace zento
