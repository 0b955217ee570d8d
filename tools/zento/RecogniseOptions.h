// The command line of "zento recognise".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento {

class RecogniseOptions {
 public:
  // Partial results every this many frames when --partial is given
  // without --result-period (a quarter of a second at 100 frames per
  // second).
  static constexpr int32_t kDefaultResultPeriod = 25;

  std::string set;
  // true: the tool reads the wave files and feeds their samples itself;
  // false: the engine's file source reads them.
  bool host = false;
  bool partial = false;
  bool json = false;
  int32_t processors = 1;
  int32_t resultPeriod = 0;  // frames; 0 when partial results are off
  std::vector<std::string> waves;
  std::string list;  // empty: the waves are named on the command line

  // Reads the arguments after "recognise"; false with the reason in *problem
  // on wrong usage.
  bool Parse(const std::vector<std::string> &arguments, std::string *problem);
};

}  // namespace zento
