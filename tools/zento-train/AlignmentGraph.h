// The HMM state graph of one transcript, for forced alignment: optional
// silence at both ends and between words, every pronunciation of a word as
// a parallel path, and (for a context-dependent model) a copy of each
// phone per pair of neighbouring phones, so that contexts across word
// boundaries and across optional silences are exact. Utterance ends count
// as silence context '#'.
//
// States are in topological order (every arc but a self-loop goes to a
// later state); each phone copy has three consecutive states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AcousticModel.h"

namespace zento::train {

struct GraphState {
  uint16_t leaf;
  uint8_t position;  // 0, 1, 2
  char phone;
  float selfLog;  // ln p(self-loop)
  float exitLog;  // ln p(leave)
};

struct AlignmentGraph {
  std::vector<GraphState> states;
  // Predecessors of state j (self-loop excluded): predecessors[first[j] ..
  // first[j + 1]).
  std::vector<uint32_t> first;
  std::vector<uint32_t> predecessors;
  std::vector<uint8_t> initial;  // 1: a path may start here
  std::vector<uint8_t> final;    // 1: a path may end here
};

// Builds the graph of a transcript whose words each have one or more
// pronunciations (strings of phones of the model). Raises for an unknown
// phone.
AlignmentGraph BuildAlignmentGraph(const std::vector<const std::vector<std::string> *> &words,
                                   const AcousticModel &model);

}  // namespace zento::train
