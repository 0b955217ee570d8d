// The bigram language model of a decoder unit, converted from its bigram
// image at unit creation into integer search costs: scaled by the language
// model weight s, with the word insertion cost I = trunc(-M x q) added, and
// split into thirds, because the search adds the look-ahead increments of
// a node on each of its three forward steps. The image is not kept.
//
// Converted values (products in double precision, each truncated toward
// zero, "/ 3" integer division):
//   unigram       trunc(v x s + I) / 3
//   back-off      trunc(v x s) / 3        (signed, no insertion cost)
//   sentence end  trunc(v x s + I)        (whole, added once)
//   successor     trunc(v x s + I) / 3
//   bigram cost   trunc(v x s + I) / 3
// A negative unsigned value (an insertion bonus larger than the cost) is
// stored as 0 and a value beyond kMaxCost as kMaxCost, so that costs never
// wrap in the search's 32-bit additions.
//
// Failures raise with ModuleCode Decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/BigramImage.h"
#include "engine/DynArray.h"

namespace zento {

class Net;

class BLM {
 public:
  // The largest converted cost before the division into thirds.
  static constexpr uint32_t kMaxCost = 0x7FFFFFFF;
  // Growth step of the word table and the index arrays (run-time words).
  static constexpr int32_t kWordStep = 1000;

  BLM() = default;
  ~BLM();
  BLM(const BLM &) = delete;
  BLM &operator=(const BLM &) = delete;

  // Checks the layout of image against net (BigramImage::Open: offsets,
  // counts, sorted runs, one index table per subtree) and converts it with
  // weight s and insertion penalty q (log10 units). The version and the
  // network digest are Net::CheckImages'. image stays the caller's and is
  // not used after the call; net must outlive the model (its subtree list
  // gives the word ranges of the bigram cost). Called once per object.
  void Create(const uint8_t *image, size_t size, const Net &net, float weight, float penalty);

  float Weight() const { return weight_; }
  float Penalty() const { return penalty_; }
  // I = trunc(-M x q).
  int32_t InsertionCost() const { return insertionCost_; }

  // Converted word entries, one per word of the vocabulary (run-time words
  // get copies of DefaultEntry(); growth step kWordStep).
  DynArray<BigramWordEntry> &WordTable() { return words_; }
  const DynArray<BigramWordEntry> &WordTable() const { return words_; }
  const BigramWordEntry &Word(uint32_t word) const { return words_.data[word]; }
  const BigramWordEntry &DefaultEntry() const { return defaultEntry_; }

  // The converted bigram table: a terminator (word BigramImage::kNoWord),
  // the image's B entries in image order (image entry i is entry i + 1),
  // and a terminator at the end, so that a walk from any index value, and
  // the walk of a run-time word from entry 0, ends inside the table
  // whatever the image's layout between its runs.
  const BigramEntry *Bigrams() const { return bigrams_; }
  // The image's entry count B (the converted table holds B + 2).
  uint32_t BigramCount() const { return bigramCount_; }

  // Per subtree of the network (same order as Net::SubTrees()), one pointer
  // per word as predecessor into Bigrams(): the first entry of the
  // predecessor's run whose word lies in the subtree's range, or an entry
  // outside the range when there is none. Run-time words and the
  // new-words subtree use Bigrams() (entry 0, the added terminator). Growth step kWordStep for
  // the arrays, 1 for the list.
  DynArray<DynArray<const BigramEntry *>> &IndexArrays() { return index_; }
  const DynArray<DynArray<const BigramEntry *>> &IndexArrays() const { return index_; }
  // The walk of the run of predecessor for subtree.
  const BigramEntry *Run(uint32_t subTree, uint32_t predecessor) const {
    return index_.data[subTree].data[predecessor];
  }

  // unigram(word) + back-off(predecessor) in thirds, at least 0 and at most
  // kMaxCost.
  uint32_t BackoffCost(uint32_t word, uint32_t predecessor) const {
    int64_t cost = int64_t{words_.data[word].unigram} + words_.data[predecessor].backoff;
    if (cost < 0) return 0;
    return cost > kMaxCost ? kMaxCost : static_cast<uint32_t>(cost);
  }

  // The bigram cost (thirds) of word after predecessor, both vocabulary
  // words: the cost of the bigram entry in the run of predecessor in the
  // subtree whose word range holds word, else BackoffCost. A word of no
  // subtree (without transcriptions) always backs off.
  uint32_t Cost(uint32_t word, uint32_t predecessor) const;
  // The same for a word in the word range of the network's subtree
  // subTree (the ranges do not overlap), without looking for the subtree.
  uint32_t CostInSubTree(uint32_t subTree, uint32_t word, uint32_t predecessor) const;

  // GetBigramProbability: the log10 probability of word after predecessor
  // (-1: none; word 0: the sentence end), recovered from the converted
  // costs as -v / s / M. Numbers outside the vocabulary raise "Invalid word
  // number (" + number + ")".
  float GetBigramProbability(int32_t word, int32_t predecessor) const;

 private:
  const Net *net_ = nullptr;
  uint32_t multiplier_ = 0;
  float weight_ = 0.0f;
  float penalty_ = 0.0f;
  int32_t insertionCost_ = 0;
  DynArray<BigramWordEntry> words_;
  BigramWordEntry defaultEntry_{};
  BigramEntry *bigrams_ = nullptr;
  uint32_t bigramCount_ = 0;
  DynArray<DynArray<const BigramEntry *>> index_;
  // Per subtree, per word of the image as predecessor: how many entries of
  // its run from Run() lie in the subtree's word range (the run's words
  // ascend), so that Cost finds a word by binary search.
  DynArray<DynArray<uint32_t>> runLengths_;
};

}  // namespace zento
