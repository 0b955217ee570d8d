// Post-processing of the word graph a result record carries, on the
// client's thread: arc posteriors (acoustic only or with a language model)
// copied into the record's words, the path of the highest sum of
// posteriors and the best path under a trigram model as the record's new
// words.
//
// All values are log10. The language model is given as a function of the
// word and its predecessor (-1: none, giving the unigram probability; word
// 0: the sentence end). The graph's arcs are sorted by end node first unless
// its arc order says they are (arc order 3 afterwards).
//
// Allocation failures raise "Not enough memory" with ModuleCode WordGraph.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zento.h"

namespace zento {

class WordGraphScorer {
 public:
  using Bigram = std::function<double(int32_t word, int32_t predecessor)>;
  // log10 P(word | secondPredecessor predecessor).
  using Trigram =
      std::function<double(int32_t word, int32_t predecessor, int32_t secondPredecessor)>;

  // Acoustic-only posteriors (bigram null) or posteriors under the bigram
  // model; the weights of the arcs become the posteriors (same words that
  // overlap summed, at most 1), the matching words of record take them,
  // and record.posteriors is set.
  static void ComputePosteriors(WordGraph &graph, ResultRecord &record, const Bigram *bigram);
  // The same under a trigram model: forward and backward values per pair
  // of neighbouring arcs, the record's context words before the first.
  static void ComputeTrigramPosteriors(WordGraph &graph, ResultRecord &record,
                                       const Trigram &trigram);
  // ComputePosteriors with bigram, then the path from node 1 to the end of
  // speech with the highest sum of posteriors becomes record's words.
  static void RescorePosteriors(WordGraph &graph, ResultRecord &record, const Bigram &bigram);
  static void RescorePosteriors(WordGraph &graph, ResultRecord &record, const Trigram &trigram);
  // The best path of the graph under the trigram model (a Viterbi search
  // over node and two-word history, at most slots x slots histories per
  // node, the record's context words first) becomes record's words; a null
  // arc on it becomes a word of index -1.
  static void Rescore(WordGraph &graph, ResultRecord &record, const Trigram &trigram);

 private:
  static void SortArcs(WordGraph &graph);
  // Log posteriors per arc.
  static void Acoustic(const WordGraph &graph, std::vector<double> &posterior);
  static void WithBigram(const WordGraph &graph, uint32_t context, const Bigram &bigram,
                         std::vector<double> &posterior);
  // The arcs of path (time order, the arc into the end of speech left out)
  // as record's words.
  static void SetWords(const WordGraph &graph, ResultRecord &record, std::vector<uint32_t> &path);
  static void WithTrigram(const WordGraph &graph, uint32_t context1, uint32_t context2,
                          const Trigram &trigram, std::vector<double> &posterior);
  // The path of the highest sum of the arcs' weights as record's words.
  static void BestSumPath(const WordGraph &graph, ResultRecord &record);
  static void Finish(WordGraph &graph, ResultRecord &record, const std::vector<double> &posterior);
};

}  // namespace zento
