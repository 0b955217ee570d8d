// One decoder unit: the time-synchronous Viterbi beam search over
// word-conditioned copies of the pronunciation prefix tree of its network,
// with the bigram model spread over each copy as look-ahead costs and the
// loop models of silence and noise after every word end.
//
// All scores are unsigned 32-bit costs in the network's units (a cost k
// stands for 10^(-k / M)); kNoCost stands for no hypothesis. The decoder
// thread owns the unit: it calls everything below. The propagation of the
// tree copies (with their normalisation folded in), their look-ahead and
// the re-entry of their roots run on the unit's worker threads
// (DecoderUnitPOSIX), one message per subtree; the decoder thread executes
// a share of the messages while it waits for them.
//
// Failures raise with ModuleCode Decoder.
#pragma once

#include <atomic>
#include <cstdint>

#include "Image/BLM.h"
#include "Image/Net.h"
#include "POSIX/DecoderUnitPOSIX.h"
#include "POSIX/SemaTexPOSIX.h"
#include "engine/DynArray.h"
#include "engine/NewWordTree.h"
#include "engine/PipelineRecords.h"
#include "engine/PipelineStages.h"
#include "engine/WordGraph.h"
#include "zento.h"

namespace zento {

class TavoPhonTranAlg;
class Tiedlist;
class ZENTOHandler;

// One word end kept for the utterance: records are appended in end-frame
// order; record 0 is the utterance start.
struct HistoryRecord {
  uint32_t endFrame;     // frame index at which the word ended
  uint32_t word;         // record 0: the context word the utterance starts from
  uint64_t cost;         // absolute cost: cost plus the cost offset at that frame
  uint32_t predecessor;  // history ID of the word before
};

class DecoderUnit {
 public:
  static constexpr uint32_t kNoCost = 0x7FFFFFFF;
  // Top bit of a word-end history ID: the end came out of a loop model and
  // already has its history record.
  static constexpr uint32_t kLoopEnd = 0x80000000;
  static constexpr int32_t kHistoryStep = 250000;
  static constexpr int32_t kAdaptationCapacity = 6000;
  static constexpr int32_t kAdaptationStep = 60000;
  static constexpr int32_t kCandidateStep = 5000;
  static constexpr int32_t kAlternativeStep = 16;

  DecoderUnit() = default;
  // Ends the worker threads (Quit), then frees the images, the models and
  // every array, the feature copies of the adaptation frame list included.
  ~DecoderUnit();
  DecoderUnit(const DecoderUnit &) = delete;
  DecoderUnit &operator=(const DecoderUnit &) = delete;

  // Creates the unit from its set record and its images (sizes from the
  // record): Net::CheckImages, Net::Create (the image's layout check),
  // BLM::Create, the unit parameters, the search arrays, then the worker
  // threads: processors threads search (at least 1, else "Positive
  // processor number expected (" + value + ")"), at most the number of
  // subtrees + 1, the decoder thread among them, so that one fewer worker
  // thread is begun (none for 1).
  // The unit owns both images from the call on, also when it fails (the
  // bigram image is freed once converted). handler receives what a worker
  // raises. The unit is Reset before its workers start. Called once per
  // object.
  void Create(const DecoderUnitInfo &record, uint8_t *network, uint8_t *bigram, int32_t processors,
              ZENTOHandler *handler);

  // Searches one scored frame. frameIndex counts the frames since the last
  // end of input from 1, speechFrames the frames this utterance has
  // searched so far (0: the frame starts the utterance), silenceFrames the
  // unscored frames since the last scored one. Takes the frame's feature
  // copy (frame.featureCopy becomes null) into the adaptation frame list.
  // Returns true when the history array had to be rebuilt through a
  // temporary file during the frame (the module then ends the utterance).
  // Raises "No words to recognize", "Overflow detected", "Not enough
  // memory".
  bool ProcessFrame(LikelihoodFrame &frame, uint32_t frameIndex, uint32_t speechFrames,
                    uint32_t silenceFrames);

