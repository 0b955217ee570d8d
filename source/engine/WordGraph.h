// Builds the word graph of a result from the search history of a decoder
// unit: the best path, then at most N more hypotheses ending at every frame
// where an arc of the graph starts (N = the unit's final hypotheses), the
// alternative word ends included.
//
// Nodes: node 0 at frame 0, node 1 at the utterance's first speech frame s0
// (joined by an arc of word 0), for a partial graph starting after s0 a
// node 2 at its start frame G (joined to node 1 by a null arc), one node
// per frame at which arcs end, the end-of-speech node at E - L and the last
// node at E (E = frame counter + 1, L = trailing silence frames), joined by
// a final null arc. Arc scores are acoustic log10 scores: the language
// model and the insertion penalty are taken out again. The arcs come in
// ascending end-node order (arc order 3).
//
// Runs on the decoder thread; allocation failures raise "Not enough
// memory" with ModuleCode Decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "zento.h"

namespace zento {

class DecoderUnit;

class WordGraphBuilder {
 public:
  // Builds the graph of the utterance that unit has searched up to
  // frameCounter and stores it in record.wordGraph (malloc'ed: the graph
  // and its two arrays, freed with the record). bestHistory is the history
  // ID of the best final hypothesis (not 0); partialStart is G (0 for a
  // final result).
  void Build(const DecoderUnit &unit, ResultRecord &record, const char *name, uint32_t frameCounter,
             uint32_t silenceCount, uint32_t partialStart, uint32_t bestHistory);

 private:
  struct Arc {
    float score;
    uint32_t startFrame;
    int32_t word;
  };
  struct EndRecord {
    uint64_t total;
    uint32_t history;
  };

  // The acoustic score of the stretch of record (word, cost) after
  // predecessor p.
  float Score(const DecoderUnit &unit, uint32_t word, uint64_t cost, uint32_t predecessor,
              bool sentenceEnd) const;
  // Adds the arc unless the bucket of endFrame holds one of the same start
  // frame and word (which then keeps the larger score); marks its start.
  void AddArc(uint32_t endFrame, Arc arc);
  // Clips an arc that starts at or before G to the part after G.
  bool Clip(uint32_t endFrame, Arc &arc) const;

  std::vector<std::vector<Arc>> buckets_;
  std::vector<uint8_t> marked_;
  std::vector<uint32_t> nodeOf_;
  std::vector<EndRecord> ends_;
  std::vector<uint32_t> sameFrame_;
  uint32_t s0_ = 0;
  uint32_t g_ = 0;
};

}  // namespace zento
