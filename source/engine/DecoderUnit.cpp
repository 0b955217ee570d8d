/*
 * Searches frame by frame for the word sequence of least cost, in integer costs. Hypotheses live
 * in copies of the network's subtrees, one copy per predecessor word, and in loop models between
 * words. ProcessFrame computes emission costs, prunes against the best cost plus beam_, lets the
 * worker threads propagate the subtrees, steps the loops, then turns word ends into history
 * records that re-enter or start copies. Traceback follows those records backwards to fill a
 * result. Create has to run once before anything else, and Reset between utterances; worker
 * messages must be waited for before their data is read.
 */
#include "engine/DecoderUnit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algorithms/TavoPhonTranAlg.h"
#include "engine/ZENTOHandler.h"

namespace zento {

namespace {

// Emission costs are held below this, so that sums of a dead state cost
// (kNoCost), a look-ahead, a transition and an emission never wrap.
constexpr uint32_t kMaxEmission = 0x10000000;

// The next active node at or after i: the flags are scanned 8 at a time
// where they are 0 (the flag array is padded to whole 8-byte words after
// its non-zero sentinel).
inline uint32_t NextActive(const uint8_t *active, uint32_t i) {
  // From i = 3 with the next flag at 18, the loop steps to 8, reads flags 8 to 15 as one zero
  // word, jumps to 16, finds a non-zero word there and steps on to 18. The sentinel at index n
  // ends the scan, so callers test for i >= n.
  while (active[i] == 0) {
    ++i;
    for (;;) {
      if ((i & 7) != 0) break;
      uint64_t word;
      std::memcpy(&word, active + i, sizeof word);
      if (word != 0) break;
      i += 8;
    }
  }
  return i;
}

// Bytes of a flag array of n nodes: the flags, the sentinel, padding.
inline size_t FlagBytes(uint32_t n) { return (size_t{n} + 1 + 7) / 8 * 8; }

// A malloc block freed at scope end unless released.
struct OwnedBlock {
  uint8_t *block;
  ~OwnedBlock() { std::free(block); }
  uint8_t *Release() {
    uint8_t *b = block;
    block = nullptr;
    return b;
  }
};

// The elements are value-initialised, so counters start at 0 and pointers at null; the destructor
// relies on that when Create stops half way. A count of 0 still gives an array of one.
template <typename T>
T *NewArray(size_t count) {
  T *p = new (std::nothrow) T[count > 0 ? count : 1]();
  if (p == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  return p;
}

// x + y held at kNoCost.
inline uint32_t AddCost(uint32_t x, uint64_t y) {
  const uint64_t s = uint64_t{x} + y;
  return s >= DecoderUnit::kNoCost ? DecoderUnit::kNoCost : static_cast<uint32_t>(s);
}

// A product of a signed record value with M as the 32-bit integer product.
uint32_t Product32(int32_t value, uint32_t multiplier) {
  // The sign is turned: a record value of -200 with a multiplier of 10 becomes a cost of 2000.
  return static_cast<uint32_t>(-(static_cast<int64_t>(value) * multiplier));
}

// Reserves a growable working array; a failure is the search's "Not enough
// memory".
template <typename T>
void ReserveArray(DynArray<T> &array, int32_t capacity, int32_t step) {
  try {
    array.Reserve(capacity, step);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
}

}  // namespace

DecoderUnit::~DecoderUnit() {
  // The workers end before the arrays they work on go.
  try {
    workers_.Quit();
  } catch (Exception *e) {
    delete e;
  }
  if (copies_ != nullptr) {
    // A unit whose Create failed is destroyed here too, so later copies may have no trees and
    // other pointers may still be null.
    for (uint32_t c = 0; c < copyCount_; ++c) {
      if (copies_[c].trees == nullptr) continue;
      for (uint32_t t = 0; t < subTreeCount_; ++t) FreeCopyTree(copies_[c].trees[t]);
      delete[] copies_[c].trees;
    }
    delete[] copies_;
  }
  if (alternatives_ != nullptr) {
    for (uint32_t w = 0; w < wordCapacity_; ++w) alternatives_[w].Free();
    delete[] alternatives_;
  }
  // The new-words subtree is the unit's, not the network's.
  for (uint32_t t = net_.ImageSubTreeCount(); t < subTreeCount_; ++t) {
    std::free(const_cast<SubTree *>(subTrees_[t]));
  }
  for (WordEntry &entry : pendingWords_) {
    std::free(entry.first);
    std::free(entry.second);
    for (char *text : entry.transcriptions) std::free(text);
    entry.transcriptions.Free();
  }
  pendingWords_.Free();
  pendingPairs_.Free();
  delete newWordTree_;
  delete phoneticTranscription_;
  delete[] nameOrder_;
  if (endedWords_ != nullptr) {
    for (uint32_t t = 0; t < subTreeCount_; ++t) delete[] endedWords_[t];
    delete[] endedWords_;
  }
  if (shapes_ != nullptr) {
    for (uint32_t t = 0; t < subTreeCount_; ++t) delete[] shapes_[t];
    delete[] shapes_;
  }
  delete[] work_;
  delete[] order_;
  delete[] parts_;
  delete[] owners_;
  delete[] ownerOf_;
  delete[] ownedMessages_;
  delete[] leafCounts_;
  if (events_ != nullptr) {
    for (uint32_t t = 0; t < net_.ImageSubTreeCount(); ++t) delete[] events_[t];
    delete[] events_;
  }
  delete[] isComponent_;
  delete[] loopEndedWords_;
  delete[] wordEnds_;
  delete[] subTrees_;
  delete[] rootStates_;
  delete[] emissionTables_;
  delete[] likelihood_;
  delete[] singleComponent_;
  delete[] componentCost_;
  delete[] componentStamp_;
  delete[] chunkMerged_;
  delete[] chunkPairs_;
  delete[] sortedPairs_;
  delete[] isSingle_;
  delete[] messages_;
  FreeAdaptationFrames();
  adaptation_.Free();
  history_.Free();
  traceback_.Free();
  candidates_.Free();
  newWords_.Free();
  finals_.Free();
  CloseMutex(vocabularyMutex_);
}

void DecoderUnit::Create(const DecoderUnitInfo &record, uint8_t *network, uint8_t *bigram,
                         int32_t processors, ZENTOHandler *handler) {
  // The guards own both images until each is passed on, so a raise from the checks or from
  // blm_.Create frees what is left.
  OwnedBlock networkBlock{network};
  OwnedBlock bigramBlock{bigram};
  if (processors <= 0) {
    ZENTO_RAISE_VALUE(Decoder, "Positive processor number expected (", processors);
  }
  const size_t networkSize = record.networkImageSize;
  const size_t bigramSize = record.bigramImageSize;
  // The code below and the search follow indices from the images without testing them, so the
  // check comes first.
  Net::CheckImages(network, networkSize, bigram, bigramSize);
  net_.Create(networkBlock.Release(), networkSize, record.finalHypotheses, record.treeCopies);
  blm_.Create(bigram, bigramSize, net_, static_cast<float>(record.languageModelWeight),
              static_cast<float>(record.insertionPenalty));
  std::free(bigramBlock.Release());

  const uint32_t m = net_.Multiplier();
  finalHypotheses_ = record.finalHypotheses;
  // A unit without tree copies could not start an utterance.
  copyCount_ = std::max<uint32_t>(net_.TreeCopyCount(), 1);
  beam_ = Product32(record.beam, m);
  initialBandwidth_ = Product32(record.treePruningBandwidth, m);
  bandwidth_.store(initialBandwidth_, kRelaxed);
  silenceThreshold_.store(record.silenceFrameThreshold, kRelaxed);
  // A floor of -3 with a multiplier of 1000 gives maxCost_ 3000 and floorProb_ 0.001, the same
  // limit in both scales. The negated test sends a NaN to 0, and the upper clamp keeps the sums in
  // Propagate from wrapping.
  const double maxCost = std::trunc(-static_cast<double>(m) * record.emissionFloor);
  maxCost_ = !(maxCost > 0.0) ? 0 : maxCost >= kMaxEmission ? kMaxEmission : uint32_t(maxCost);
  floorProb_ = std::pow(10.0, static_cast<double>(record.emissionFloor));
  // A period of 0 has no meaning; it normalises every frame.
  normalisationPeriod_ = record.normalisationPeriod == 0 ? 1 : record.normalisationPeriod;

  // Network facts.
  subTreeCount_ = static_cast<uint32_t>(net_.SubTrees().count);
  // One place more for the new-words subtree in the per-subtree arrays.
  subTrees_ = NewArray<const SubTree *>(subTreeCount_ + 1);
  for (uint32_t t = 0; t < subTreeCount_; ++t) subTrees_[t] = net_.SubTrees()[t];
  shapes_ = NewArray<NodeShape *>(subTreeCount_ + 1);
  for (uint32_t t = 0; t < subTreeCount_; ++t) shapes_[t] = MakeShapes(*subTrees_[t]);
  firstMerged_ = net_.FirstMergedState();
  const uint32_t lastMerged = net_.LastMergedState();
  stateCount_ =
      lastMerged >= firstMerged_ && lastMerged != 0xFFFFFFFF ? lastMerged + 1 : firstMerged_;
  stateCount_ = std::max(stateCount_, net_.Image().TiedStateLimit());
  // Two tables in one block: NextEmissionTable switches between them, so the previous frame's
  // costs stay readable for one more frame.
  emissionTables_ = NewArray<uint32_t>(size_t{2} * stateCount_);
  emissionCost_ = emissionTables_;
  likelihood_ = NewArray<double>(stateCount_);
  singleComponent_ = NewArray<uint32_t>(stateCount_ - firstMerged_);
  componentCost_ = NewArray<uint32_t>(firstMerged_);
  componentStamp_ = NewArray<uint32_t>(firstMerged_);
  isComponent_ = NewArray<uint8_t>(firstMerged_);
  // kNoCost here means that the state is not made from a single component; otherwise the entry
  // names that component, whose cost ComputeEmissions then shares.
  for (uint32_t m = firstMerged_; m < stateCount_; ++m)
    singleComponent_[m - firstMerged_] = kNoCost;
  for (const MergePair &pair : net_.MergePairs()) {
    if (pair.merged >= firstMerged_ && pair.merged < stateCount_ && pair.component < firstMerged_ &&
        net_.ComponentCounts()[pair.merged] == 1) {
      singleComponent_[pair.merged - firstMerged_] = pair.component;
    }
    // States that no pair reads need no likelihood, and ScoreLeaf skips their pow call.
    if (pair.merged < stateCount_ && pair.component < firstMerged_) {
      isComponent_[pair.component] = 1;
    }
  }
  CollectRootStates();

  // Tree copies.
  copies_ = NewArray<TreeCopy>(copyCount_);
  for (uint32_t c = 0; c < copyCount_; ++c) {
    copies_[c].trees = NewArray<CopyTree>(subTreeCount_ + 1);
    for (uint32_t t = 0; t < subTreeCount_; ++t) {
      SetUpCopyTree(copies_[c].trees[t], subTrees_[t]->nodeCount);
    }
  }

  // Word ends.
  const uint32_t words = net_.WordCount();
  wordEnds_ = NewArray<WordEnd>(words);
  wordCapacity_ = words;
  // alternatives_ stays null for a single final hypothesis, and that null is what later code tests
  // to keep one history per word end.
  if (finalHypotheses_ > 1) {
    alternatives_ = NewArray<DynArray<Alternative>>(words);
    for (uint32_t w = 0; w < words; ++w) alternatives_[w].step = kAlternativeStep;
  }
  endedWords_ = NewArray<uint32_t *>(subTreeCount_ + 1);
  work_ = NewArray<SubTreeWork>(subTreeCount_ + 1);
  order_ = NewArray<uint32_t>(size_t{subTreeCount_ + 1} * kMaxParts);
  parts_ = NewArray<PropagationPart>(size_t{subTreeCount_ + 1} * kMaxParts);
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    endedWords_[t] = NewArray<uint32_t>(subTrees_[t]->wordCount);
  }
  // One place per word is enough: a word is listed only when its entry changes from no end to an
  // end.
  loopEndedWords_ = NewArray<uint32_t>(words);

  ReserveArray(history_, kHistoryStep, kHistoryStep);
  ReserveArray(adaptation_, kAdaptationCapacity, kAdaptationStep);
  ReserveArray(traceback_, 1000, 1000);
  // HandleWordEndsWordMode writes here without Append: copyCount_ copies plus at most as many word
  // ends.
  ReserveArray(candidates_, static_cast<int32_t>(2 * copyCount_), kCandidateStep);
  ReserveArray(newWords_, kCandidateStep, kCandidateStep);
  ReserveArray(finals_,
               static_cast<int32_t>(uint64_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount()),
               kCandidateStep);
  // A frame leaves at most one message per subtree of each copy queued
  // (re-entries, or the look-ahead of started copies, which the next
  // frame's emission chunks join).
  const uint32_t capacity = (subTreeCount_ + 1) * copyCount_;
  messageCapacity_ = std::max(capacity, kMaxEmissionChunks);
  messages_ = NewArray<WorkerMessage>(messageCapacity_);

  vocabularyMutex_ = CreateMutex();
  // Gives history_ its record 0 and empties the loop slots before the first frame can read them.
  Reset();
  // The decoder thread searches too, so processors threads search with
  // one worker fewer.
  const uint32_t threads = std::min<uint32_t>(static_cast<uint32_t>(processors), subTreeCount_ + 1);
  // With 8 processors and 5 subtrees, threads is 6 and 5 workers are started; the one place over
  // the subtree count is for the new words.
  workers_.Start(this, &DecoderUnit::ExecuteMessage, handler, threads - 1,
                 capacity + kMaxEmissionChunks);
  // Emission costs in two chunks per thread that searches when there are
  // workers (at 522 leaves this already paid with 8 threads).
  emissionChunks_ = threads > 1 ? std::min<uint32_t>(2 * threads, kMaxEmissionChunks) : 1;
  // Each thread that searches owns subtrees, at first every threads-th.
  searchThreads_ = threads;
  owners_ = NewArray<OwnerQueue>(threads);
  ownerOf_ = NewArray<uint32_t>(subTreeCount_ + 1);
  for (uint32_t t = 0; t <= subTreeCount_; ++t) ownerOf_[t] = t % threads;
  ownedMessages_ = NewArray<WorkerMessage>(
      std::max<size_t>(messageCapacity_, size_t{subTreeCount_ + 1} * kMaxParts));
  // With workers, a busy subtree's propagation may be split between
  // copies; its parts leave their word ends in these.
  if (threads > 1 && copyCount_ > 1) {
    leafCounts_ = NewArray<uint32_t>(subTreeCount_);
    events_ = NewArray<EndEvent *>(subTreeCount_);
    for (uint32_t t = 0; t < subTreeCount_; ++t) {
      const SubTree *st = subTrees_[t];
      uint32_t leaves = 0;
      // A leaf ends at most once per copy in a frame, so leaves times copies bounds the events. A
      // part writes from its first copy's offset, so the ranges of parts do not overlap.
      for (uint32_t i = 0; i < st->nodeCount; ++i) leaves += st->Nodes()[i].successorCount == 0;
      leafCounts_[t] = leaves;
      events_[t] = NewArray<EndEvent>(size_t{leaves} * copyCount_);
    }
  }
  chunkMerged_ = NewArray<uint32_t>(emissionChunks_ + 1);
  chunkPairs_ = NewArray<uint32_t>(emissionChunks_ + 1);
  isSingle_ = NewArray<uint8_t>(firstMerged_);
  if (emissionChunks_ > 1) EmissionPlan();
}

// Gathers the distinct first states of the roots, which are the last rootCount nodes of each
// subtree. HandleWordEndsWordMode takes the dearest of their emissions when it ranks new copies.
// The new list has its memory before the old one is deleted, so a failed allocation leaves the old
// list in use.
void DecoderUnit::CollectRootStates() {
  uint32_t roots = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) roots += subTrees_[t]->rootCount;
  uint32_t *states = NewArray<uint32_t>(roots);
  uint32_t count = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    const SubTree *st = subTrees_[t];
    for (uint32_t r = st->nodeCount - st->rootCount; r < st->nodeCount; ++r) {
      const uint32_t s = st->Nodes()[r].hmm.state[0];
      if (std::find(states, states + count, s) == states + count) states[count++] = s;
    }
  }
  delete[] rootStates_;
  rootStates_ = states;
  rootStateCount_ = count;
}

