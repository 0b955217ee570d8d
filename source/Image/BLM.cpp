/*
 * Turns the bigram language model image into scaled integer costs and looks them up for a word and
 * its predecessor. Create applies the weight and the insertion penalty once, so that a lookup
 * needs no floating-point work, and builds for each subtree an index from predecessor to its run
 * of bigrams. Cost finds the word's subtree and CostInSubTree searches the run, going to the
 * backoff cost when the pair is not listed. GetBigramProbability undoes the scaling. The Net
 * passed to Create is kept by pointer and must outlive this object.
 */
#include "Image/BLM.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Image/Net.h"

namespace zento {

namespace {

// trunc(x) held within [0, BLM::kMaxCost].
uint32_t UnsignedCost(double x) {
  x = std::trunc(x);
  // The limits are applied before the cast, because converting a double outside the integer's
  // range is undefined.
  if (!(x > 0.0)) return 0;  // also NaN
  return x >= BLM::kMaxCost ? BLM::kMaxCost : static_cast<uint32_t>(x);
}

// trunc(x) held within [-BLM::kMaxCost, BLM::kMaxCost].
int32_t SignedCost(double x) {
  x = std::trunc(x);
  if (x != x) return 0;
  constexpr double kLimit = BLM::kMaxCost;
  if (x >= kLimit) return BLM::kMaxCost;
  if (x <= -kLimit) return -static_cast<int32_t>(BLM::kMaxCost);
  return static_cast<int32_t>(x);
}

}  // namespace

BLM::~BLM() {
  // The inner arrays are released first, while the outer array that holds them still exists. The
  // index pointers lead into bigrams_ and own nothing.
  for (auto &array : index_) array.Free();
  index_.Free();
  for (auto &array : runLengths_) array.Free();
  runLengths_.Free();
  words_.Free();
  std::free(bigrams_);
}

// Expects a new object, since the arrays are appended to and not emptied first.
void BLM::Create(const uint8_t *image, size_t size, const Net &net, float weight, float penalty) {
  const BigramImage blm = BigramImage::Open(image, size, net.Image(), ModuleCode::Decoder);
  net_ = &net;
  multiplier_ = net.Multiplier();
  weight_ = weight;
  penalty_ = penalty;
  const double s = weight;
  // The penalty becomes a cost by changing sign: multiplier 100 and penalty -0.5 give an insertion
  // cost of 50.
  const double i = std::trunc(-static_cast<double>(multiplier_) * penalty);
  insertionCost_ = SignedCost(i);
  const double insertion = insertionCost_;

  auto convert = [&](const BigramWordEntry &v) {
    BigramWordEntry c;
    // With weight 2 and insertion cost 50, a unigram of 125 becomes (125 * 2 + 50) / 3 = 100. The
    // limit applies before the division, which drops the remainder. The sentence end is kept
    // undivided, and readers must treat it differently.
    c.unigram = UnsignedCost(v.unigram * s + insertion) / 3;
    c.backoff = SignedCost(v.backoff * s) / 3;
    c.sentenceEnd = UnsignedCost(v.sentenceEnd * s + insertion);
    c.successor = UnsignedCost(v.successor * s + insertion) / 3;
    return c;
  };

  const uint32_t words = net.Image().WordCount();
  const BigramWordEntry *entries = blm.WordEntries();
  words_.Reserve(static_cast<int32_t>(words), kWordStep);
  for (uint32_t w = 0; w < words; ++w) words_.Append(convert(entries[w]));
  defaultEntry_ = convert(blm.DefaultWordEntry());

  // The image's entries between two added terminators.
  bigramCount_ = blm.BigramCount();
  bigrams_ =
      static_cast<BigramEntry *>(std::malloc((size_t{bigramCount_} + 2) * sizeof(BigramEntry)));
  if (bigrams_ == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  // The terminator in front shifts image entry b to bigrams_[b + 1]. The closing one ends a walk
  // through the last run, as long as kNoWord lies outside the subtree's word range.
  bigrams_[0] = {BigramImage::kNoWord, 0};
  bigrams_[bigramCount_ + 1] = {BigramImage::kNoWord, 0};
  const BigramEntry *source = blm.Bigrams();
  for (uint32_t b = 0; b < bigramCount_; ++b) {
    bigrams_[b + 1].word = source[b].word;
    bigrams_[b + 1].cost = UnsignedCost(source[b].cost * s + insertion) / 3;
  }

  // One pointer array per subtree, with room for the new-words subtree.
  index_.Reserve(static_cast<int32_t>(net.ImageSubTreeCount() + 1), 1);
  for (const BigramIndexTable *t = blm.FirstIndexTable(); t != nullptr; t = blm.NextIndexTable(t)) {
    index_.Append(DynArray<const BigramEntry *>{});
    DynArray<const BigramEntry *> &array = index_[index_.count - 1];
    array.Reserve(static_cast<int32_t>(words), kWordStep);
    const uint8_t *values = reinterpret_cast<const uint8_t *>(t->Values());
    for (uint32_t p = 0; p < words; ++p) {
      // The table holds entry numbers of the image, and the 1 skips the front terminator: number 0
      // points at bigrams_[1]. These pointers hold only while bigrams_ stays where it is.
      array.Append(bigrams_ + 1 + ImageCheck::LoadU32(values + size_t{4} * p));
    }
  }

  // The length of every run within its subtree's word range.
  const DynArray<const SubTree *> &trees = net.SubTrees();
  runLengths_.Reserve(index_.count, 1);
  for (int32_t t = 0; t < index_.count && t < trees.count; ++t) {
    runLengths_.Append(DynArray<uint32_t>{});
    DynArray<uint32_t> &lengths = runLengths_[runLengths_.count - 1];
    lengths.Reserve(index_[t].count, kWordStep);
    const uint32_t first = trees[t]->firstWord;
    const uint32_t count = trees[t]->wordCount;
    for (int32_t p = 0; p < index_[t].count; ++p) {
      const BigramEntry *e = index_[t].data[p];
      // The difference is unsigned, so a word below first wraps to a large number. With first 10
      // and count 5, words 10 to 14 are counted and 15 ends the run. A predecessor without bigrams
      // here gets length 0.
      uint32_t n = 0;
      while (e[n].word - first < count && e[n].word >= first) ++n;
      lengths.Append(n);
    }
  }
}

uint32_t BLM::Cost(uint32_t word, uint32_t predecessor) const {
  const DynArray<const SubTree *> &trees = net_->SubTrees();
  for (int32_t t = 0; t < trees.count && t < index_.count; ++t) {
    const uint32_t first = trees[t]->firstWord;
    // Testing word < first before subtracting keeps the difference from wrapping.
    if (word < first || word - first >= trees[t]->wordCount) continue;
    return CostInSubTree(static_cast<uint32_t>(t), word, predecessor);
  }
  return BackoffCost(word, predecessor);
}

uint32_t BLM::CostInSubTree(uint32_t subTree, uint32_t word, uint32_t predecessor) const {
  // A subtree without an index has no stored bigrams, so its words have only the backoff cost.
  if (subTree >= static_cast<uint32_t>(index_.count)) return BackoffCost(word, predecessor);
  const SubTree *tree = net_->SubTrees()[static_cast<int32_t>(subTree)];
  const uint32_t first = tree->firstWord;
  // Without a recorded length for this subtree and predecessor, the walk further down finds the
  // end of the run by the word range instead.
  if (subTree < static_cast<uint32_t>(runLengths_.count) &&
      predecessor < static_cast<uint32_t>(runLengths_[subTree].count)) {
    // The run's words ascend: a binary search over its entries in range.
    const BigramEntry *begin = Run(subTree, predecessor);
    const BigramEntry *end = begin + runLengths_[subTree].data[predecessor];
    const BigramEntry *e = std::lower_bound(
        begin, end, word, [](const BigramEntry &a, uint32_t w) { return a.word < w; });
    // lower_bound gives the first entry not below word, which may be a different word or the end,
    // so both are checked.
    if (e != end && e->word == word) return e->cost;
    return BackoffCost(word, predecessor);
  }
  // The run's words ascend, so the walk ends at the word or past it.
  for (const BigramEntry *e = Run(subTree, predecessor);
       e->word >= first && e->word - first < tree->wordCount; ++e) {
    if (e->word == word) return e->cost;
  }
  return BackoffCost(word, predecessor);
}

float BLM::GetBigramProbability(int32_t word, int32_t predecessor) const {
  const int32_t words = words_.count;
  if (word < 0 || word >= words) ZENTO_RAISE_VALUE(Decoder, "Invalid word number (", word);
  // -1 is allowed and means that there is no predecessor.
  if (predecessor < -1 || predecessor >= words) {
    ZENTO_RAISE_VALUE(Decoder, "Invalid word number (", predecessor);
  }
  // trunc(M x q) = -I: the insertion cost added at conversion comes off.
  const double penalty = -static_cast<double>(insertionCost_);
  double v;
  if (word == 0) {
    // The sentence end after no predecessor is that of the sentence
    // boundary, word 0.
    v = words_[predecessor < 0 ? 0 : predecessor].sentenceEnd + penalty;
  } else if (predecessor == -1) {
    v = 3.0 * words_[word].unigram + penalty;
  } else {
    // The factor 3 reverses the division made at conversion; its lost remainder makes the result
    // approximate.
    v = 3.0 * Cost(static_cast<uint32_t>(word), static_cast<uint32_t>(predecessor)) + penalty;
  }
  // With the numbers used in Create, a cost of 100 gives 3 * 100 - 50 = 250, and -250 / 2 / 100 =
  // -1.25, which matches the image's 125 at multiplier 100.
  return static_cast<float>(-v / weight_ / multiplier_);
}

}  // namespace zento
