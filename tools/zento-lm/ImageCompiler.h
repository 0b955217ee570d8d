// Compiles a back-off model for a network image: the bigram image (costs
// trunc(-log10 p x M) in the network's units, M its multiplier) and the
// trigram image (log10 values), both through the project's writers.
//
// Network words map to the model's words by name; word 0 is the sentence
// boundary, "<s>" as a context and "</s>" as a predicted word. A network
// word that the model lacks gets the probability of "<unk>" (or, without
// it, the model's smallest unigram probability) and no n-grams; so do
// words added at run time (the default word entry, the trigram image's
// outside-model values). Model words outside the network, "<unk>"
// included, and their n-grams are left out and counted.
//
// Bigram image word entries: unigram cost, back-off cost of the word as
// predecessor, sentence-end cost (cost of "</s>" after the word, by
// back-off), successor cost (the smallest cost of any word after it:
// its cheapest bigram or its back-off plus the cheapest unigram), and the
// model's bigrams into the subtrees' word ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/BigramImageWriter.h"
#include "writers/NetImageWriter.h"
#include "writers/TrigramImageWriter.h"
#include "zento-lm/ArpaModel.h"

namespace zento {

struct CompileReport {
  uint32_t networkWords = 0;
  uint32_t subTrees = 0;
  uint32_t multiplier = 0;
  uint32_t missingWords = 0;            // network words the model lacks
  uint32_t outsideWords = 0;            // model words outside the network
  uint64_t leftOutNgrams = 0;           // of the trigram image: a word outside the network
  uint64_t leftOutBigramsOfSearch = 0;  // bigrams into no subtree's range
  uint64_t bigrams = 0;                 // in the bigram image
  uint64_t trigramBigrams = 0;          // in the trigram image
  uint64_t trigrams = 0;
};

class ImageCompiler {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  // model and network must outlive the compiler.
  ImageCompiler(const ArpaModel &model, const std::vector<uint8_t> &network);

  BigramModel BigramDescription();
  TrigramModel TrigramDescription();
  std::vector<uint8_t> BigramImage() { return WriteBigramImage(BigramDescription(), network_); }
  std::vector<uint8_t> TrigramImage() { return WriteTrigramImage(TrigramDescription()); }

  const CompileReport &Report() const { return report_; }
  // The model's word of network word w as a context (word 0: "<s>") and
  // as a predicted word (word 0: "</s>"); kNone when the model lacks it.
  uint32_t ContextWord(uint32_t w) const { return w == 0 ? Vocabulary::kStart : toModel_[w]; }
  uint32_t PredictedWord(uint32_t w) const { return w == 0 ? Vocabulary::kEnd : toModel_[w]; }
  // Whether network word w lies in a subtree's word range.
  bool InSearch(uint32_t w) const;
  // log10 probability given to words the model lacks.
  float MissingLogProbability() const { return missing_; }

  // trunc(-logProbability x M), held within [0, 0x7FFFFFFF].
  static uint32_t Cost(double logProbability, uint32_t multiplier);

 private:
  int32_t SignedCost(double logProbability) const;

  const ArpaModel &model_;
  const std::vector<uint8_t> &network_;
  NetworkDescription description_;
  std::vector<uint32_t> toModel_;    // network word -> model word
  std::vector<uint32_t> toNetwork_;  // model word -> network word (</s>, <s>: 0)
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  float missing_ = 0.0f;
  CompileReport report_;
};

}  // namespace zento
