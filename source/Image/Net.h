// The network image of a decoder unit in use: the unit keeps the image for
// its whole life and the search points into it (tree nodes, loop models,
// strings); only the vocabulary, the subtree list, the merge pairs with the
// component counts of the merged states and the loop slots are built here,
// in growable arrays, so that words added at run time can extend them.
//
// Unit creation, in this order (ModuleCode Decoder):
//   1. Net::CheckImages: both images present ("Network image missing",
//      "Bigram language model image missing"), network version, bigram
//      version, bigram image made for this network
//      ("Network image version mismatch (...)",
//      "Bigram language model image version mismatch (...)",
//      "Network image and bigram language model image do not match");
//   2. Net::Create: the layout check of the network image (NetImage::Open,
//      which refuses offsets, counts or sizes that point outside it), then
//      the structures below;
//   3. BLM::Create on the bigram image (BLM.h).
//
// Costs are in the network's cost units: a cost k stands for the
// probability 10^(-k / M), M = Multiplier().
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/NetImage.h"
#include "engine/DynArray.h"
#include "engine/PipelineStages.h"

namespace zento {

class Net {
 public:
  // The cost of no hypothesis.
  static constexpr uint32_t kNoCost = 0x7FFFFFFF;
  // Growth steps of the arrays that run-time words extend.
  static constexpr int32_t kWordStep = 1000;
  static constexpr int32_t kMergeStep = 1000;

  Net() = default;
  // Frees the image, the word list (the texts of run-time words included,
  // see Words()), the tables and the loop slots. Subtrees appended to
  // SubTrees() after the image's belong to whoever appended them.
  ~Net();
  Net(const Net &) = delete;
  Net &operator=(const Net &) = delete;

  // Steps 1 to 3 of unit creation on the two images (they stay the
  // caller's; null or size 0 is an absent image): the network's magic, the bigram image's magic,
  // and the bigram image's first 16 bytes against the network image's digest trailer. ModuleCode
  // Decoder.
  static void CheckImages(const uint8_t *network, size_t networkSize, const uint8_t *bigram,
                          size_t bigramSize);

  // Takes ownership of image (a malloc block; it is freed by the
  // destructor, also when Create raises), checks its layout and builds the
  // structures. finalHypotheses (N) and treeCopies (S) are the unit
  // record's; they size the loop slots: per loop model and state the larger
  // of N and the tree copy count (1 in phone mode), at least 1.
  // Raises with ModuleCode Decoder; "Not enough memory" on allocation
  // failures. Called once per object.
  void Create(uint8_t *image, size_t size, uint32_t finalHypotheses, uint32_t treeCopies);

  // The checked view of the image.
  const NetImage &Image() const { return image_; }
  // The digest of the tied triphone table the network was built for (16
  // bytes), compared with the labeler's when the decoder starts.
  const uint8_t *TiedListDigest() const { return image_.TiedListDigest(); }
  // M, the probability-to-cost multiplier.
  uint32_t Multiplier() const { return image_.Multiplier(); }

  // Vocabulary. Entries 0 .. ImageWordCount()-1 point into the image; the
  // texts and transcription texts of later entries (run-time words) are
  // malloc blocks owned by the entry and freed with free(). Growth step
  // kWordStep.
  DynArray<WordEntry> &Words() { return words_; }
  const DynArray<WordEntry> &Words() const { return words_; }
  uint32_t WordCount() const { return static_cast<uint32_t>(words_.count); }
  // W0, the word count of the image.
  uint32_t ImageWordCount() const { return imageWords_; }
  // Shrinks the word list to the image's words, freeing the texts,
  // transcription texts and transcription arrays of the run-time words.
  void RemoveRunTimeWords();

  // The subtrees in chain order; the image's first, then the new-words
  // subtree when one has been appended (growth step 1).
  DynArray<const SubTree *> &SubTrees() { return subTrees_; }
  const DynArray<const SubTree *> &SubTrees() const { return subTrees_; }
  uint32_t ImageSubTreeCount() const { return image_.SubTreeCount(); }

  // Merge pairs, copied from the image (growth step kMergeStep).
  DynArray<MergePair> &MergePairs() { return mergePairs_; }
  const DynArray<MergePair> &MergePairs() const { return mergePairs_; }
  // Components per state, indexed by state number 0 .. LastMergedState();
  // entries below FirstMergedState() are 0.
  DynArray<uint16_t> &ComponentCounts() { return componentCounts_; }
  const DynArray<uint16_t> &ComponentCounts() const { return componentCounts_; }
  uint32_t FirstMergedState() const { return image_.FirstMergedState(); }
  // The image's last merged state until run-time words add their own.
  uint32_t LastMergedState() const { return lastMerged_; }
  void SetLastMergedState(uint32_t state) { lastMerged_ = state; }

  // Loop set: the L loop models (in the image), the string of the phone
  // characters of models 1 .. L-1, and the loop slots: LoopSlotCount()
  // entries per model and state, cost and history ID at index
  // (model x 3 + state) x LoopSlotCount() + slot, all costs starting at
  // kNoCost and all history IDs at 0.
  const LoopModel *LoopModels() const { return image_.LoopModels(); }
  uint32_t LoopModelCount() const { return image_.LoopModelCount(); }
  const char *LoopPhones() const { return loopPhones_; }
  uint32_t LoopSlotCount() const { return loopSlots_; }
  uint32_t *LoopCosts() { return loopCosts_; }
  uint32_t *LoopHistories() { return loopHistories_; }
  const uint32_t *LoopCosts() const { return loopCosts_; }
  const uint32_t *LoopHistories() const { return loopHistories_; }

  // The phone set string (in the image).
  const char *PhoneSet() const { return image_.PhoneSet(); }
  // A phone recogniser: the phone set has as many characters as there are
  // loop models. Such a unit keeps a single tree copy.
  bool PhoneMode() const { return phoneMode_; }
  // The tree copy count the search uses: 1 in phone mode, else the record's.
  uint32_t TreeCopyCount() const { return treeCopies_; }

  // GetPhones: the phone set string and the loop phone string.
  void GetPhones(const char **phones, const char **loopPhones) const;
  // GetWordTranscriptions: the transcription array of word and its count.
  // A word outside the vocabulary raises "Invalid word number (" + word +
  // ")" (ModuleCode Decoder). The array belongs to the vocabulary.
  char **GetWordTranscriptions(int32_t word, int32_t *count) const;

 private:
  uint8_t *block_ = nullptr;
  NetImage image_;
  uint32_t imageWords_ = 0;
  uint32_t lastMerged_ = 0;
  DynArray<WordEntry> words_;
  DynArray<const SubTree *> subTrees_;
  DynArray<MergePair> mergePairs_;
  DynArray<uint16_t> componentCounts_;
  char *loopPhones_ = nullptr;
  uint32_t loopSlots_ = 0;
  uint32_t *loopCosts_ = nullptr;
  uint32_t *loopHistories_ = nullptr;
  bool phoneMode_ = false;
  uint32_t treeCopies_ = 0;
};

}  // namespace zento