// ---------------------------------------------------------------------------
// Worker messages.

void DecoderUnit::ExecuteMessage(void *unit, const WorkerMessage &message) {
  DecoderUnit *self = static_cast<DecoderUnit *>(unit);
  // Runs on whichever thread took the message. The subTree field changes its meaning with the
  // type: a part number for kPropagate, a chunk number for kEmissions, a subtree for the per-copy
  // types; kRunOwned reads no field.
  switch (message.type) {
    case WorkerMessage::kPropagate:
      self->Propagate(message.subTree, message.value);  // subTree: the part
      break;
    case WorkerMessage::kRunOwned:
      self->RunOwned();
      break;
    case WorkerMessage::kReenter:
      self->ReenterTree(message.copy, message.subTree);
      break;
    case WorkerMessage::kLookAhead:
      self->LookAhead(message.copy, message.subTree, message.value != 0);
      break;
    case WorkerMessage::kNormalise:
      self->Normalise(message.copy, message.subTree, message.value);
      break;
    case WorkerMessage::kEmissions:
      if (message.value == 0) {
        self->EmissionLeaves(message.subTree);
      } else {
        self->EmissionMerged(message.subTree);
      }
      break;
    default:
      break;
  }
}

// Normalisation by amount is folded in: a node's costs drop by amount when
// it is visited, before they are used. Successors have lower indices than
// their node, so what an exit enters is already in the normalised range.
void DecoderUnit::Propagate(uint32_t partIndex, uint32_t amount) {
  PropagationPart &part = parts_[partIndex];
  const uint32_t subTree = part.subTree;
  const SubTree *st = subTrees_[subTree];
  const TreeNode *nodes = st->Nodes();
  const uint32_t n = st->nodeCount;
  const uint32_t threshold = threshold_;
  const uint32_t *e = emissionCost_;
  uint64_t visited = 0;
  // A split part shares its subtree with other threads, so it stores word ends in its own range
  // instead of calling RecordTreeEnd. With 40 leaves, a part that begins at copy 3 writes from
  // event 120.
  EndEvent *events =
      part.split != 0 ? events_[subTree] + size_t{part.first} * leafCounts_[subTree] : nullptr;
  uint32_t eventCount = 0;
  for (uint32_t c = part.first; c < part.last; ++c) {
    if (!copies_[c].active) continue;
    CopyTree &ct = copies_[c].trees[subTree];
    const uint64_t visitedBefore = visited;
    NodeState *state = ct.nodes;
    const uint32_t *lookAhead = ct.lookAhead;
    uint8_t *active = ct.active;
    uint32_t best = kNoCost;
    uint32_t first = n;
    for (uint32_t i = ct.firstActive;; ++i) {
      i = NextActive(active, i);
      if (i >= n) break;
      const TreeNode &node = nodes[i];
      const HmmBlock &hmm = node.hmm;
      NodeState &s = state[i];
      ++visited;
      if (amount != 0) {
        for (int k = 0; k < 3; ++k) s.cost[k] = s.cost[k] < kNoCost ? s.cost[k] - amount : kNoCost;
      }

      // Exit with the state-2 cost of the previous frame.
      const uint32_t x = s.cost[2] + hmm.cost[HmmBlock::kExit];
      // A dead state 2 gives x at or above kNoCost, and ProcessFrame holds threshold_ below
      // kNoCost, so this one comparison covers both pruning and dead states.
      if (x < threshold) {
        const uint32_t h = s.history[2];
        if (node.successorCount == 0) {
          if (events != nullptr) {
            events[eventCount++] = EndEvent{node.link, x, h};
          } else {
            RecordTreeEnd(subTree, node.link, x, h);
          }
        } else {
          const uint32_t end = node.link + node.successorCount;
          for (uint32_t k = node.link; k < end; ++k) {
            // Successors lie below i and have had their turn in this frame, so a hypothesis
            // entered here waits until the next frame and does not run through several nodes at
            // once. That is also why first may have to move down to k.
            const uint32_t v = e[nodes[k].hmm.state[0]] + x + lookAhead[k];
            if (v >= threshold) continue;
            NodeState &ks = state[k];
            if (active[k] == 0) {
              active[k] = 1;
              if (k < first) first = k;
              ks.cost[0] = v;
              ks.history[0] = h;
              ks.cost[1] = kNoCost;
              ks.cost[2] = kNoCost;
              if (v < best) best = v;
            } else if (v < ks.cost[0]) {
              ks.cost[0] = v;
              ks.history[0] = h;
              if (v < best) best = v;
            }
          }
        }
      }

      // State 2, state 1, state 0: a transition must be strictly better
      // than the self-loop to replace its history.
      const uint32_t la = lookAhead[i];
      // State 2 is updated before 1 and 1 before 0, so each reads its neighbour's cost from the
      // previous frame. With state 1 at 80, a forward cost of 10 and a look-ahead of 5, a is 95;
      // state 2 at 90 with a loop cost of 7 gives b 97, so the history of state 1 moves on.
      uint32_t a = hmm.cost[HmmBlock::kForward12] + la + s.cost[1];
      uint32_t b = hmm.cost[HmmBlock::kLoop2] + s.cost[2];
      if (a < b) {
        s.cost[2] = a + e[hmm.state[2]];
        s.history[2] = s.history[1];
      } else {
        s.cost[2] = b + e[hmm.state[2]];
      }
      a = hmm.cost[HmmBlock::kForward01] + s.cost[0] + la;
      b = hmm.cost[HmmBlock::kLoop1] + s.cost[1];
      if (a < b) {
        s.cost[1] = a + e[hmm.state[1]];
        s.history[1] = s.history[0];
      } else {
        s.cost[1] = b + e[hmm.state[1]];
      }
      s.cost[0] += e[hmm.state[0]] + hmm.cost[HmmBlock::kLoop0];

      // Dead states stay at kNoCost instead of growing towards a wrap.
      s.cost[0] = std::min(s.cost[0], kNoCost);
      s.cost[1] = std::min(s.cost[1], kNoCost);
      s.cost[2] = std::min(s.cost[2], kNoCost);
      const uint32_t m = std::min(s.cost[0], std::min(s.cost[1], s.cost[2]));
      // A node stays active while one of its states is under the threshold. first ends as the
      // lowest active index, where the next frame's scan begins, and best as the least cost in
      // this copy's subtree, which CopyScore reads.
      if (m < threshold) {
        if (m < best) best = m;
        if (i < first) first = i;
      } else {
        active[i] = 0;
      }
    }
    ct.best = best;
    ct.firstActive = first;
    ct.load = static_cast<uint32_t>(visited - visitedBefore);
  }
  part.load = visited;
  part.events = eventCount;
  // The last part of a split subtree to finish sees the others' word ends
  // (each part's decrement releases them) and records them all.
  if (events != nullptr && work_[subTree].partsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    RecordSplitEnds(subTree);
  }
}

