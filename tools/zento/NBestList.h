// The K most probable sentences of a final result, from its word graph
// through WordGraphAlternativesGet over the whole utterance.
//
// The alternatives multiply the arc posteriors along each sentence. When
// the result's scores are not posteriors yet (no --confidence), the
// posteriors are computed on a copy of the graph and a copy of the words,
// so that the result itself stays as it is. The sentences leave out null
// arcs; they are ordered most probable first.
#pragma once

#include <cstdint>
#include <vector>

#include "zento.h"

namespace zento {

class NBestList {
 public:
  struct Sentence {
    double probability = 0;
    std::vector<uint32_t> words;  // vocabulary indices of the result's unit
  };

  // Empty when the record has no word graph or k < 1; errors go to the
  // engine's error callback.
  static std::vector<Sentence> Get(ResultRecord &record, int32_t k);
};

}  // namespace zento
