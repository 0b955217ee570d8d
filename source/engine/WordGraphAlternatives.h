// WordGraphAlternativesGet and WordGraphAlternativesDelete: the most
// probable word sequences of a time window of a word graph, the arc weights
// (posteriors, or 1.0 on a fresh graph) multiplied along each sequence.
//
// An arc takes part when the mean of its start and end frames is at or
// after the window's start and it starts before the window's end; arcs
// whose mean frame lies before the window's end add their word (null arcs
// and arcs into the end of speech add nothing). Every node keeps at most K
// sequences, an equal sequence keeping the larger probability; the
// sequences of the nodes from the first at or after the window's end up to
// the end of speech are gathered the same way and returned most probable
// first.
//
// The array is the caller's: a hidden count before it lets Delete free
// every alternative's words. Allocation failures raise "Not enough memory"
// with ModuleCode WordGraph.
#pragma once

#include <cstdint>

#include "zento.h"

namespace zento {

class WordGraphAlternatives {
 public:
  // Sorts the graph's arcs by end node first unless they are. *count: the
  // most wanted in, the number delivered out; null and 0 when there are
  // none.
  static WordGraphAlternative *Get(WordGraph &graph, int32_t startFrame, int32_t endFrame,
                                   int32_t *count);
  static void Delete(WordGraphAlternative *alternatives);
};

}  // namespace zento