// Runs on one thread, after the last part has finished. Parts are in copy order and each lists its
// ends copy by copy, so RecordTreeEnd sees the sequence of an unsplit run and settles equal costs
// the same way.
void DecoderUnit::RecordSplitEnds(uint32_t subTree) {
  const SubTreeWork &work = work_[subTree];
  for (uint32_t i = work.firstPart; i < work.firstPart + work.partCount; ++i) {
    const PropagationPart &part = parts_[i];
    const EndEvent *events = events_[subTree] + size_t{part.first} * leafCounts_[subTree];
    for (uint32_t k = 0; k < part.events; ++k) {
      RecordTreeEnd(subTree, events[k].word, events[k].cost, events[k].history);
    }
  }
}

// Adds the parts' node counts up per subtree. It must follow the wait for propagation;
// PostPropagate and AssignOwners use the sums as load estimates for the next frame.
void DecoderUnit::FinishPropagation() {
  for (uint32_t t = 0; t < subTreeCount_; ++t) work_[t].load = 0;
  for (uint32_t i = 0; i < partCount_; ++i) work_[parts_[i].subTree].load += parts_[i].load;
}

// Spreads the bigram costs after the predecessor over the tree. A leaf gets its word's cost, a
// parent the least of its successors, and each successor keeps the rest: leaves of 30 and 50
// become 0 and 20 under a parent of 30. The values from root to leaf still add up to the word's
// cost, yet the common part counts from the root on. One ascending pass is enough because
// successors come before their parent.
void DecoderUnit::LookAhead(uint32_t copy, uint32_t subTree, bool start) {
  const SubTree *st = subTrees_[subTree];
  const TreeNode *nodes = st->Nodes();
  const uint32_t n = st->nodeCount;
  CopyTree &ct = copies_[copy].trees[subTree];
  NodeState *state = ct.nodes;
  uint32_t *lookAhead = ct.lookAhead;
  const uint32_t p = copies_[copy].predecessor;
  // The started copy: its roots alone active, entered with the emission
  // costs of the frame that started it.
  if (start) {
    const TreeCopy &c = copies_[copy];
    std::memset(ct.active, 0, n);
    ct.firstActive = n - st->rootCount;
    for (uint32_t r = n - st->rootCount; r < n; ++r) {
      ct.active[r] = 1;
      NodeState &s = state[r];
      s.history[0] = c.startHistory;
      // The costs come from the table saved by StartCopy, since emissionCost_ may have moved on to
      // the next frame by the time this runs.
      s.cost[0] = AddCost(c.startEmissions[nodes[r].hmm.state[0]], c.startCost);
      s.cost[1] = kNoCost;
      s.cost[2] = kNoCost;
    }
  }
  const uint32_t firstWord = st->firstWord;
  const uint32_t wordCount = st->wordCount;
  const BigramEntry *run = subTree < static_cast<uint32_t>(blm_.IndexArrays().count) &&
                                   p < static_cast<uint32_t>(blm_.IndexArrays()[subTree].count)
                               ? blm_.Run(subTree, p)
                               : blm_.Bigrams();
  // The unsigned difference tests both ends at once: with firstWord 100 and 20 words, 119 passes,
  // while 120 and the wrapped result for 99 fail.
  auto inRange = [&](const BigramEntry *r) { return r->word - firstWord < wordCount; };
  uint32_t previousWord = BigramImage::kNoWord;
  uint32_t previousCost = 0;
  uint32_t highestWord = 0;
  bool anyWord = false;
  const NodeShape *shapes = shapes_[subTree];
  for (uint32_t i = 0; i < n; ++i) {
    const NodeShape &node = shapes[i];
    if (node.successorCount == 0) {
      const uint32_t w = node.link;
      if (w != previousWord) {
        if (anyWord && w <= highestWord) {
          // A word end out of ascending order: the run has passed it.
          previousCost = blm_.CostInSubTree(subTree, w, p);
        } else {
          // Entries of words without a word end here are passed over.
          while (inRange(run) && run->word < w) ++run;
          // The run and the leaves are both walked upwards by word, like a merge of two lists; a
          // word without an entry gets the backoff cost.
          if (inRange(run) && run->word == w) {
            previousCost = run->cost;
            ++run;
          } else {
            previousCost = blm_.BackoffCost(w, p);
          }
          highestWord = w;
          anyWord = true;
        }
        previousWord = w;
      }
      lookAhead[i] = previousCost;
    } else {
      const uint32_t end = node.link + node.successorCount;
      uint32_t least = lookAhead[node.link];
      for (uint32_t k = node.link + 1; k < end; ++k) least = std::min(least, lookAhead[k]);
      for (uint32_t k = node.link; k < end; ++k) lookAhead[k] -= least;
      lookAhead[i] = least;
    }
  }
  // The roots take their look-ahead now.
  uint32_t best = kNoCost;
  for (uint32_t r = n - st->rootCount; r < n; ++r) {
    state[r].cost[0] = AddCost(state[r].cost[0], lookAhead[r]);
    best = std::min(best, state[r].cost[0]);
  }
  ct.best = best;
}

void DecoderUnit::Normalise(uint32_t copy, uint32_t subTree, uint32_t amount) {
  CopyTree &ct = copies_[copy].trees[subTree];
  const uint32_t n = subTrees_[subTree]->nodeCount;
  for (uint32_t i = ct.firstActive;; ++i) {
    i = NextActive(ct.active, i);
    if (i >= n) break;
    NodeState &s = ct.nodes[i];
    for (int k = 0; k < 3; ++k) s.cost[k] = s.cost[k] < kNoCost ? s.cost[k] - amount : kNoCost;
  }
  if (ct.best < kNoCost) ct.best -= amount;
}

// ---------------------------------------------------------------------------
// The frame step.

bool DecoderUnit::ScoreLeaf(uint32_t leaf, double d) {
  // d is the distance from the frame's best score. With a multiplier of 1000, 1.2345 becomes 1234,
  // while 3.5 is held at a maxCost_ of 3000. The negated test sends a NaN or a negative cost to
  // maxCost_ as well.
  const double cost = std::trunc(d * net_.Multiplier());
  emissionCost_[leaf] = !(cost >= 0.0) || cost > maxCost_ ? maxCost_ : uint32_t(cost);
  if (isComponent_[leaf] == 0) return false;  // no merged state reads it
  const double likelihood = std::pow(10.0, -d);
  likelihood_[leaf] = likelihood < floorProb_ ? floorProb_ : likelihood;
  return true;
}

// Averages the summed likelihood over count components and turns it back into a cost: 0.02 over 2
// components is 0.01, which costs 2000 with a multiplier of 1000. A sum of 0 gives an infinite
// cost and so maxCost_.
uint32_t DecoderUnit::MergedCost(double likelihood, uint32_t count) const {
  const double m = net_.Multiplier();
  const double cost = std::trunc(-m * std::log10(likelihood / count));
  return !(cost > 0.0) ? 0 : cost > maxCost_ ? maxCost_ : uint32_t(cost);
}

// The table of the frame before stays for the look-ahead messages of the
// copies it started, which may still be running.
void DecoderUnit::NextEmissionTable() {
  emissionCost_ =
      emissionCost_ == emissionTables_ ? emissionTables_ + stateCount_ : emissionTables_;
  // Raising the stamp makes each componentCost_ stale without touching the array. When it wraps to
  // 0, the stamps are cleared, or an old stamp could match again.
  if (++emissionStamp_ == 0) {
    std::memset(componentStamp_, 0, sizeof(uint32_t) * firstMerged_);
    emissionStamp_ = 1;
  }
}

