#include "RecogniseOptions.h"

#include <cerrno>
#include <cstdlib>

namespace zento {

namespace {

// A whole decimal number from low to high.
bool Integer(const std::string &text, long low, long high, int32_t *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool RecogniseOptions::Parse(const std::vector<std::string> &arguments, std::string *problem) {
  bool periodGiven = false;
  bool optionsEnd = false;
  for (size_t i = 0; i < arguments.size(); i++) {
    std::string arg = arguments[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      waves.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    const auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= arguments.size()) {
        *problem = arg + " needs a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    if (arg == "--partial" || arg == "--json") {
      if (inlineValue) {
        *problem = arg + " takes no value";
        return false;
      }
      (arg == "--partial" ? partial : json) = true;
    } else if (arg == "--set") {
      if (!takeValue()) return false;
      set = value;
    } else if (arg == "--list") {
      if (!takeValue()) return false;
      list = value;
    } else if (arg == "--source") {
      if (!takeValue()) return false;
      if (value != "files" && value != "host") {
        *problem = "--source must be files or host, not " + value;
        return false;
      }
      host = value == "host";
    } else if (arg == "--processors") {
      if (!takeValue()) return false;
      if (!Integer(value, 1, 64, &processors)) {
        *problem = "--processors must be a whole number from 1 to 64, not " + value;
        return false;
      }
    } else if (arg == "--result-period") {
      if (!takeValue()) return false;
      if (!Integer(value, 1, 1000000, &resultPeriod)) {
        *problem = "--result-period must be a positive whole number of frames, not " + value;
        return false;
      }
      periodGiven = true;
    } else {
      *problem = "unknown option " + arg;
      return false;
    }
  }
  if (set.empty()) {
    *problem = "--set SET is required";
    return false;
  }
  if (waves.empty() == list.empty()) {
    *problem = list.empty() ? "name wave files or --list LISTFILE"
                            : "name either wave files or --list LISTFILE, not both";
    return false;
  }
  if (periodGiven && !partial) {
    *problem = "--result-period needs --partial";
    return false;
  }
  if (partial && !periodGiven) resultPeriod = kDefaultResultPeriod;
  return true;
}

}  // namespace zento