  // Fills record from the best hypothesis: words, wordCount,
  // firstWordIndex, frame (= frameIndex), posteriors, wordGraph (null: no
  // graphs yet), contextWord1/2 (the context of the utterance),
  // adaptationFrames (final results: the list, which the record then owns;
  // else null). type, unit and name stay the caller's. minimumFrames and
  // minimumWords are the stability limits of partial results (0 and 0 for
  // final ones). For final results the context of the next utterance
  // becomes (contextA, contextB) when contextA is 0 (both 0) or both are
  // word indices, else the last two words recognised. *unchanged (may be
  // null) tells whether the best final hypothesis is the one of the
  // previous traceback of the utterance (always false in phone mode).
  // name and silenceCount are for the word graph of the result.
  void Traceback(ResultRecord &record, const char *name, int32_t minimumFrames,
                 int32_t minimumWords, bool partial, uint32_t frameIndex, uint32_t silenceCount,
                 bool *unchanged, int32_t contextA, int32_t contextB);

  // Ends the utterance: waits for the workers, empties the loop set, the
  // copies 1 .. S-1, the word ends and the history (record 0 stays), sets
  // the threshold to the beam, frees the adaptation frame list's vectors.
  void Reset();

  // Settings that control messages change (decoder thread), read by the
  // client's thread without a lock (hence atomic).
  uint32_t SilenceFrameThreshold() const { return silenceThreshold_.load(kRelaxed); }
  void SetSilenceFrameThreshold(uint32_t frames) { silenceThreshold_.store(frames, kRelaxed); }
  // Tree pruning bandwidth in cost units; InitialBandwidth() is the
  // record's (speed control's reference).
  uint32_t Bandwidth() const { return bandwidth_.load(kRelaxed); }
  void SetBandwidth(uint32_t bandwidth) { bandwidth_.store(bandwidth, kRelaxed); }
  uint32_t InitialBandwidth() const { return initialBandwidth_; }
  bool WordGraphs() const { return wordGraphs_; }
  void SetWordGraphs(bool on) { wordGraphs_ = on; }
  bool PartialWordGraphs() const { return partialWordGraphs_; }
  void SetPartialWordGraphs(bool on) { partialWordGraphs_ = on; }

  // The vocabulary (stays the unit's), and what the exports ask of it.
  DynArray<WordEntry> *Words() { return &net_.Words(); }
  uint32_t WordCount() const { return net_.WordCount(); }
  void GetPhones(const char **phones, const char **loopPhones) const {
    net_.GetPhones(phones, loopPhones);
  }
  // Both read tables that vocabulary extension resizes: they take the
  // vocabulary mutex.
  char **GetWordTranscriptions(int32_t word, int32_t *count) const;
  float GetBigramProbability(int32_t word, int32_t predecessor) const;

  // Vocabulary extension (DecoderUnitVocabulary.cpp). Run-time words get
  // the indices from the image's word count W0 on, at most kMaxNewWords
  // of them at a time.
  static constexpr uint32_t kMaxNewWords = 1000;
  // Client thread, under the vocabulary mutex: checks the items (each a
  // non-empty name of at most kMaxTextLength characters, transcriptions
  // of the network's phones of at most kMaxTextLength each; "Maximum new
  // word number reached" when the unit would hold more than kMaxNewWords),
  // appends them to the pending words and returns the new-words subtree of
  // every run-time word (a malloc block for IntegrateNewWords). A name that
  // is a word of the vocabulary or pending raises "New word " + quote +
  // name + quote + " already exists"; the items before it stay pending. The first call
  // creates the NewWordTree on tiedlist, which must outlive the unit.
  SubTree *PrepareNewWords(NVIItem *const *items, int32_t count, const Tiedlist &tiedlist);
  // Client thread, under the mutex: forgets the pending words and counts
  // a removal for RemoveNewWords.
  void RequestNewWordRemoval();
  // Decoder thread, between frames: the pending words join the vocabulary
  // and prepared (owned from the call on) becomes the new-words subtree;
  // dropped while a removal is pending. Active copies keep their
  // hypotheses; the words are reachable in a copy once it is (re)started.
  void IntegrateNewWords(SubTree *prepared);
  // Decoder thread, at an utterance boundary: the vocabulary shrinks to
  // the image's words and the new-words subtree goes.
  void RemoveNewWords();
  static constexpr size_t kMaxTextLength = 999;
  // Client thread, no lock (calls for one unit must not overlap): the
  // transcriptions of written word by the network's transcription image,
  // each followed by its variant before a voiced context where that
  // differs (none in phone mode), handed to append(context, text) in
  // order. '_' and '-' are left out, capitals become small letters; a
  // word ending in 'h' gets no transcription ending in 'h'. Raises
  // "Phonetic transcription missing" without an image, "Non-speech event
  // in word " + word for a loop phone character, and
  // "TavoPhonTranAlg::<method>() error " + code when the algorithm fails.
  void GeneratePhoneticTranscriptions(const char *word, void (*append)(void *, const char *),
                                      void *context);
  uint32_t ImageWordCount() const { return net_.ImageWordCount(); }
  uint32_t PendingNewWordCount() const;
  uint32_t PendingRemovalCount() const;
  // The new-words subtree, null while there is none (decoder thread).
  const SubTree *NewWordSubTree() const {
    return subTreeCount_ > net_.ImageSubTreeCount() ? subTrees_[subTreeCount_ - 1] : nullptr;
  }