void DecoderUnit::ComputeEmissions(const LikelihoodFrame &frame) {
  if (emissionChunks_ > 1 && EmissionPlan()) {
    ComputeEmissionsInChunks(frame);
    return;
  }
  NextEmissionTable();
  for (uint32_t s = 0; s < firstMerged_ && s < stateCount_; ++s) {
    emissionCost_[s] = maxCost_;
    likelihood_[s] = floorProb_;
  }
  for (uint32_t s = firstMerged_; s < stateCount_; ++s) likelihood_[s] = 0.0;
  for (uint32_t i = 0; i < frame.count; ++i) {
    const uint32_t leaf = frame.leaves[i];
    if (leaf >= firstMerged_ || leaf >= stateCount_) continue;  // not a tied state
    ScoreLeaf(leaf, static_cast<double>(frame.scores[i]) - frame.bestScore);
  }
  for (const MergePair &pair : net_.MergePairs()) {
    if (pair.merged < stateCount_ && pair.component < stateCount_) {
      likelihood_[pair.merged] += likelihood_[pair.component];
    }
  }
  const DynArray<uint16_t> &components = net_.ComponentCounts();
  for (uint32_t s = firstMerged_; s < stateCount_; ++s) {
    // A single component: the likelihood is the component's own, so its
    // cost is computed once per frame for all the states it makes.
    const uint32_t single = singleComponent_[s - firstMerged_];
    if (single != kNoCost) {
      if (componentStamp_[single] != emissionStamp_) {
        componentStamp_[single] = emissionStamp_;
        componentCost_[single] = MergedCost(likelihood_[single], 1);
      }
      emissionCost_[s] = componentCost_[single];
      continue;
    }
    // A merged state without components has nothing to average and gets the highest cost, which
    // also avoids a division by 0.
    const uint32_t count = s < static_cast<uint32_t>(components.count) ? components[s] : 0;
    emissionCost_[s] = count == 0 ? maxCost_ : MergedCost(likelihood_[s], count);
  }
}

// Prepares the split of the emission work and says whether it can be used. The plan is kept until
// the number of pairs or states changes. A pair that feeds a tied state, or one that reads a
// merged state, rules chunks out, because the merged pass may only read finished tied states; lack
// of memory does the same. ComputeEmissions then runs its serial loop.
bool DecoderUnit::EmissionPlan() {
  const DynArray<MergePair> &pairs = net_.MergePairs();
  if (plannedPairs_ == pairs.count && plannedStates_ == stateCount_) return chunkable_;
  plannedPairs_ = pairs.count;
  plannedStates_ = stateCount_;
  chunkable_ = false;
  auto summed = [&](const MergePair &pair) {
    return pair.merged < stateCount_ && pair.component < stateCount_;
  };
  uint32_t count = 0;
  for (const MergePair &pair : pairs) {
    if (!summed(pair)) continue;
    if (pair.merged < firstMerged_ || pair.component >= firstMerged_) return false;
    ++count;
  }
  const uint32_t merged = stateCount_ - firstMerged_;
  uint32_t *start = nullptr;
  try {
    if (sortedCapacity_ < count) {
      MergePair *grown = NewArray<MergePair>(count);
      delete[] sortedPairs_;
      sortedPairs_ = grown;
      sortedCapacity_ = count;
    }
    start = NewArray<uint32_t>(size_t{merged} + 1);
  } catch (Exception *e) {
    delete e;
    return false;
  }
  // A counting sort by merged state: where each state's pairs begin.
  for (const MergePair &pair : pairs) {
    // Counted one place ahead, so that the running sum leaves the beginnings: states with 2, 0 and
    // 3 pairs give start 0, 2, 2, 5.
    if (summed(pair)) ++start[pair.merged - firstMerged_ + 1];
  }
  for (uint32_t m = 0; m < merged; ++m) start[m + 1] += start[m];
  // The merged states in equal parts, and where their pairs begin.
  const uint32_t chunks = emissionChunks_;
  for (uint32_t k = 0; k <= chunks; ++k) {
    // 10 merged states in 4 chunks begin at 0, 2, 5 and 7 and end at 10. start must be read here,
    // as the placing below moves its entries on.
    const uint32_t m = static_cast<uint32_t>(uint64_t{merged} * k / chunks);
    chunkMerged_[k] = firstMerged_ + m;
    chunkPairs_[k] = start[m];
  }
  for (const MergePair &pair : pairs) {
    // Placing in list order keeps the pairs of a state in their order, so the floating-point sums
    // match the serial ones exactly.
    if (summed(pair)) sortedPairs_[start[pair.merged - firstMerged_]++] = pair;
  }
  delete[] start;
  std::memset(isSingle_, 0, firstMerged_);
  for (uint32_t s = firstMerged_; s < stateCount_; ++s) {
    const uint32_t single = singleComponent_[s - firstMerged_];
    if (single != kNoCost) isSingle_[single] = 1;
  }
  chunkable_ = true;
  return true;
}

// The costs come out as ComputeEmissions gives them: every tied state's
// cost and likelihood are its own, every merged state sums its pairs in
// their order, and a single component's cost is computed the same way.
void DecoderUnit::ComputeEmissionsInChunks(const LikelihoodFrame &frame) {
  // The look-ahead messages of the copies the frame before started read
  // that frame's table and are done by the first barrier below, so they
  // share the threads with the leaves (the queue has room for both).
  NextEmissionTable();
  floorSingleCost_ = MergedCost(floorProb_, 1);
  emissionFrame_ = &frame;
  const uint32_t chunks = emissionChunks_;
  // Pass 0 scores the tied states and pass 1 the merged ones. The wait between them is needed
  // because a merged state may read components from another chunk's range.
  for (uint32_t value = 0; value < 2; ++value) {
    for (uint32_t k = 0; k < chunks; ++k) {
      messages_[k] = WorkerMessage{WorkerMessage::kEmissions, 0, k, value};
    }
    workers_.Post(messages_, chunks);
    workers_.Wait();
  }
}

// A chunk sets its range of tied states to the floor, then takes the
// scored leaves of the range in the frame's order, so that a leaf scored
// twice ends as the serial loop leaves it.
void DecoderUnit::EmissionLeaves(uint32_t chunk) {
  const LikelihoodFrame &frame = *emissionFrame_;
  // 1000 tied states in 3 chunks are cut at 333 and 666, so the ranges meet without a gap and the
  // last one takes the remainder.
  const uint32_t first = static_cast<uint32_t>(uint64_t{firstMerged_} * chunk / emissionChunks_);
  const uint32_t last =
      static_cast<uint32_t>(uint64_t{firstMerged_} * (chunk + 1) / emissionChunks_);
  for (uint32_t s = first; s < last; ++s) {
    emissionCost_[s] = maxCost_;
    likelihood_[s] = floorProb_;
  }
  // Every chunk reads all the frame's leaves, so the leaves of the range
  // are picked out of each block without a branch, then scored in order.
  constexpr uint32_t kBlock = 256;
  uint16_t picked[kBlock];
  const uint32_t width = last - first;
  for (uint32_t begin = 0; begin < frame.count; begin += kBlock) {
    const uint32_t end = std::min(frame.count, begin + kBlock);
    uint32_t n = 0;
    for (uint32_t i = begin; i < end; ++i) {
      // Each index is stored, but n moves on only for a leaf in the range. For 100 to 199 the
      // width is 100: leaf 150 gives 50 and stays, leaf 90 wraps to a huge value and its place is
      // used again by the next.
      picked[n] = static_cast<uint16_t>(i - begin);
      n += uint32_t{frame.leaves[i]} - first < width ? 1 : 0;
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = begin + picked[k];
      const uint32_t leaf = frame.leaves[i];
      if (!ScoreLeaf(leaf, static_cast<double>(frame.scores[i]) - frame.bestScore)) continue;
      // Computed by the chunk that owns the leaf, so the merged pass can read componentCost_
      // without two threads writing one entry.
      if (isSingle_[leaf] != 0) {
        componentCost_[leaf] = MergedCost(likelihood_[leaf], 1);
        componentStamp_[leaf] = emissionStamp_;
      }
    }
  }
}

void DecoderUnit::EmissionMerged(uint32_t chunk) {
  const uint32_t first = chunkMerged_[chunk], last = chunkMerged_[chunk + 1];
  for (uint32_t s = first; s < last; ++s) likelihood_[s] = 0.0;
  for (uint32_t p = chunkPairs_[chunk]; p < chunkPairs_[chunk + 1]; ++p) {
    likelihood_[sortedPairs_[p].merged] += likelihood_[sortedPairs_[p].component];
  }
  const DynArray<uint16_t> &components = net_.ComponentCounts();
  for (uint32_t s = first; s < last; ++s) {
    const uint32_t single = singleComponent_[s - firstMerged_];
    if (single != kNoCost) {
      emissionCost_[s] =
          componentStamp_[single] == emissionStamp_ ? componentCost_[single] : floorSingleCost_;
      continue;
    }
    const uint32_t count = s < static_cast<uint32_t>(components.count) ? components[s] : 0;
    emissionCost_[s] = count == 0 ? maxCost_ : MergedCost(likelihood_[s], count);
  }
}

