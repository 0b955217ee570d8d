// The alignment of one run of confidently recognised words against the
// feature vectors kept with the result: a network of the inner words'
// triphones (every transcription, the loop models before and between the
// words, the context words' phones at the edges), a Viterbi pass over the
// frames from the first inner word's start to the last one's end with the
// second scorer restricted to the network's leaves, and the back-traced
// {vector, leaf} pairs of the best path.
#pragma once

#include <cstdint>
#include <vector>

#include "Adapt/ClassAdapt.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/AdaptationSource.h"
#include "engine/Tiedlist.h"
#include "zento.h"

namespace zento {

class AdaptationAligner {
 public:
  // Work arrays of the unit: active (L bytes), scores and leaves (N),
  // leafCosts (L).
  struct Work {
    TavoLabelerAlg2 *scorer;
    uint8_t *active;
    float *scores;
    uint16_t *leaves;
    uint32_t *leafCosts;
    uint32_t leafCount;
    uint16_t outputCount;
    float maximumCost;
  };

  AdaptationAligner(const AdaptationSource &source, const Tiedlist &tiedlist, const Work &work)
      : source_(source), tiedlist_(tiedlist), work_(work) {}

  // Aligns words first+1 .. last−1 of the result (first and last are the
  // contexts) and appends the pairs of the best path, in time order.
  // Raises (Labeler) the scorer's errors, "Algorithm error 0x00000001" and
  // "Algorithm error 0x00000002", and what the tied list raises.
  void Align(const ResultRecord &result, int32_t first, int32_t last,
             std::vector<ClassAdapt::Pair> &pairs);

 private:
  struct Node {
    int32_t costs[6];
    uint16_t leaves[3];
    uint8_t phone;
    std::vector<int32_t> successors;
  };
  struct OpenEnd {
    uint8_t phone;
    int32_t node;
  };
  struct BackPointer {
    uint16_t leaf;
    const float *vector;
    int32_t previous;
  };

  int32_t AddNode(const int32_t *costs, const uint16_t *leaves, uint8_t phone);
  int32_t AddTriphone(uint8_t left, uint8_t centre, uint8_t right);
  int32_t AddLoop(const LoopModel &m);
  // Step 1 of a phone on a list: one node per distinct left phone.
  void Extend(std::vector<OpenEnd> &list, uint8_t centre, uint8_t right, std::vector<OpenEnd> *out,
              uint8_t outPhone, bool keep);
  void ScoreFrame(const float *vector);

  const AdaptationSource &source_;
  const Tiedlist &tiedlist_;
  Work work_;
  std::vector<Node> nodes_;
};

}  // namespace zento