  // Worker threads: their number and priority (0 or a system error code).
  // The worker threads begun: one fewer than the threads that search.
  uint32_t WorkerCount() const { return workers_.ThreadCount(); }
  int SetWorkerPriority(ThreadPriority priority) { return workers_.SetPriority(priority); }

  // Serialises the preparation of vocabulary changes (client thread)
  // against their integration (decoder thread).
  MutexHandle VocabularyMutex() const { return vocabularyMutex_; }

  // Unit parameters and models.
  uint32_t Multiplier() const { return net_.Multiplier(); }
  const uint8_t *TiedListDigest() const { return net_.TiedListDigest(); }
  bool PhoneMode() const { return net_.PhoneMode(); }
  uint32_t TreeCopyCount() const { return copyCount_; }
  uint32_t FinalHypotheses() const { return finalHypotheses_; }
  uint32_t Beam() const { return beam_; }
  uint32_t MaxCost() const { return maxCost_; }
  float LanguageModelWeight() const { return blm_.Weight(); }
  float InsertionPenalty() const { return blm_.Penalty(); }
  Net &Network() { return net_; }
  const Net &Network() const { return net_; }
  const BLM &Bigram() const { return blm_; }

  // Search state that results and word graphs read (decoder thread).
  const DynArray<HistoryRecord> &History() const { return history_; }
  uint64_t CostOffset() const { return costOffset_; }
  uint32_t Threshold() const { return threshold_; }
  uint32_t ContextWord1() const { return context1_; }
  uint32_t ContextWord2() const { return context2_; }
  const DynArray<AdaptationFrame> &AdaptationFrames() const { return adaptation_; }
  // The emission cost of a tied or merged state in the current frame.
  uint32_t EmissionCost(uint32_t state) const { return emissionCost_[state]; }
  // What the search works on (for measurements): the bytes of the search
  // state of one tree copy, and the nodes the last frame's propagation
  // visited over all copies.
  size_t CopyStateBytes() const;
  uint64_t LastFrameNodes() const;
  // The nodes of the last frame's busiest subtree.
  uint64_t LastFrameLargestSubTree() const;
  // The messages the last frame's propagation was handed out in: one per
  // subtree, more where a busy subtree was split between copies.
  uint32_t LastFramePropagationParts() const { return partCount_; }

 private:
  static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