bool DecoderUnit::ProcessFrame(LikelihoodFrame &frame, uint32_t frameIndex, uint32_t speechFrames,
                               uint32_t silenceFrames) {
  // The workers keep spinning between the hand-offs of the frame.
  struct Searching {
    DecoderUnitPOSIX &workers;
    explicit Searching(DecoderUnitPOSIX &w) : workers(w) { workers.SetSearching(true); }
    ~Searching() { workers.SetSearching(false); }
  } searching(workers_);
  frameIndex_ = frameIndex;
  if (frame.featureCopy != nullptr) {
    float *vector = frame.featureCopy;
    // The vector is taken out of the frame so that ThreadBody does not free it as well; it belongs
    // to adaptation_ once appended and is freed here if that fails.
    frame.featureCopy = nullptr;
    try {
      // HandAdaptationFrames gives the whole array away with a result, so it may have to be
      // reserved anew.
      if (adaptation_.capacity == 0) adaptation_.Reserve(kAdaptationCapacity, kAdaptationStep);
      adaptation_.Append(AdaptationFrame{frameIndex, vector});
    } catch (Exception *) {
      std::free(vector);
      throw;
    }
  }
  // May run while look-ahead messages of the last frame are still at work: they read the other
  // emission table.
  ComputeEmissions(frame);

  // The language model context of the input's first speech frame.
  if (frameIndex == silenceFrames + 1) {
    // Reached when the frames before this one were unscored: after 4 silent frames it is frame 5.
    // Later utterances of the same input do not get here, as their silence count starts over while
    // frameIndex runs on. Tags that are neither 0 nor valid words leave the context as it was.
    if (frame.tag1 == 0) {
      context1_ = context2_ = 0;
    } else if (ValidWord(frame.tag1) && ValidWord(frame.tag2)) {
      context1_ = static_cast<uint32_t>(frame.tag1);
      context2_ = static_cast<uint32_t>(frame.tag2);
    }
  }

  if (speechFrames == 0) {
    if (net_.WordCount() < 2) ZENTO_RAISE(Decoder, "No words to recognize");
    workers_.Wait();
    // Record 0 carries the context word, so that hypotheses leaving the
    // loop models before the first word continue in its tree copy.
    history_[0].endFrame = frameIndex;
    history_[0].word = context1_;
    // The first speech frame propagates nothing: it starts copy 0 for the context word and enters
    // the loops, both at cost 0, so that the second frame has hypotheses to move.
    StartCopy(0, context1_, 0, 0);
    QueuePerSubTree(WorkerMessage::kLookAhead, 0, 1);
    PostQueued();
    EnterLoop(0, 0);
    return false;
  }

  const int32_t rebuilds = history_.rebuilds;
  workers_.Wait();

  uint32_t best = kNoCost;
  {
    const uint32_t *costs = net_.LoopCosts();
    const size_t slots = size_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount();
    for (size_t i = 0; i < slots; ++i) best = std::min(best, costs[i]);
  }
  for (uint32_t c = 0; c < copyCount_; ++c) {
    if (copies_[c].active) best = std::min(best, CopyScore(copies_[c]));
  }
  // threshold_ minus beam_ is the best cost of the frame before. Costs only grow along a path, so
  // a smaller best is taken as a sum that wrapped; the signed 64-bit form keeps the difference
  // itself from wrapping.
  if (best >= kNoCost || int64_t{best} < int64_t{threshold_} - int64_t{beam_}) {
    ZENTO_RAISE(Decoder, "Overflow detected");
  }
  const uint64_t threshold = uint64_t{best} + beam_;
  if (threshold >= kNoCost) ZENTO_RAISE(Decoder, "Overflow detected");
  threshold_ = static_cast<uint32_t>(threshold);

  // Normalisation: the copies' costs drop within their propagation.
  uint32_t amount = 0;
  // Taking the best cost off keeps costs away from kNoCost in long utterances. With best 5000 and
  // beam_ 2000 the threshold goes from 7000 back to 2000, and costOffset_ gains 5000 so that
  // history costs stay on one scale. No live cost is below best, so none goes under 0.
  if (speechFrames % normalisationPeriod_ == 0) {
    amount = best;
    uint32_t *costs = net_.LoopCosts();
    const size_t slots = size_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount();
    for (size_t i = 0; i < slots; ++i) costs[i] = costs[i] < kNoCost ? costs[i] - best : kNoCost;
    costOffset_ += best;
    threshold_ -= best;
  }
  PostPropagate(amount);
  workers_.Wait();
  FinishPropagation();

  // Comes after the wait because it writes the same wordEnds_ entries as the workers, and after
  // the tree ends because RecordLoopEnd weighs loop ends against them.
  LoopStep();
  if (net_.PhoneMode()) {
    HandleWordEndsPhoneMode();
  } else {
    HandleWordEndsWordMode();
  }
  return history_.rebuilds != rebuilds;
}

void DecoderUnit::PostPropagate(uint32_t amount) {
  // A subtree that took more than a share of the last frame's nodes is
  // split into parts of neighbouring copies with about equal loads (the
  // copies' own last loads), at most kMaxParts and one active copy each.
  // The new-words subtree is never split.
  uint64_t total = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) total += work_[t].load;
  const uint64_t share = total / (uint64_t{kPartsPerThread} * searchThreads_);
  uint32_t active = 0;
  for (uint32_t c = 0; c < copyCount_; ++c) active += copies_[c].active ? 1 : 0;
  partCount_ = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    const uint64_t load = work_[t].load;
    uint32_t parts = 1;
    // load over share, rounded up, gives the parts: 250 over 100 makes 3. A share of 0, when
    // little was searched last time, keeps subtrees whole. The limit of one active copy per part
    // also keeps the total within messages_, which has copyCount_ places per subtree.
    if (events_ != nullptr && t < net_.ImageSubTreeCount() && share > 0 && load > share) {
      parts = static_cast<uint32_t>(
          std::min<uint64_t>({(load + share - 1) / share, kMaxParts, active}));
    }
    if (parts <= 1) {
      parts_[partCount_++] = PropagationPart{t, 0, copyCount_, 0, 0, 0, 0, load};
      continue;
    }
    uint64_t copyLoads = 0;
    for (uint32_t c = 0; c < copyCount_; ++c) {
      // The 1 gives a copy without load some weight, so that copyLoads cannot be 0 while copies
      // are active.
      if (copies_[c].active) copyLoads += copies_[c].trees[t].load + 1;
    }
    SubTreeWork &work = work_[t];
    work.firstPart = partCount_;
    uint32_t first = 0, pieces = 0;
    uint64_t sum = 0, begun = 0;
    for (uint32_t k = 1; k <= parts; ++k) {
      uint32_t last = copyCount_;
      if (k < parts) {
        // The part ends once it holds its share of the copies' loads.
        const uint64_t target = copyLoads * k / parts;
        last = first;
        // With weights 50, 30 and 20 in 2 parts, the first target is 50: copy 0 alone reaches it,
        // and copies 1 and 2 form the second part. last == first makes a part take at least one
        // copy, and a part that finds none left is not written.
        while (last < copyCount_ && (sum < target || last == first)) {
          if (copies_[last].active) sum += copies_[last].trees[t].load + 1;
          ++last;
        }
      } else {
        sum = copyLoads;
      }
      if (last > first) {
        const uint64_t estimate = copyLoads == 0 ? 0 : load * (sum - begun) / copyLoads;
        parts_[partCount_++] = PropagationPart{t, first, last, 1, pieces++, 0, 0, estimate};
      }
      begun = sum;
      first = last;
    }
    work.partCount = pieces;
    // Counts the parts really made, because the one that brings this to 0 records the word ends of
    // all of them.
    work.partsLeft.store(pieces, std::memory_order_relaxed);  // published by the post
  }
  // The busiest parts first, so that the last messages taken are short
  // ones.
  for (uint32_t i = 0; i < partCount_; ++i) order_[i] = i;
  std::sort(order_, order_ + partCount_, [this](uint32_t a, uint32_t b) {
    const uint64_t x = parts_[a].estimate, y = parts_[b].estimate;
    return x != y ? x > y : a < b;
  });
  AssignOwners();
  for (uint32_t j = 0; j < partCount_; ++j) {
    messages_[j] = WorkerMessage{WorkerMessage::kPropagate, 0, order_[j], amount};
  }
  PostOwned(partCount_);
}

// Ownership is kept from frame to frame and changes only where loads have drifted apart, so a
// subtree can stay in one thread's caches.
void DecoderUnit::AssignOwners() {
  const uint32_t n = searchThreads_;
  for (uint32_t o = 0; o < n; ++o) owners_[o].load = 0;
  uint64_t total = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    owners_[ownerOf_[t]].load += work_[t].load;
    total += work_[t].load;
  }
  // Moves from the busiest thread to the idlest the subtree that evens
  // them out best, while their difference is more than an eighth of a
  // thread's share.
  for (uint32_t round = 0; round < subTreeCount_; ++round) {
    uint32_t most = 0, least = 0;
    for (uint32_t o = 1; o < n; ++o) {
      if (owners_[o].load > owners_[most].load) most = o;
      if (owners_[o].load < owners_[least].load) least = o;
    }
    const uint64_t gap = owners_[most].load - owners_[least].load;
    // With 4 threads and a total of 3200, a gap of 100 or less is left alone.
    if (gap * 8 * n <= total) break;
    uint32_t moved = subTreeCount_;
    uint64_t evened = 0;  // the smaller of the two differences a move leaves
    for (uint32_t t = 0; t < subTreeCount_; ++t) {
      const uint64_t load = work_[t].load;
      if (ownerOf_[t] != most || load == 0 || load >= gap) continue;
      // Moving a load smaller than the gap narrows it, best at half the gap. For a gap of 100,
      // loads of 90, 40 and 20 score 10, 40 and 20; moving the 40 leaves a gap of 20.
      const uint64_t e = std::min(load, gap - load);
      if (e > evened) {
        evened = e;
        moved = t;
      }
    }
    if (moved == subTreeCount_) break;
    ownerOf_[moved] = least;
    owners_[most].load -= work_[moved].load;
    owners_[least].load += work_[moved].load;
  }
}

// Pieces of a split subtree go to the owner and the threads after it: with owner 2 of 4, pieces 0,
// 1 and 2 go to threads 2, 3 and 0.
uint32_t DecoderUnit::MessageOwner(const WorkerMessage &message) const {
  if (message.type == WorkerMessage::kPropagate) {
    const PropagationPart &part = parts_[message.subTree];
    return (ownerOf_[part.subTree] + part.piece) % searchThreads_;
  }
  return ownerOf_[message.subTree];
}

void DecoderUnit::PostOwned(uint32_t count) {
  // The lists are reused: whatever was posted before must be done.
  workers_.Wait();
  const uint32_t n = searchThreads_;
  for (uint32_t o = 0; o < n; ++o) owners_[o].end = 0;
  // end serves first as a count, then as the fill position: counts of 2, 0 and 3 give begins 0, 2,
  // 2 and ends 2, 2, 5. Each thread's list keeps the order of messages_, which for propagation is
  // busiest first.
  for (uint32_t i = 0; i < count; ++i) ++owners_[MessageOwner(messages_[i])].end;
  uint32_t begin = 0;
  for (uint32_t o = 0; o < n; ++o) {
    owners_[o].begin = begin;
    begin += owners_[o].end;
    owners_[o].end = owners_[o].begin;
  }
  for (uint32_t i = 0; i < count; ++i) {
    OwnerQueue &q = owners_[MessageOwner(messages_[i])];
    ownedMessages_[q.end++] = messages_[i];
  }
  for (uint32_t o = 0; o < n; ++o) {
    owners_[o].next.store(owners_[o].begin, std::memory_order_relaxed);
    messages_[o] = WorkerMessage{WorkerMessage::kRunOwned, 0, 0, 0};
  }
  workers_.Post(messages_, n);
}

