// Compiles a vocabulary with its pronunciations into a word network: the
// description that WriteNetImage turns into a network image.
//
// Word 0 is the sentence boundary "<s>", added here. The other words keep
// the vocabulary's order only within their subtree: the subtrees (split by
// SubTreeBalancer) hold consecutive word ranges, and inside a subtree the
// words are numbered in the order in which their first word-end node comes
// in the node order, so that the word ends of a subtree ascend as the
// language model look-ahead walks them (a further pronunciation of a word
// may end out of that order; the search then looks its cost up directly).
//
// Models: inner phones get their triphone's model; a word's first phone
// is a merged model over every left context of the phone set, its last
// over every right context (the same merged model for every last phone
// with the same left neighbour), a one-phone word's over both, as words
// added at run time get them; with the voicing classes of a phone
// inventory that the engine knows, the open contexts are filtered the same
// way. The loop models are silence (phone '#', also the word prefix
// character) and, when the table models it, non-speech ('~').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AcousticInventory.h"
#include "writers/NetImageWriter.h"

namespace zento::net {

struct VocabularyWord {
  std::string name;
  std::string secondText;
  std::vector<std::string> pronunciations;  // one character per phone, none empty
};

struct SubTreeReport {
  uint32_t nodes = 0, roots = 0, words = 0, transcriptions = 0;
  double cost = 0;  // SubTreeBalancer::NodeCost summed over the nodes
  uint32_t wordEndsOutOfOrder = 0;
};

class WordNetworkCompiler {
 public:
  struct Settings {
    uint32_t subTreeCount = 4;
    std::string loopPhones = "#~";            // loop phones the table lacks are left out
    std::vector<uint8_t> transcriptionImage;  // embedded as given; empty: none
  };

  WordNetworkCompiler(const AcousticInventory &inventory, Settings settings);

  // words must not hold "<s>"; every phone must be in the phone set.
  NetworkDescription Compile(const std::vector<VocabularyWord> &words);

  const std::vector<SubTreeReport> &Report() const { return report_; }
  // The loop phones the table lacked.
  const std::string &MissingLoopPhones() const { return missingLoops_; }

 private:
  const AcousticInventory &inventory_;
  Settings settings_;
  std::vector<SubTreeReport> report_;
  std::string missingLoops_;
};

// The report of a built subtree: counts, cost and word ends that do not
// ascend.
SubTreeReport ReportSubTree(const NetSubTree &tree);

}  // namespace zento::net