  // The search state of one node of one copy: the costs and history IDs
  // of its three states. Aligned to its size, so that a node's state never
  // straddles two cache lines: a copy of a large network outgrows the
  // caches, and a visit then costs one line.
  struct alignas(32) NodeState {
    uint32_t cost[3];
    uint32_t history[3];
    uint32_t spare[2];
  };
  static_assert(sizeof(NodeState) == 32);
  // One subtree of one tree copy, on a cache line of its own: different
  // workers write the records of neighbouring subtrees.
  struct alignas(64) CopyTree {
    uint32_t best;
    uint32_t firstActive;
    uint32_t load;  // nodes its last propagation visited
    NodeState *nodes;
    uint8_t *active;  // one byte per node, then a non-zero sentinel
    // Per node its look-ahead increment, apart from the node states: a
    // started copy writes all of them (4 bytes a node, where the node
    // states would be 32), and the successors of a node share a line.
    uint32_t *lookAhead;
  };
  struct TreeCopy {
    uint32_t predecessor;
    bool active;
    CopyTree *trees;  // one per subtree
    // The entry of the copy's roots that its Reenter messages make.
    uint32_t reentryCost;
    uint32_t reentryHistory;
    // The entry its LookAhead messages make when the copy starts, with the
    // emission table of the frame that started it.
    uint32_t startCost;
    uint32_t startHistory;
    const uint32_t *startEmissions;
  };
  // The shape of a node that the look-ahead of a started copy walks, for
  // every node of the subtree: 8 bytes where a node is 36, so that the
  // walk over a large network streams a quarter of the bytes.
  struct NodeShape {
    uint32_t link;            // word of a word end, else first successor
    uint32_t successorCount;  // 0: a word end
  };
  // What the Propagate of one subtree leaves for the decoder thread, on a
  // cache line of its own.
  struct alignas(64) SubTreeWork {
    uint32_t endedCount;  // words of endedWords_ filled this frame
    uint64_t load;        // nodes visited by the last Propagate
    // A split subtree: its parts, consecutive from firstPart, and how many
    // are still running; the last to finish records the word ends of all.
    uint32_t firstPart;
    uint32_t partCount;
    std::atomic<uint32_t> partsLeft;
  };
  struct WordEnd {
    uint32_t cost;  // 0: none
    uint32_t history;
  };
  // A word end reached by one part of a subtree whose propagation is
  // split; once all its parts are done they are recorded part after part,
  // in the order one thread would have.
  struct EndEvent {
    uint32_t word;
    uint32_t cost;
    uint32_t history;
  };
  // One message of a frame's propagation: copies [first, last) of a
  // subtree. A busy subtree is split into several parts of neighbouring
  // copies, so that no single message holds up the barrier.
  struct alignas(64) PropagationPart {
    uint32_t subTree;
    uint32_t first;
    uint32_t last;
    uint32_t split;   // the word ends go to events_ (else recorded at once)
    uint32_t piece;   // its number among the parts of its subtree
    uint64_t load;    // nodes visited (written by the part)
    uint32_t events;  // word ends left (written by the part)
    uint64_t estimate;
  };
  struct Alternative {
    uint32_t cost;
    uint32_t history;
  };
  struct Candidate {
    uint64_t score;
    uint32_t index;  // copy or word
    uint32_t isNew;
  };
  struct Final {
    uint64_t total;
    uint32_t history;
    uint32_t word;
  };

  static void ExecuteMessage(void *unit, const WorkerMessage &message);
  void Propagate(uint32_t part, uint32_t amount);
  // The word ends that the parts of a split subtree left, in part order.
  void RecordSplitEnds(uint32_t subTree);
  // Decoder thread, after the propagation's barrier: the subtrees' loads.
  void FinishPropagation();
  // start: the copy has just been started; its node flags are set to its
  // roots first.
  void LookAhead(uint32_t copy, uint32_t subTree, bool start);
  void ReenterTree(uint32_t copy, uint32_t subTree);
  void PostPropagate(uint32_t amount);
  // Sorts messages_[0, count) into the owners' lists (MessageOwner) and
  // posts one kRunOwned message per thread that searches.
  void PostOwned(uint32_t count);
  // A propagation part goes to its subtree's owner and, when the subtree
  // is split, the threads after it; another message to the owner of the
  // subtree it names.
  uint32_t MessageOwner(const WorkerMessage &message) const;
  // The subtrees stay with the thread that searched them on the last
  // frame, unless moving one evens out the estimated loads.
  void AssignOwners();
  // A thread's own messages, then those of others not yet begun.
  void RunOwned();
  void Normalise(uint32_t copy, uint32_t subTree, uint32_t amount);