// Works through this thread's own list and then helps with the others', which evens out load
// estimates that were off. fetch_add gives each message to one thread; the second test against end
// is needed because another thread may take the last message between the load and the add.
void DecoderUnit::RunOwned() {
  const uint32_t n = searchThreads_;
  const uint32_t me = std::min(workers_.CurrentWorker(), n - 1);
  for (uint32_t k = 0; k < n; ++k) {
    OwnerQueue &q = owners_[(me + k) % n];
    while (q.next.load(std::memory_order_relaxed) < q.end) {
      const uint32_t i = q.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= q.end) break;
      ExecuteMessage(this, ownedMessages_[i]);
    }
  }
}

size_t DecoderUnit::CopyStateBytes() const {
  size_t bytes = sizeof(CopyTree) * subTreeCount_;
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    const uint32_t n = subTrees_[t]->nodeCount;
    bytes += (sizeof(NodeState) + sizeof(uint32_t)) * n + FlagBytes(n);
  }
  return bytes;
}

uint64_t DecoderUnit::LastFrameNodes() const {
  uint64_t nodes = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) nodes += work_[t].load;
  return nodes;
}

uint64_t DecoderUnit::LastFrameLargestSubTree() const {
  uint64_t nodes = 0;
  for (uint32_t t = 0; t < subTreeCount_; ++t) nodes = std::max(nodes, work_[t].load);
  return nodes;
}

uint32_t DecoderUnit::CopyScore(const TreeCopy &copy) const {
  uint32_t score = kNoCost;
  for (uint32_t t = 0; t < subTreeCount_; ++t) score = std::min(score, copy.trees[t].best);
  return score;
}

void DecoderUnit::StartCopy(uint32_t copy, uint32_t predecessor, uint32_t cost, uint32_t history) {
  // The roots are entered by the copy's look-ahead messages.
  TreeCopy &c = copies_[copy];
  c.predecessor = predecessor;
  c.active = true;
  c.startCost = cost;
  c.startHistory = history;
  // Keeps a pointer to the table: the look-ahead messages may still read it after the next frame
  // has switched tables, and it is written again only in the frame after that.
  c.startEmissions = emissionCost_;
}

void DecoderUnit::QueuePerSubTree(uint32_t type, uint32_t copy, uint32_t value) {
  if (queued_ + subTreeCount_ > messageCapacity_) PostQueued();
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    messages_[queued_++] = WorkerMessage{type, copy, t, value};
  }
}

void DecoderUnit::PostQueued() {
  workers_.Post(messages_, queued_);
  queued_ = 0;
}

void DecoderUnit::PostQueuedOwned() {
  if (queued_ > 0) PostOwned(queued_);
  queued_ = 0;
}

void DecoderUnit::ReenterCopy(uint32_t copy, uint32_t cost, uint32_t history) {
  TreeCopy &c = copies_[copy];
  c.reentryCost = cost;
  c.reentryHistory = history;
  QueuePerSubTree(WorkerMessage::kReenter, copy, 0);
}

// Enters the roots of a live copy after its predecessor word ended again. It runs after
// propagation, so the roots advance from the next frame on. A root that is already active takes
// the new history only if it is cheaper, and its later states stay untouched.
void DecoderUnit::ReenterTree(uint32_t copy, uint32_t subTree) {
  const TreeCopy &c = copies_[copy];
  const uint32_t cost = c.reentryCost;
  const uint32_t history = c.reentryHistory;
  {
    const SubTree *st = subTrees_[subTree];
    const uint32_t n = st->nodeCount;
    CopyTree &ct = c.trees[subTree];
    for (uint32_t r = n - st->rootCount; r < n; ++r) {
      NodeState &s = ct.nodes[r];
      const uint64_t v =
          uint64_t{emissionCost_[st->Nodes()[r].hmm.state[0]]} + ct.lookAhead[r] + cost;
      if (v >= threshold_) continue;
      const uint32_t v32 = static_cast<uint32_t>(v);
      if (ct.active[r] == 0) {
        ct.active[r] = 1;
        if (r < ct.firstActive) ct.firstActive = r;
        s.cost[0] = v32;
        s.history[0] = history;
        s.cost[1] = kNoCost;
        s.cost[2] = kNoCost;
      } else if (v32 < s.cost[0]) {
        s.cost[0] = v32;
        s.history[0] = history;
      } else {
        continue;
      }
      if (v32 < ct.best) ct.best = v32;
    }
  }
}

void DecoderUnit::EnterLoop(uint32_t cost, uint32_t history) {
  const uint32_t slots = net_.LoopSlotCount();
  uint32_t *costs = net_.LoopCosts();
  uint32_t *histories = net_.LoopHistories();
  for (uint32_t l = 0; l < net_.LoopModelCount(); ++l) {
    const uint64_t v = uint64_t{emissionCost_[net_.LoopModels()[l].hmm.state[0]]} + cost;
    if (v >= threshold_) continue;
    const uint32_t v32 = static_cast<uint32_t>(v);
    uint32_t *c = costs + size_t{l} * 3 * slots;
    uint32_t *h = histories + size_t{l} * 3 * slots;
    // A slot holds a history only while it holds a hypothesis: the IDs of
    // emptied slots are left over from earlier utterances.
    for (uint32_t k = 0; k < slots; ++k) {
      if (h[k] == history && c[k] < kNoCost) {
        if (v32 < c[k]) c[k] = v32;
        return;
      }
    }
    // Empty slots hold kNoCost, so they are the worst and are filled first. With 40, 90 and 70
    // taken, a cost of 60 replaces the 90 and a cost of 95 is dropped.
    uint32_t worst = 0;
    for (uint32_t k = 1; k < slots; ++k) {
      if (c[k] > c[worst]) worst = k;
    }
    if (v32 < c[worst]) {
      c[worst] = v32;
      h[worst] = history;
    }
  }
}

namespace {

// Viterbi merge of (v, id) into the slots of a loop state.
inline void MergeSlot(uint32_t *c, uint32_t *h, uint32_t slots, uint64_t v, uint32_t id) {
  if (v >= DecoderUnit::kNoCost) return;
  const uint32_t v32 = static_cast<uint32_t>(v);
  // Keeps at most one live slot per history, the cheapest, so that the few slots stand for
  // different paths. The ID of an empty slot does not count, as it may be left over.
  for (uint32_t k = 0; k < slots; ++k) {
    if (h[k] == id && c[k] < DecoderUnit::kNoCost) {
      if (v32 < c[k]) c[k] = v32;
      return;
    }
  }
  uint32_t worst = 0;
  for (uint32_t k = 1; k < slots; ++k) {
    if (c[k] > c[worst]) worst = k;
  }
  if (v32 < c[worst]) {
    c[worst] = v32;
    h[worst] = id;
  }
}

}  // namespace

void DecoderUnit::LoopStep() {
  const uint32_t slots = net_.LoopSlotCount();
  uint32_t *costs = net_.LoopCosts();
  uint32_t *histories = net_.LoopHistories();
  const uint32_t *e = emissionCost_;
  for (uint32_t l = 0; l < net_.LoopModelCount(); ++l) {
    const HmmBlock &hmm = net_.LoopModels()[l].hmm;
    uint32_t *c0 = costs + size_t{l} * 3 * slots;
    uint32_t *c1 = c0 + slots;
    uint32_t *c2 = c1 + slots;
    uint32_t *h0 = histories + size_t{l} * 3 * slots;
    uint32_t *h1 = h0 + slots;
    uint32_t *h2 = h1 + slots;
    for (uint32_t k = 0; k < slots; ++k) {
      if (c2[k] >= kNoCost) continue;
      // Exits use the state-2 costs of the frame before, so they come first. The word recorded is
      // the one before the loop: passing through a loop adds no word, and RecordLoopEnd keeps the
      // same history.
      const uint64_t x = uint64_t{c2[k]} + hmm.cost[HmmBlock::kExit];
      if (x < threshold_) RecordLoopEnd(history_[h2[k]].word, static_cast<uint32_t>(x), h2[k]);
    }
    const uint32_t e0 = e[hmm.state[0]], e1 = e[hmm.state[1]], e2 = e[hmm.state[2]];
    // States go from 2 to 0, so that a hypothesis moves one state per frame at most. Within a
    // state the self-loops are priced first, because MergeSlot compares what comes in with the
    // slots' new costs.
    for (uint32_t k = 0; k < slots; ++k) {
      if (c2[k] < kNoCost) c2[k] = AddCost(c2[k], uint64_t{hmm.cost[HmmBlock::kLoop2]} + e2);
    }
    for (uint32_t k = 0; k < slots; ++k) {
      if (c1[k] >= kNoCost) continue;
      MergeSlot(c2, h2, slots, uint64_t{c1[k]} + hmm.cost[HmmBlock::kForward12] + e2, h1[k]);
    }
    for (uint32_t k = 0; k < slots; ++k) {
      if (c1[k] < kNoCost) c1[k] = AddCost(c1[k], uint64_t{hmm.cost[HmmBlock::kLoop1]} + e1);
    }
    for (uint32_t k = 0; k < slots; ++k) {
      if (c0[k] >= kNoCost) continue;
      MergeSlot(c1, h1, slots, uint64_t{c0[k]} + hmm.cost[HmmBlock::kForward01] + e1, h0[k]);
    }
    for (uint32_t k = 0; k < slots; ++k) {
      if (c0[k] < kNoCost) c0[k] = AddCost(c0[k], uint64_t{hmm.cost[HmmBlock::kLoop0]} + e0);
    }
  }
}

// ---------------------------------------------------------------------------
// Word ends and histories.

