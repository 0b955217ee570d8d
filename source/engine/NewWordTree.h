// The builder of a decoder unit's new-words subtree: a prefix tree of the
// phone triples of every transcription of the words added at run time, and
// the boundary models that the words' first and last phones get.
//
// Each tree node has a key {left, centre, right} (0 on the left marks the
// first phone of a transcription, 0 on the right its last), the word that
// ends there (0: none) and its children in insertion order. Homophones
// share every node but their last. Build turns the tree into a subtree in
// the layout of the network image (children before their parents, the
// roots last) and empties the tree.
//
// Node models:
//   - an inner phone (both contexts set): the triphone of the Tiedlist;
//   - a last phone: a merged model over every following phone (and over
//     every preceding phone when the word has one phone), one per (left,
//     centre) pair for the life of the tree (the boundary-model cache);
//   - the first phone of a longer transcription: a merged model over every
//     preceding phone, new at every Build.
// A merged model gets three new merged-state numbers after the counter it
// shares with its unit, and a merge pair {tied state, merged state} per
// distinct tied state it covers, appended to the unit's pending pairs.
//
// When the network's phones are exactly those of one of the known phone
// inventories, its voiced and assimilating classes filter the open
// contexts: a preceding assimilating phone must agree with a word's first
// phone in voicing, and a following phone must agree with an assimilating
// last phone.
//
// Failures raise with ModuleCode Net ("Not enough memory", "Algorithm error
// 0x00000003", "Too many merged states (" + number + ")"); the Tiedlist
// raises its own for unknown phones and undefined triphones.
#pragma once

#include <cstdint>

#include "Image/NetImage.h"
#include "engine/DynArray.h"

namespace zento {

class Tiedlist;

class NewWordTree {
 public:
  // The highest merged-state number a node can carry.
  static constexpr uint32_t kMaxMergedState = 0xFFFF;

  NewWordTree() = default;
  ~NewWordTree();
  NewWordTree(const NewWordTree &) = delete;
  NewWordTree &operator=(const NewWordTree &) = delete;

  // Sets up the empty tree, the zeroed cache and the class flags. The
  // Tiedlist, the two strings, the pair list and the counter stay the
  // caller's and must outlive the tree. Called once per object.
  void Create(const Tiedlist &tiedlist, const char *phoneSet, const char *loopPhones,
              DynArray<MergePair> &pendingPairs, uint32_t &mergedCounter);

  // Adds transcription s (one character per phone) of word w > 0. An empty
  // transcription, or one the tree holds for w already, changes nothing.
  void Insert(const char *s, uint32_t w);

  // The subtree of the tree's transcriptions (a malloc block the caller
  // frees with free(); its next-subtree field is 0); the tree is empty
  // afterwards, also when Build raises. An empty tree gives a subtree of
  // no nodes.
  SubTree *Build();

  // Removes every node; the cache, the flags and the counter stay.
  void Clear();

  uint32_t NodeCount() const { return nodeCount_; }
  uint32_t TranscriptionCount() const { return transcriptions_; }
  uint32_t PhoneCount() const { return phones_; }
  uint32_t FirstWord() const { return firstWord_; }
  uint32_t LastWord() const { return lastWord_; }
  bool Voiced(uint8_t phone) const { return (flags_[phone] & kVoiced) != 0; }
  bool Assimilating(uint8_t phone) const { return (flags_[phone] & kAssimilating) != 0; }

 private:
  static constexpr uint8_t kVoiced = 1;
  static constexpr uint8_t kAssimilating = 2;

  struct Node {
    uint8_t key[3];
    uint32_t word;
    DynArray<Node *> children;
  };
  // An entry of the boundary-model cache; empty while state[0] is 0.
  struct CacheEntry {
    uint32_t cost[6];
    uint16_t state[3];
    uint16_t spare;
  };
  static_assert(sizeof(CacheEntry) == 32);

  void FreeChildren(Node &node);
  void Place(const Node &node, uint32_t index, SubTree &subTree, uint32_t &next);
  void InnerModel(uint8_t left, uint8_t centre, uint8_t right, HmmBlock &hmm) const;
  void MergedModel(uint8_t left, uint8_t centre, uint8_t right, HmmBlock &hmm);

  const Tiedlist *tiedlist_ = nullptr;
  const char *phoneSet_ = nullptr;
  const char *loopPhones_ = nullptr;
  DynArray<MergePair> *pendingPairs_ = nullptr;
  uint32_t *mergedCounter_ = nullptr;

  Node root_{};
  uint32_t nodeCount_ = 0;
  uint32_t firstWord_ = 0;
  uint32_t lastWord_ = 0;
  uint32_t transcriptions_ = 0;
  uint32_t phones_ = 0;
  CacheEntry *cache_ = nullptr;  // 65,536 entries, index (left << 8) | centre
  uint8_t flags_[256] = {};
};

}  // namespace zento