  void ComputeEmissions(const LikelihoodFrame &frame);
  // Both ways begin a frame's emission costs here: the other table, and
  // the next stamp for the single components' costs.
  void NextEmissionTable();
  // The same split into pieces for the worker threads (when the merge
  // pairs allow it, EmissionPlan): the frame's scored leaves in chunks,
  // then the merged states in chunks, each with its own merge pairs.
  void ComputeEmissionsInChunks(const LikelihoodFrame &frame);
  // Plans the chunks of the merged states anew when the merge pairs or the
  // states have changed (new words): the pairs that are summed, ordered by
  // their merged state and otherwise kept in their order (so each merged
  // state sums its components in the same order). False when they cannot
  // be split: a pair whose component is not a tied state or whose merged
  // state is not a merged one, or no memory for the plan.
  bool EmissionPlan();
  void EmissionLeaves(uint32_t chunk);
  void EmissionMerged(uint32_t chunk);
  // A scored tied state's cost from its distance d to the frame's best
  // score, and its likelihood when a merged state sums it (true then).
  bool ScoreLeaf(uint32_t leaf, double d);
  uint32_t MergedCost(double likelihood, uint32_t count) const;
  void StartCopy(uint32_t copy, uint32_t predecessor, uint32_t cost, uint32_t history);
  // Messages of a copy, one per subtree (its look-ahead, value 1 for a
  // started copy, or its re-entry), join those queued in messages_;
  // PostQueued hands them over at once, PostQueuedOwned through the
  // owners' lists.
  void QueuePerSubTree(uint32_t type, uint32_t copy, uint32_t value);
  void ReenterCopy(uint32_t copy, uint32_t cost, uint32_t history);
  void PostQueued();
  void PostQueuedOwned();
  void EnterLoop(uint32_t cost, uint32_t history);
  void LoopStep();
  void RecordTreeEnd(uint32_t subTree, uint32_t word, uint32_t cost, uint32_t history);
  void RecordLoopEnd(uint32_t word, uint32_t cost, uint32_t history);
  uint32_t MakeHistory(uint32_t word);
  void ClearWordEnd(uint32_t word);
  void HandleWordEndsPhoneMode();
  void HandleWordEndsWordMode();
  void ClearWordEnds();
  uint32_t CopyScore(const TreeCopy &copy) const;
  void AppendHistory(uint32_t word, uint64_t cost, uint32_t predecessor);
  void FreeAdaptationFrames();
  void ResetHistory();
  void TracebackWords(ResultRecord &record, const char *name, int32_t minimumFrames,
                      int32_t minimumWords, bool partial, uint32_t frameIndex,
                      uint32_t silenceCount, bool *unchanged, int32_t contextA, int32_t contextB);
  void TracebackPhones(ResultRecord &record, bool partial, int32_t contextA, int32_t contextB);
  void HandAdaptationFrames(ResultRecord &record);
  bool ValidWord(int32_t word) const { return word >= 0 && uint32_t(word) < net_.WordCount(); }
  void CollectRootStates();
  // Vocabulary extension helpers (DecoderUnitVocabulary.cpp).
  void CheckNewWord(const NVIItem *item, int32_t index) const;
  bool KnownName(const char *name) const;
  void GrowStateTables(uint32_t states);
  void GrowWordTables(uint32_t words);
  static void SetUpCopyTree(CopyTree &tree, uint32_t nodes);
  static NodeShape *MakeShapes(const SubTree &subTree);
  static void FreeCopyTree(CopyTree &tree);

  Net net_;
  BLM blm_;

  // Unit parameters.
  uint32_t finalHypotheses_ = 1;  // N
  uint32_t copyCount_ = 1;        // S
  uint32_t beam_ = 0;
  uint32_t initialBandwidth_ = 0;
  std::atomic<uint32_t> bandwidth_{0};
  std::atomic<uint32_t> silenceThreshold_{0};
  uint32_t maxCost_ = 0;
  double floorProb_ = 0.0;
  uint32_t normalisationPeriod_ = 1;
  bool wordGraphs_ = false;
  bool partialWordGraphs_ = false;

  // Network facts used every frame.
  uint32_t subTreeCount_ = 0;
  const SubTree **subTrees_ = nullptr;
  NodeShape **shapes_ = nullptr;  // per subtree, per node
  uint32_t stateCount_ = 0;       // tied and merged states
  uint32_t firstMerged_ = 0;
  uint32_t *rootStates_ = nullptr;  // distinct state-0 states of all roots
  uint32_t rootStateCount_ = 0;

  // Per-frame emission tables: two, taken in turns, emissionCost_ the
  // current frame's.
  uint32_t *emissionTables_ = nullptr;
  uint32_t *emissionCost_ = nullptr;
  double *likelihood_ = nullptr;
  // Merged states of a single component share the cost computed for that
  // component in a frame: per merged state its component or kNoCost, per
  // tied state the frame stamp of its computed cost.
  uint32_t *singleComponent_ = nullptr;
  // Per tied state: whether a merged state sums its likelihood.
  uint8_t *isComponent_ = nullptr;
  uint32_t *componentCost_ = nullptr;
  uint32_t *componentStamp_ = nullptr;
  uint32_t emissionStamp_ = 0;
  // The chunks of ComputeEmissionsInChunks: emissionChunks_ of them (1:
  // everything on the decoder thread), the merged states and the merge
  // pairs where chunk k begins (k = 0..chunks), for the pair count and
  // state count planned for; per tied state whether it is the only
  // component of a merged state; the frame being computed; the cost of a
  // single component at the floor likelihood.
  static constexpr uint32_t kMaxEmissionChunks = 16;
  uint32_t emissionChunks_ = 1;
  uint32_t *chunkMerged_ = nullptr;
  uint32_t *chunkPairs_ = nullptr;  // into sortedPairs_
  MergePair *sortedPairs_ = nullptr;
  uint32_t sortedCapacity_ = 0;
  int32_t plannedPairs_ = -1;
  uint32_t plannedStates_ = 0;
  bool chunkable_ = false;
  uint8_t *isSingle_ = nullptr;
  const LikelihoodFrame *emissionFrame_ = nullptr;
  uint32_t floorSingleCost_ = 0;