void DecoderUnit::RecordTreeEnd(uint32_t subTree, uint32_t word, uint32_t cost, uint32_t history) {
  if (cost == 0) return;  // a cost of 0 stands for no word end
  WordEnd &entry = wordEnds_[word];
  if (entry.cost == 0) {
    entry.cost = cost;
    entry.history = history;
    if (alternatives_ != nullptr) alternatives_[word].count = 0;
    endedWords_[subTree][work_[subTree].endedCount++] = word;
    return;
  }
  if (alternatives_ == nullptr || history == entry.history) {
    if (cost < entry.cost) {
      entry.cost = cost;
      entry.history = history;
    }
    return;
  }
  DynArray<Alternative> &list = alternatives_[word];
  Alternative *same = nullptr;
  for (Alternative &a : list) {
    if (a.history == history) {
      same = &a;
      break;
    }
  }
  // Keeps the cheapest end in entry and one cost for each other history in the list. After cost 50
  // with history 7, an end of 40 with history 9 takes the entry and moves 50 to the list; then 30
  // with history 7 takes the entry back and 40 overwrites the list's item for 7, so no history
  // appears twice.
  if (cost < entry.cost) {
    const Alternative moved{entry.cost, entry.history};
    if (same != nullptr) {
      *same = moved;
    } else {
      list.Append(moved);
    }
    entry.cost = cost;
    entry.history = history;
  } else if (same != nullptr) {
    if (cost < same->cost) same->cost = cost;
  } else {
    list.Append(Alternative{cost, history});
  }
}

void DecoderUnit::RecordLoopEnd(uint32_t word, uint32_t cost, uint32_t history) {
  if (cost == 0) return;
  // The flag tells MakeHistory that history already is the record to go on from.
  const uint32_t id = history | kLoopEnd;
  WordEnd &entry = wordEnds_[word];
  if (entry.cost == 0) {
    entry.cost = cost;
    entry.history = id;
    if (alternatives_ != nullptr) alternatives_[word].count = 0;
    loopEndedWords_[loopEndedCount_++] = word;
    return;
  }
  if (alternatives_ == nullptr) {
    if (cost < entry.cost) {
      entry.cost = cost;
      entry.history = id;
    }
    return;
  }
  if (entry.history == id) {
    if (cost < entry.cost) entry.cost = cost;
  } else if (cost < entry.cost) {
    // A displaced tree end is kept for word graphs; a displaced loop end is not.
    if ((entry.history & kLoopEnd) == 0) {
      alternatives_[word].Append(Alternative{entry.cost, entry.history});
    }
    entry.cost = cost;
    entry.history = id;
  }
}

void DecoderUnit::AppendHistory(uint32_t word, uint64_t cost, uint32_t predecessor) {
  try {
    history_.Append(HistoryRecord{frameIndex_, word, cost, predecessor});
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
}

uint32_t DecoderUnit::MakeHistory(uint32_t word) {
  const WordEnd &entry = wordEnds_[word];
  uint32_t result;
  if ((entry.history & kLoopEnd) != 0) {
    // A loop end adds no word, so its existing record is used again and none is appended for it.
    result = entry.history & ~kLoopEnd;
  } else {
    // Taken before the append, so it is the index of the best end; the alternatives follow it. The
    // offset undoes normalisation: a cost of 1200 with costOffset_ 30000 is stored as 31200.
    result = static_cast<uint32_t>(history_.count);
    AppendHistory(word, entry.cost + costOffset_, entry.history);
  }
  // Alternative ends, reachable from word graphs only.
  if (alternatives_ != nullptr) {
    for (const Alternative &a : alternatives_[word]) {
      AppendHistory(word, a.cost + costOffset_, a.history);
    }
  }
  return result;
}

void DecoderUnit::ClearWordEnd(uint32_t word) {
  wordEnds_[word].cost = 0;
  if (alternatives_ != nullptr) alternatives_[word].count = 0;
}

void DecoderUnit::ClearWordEnds() {
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    for (uint32_t i = 0; i < work_[t].endedCount; ++i) ClearWordEnd(endedWords_[t][i]);
    work_[t].endedCount = 0;
  }
  for (uint32_t i = 0; i < loopEndedCount_; ++i) ClearWordEnd(loopEndedWords_[i]);
  loopEndedCount_ = 0;
}

void DecoderUnit::HandleWordEndsPhoneMode() {
  // No copies are started in this mode: ends from trees and loops alike are offered to the loop
  // models. A cost of 0 means the word has been dealt with.
  auto handle = [&](uint32_t w) {
    const uint32_t cost = wordEnds_[w].cost;
    if (cost == 0) return;
    EnterLoop(cost, MakeHistory(w));
    ClearWordEnd(w);
  };
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    for (uint32_t i = 0; i < work_[t].endedCount; ++i) handle(endedWords_[t][i]);
  }
  for (uint32_t i = 0; i < loopEndedCount_; ++i) handle(loopEndedWords_[i]);
  ClearWordEnds();
}

void DecoderUnit::HandleWordEndsWordMode() {
  const uint32_t s = copyCount_;
  candidates_.count = 0;
  uint64_t bestCopy = kNoCost;
  // 1. Copies whose predecessor ended go on from their roots (the workers
  // re-enter them, subtree by subtree).
  for (uint32_t i = 0; i < s; ++i) {
    TreeCopy &copy = copies_[i];
    if (!copy.active) continue;
    const uint32_t p = copy.predecessor;
    // A copy is kept for its predecessor word, so a new end of that word goes back into the copy.
    // Clearing the end afterwards keeps the word out of the candidates, and so prevents a second
    // copy for the same word.
    const uint32_t cost = wordEnds_[p].cost;
    if (cost != 0) {
      const uint32_t h = MakeHistory(p);
      ReenterCopy(i, cost, h);
      EnterLoop(cost, h);
      ClearWordEnd(p);
    }
  }
  // One hand-off for all of them: a post wakes the workers that sleep.
  // Each subtree's re-entries go to the thread that propagated it.
  PostQueuedOwned();
  // 2.-4. The best other word ends, as candidates for new copies, while
  // the workers re-enter: this reads only the word ends and emission costs.
  uint32_t rootMax = 0;
  // New copies have no score yet, so theirs is estimated with the dearest root emission: an end of
  // 500, a successor cost of 40 and rootMax 300 rank at 840, comparable with copies whose scores
  // already hold emissions.
  for (uint32_t r = 0; r < rootStateCount_; ++r) {
    rootMax = std::max(rootMax, emissionCost_[rootStates_[r]]);
  }
  newWords_.count = 0;
  bool noMemory = false;
  auto collect = [&](uint32_t w) {
    if (wordEnds_[w].cost == 0 || noMemory) return;
    try {
      newWords_.Append(Candidate{wordEnds_[w].cost, w, 1});
    } catch (Exception *e) {
      delete e;
      // The workers are still re-entering, so the failure is kept and raised after the wait.
      noMemory = true;
    }
  };
  for (uint32_t t = 0; t < subTreeCount_; ++t) {
    for (uint32_t i = 0; i < work_[t].endedCount; ++i) collect(endedWords_[t][i]);
  }
  for (uint32_t i = 0; i < loopEndedCount_; ++i) collect(loopEndedWords_[i]);
  auto byCost = [](const Candidate &a, const Candidate &b) {
    return a.score != b.score ? a.score < b.score : a.index < b.index;
  };
  // No more than s words can get a copy, so with 3 copies and 10 ends the 3 cheapest are ranked;
  // ClearWordEnds drops the others.
  const uint32_t taken = std::min<uint32_t>(s, static_cast<uint32_t>(newWords_.count));
  std::partial_sort(newWords_.begin(), newWords_.begin() + taken, newWords_.end(), byCost);

  workers_.Wait();
  if (noMemory) ZENTO_RAISE_NO_MEMORY(Decoder);
  for (uint32_t i = 0; i < s; ++i) {
    uint64_t score = kNoCost;
    if (copies_[i].active) {
      score = CopyScore(copies_[i]);
      bestCopy = std::min(bestCopy, score);
    }
    candidates_.data[candidates_.count++] = Candidate{score, i, 0};
  }
  for (uint32_t j = 0; j < taken; ++j) {
    const uint32_t w = newWords_[j].index;
    const uint64_t score = newWords_[j].score + blm_.Word(w).successor + rootMax;
    candidates_.data[candidates_.count++] = Candidate{score, w, 1};
  }

  // 5.-8. Rank copies and candidates; the best S go on within the bandwidth.
  std::sort(candidates_.begin(), candidates_.end(), [](const Candidate &a, const Candidate &b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.isNew != b.isNew) return a.isNew < b.isNew;
    return a.index < b.index;
  });
  // Tree pruning: with the best copy at 1000 and a bandwidth of 400, what scores above 1400 gets
  // no copy.
  const uint64_t limit = bestCopy + Bandwidth();
  const uint32_t count = static_cast<uint32_t>(candidates_.count);
  uint32_t reuse = s - 1;
  for (uint32_t pos = 0; pos < s && pos < count; ++pos) {
    const Candidate &e = candidates_[pos];
    if (e.isNew == 0) {
      if (e.score > limit) copies_[e.index].active = false;
      continue;
    }
    const uint32_t w = e.index;
    const uint32_t cost = wordEnds_[w].cost;
    const uint32_t h = MakeHistory(w);
    if (e.score <= limit) {
      // Each new word among the first s pushes one copy behind them, and that copy is taken over.
      // Ranked as copy A, word X, copy B, copy C with s = 3, X at place 1 takes C at place 3.
      uint32_t q = reuse + 1;
      while (q < count && candidates_[q].isNew != 0) ++q;
      if (q < count) {
        reuse = q;
        const uint32_t copy = candidates_[q].index;
        StartCopy(copy, w, cost, h);
        QueuePerSubTree(WorkerMessage::kLookAhead, copy, 1);
      }
    }
    // Done also for words outside the bandwidth: they get no copy, yet their path can go on
    // through the loops.
    EnterLoop(cost, h);
  }
  for (uint32_t pos = s; pos < count; ++pos) {
    const Candidate &e = candidates_[pos];
    if (e.isNew == 0) {
      // Copies from place s up to reuse now serve new words; those after it have lost their place.
      if (pos > reuse) copies_[e.index].active = false;
      continue;
    }
    const uint32_t w = e.index;
    EnterLoop(wordEnds_[w].cost, MakeHistory(w));
  }
  // The started copies' look-ahead, each subtree by its owner, so that the
  // copy is in that thread's caches when it propagates; the next frame's
  // emission chunks join it.
  PostQueuedOwned();
  // 9.
  ClearWordEnds();
}

// ---------------------------------------------------------------------------
// Utterance end and results.

void DecoderUnit::FreeAdaptationFrames() {
  for (AdaptationFrame &f : adaptation_) std::free(f.vector);
  adaptation_.count = 0;
}

