// Network descriptions from word lists: the lexical prefix tree of
// context-dependent three-state models, split into subtrees, with merged
// states for the word-boundary models, as a network compiler builds it.
//
// Models come from a tied triphone table (TiedlistRecord, as a labeler
// image carries it), resolved the way the engine's tied list resolves them:
// a record with two blank contexts stands for its centre phone in every
// context, later records overwrite earlier ones, costs are
// trunc(-log10(p) x M) in single precision.
//
// Tree nodes are keyed by {left, centre, right} phone (0 for an open
// context at a word boundary); transcriptions share their prefix, each
// transcription ends in a word-end node of its own word. Inner phones get
// the triphone's model. Boundary phones get merged models whose merged
// states stand for every context the search may meet there (all phones of
// the phone set): a first phone's merged states cover all left contexts, a
// last phone's all right contexts, a one-phone word's both; each merged
// model is made once per distinct key.
//
// Node numbering keeps the order the search needs: successors of a node
// are consecutive and below it, the roots are the last nodes, and child
// blocks are reserved so that word-end nodes come in ascending word order
// wherever the tree allows it (the language model look-ahead walks them in
// that order).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Image/TiedlistRecord.h"
#include "writers/NetImageWriter.h"

namespace zento {

// Triphone models of a tied triphone table.
class TriphoneModels {
 public:
  TriphoneModels(const std::vector<TiedlistRecord> &table, uint32_t multiplier);

  // The model of left-centre+right; false when no record defines it.
  bool Find(char left, char centre, char right, HmmBlock *model) const;
  // The model of a record with blank contexts for centre, for loop models.
  bool FindContextFree(char centre, HmmBlock *model) const;
  // Centre phones in the order of their first record.
  const std::string &Phones() const { return phones_; }
  // One more than the highest tied state of the table.
  uint32_t StateLimit() const { return stateLimit_; }

 private:
  std::string phones_;
  std::map<std::tuple<char, char, char>, HmmBlock> specific_;
  std::map<char, HmmBlock> contextFree_;
  // Record order decides between a specific and a context-free record.
  std::map<std::tuple<char, char, char>, size_t> specificOrder_;
  std::map<char, size_t> contextFreeOrder_;
  uint32_t stateLimit_ = 0;
};

// The voicing classes of a phone inventory that the engine knows, with
// which boundary models leave out the contexts that assimilation rules out
// (as the engine builds the models of words added at run time).
struct PhoneClasses {
  std::array<bool, 256> voiced{};
  std::array<bool, 256> assimilating{};
  bool known = false;  // false: no inventory matched, nothing is filtered
};

// The classes of the one inventory whose base phones, voiced class and
// loop phones (the characters of loop models 1 .. L-1) hold every phone of
// phoneSet; none when no inventory or more than one matches.
PhoneClasses MatchPhoneClasses(const std::string &phoneSet, const std::string &loopPhones);

// Merged states handed out for boundary models, with their merge pairs.
class MergedStates {
 public:
  // Merged states are numbered from first on.
  explicit MergedStates(uint32_t first) : first_(first), next_(first) {}

  // With known classes, merged models over an open context leave out the
  // neighbours that disagree in voicing with an assimilating phone.
  void SetClasses(const PhoneClasses &classes) { classes_ = classes; }

  // The merged model of centre over every left phone of lefts and every
  // right phone of rights (triphones that the table does not define are
  // left out); made once per (lefts, centre, rights, open sides). An open
  // left side (a word's first phone) drops a left phone that assimilates
  // and differs from centre in voicing; an open right side (a word's last
  // phone) drops right phones that differ in voicing from an assimilating
  // centre.
  HmmBlock Model(const TriphoneModels &models, const std::string &lefts, char centre,
                 const std::string &rights, bool leftOpen = false, bool rightOpen = false);

  uint32_t First() const { return first_; }
  // first - 1 when none was made.
  uint32_t Last() const { return next_ - 1; }
  const std::vector<MergePair> &Pairs() const { return pairs_; }

 private:
  uint32_t first_;
  uint32_t next_;
  std::vector<MergePair> pairs_;
  std::map<std::tuple<std::string, char, std::string, bool, bool>, HmmBlock> cache_;
  PhoneClasses classes_;
};

// The prefix tree of one subtree's words.
class PrefixTree {
 public:
  // Adds transcription (one character per phone) of word; a transcription
  // the word already has changes nothing. An empty one adds nothing.
  void Insert(uint32_t word, std::string_view transcription);

  // The subtree: nodes laid out as described above, models from models,
  // boundary models over the phones of phoneSet from merged. The word
  // range is firstWord .. firstWord + wordCount - 1.
  NetSubTree Build(const TriphoneModels &models, const std::string &phoneSet, MergedStates &merged,
                   uint32_t firstWord, uint32_t wordCount) const;

  size_t NodeCount() const { return nodes_.size() - 1; }

 private:
  struct Node {
    char left = 0, centre = 0, right = 0;
    bool wordEnd = false;
    uint32_t word = 0;
    std::vector<size_t> children;
  };
  std::vector<Node> nodes_{Node{}};  // node 0 is the root, without a key
  uint32_t transcriptions_ = 0;
  uint32_t phones_ = 0;
};

struct NetworkSettings {
  // Empty: the table of MakeTiedTable(kSmallModelPhones, 18).
  std::vector<TiedlistRecord> tiedTable;
  // Empty: the centre phones of the tied table.
  std::string phoneSet;
  uint32_t multiplier = 1000;
  // One loop model per character, each with the context-free model of its
  // phone; the first character is the word prefix character.
  std::string loopPhones = "#";
  uint32_t subTreeCount = 1;
  // 0: right after the highest tied state of the table.
  uint32_t firstMergedState = 0;
  std::vector<uint8_t> transcriptionImage;
};

// A network of the given words (word 0, the sentence boundary, first): its
// tied-list digest is the MD5 digest of the tied table's records. Words
// 1 .. W-1 are split into subTreeCount consecutive ranges of nearly equal
// size, one subtree each (a range without transcriptions gets none).
NetworkDescription MakeNetwork(const std::vector<NetWord> &words,
                               const NetworkSettings &settings = {});

// A network from lines "name transcription...", for example
// {"aia aia", "eo eo eu"}: a word's name, then its transcriptions (one
// character per phone) separated by blanks. Word 0, named "<s>" and without
// transcriptions, comes first.
NetworkDescription MakeTinyNetwork(const std::vector<std::string> &lines,
                                   const NetworkSettings &settings = {});

}  // namespace zento