  // Search state.
  TreeCopy *copies_ = nullptr;
  WordEnd *wordEnds_ = nullptr;
  DynArray<Alternative> *alternatives_ = nullptr;  // one per word when N > 1
  // Words whose entry was filled this frame: per subtree (written by its
  // Propagate) and by the loop models; counts reset after word-end handling.
  uint32_t **endedWords_ = nullptr;
  SubTreeWork *work_ = nullptr;
  PropagationPart *parts_ = nullptr;
  uint32_t partCount_ = 0;
  uint32_t *order_ = nullptr;  // parts by descending estimated load, for posting
  // Propagation and re-entry by owner: each thread that searches (the
  // workers, then the decoder thread) begins with its own messages, the
  // next to take at next (from begin to end in ownedMessages_; parts
  // busiest first), so that a subtree's copies stay in the caches of the
  // thread that searched them before; a thread without messages left takes
  // the others'.
  struct alignas(64) OwnerQueue {
    std::atomic<uint32_t> next{0};
    uint32_t begin = 0;
    uint32_t end = 0;
    uint64_t load = 0;  // estimated, while assigning
  };
  OwnerQueue *owners_ = nullptr;            // searchThreads_
  uint32_t *ownerOf_ = nullptr;             // per subtree
  WorkerMessage *ownedMessages_ = nullptr;  // grouped by owner
  // Per image subtree, when it may be split: its word-end nodes, and room
  // for the word ends of every copy (copy c's from c times that count).
  uint32_t *leafCounts_ = nullptr;
  EndEvent **events_ = nullptr;
  uint32_t searchThreads_ = 1;
  static constexpr uint32_t kMaxParts = 16;  // per subtree
  // Subtrees are split into parts of about a thread's share of the nodes
  // divided by this, so that the barrier waits for small parts only.
  static constexpr uint32_t kPartsPerThread = 16;
  uint32_t *loopEndedWords_ = nullptr;
  uint32_t loopEndedCount_ = 0;
  DynArray<HistoryRecord> history_;
  uint32_t threshold_ = 0;
  uint64_t costOffset_ = 0;
  uint32_t frameIndex_ = 0;
  uint32_t context1_ = 0;
  uint32_t context2_ = 0;
  uint32_t previousFinal_ = 0;
  uint32_t previousLength_ = 0;
  DynArray<AdaptationFrame> adaptation_;
  DynArray<uint32_t> traceback_;
  DynArray<Candidate> candidates_;     // list L
  DynArray<Candidate> newWords_;       // collected word ends
  DynArray<Final> finals_;             // phone-mode traceback
  WorkerMessage *messages_ = nullptr;  // scratch for posting
  uint32_t messageCapacity_ = 0;
  uint32_t queued_ = 0;  // messages of messages_ not yet posted
  WordGraphBuilder graphBuilder_;

  DecoderUnitPOSIX workers_;
  MutexHandle vocabularyMutex_ = nullptr;

  // Vocabulary extension: the prefix tree builder, the highest merged
  // state handed out, the words and merge pairs prepared and not yet
  // integrated, the removals requested and not yet carried out, the image
  // words in name order (built on first use), the entries of the word
  // tables (word ends, alternative lists, loop word ends).
  NewWordTree *newWordTree_ = nullptr;
  TavoPhonTranAlg *phoneticTranscription_ = nullptr;
  uint32_t mergedCounter_ = 0;
  DynArray<WordEntry> pendingWords_;
  DynArray<MergePair> pendingPairs_;
  uint32_t pendingRemovals_ = 0;
  uint32_t *nameOrder_ = nullptr;
  uint32_t wordCapacity_ = 0;
};

}  // namespace zento