void DecoderUnit::ResetHistory() {
  // After a rebuild the array is given up and reserved afresh, so the next utterance begins at the
  // usual size and with a rebuild count of 0.
  if (history_.rebuilds > 0) {
    history_.Free();
    history_.capacity = 0;
    history_.count = 0;
    history_.rebuilds = 0;
    ReserveArray(history_, kHistoryStep, kHistoryStep);
  }
  history_.count = 0;
  // Record 0 is the root of the paths: its index ends a traceback and stands for no word
  // recognised.
  history_.Append(HistoryRecord{0, 0, 0, 0});
}

void DecoderUnit::Reset() {
  // Started copies may still be working out their look-ahead, so nothing is changed before the
  // wait.
  workers_.Wait();
  queued_ = 0;  // what a failed frame left unposted
  uint32_t *costs = net_.LoopCosts();
  const size_t slots = size_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount();
  for (size_t i = 0; i < slots; ++i) costs[i] = kNoCost;
  for (uint32_t c = 1; c < copyCount_; ++c) copies_[c].active = false;
  ClearWordEnds();
  ResetHistory();
  costOffset_ = 0;
  previousFinal_ = 0;
  previousLength_ = 0;
  // The same as a previous best cost of 0, which the overflow test of ProcessFrame builds on. Copy
  // 0 is left alone above, since the next first speech frame restarts it.
  threshold_ = beam_;
  FreeAdaptationFrames();
}

void DecoderUnit::HandAdaptationFrames(ResultRecord &record) {
  if (adaptation_.count == 0) return;
  try {
    // A null vector marks the end of the list for the receiver. The array then belongs to the
    // record, and emptying adaptation_ keeps Reset from freeing the vectors.
    adaptation_.Append(AdaptationFrame{0, nullptr});
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  record.adaptationFrames = adaptation_.data;
  adaptation_.data = nullptr;
  adaptation_.capacity = 0;
  adaptation_.count = 0;
}

void DecoderUnit::Traceback(ResultRecord &record, const char *name, int32_t minimumFrames,
                            int32_t minimumWords, bool partial, uint32_t frameIndex,
                            uint32_t silenceCount, bool *unchanged, int32_t contextA,
                            int32_t contextB) {
  record.wordCount = 0;
  record.firstWordIndex = 0;
  record.frame = frameIndex;
  record.posteriors = false;
  record.wordGraph = nullptr;
  // Set before the traceback, which may replace the context, so the record shows the one this
  // utterance was searched with.
  record.contextWord1 = context1_;
  record.contextWord2 = context2_;
  record.adaptationFrames = nullptr;
  if (unchanged != nullptr) *unchanged = false;
  if (net_.PhoneMode()) {
    TracebackPhones(record, partial, contextA, contextB);
    // The word graph as in word mode, from the best final hypothesis (the
    // alternatives of a phone-mode result all start at the utterance's
    // start, so a partial graph covers the whole utterance too).
    if (finalHypotheses_ > 1 && (partial ? partialWordGraphs_ : wordGraphs_)) {
      for (const Final &f : finals_) {
        if (f.history == 0) continue;
        graphBuilder_.Build(*this, record, name, frameIndex, silenceCount, 0, f.history);
        break;
      }
    }
  } else {
    TracebackWords(record, name, minimumFrames, minimumWords, partial, frameIndex, silenceCount,
                   unchanged, contextA, contextB);
  }
}

void DecoderUnit::TracebackWords(ResultRecord &record, const char *name, int32_t minimumFrames,
                                 int32_t minimumWords, bool partial, uint32_t frameIndex,
                                 uint32_t silenceCount, bool *unchanged, int32_t contextA,
                                 int32_t contextB) {
  const uint32_t *costs = net_.LoopCosts();
  const uint32_t *histories = net_.LoopHistories();
  const size_t slots = size_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount();
  uint64_t bestTotal = UINT64_MAX;
  uint32_t f = 0;
  // Only loop slots are looked at: a word in progress inside a tree does not count until it has
  // ended. Each live slot is charged the sentence-end cost of its last word.
  for (size_t i = 0; i < slots; ++i) {
    if (costs[i] >= kNoCost) continue;
    const uint64_t total = uint64_t{costs[i]} + blm_.Word(history_[histories[i]].word).sentenceEnd;
    if (total < bestTotal) {
      bestTotal = total;
      f = histories[i];
    }
  }
  if (unchanged != nullptr) *unchanged = f == previousFinal_;
  previousFinal_ = f;
  const bool explicitContext = contextA == 0 || (ValidWord(contextA) && ValidWord(contextB));
  if (f == 0) {
    // Nothing recognised: only a context the caller names replaces the
    // one in effect.
    if (!partial && explicitContext) {
      context1_ = contextA == 0 ? 0 : static_cast<uint32_t>(contextA);
      context2_ = contextA == 0 ? 0 : static_cast<uint32_t>(contextB);
    }
    return;
  }

  traceback_.count = 0;
  // Follows predecessors to record 0, so traceback_ begins with the last word.
  for (uint32_t r = f; r != 0; r = history_[r].predecessor) {
    try {
      traceback_.Append(r);
    } catch (Exception *e) {
      delete e;
      ZENTO_RAISE_NO_MEMORY(Decoder);
    }
  }
  const int32_t length = traceback_.count;
  const int64_t limit = minimumFrames > 0 ? int64_t{frameIndex} - minimumFrames : 0;
  int32_t n = 1;
  for (int32_t j = 1; j < length; ++j) {
    // Counts the words to deliver from the end of the path. At frame 500 with minimumFrames 200
    // and minimumWords 2, limit is 300: end frames 490, 400, 250 and 100 give 2. A minimum of 0
    // for either delivers the whole path, as final results ask.
    if (limit <= int64_t{history_[traceback_[j]].endFrame} || minimumWords == 0 ||
        n < minimumWords) {
      ++n;
    }
  }
  // Words added since the last traceback must not be left out: with 3 words before, 8 now and n =
  // 2, n becomes 5.
  if (int64_t{previousLength_} < int64_t{length} - n) n = length - int32_t(previousLength_);
  previousLength_ = static_cast<uint32_t>(length);

  EnsureWords(record, n);
  for (int32_t i = 0; i < n; ++i) {
    // Path position length - n + i in time order.
    const HistoryRecord &r = history_[traceback_[n - 1 - i]];
    ResultWord &out = record.words[i];
    // A word begins where its predecessor ended; for the first word that is record 0, set to the
    // first speech frame.
    out.startFrame = history_[r.predecessor].endFrame;
    out.endFrame = r.endFrame;
    out.word = r.word;
    out.unused = 0;
    out.score = 1.0;
  }
  record.wordCount = n;
  record.firstWordIndex = length - n;

  // The word graph, from the third word before the first one delivered.
  if (finalHypotheses_ > 1 && (partial ? partialWordGraphs_ : wordGraphs_)) {
    const uint32_t start = partial && n + 2 < length ? history_[traceback_[n + 2]].endFrame : 0;
    graphBuilder_.Build(*this, record, name, frameIndex, silenceCount, start, f);
  }

  if (partial) return;
  if (explicitContext) {
    context1_ = contextA == 0 ? 0 : static_cast<uint32_t>(contextA);
    context2_ = contextA == 0 ? 0 : static_cast<uint32_t>(contextB);
  } else {
    context1_ = history_[traceback_[0]].word;
    context2_ = length > 1 ? history_[traceback_[1]].word : 0;
  }
  HandAdaptationFrames(record);
}

void DecoderUnit::TracebackPhones(ResultRecord &record, bool partial, int32_t contextA,
                                  int32_t contextB) {
  record.posteriors = true;
  const uint32_t *costs = net_.LoopCosts();
  const uint32_t *histories = net_.LoopHistories();
  const size_t slots = size_t{net_.LoopModelCount()} * 3 * net_.LoopSlotCount();
  finals_.count = 0;
  // Keeps one final hypothesis per word, the cheapest over the slots; those that still stand at
  // record 0 are passed over further down.
  for (size_t i = 0; i < slots; ++i) {
    if (costs[i] >= kNoCost) continue;
    const uint32_t h = histories[i];
    const uint32_t w = history_[h].word;
    const uint64_t total = uint64_t{costs[i]} + blm_.Word(w).sentenceEnd;
    Final *same = nullptr;
    for (Final &f : finals_) {
      if (f.word == w) {
        same = &f;
        break;
      }
    }
    if (same == nullptr) {
      finals_.data[finals_.count++] = Final{total, h, w};
    } else if (total < same->total) {
      same->total = total;
      same->history = h;
    }
  }
  std::sort(finals_.begin(), finals_.end(), [](const Final &a, const Final &b) {
    return a.total != b.total ? a.total < b.total : a.word < b.word;
  });
  int32_t n = 0;
  for (const Final &f : finals_) {
    if (f.history != 0 && uint32_t(n) < finalHypotheses_) ++n;
  }
  EnsureWords(record, n);
  const double m = net_.Multiplier();
  const double weight = blm_.Weight() != 0.0f ? blm_.Weight() : 1.0;
  double sum = -DBL_MAX;
  int32_t k = 0;
  for (const Final &f : finals_) {
    if (f.history == 0 || k == n) continue;
    ResultWord &out = record.words[k++];
    out.startFrame = history_[0].endFrame;
    out.endFrame = history_[f.history].endFrame;
    out.word = f.word;
    out.unused = 0;
    out.score = (-static_cast<double>(f.total) / m) / weight;
    // Adds probabilities in the log domain, which keeps very small ones from vanishing. Two scores
    // of -1 sum to about -0.699, and each then becomes a posterior of 0.5. In the first round lo
    // is -DBL_MAX, its power is 0 and sum becomes the score.
    const double hi = std::max(sum, out.score), lo = std::min(sum, out.score);
    sum = hi + std::log10(1.0 + std::pow(10.0, lo - hi));
  }
  for (int32_t i = 0; i < n; ++i)
    record.words[i].score = std::pow(10.0, record.words[i].score - sum);
  record.wordCount = n;
  record.firstWordIndex = 0;

  if (partial) return;
  if (contextA == 0) {
    context1_ = context2_ = 0;
  } else if (ValidWord(contextA) && ValidWord(contextB)) {
    context1_ = static_cast<uint32_t>(contextA);
    context2_ = static_cast<uint32_t>(contextB);
  } else if (n > 0) {
    // The best alternative becomes the context of the next utterance, as one word; without a
    // result the context stays.
    context1_ = record.words[0].word;
    context2_ = 0;
  }
  HandAdaptationFrames(record);
}

}  // namespace zento
