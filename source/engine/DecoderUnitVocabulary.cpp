// Vocabulary extension of a decoder unit: the preparation of run-time
// words on the client's thread, their integration and removal on the
// decoder thread between frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "algorithms/TavoPhonTranAlg.h"
#include "engine/DecoderUnit.h"
#include "engine/Tiedlist.h"

namespace zento {

namespace {

// Run-time words go through two stages that share pendingWords_, pendingPairs_ and
// pendingRemovals_ under vocabularyMutex_. PrepareNewWords checks the items, queues them and
// builds one search tree over the run-time words. IntegrateNewWords takes that block, appends the
// queued words to the network and language model tables, and swaps the tree in as the last
// subtree. RequestNewWordRemoval drops the queue and raises a counter that holds integration back
// until RemoveNewWords has truncated the tables to the image's words. The word numbers in the tree
// depend on both stages using the same word order.
template <typename T>
T *NewTable(size_t count) {
  T *p = new (std::nothrow) T[count > 0 ? count : 1]();
  if (p == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  return p;
}

// Replaces *table by a table of count entries keeping its first kept.
template <typename T>
void Regrow(T *&table, size_t kept, size_t count) {
  // The new table is allocated before the old one is released, so a failed allocation leaves
  // *table as it was. Entries past the kept ones are zero.
  T *grown = NewTable<T>(count);
  if (table != nullptr) std::copy(table, table + std::min(kept, count), grown);
  delete[] table;
  table = grown;
}

// DynArray reports failure by throwing an Exception pointer, which the catcher owns. It is deleted
// here and replaced by the decoder's own memory error.
template <typename T>
void AppendOrRaise(DynArray<T> &array, const T &value) {
  try {
    array.Append(value);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
}

// The copy comes from malloc because FreeEntry gives it back with free; new[] must not be mixed in
// here.
char *CopyText(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  std::memcpy(copy, text, n);
  return copy;
}

// The pointers first and second are not cleared, so the entry must be dropped or overwritten
// afterwards.
void FreeEntry(WordEntry &entry) {
  std::free(entry.first);
  std::free(entry.second);
  for (char *text : entry.transcriptions) std::free(text);
  entry.transcriptions.Free();
}

std::string Quoted(const char *name) { return std::string("\"") + name + "\""; }

// Small letters of the Latin alphabet and of Windows-1250.
uint8_t Lower(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
  switch (c) {
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
      // These five capitals lie 0x10 below their small letters, for example 0x8A becomes 0x9A.
      return static_cast<uint8_t>(c + 0x10);
    case 0xA3:
      return 0xB3;
    case 0xA5:
      return 0xB9;
    case 0xAA:
      return 0xBA;
    case 0xAF:
      return 0xBF;
    case 0xBC:
      return 0xBE;
    default:
      break;
  }
  // In this range the distance is 0x20 as in ASCII, so 0xC8 becomes 0xE8. 0xD7 is the
  // multiplication sign and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD0 && c != 0xD7) return static_cast<uint8_t>(c + 0x20);
  return c;
}

// The code is printed as a signed number, so 0xFFFF appears as -1.
[[noreturn]] void RaiseAlgorithm(const char *method, uint16_t code) {
  ZENTO_RAISE(Decoder, std::string("TavoPhonTranAlg::") + method + "() error " +
                           std::to_string(static_cast<int16_t>(code)));
}

}  // namespace

// The lock keeps the lookup from running while IntegrateNewWords or RemoveNewWords changes the
// word list on the decoder thread.
char **DecoderUnit::GetWordTranscriptions(int32_t word, int32_t *count) const {
  MutexLock lock(vocabularyMutex_);
  return net_.GetWordTranscriptions(word, count);
}

float DecoderUnit::GetBigramProbability(int32_t word, int32_t predecessor) const {
  MutexLock lock(vocabularyMutex_);
  return blm_.GetBigramProbability(word, predecessor);
}

uint32_t DecoderUnit::PendingNewWordCount() const {
  MutexLock lock(vocabularyMutex_);
  return static_cast<uint32_t>(pendingWords_.count);
}

// Counts removals requested but not yet carried out. While it is above zero, IntegrateNewWords
// leaves the queued words alone.
uint32_t DecoderUnit::PendingRemovalCount() const {
  MutexLock lock(vocabularyMutex_);
  return pendingRemovals_;
}

// ---------------------------------------------------------------------------
// Transcription (client thread, no lock)

void DecoderUnit::GeneratePhoneticTranscriptions(const char *word,
                                                 void (*append)(void *, const char *),
                                                 void *context) {
  if (word == nullptr) ZENTO_RAISE(Decoder, "Word to transcribe missing");
  // The algorithm object is created on first use and kept for later calls. No lock protects this
  // step, so two threads must not transcribe on the same unit at once.
  if (phoneticTranscription_ == nullptr) {
    const uint8_t *image = net_.Image().TranscriptionImage();
    if (image == nullptr) ZENTO_RAISE(Decoder, "Phonetic transcription missing");
    TavoPhonTranAlg *alg =
        new (std::nothrow) TavoPhonTranAlg(image, net_.Image().TranscriptionImageSize());
    if (alg == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
    const uint16_t rc = alg->Create(static_cast<char>(net_.LoopModels()[0].phone));
    if (rc != TavoPhonTranAlg::kOk) {
      delete alg;
      RaiseAlgorithm("Create", rc);
    }
    // Stored only after Create has succeeded, so after a failure the next call starts again from
    // the image.
    phoneticTranscription_ = alg;
  }
  TavoPhonTranAlg &alg = *phoneticTranscription_;
  const size_t length = std::strlen(word);
  // Longer words are the algorithm's to refuse; the length must fit its
  // 16-bit argument.
  std::string input(1, static_cast<char>(net_.LoopModels()[0].phone));
  const char *loops = net_.LoopPhones();
  // The input begins with the phone of the first loop model, followed by the word in small letters
  // without '_' and '-': "Ab-C" becomes that phone and then "abc". Loop phones stand for
  // non-speech events and are refused, compared before the letter is made small.
  for (size_t i = 0; i < length && input.size() < 0x7FFF; ++i) {
    const char ch = word[i];
    if (std::strchr(loops, ch) != nullptr) {
      ZENTO_RAISE(Decoder, std::string("Non-speech event in word ") + word);
    }
    if (ch == '_' || ch == '-') continue;
    input.push_back(static_cast<char>(Lower(static_cast<uint8_t>(ch))));
  }
  // For a word written with a final 'h', transcriptions that themselves end in the phone 'h' are
  // withheld from the caller. The test looks at the word as given, before its letters are made
  // small.
  const bool endsInH = length > 0 && word[length - 1] == 'h';
  char output[TavoPhonTranAlg::kBufferLength];
  char variant[TavoPhonTranAlg::kBufferLength];
  auto hand = [&](const char *text) {
    const size_t n = std::strlen(text);
    if (endsInH && n > 0 && text[n - 1] == 'h') return;
    // The text lies in a local buffer that the next variant overwrites, so the callback must copy
    // whatever it wants to keep.
    append(context, text);
  };
  uint16_t rc = alg.ASRTranscribeFirst(input.c_str(), static_cast<int16_t>(input.size()), output);
  if (rc != TavoPhonTranAlg::kOk) RaiseAlgorithm("ASRTranscribeFirst", rc);
  while (output[0] != '\0') {
    // Skips the leading phone, which answers the loop phone put in front of the input. An empty
    // output ends the enumeration.
    const char *t = output + 1;
    hand(t);
    if (!net_.PhoneMode()) {
      // Outside phone mode each result is also tried with "b" as its right-hand neighbour, and the
      // outcome is handed over only if it differs from the plain transcription. This avoids giving
      // the caller the same text twice in a row.
      rc = alg.DoRCInfluence("b", TavoPhonTranAlg::kBufferLength, output, variant);
      if (rc != TavoPhonTranAlg::kOk) RaiseAlgorithm("DoRCInfluence", rc);
      if (variant[0] != '\0' && std::strcmp(variant + 1, t) != 0) hand(variant + 1);
    }
    rc = alg.ASRTranscribeNext(output);
    if (rc != TavoPhonTranAlg::kOk) RaiseAlgorithm("ASRTranscribeNext", rc);
  }
}

// ---------------------------------------------------------------------------
// Preparation (client thread)

void DecoderUnit::CheckNewWord(const NVIItem *item, int32_t index) const {
  // PrepareNewWords runs these checks on the whole batch before it queues anything, so a malformed
  // item leaves the vocabulary unchanged. A missing second text and an empty transcription list
  // are both accepted.
  if (item == nullptr) ZENTO_RAISE_VALUE(Decoder, "New word item missing (", index);
  if (item->first == nullptr || item->first[0] == '\0') {
    ZENTO_RAISE_VALUE(Decoder, "New word without a name (", index);
  }
  const size_t length = std::strlen(item->first);
  if (length > kMaxTextLength) {
    ZENTO_RAISE_VALUE(Decoder, "New word too long (", static_cast<int64_t>(length));
  }
  if (item->second != nullptr && std::strlen(item->second) > kMaxTextLength) {
    ZENTO_RAISE_VALUE(Decoder, "Second text of new word too long (",
                      static_cast<int64_t>(std::strlen(item->second)));
  }
  if (item->transcriptions.count < 0 ||
      (item->transcriptions.count > 0 && item->transcriptions.data == nullptr)) {
    ZENTO_RAISE(Decoder, "Invalid transcriptions of new word " + Quoted(item->first));
  }
  const char *phones = net_.PhoneSet();
  for (int32_t t = 0; t < item->transcriptions.count; ++t) {
    const char *s = item->transcriptions.data[t];
    if (s == nullptr) {
      ZENTO_RAISE(Decoder, "Invalid transcriptions of new word " + Quoted(item->first));
    }
    if (std::strlen(s) > kMaxTextLength) {
      ZENTO_RAISE(Decoder, "Transcription of new word " + Quoted(item->first) + " too long");
    }
    for (const char *c = s; *c != '\0'; ++c) {
      // strchr would also find the terminating zero of the phone set, but the loop stops before *c
      // can be zero.
      if (std::strchr(phones, *c) == nullptr) {
        ZENTO_RAISE(Decoder, std::string("Phone '") + *c + "' of new word " + Quoted(item->first) +
                                 " is not in the phone set");
      }
    }
  }
}

// The caller must hold vocabularyMutex_ and must have built nameOrder_. Image words are found by
// binary search through that index, run-time and queued words by a linear scan.
bool DecoderUnit::KnownName(const char *name) const {
  const DynArray<WordEntry> &words = net_.Words();
  const uint32_t w0 = net_.ImageWordCount();
  const uint32_t *end = nameOrder_ + w0;
  const uint32_t *begin = nameOrder_;
  // The comparison must use the same strcmp order that sorted nameOrder_, otherwise the search can
  // miss names that exist.
  const uint32_t *at = std::lower_bound(begin, end, name, [&](uint32_t w, const char *n) {
    return std::strcmp(words[static_cast<int32_t>(w)].first, n) < 0;
  });
  if (at != end && std::strcmp(words[static_cast<int32_t>(*at)].first, name) == 0) return true;
  // With a removal pending, the integrated run-time words are about to disappear, so their names
  // may already be used again.
  if (pendingRemovals_ == 0) {
    for (int32_t w = static_cast<int32_t>(w0); w < words.count; ++w) {
      if (std::strcmp(words[w].first, name) == 0) return true;
    }
  }
  for (const WordEntry &entry : pendingWords_) {
    if (std::strcmp(entry.first, name) == 0) return true;
  }
  return false;
}

SubTree *DecoderUnit::PrepareNewWords(NVIItem *const *items, int32_t count,
                                      const Tiedlist &tiedlist) {
  // Returns one block holding the tree of all run-time words, not just of the new items, because
  // integration replaces the previous new-words subtree as a whole. The block is meant for
  // IntegrateNewWords, which takes ownership of it.
  if (count < 0) ZENTO_RAISE_VALUE(Decoder, "Invalid new word count (", count);
  if (count > 0 && items == nullptr) ZENTO_RAISE(Decoder, "New word items missing");
  MutexLock lock(vocabularyMutex_);
  const uint32_t w0 = net_.ImageWordCount();
  // Words awaiting removal no longer count towards the limit. The sum below is formed in 64 bits
  // so that it cannot wrap.
  const uint32_t integrated = pendingRemovals_ > 0 ? 0 : net_.WordCount() - w0;
  // Refused here, with the vocabulary unchanged, rather than when the
  // decoder thread integrates the words.
  if (uint64_t{integrated} + uint64_t(pendingWords_.count) + uint64_t(count) > kMaxNewWords) {
    ZENTO_RAISE(Decoder, "Maximum new word number reached");
  }
  for (int32_t i = 0; i < count; ++i) CheckNewWord(items[i], i);

  if (newWordTree_ == nullptr) {
    // The image's words do not change, so their name index is sorted once and serves later calls.
    // It holds word numbers, not names.
    if (nameOrder_ == nullptr) {
      uint32_t *order = NewTable<uint32_t>(w0);
      for (uint32_t w = 0; w < w0; ++w) order[w] = w;
      const DynArray<WordEntry> &words = net_.Words();
      std::sort(order, order + w0, [&](uint32_t a, uint32_t b) {
        return std::strcmp(words[static_cast<int32_t>(a)].first,
                           words[static_cast<int32_t>(b)].first) < 0;
      });
      nameOrder_ = order;
    }
    NewWordTree *tree = new (std::nothrow) NewWordTree;
    if (tree == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
    try {
      tree->Create(tiedlist, net_.PhoneSet(), net_.LoopPhones(), pendingPairs_, mergedCounter_);
    } catch (...) {
      delete tree;
      throw;
    }
    // Numbering of merged states continues from the last one the network has. mergedCounter_ is
    // the highest number in use, so the tables need mergedCounter_ + 1 entries.
    mergedCounter_ = net_.LastMergedState();
    pendingWords_.step = Net::kWordStep;
    pendingPairs_.step = Net::kMergeStep;
    newWordTree_ = tree;
  }

  NewWordTree &tree = *newWordTree_;
  try {
    // Word numbers are given by position: integrated words first, then queued ones, then the new
    // items, in the order in which IntegrateNewWords appends them. With w0 = 1000, two integrated
    // words, one queued and one new, the new word gets 1003. If a removal is pending the
    // integrated two are left out and it gets 1001. Changing the order on one side only would make
    // the tree point at the wrong words.
    uint32_t next = w0;
    auto insertAll = [&](const WordEntry &entry) {
      for (const char *s : entry.transcriptions) tree.Insert(s, next);
      ++next;
    };
    if (pendingRemovals_ == 0) {
      const DynArray<WordEntry> &words = net_.Words();
      for (int32_t w = static_cast<int32_t>(w0); w < words.count; ++w) insertAll(words[w]);
    }
    for (const WordEntry &entry : pendingWords_) insertAll(entry);
    for (int32_t i = 0; i < count; ++i) {
      const NVIItem &item = *items[i];
      // Each accepted item is queued before the next is looked at, so this also catches a name
      // that occurs twice within the batch.
      if (KnownName(item.first)) {
        ZENTO_RAISE(Decoder, "New word " + Quoted(item.first) + " already exists");
      }
      WordEntry entry{};
      entry.transcriptions.step = 1;
      // Until the entry is queued this function owns its texts, and the handler frees whatever was
      // copied so far.
      try {
        entry.first = CopyText(item.first);
        entry.second = CopyText(item.second != nullptr ? item.second : "");
        for (int32_t t = 0; t < item.transcriptions.count; ++t) {
          char *copy = CopyText(item.transcriptions.data[t]);
          try {
            entry.transcriptions.Append(copy);
          } catch (Exception *e) {
            delete e;
            // The copy is not yet in the entry's list, so FreeEntry would not reach it.
            std::free(copy);
            ZENTO_RAISE_NO_MEMORY(Decoder);
          }
        }
        // From here on pendingWords_ owns the texts. The local entry shares the same pointers and
        // must not be freed any more, which is why inserting it into the tree happens outside the
        // inner try.
        AppendOrRaise(pendingWords_, entry);
      } catch (...) {
        FreeEntry(entry);
        throw;
      }
      insertAll(entry);
    }
    return tree.Build();
  } catch (...) {
    // The tree object is reused by later calls, so a partly filled one must not be left behind.
    tree.Clear();
    throw;
  }
}

void DecoderUnit::RequestNewWordRemoval() {
  MutexLock lock(vocabularyMutex_);
  // Queued words were never seen by the decoder and can be freed at once. Integrated ones may
  // still be in use by a search, so for them only the counter is raised and RemoveNewWords does
  // the work later.
  for (WordEntry &entry : pendingWords_) FreeEntry(entry);
  pendingWords_.count = 0;
  ++pendingRemovals_;
}

// ---------------------------------------------------------------------------
// Integration and removal (decoder thread, no worker running)

void DecoderUnit::GrowStateTables(uint32_t states) {
  if (states <= stateCount_) return;
  {
    // Both emission tables (the current frame's and the one before), each
    // keeping its costs.
    uint32_t *tables = NewTable<uint32_t>(size_t{2} * states);
    // The two halves are copied separately because the second one starts at a different offset:
    // growing from 100 to 120 states moves it from index 100 to index 120.
    std::copy(emissionTables_, emissionTables_ + stateCount_, tables);
    std::copy(emissionTables_ + stateCount_, emissionTables_ + size_t{2} * stateCount_,
              tables + states);
    // emissionCost_ points into one of the halves. Which one must be noted before the old table is
    // released, so that the pointer can be set to the same half of the new one.
    const bool second = emissionCost_ != emissionTables_;
    delete[] emissionTables_;
    emissionTables_ = tables;
    emissionCost_ = second ? tables + states : tables;
  }
  Regrow(likelihood_, stateCount_, states);
  // This table starts at the first merged state, hence the shifted sizes. The new entries must be
  // marked kNoCost, as the zero left by Regrow would read as component state 0.
  Regrow(singleComponent_, stateCount_ - firstMerged_, states - firstMerged_);
  for (uint32_t s = stateCount_; s < states; ++s) singleComponent_[s - firstMerged_] = kNoCost;
  // Set last, since the steps above need the old count to know how much to keep.
  stateCount_ = states;
}

void DecoderUnit::GrowWordTables(uint32_t words) {
  if (words <= wordCapacity_) return;
  // Grows by at least one step, so that adding words one at a time does not reallocate on each
  // call.
  const uint32_t capacity = std::max(words, wordCapacity_ + Net::kWordStep);
  Regrow(wordEnds_, wordCapacity_, capacity);
  Regrow(loopEndedWords_, wordCapacity_, capacity);
  if (alternatives_ != nullptr) {
    Regrow(alternatives_, wordCapacity_, capacity);
    for (uint32_t w = wordCapacity_; w < capacity; ++w) alternatives_[w].step = kAlternativeStep;
  }
  wordCapacity_ = capacity;
}

void DecoderUnit::SetUpCopyTree(CopyTree &tree, uint32_t nodes) {
  // Rounds nodes + 1 up to a multiple of 8, which leaves at least one byte past the last node: 13
  // nodes give 16 bytes, 8 nodes also give 16.
  const size_t flags = (size_t{nodes} + 1 + 7) / 8 * 8;
  NodeState *states = NewTable<NodeState>(nodes);
  uint32_t *lookAhead = new (std::nothrow) uint32_t[nodes > 0 ? nodes : 1]();
  uint8_t *active = new (std::nothrow) uint8_t[flags]();
  if (lookAhead == nullptr || active == nullptr) {
    delete[] states;
    delete[] lookAhead;
    delete[] active;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  for (uint32_t i = 0; i < nodes; ++i) {
    for (int k = 0; k < 3; ++k) states[i].cost[k] = kNoCost;
  }
  // The bytes past the last node are set, so a forward scan for an active node stops at index
  // nodes at the latest. firstActive = nodes below accordingly means that no node is active.
  std::memset(active + nodes, 1, flags - nodes);
  tree.nodes = states;
  tree.lookAhead = lookAhead;
  tree.active = active;
  tree.firstActive = nodes;
  tree.best = kNoCost;
}

DecoderUnit::NodeShape *DecoderUnit::MakeShapes(const SubTree &subTree) {
  NodeShape *shapes = NewTable<NodeShape>(subTree.nodeCount);
  const TreeNode *nodes = subTree.Nodes();
  for (uint32_t i = 0; i < subTree.nodeCount; ++i) {
    // Keeps just the link and successor count of each node in a compact table of its own. The
    // caller owns the result.
    shapes[i] = NodeShape{nodes[i].link, nodes[i].successorCount};
  }
  return shapes;
}

void DecoderUnit::FreeCopyTree(CopyTree &tree) {
  delete[] tree.nodes;
  delete[] tree.lookAhead;
  delete[] tree.active;
  // The pointers are cleared so that freeing the same tree again does nothing.
  tree.nodes = nullptr;
  tree.lookAhead = nullptr;
  tree.active = nullptr;
}

void DecoderUnit::IntegrateNewWords(SubTree *prepared) {
  // The function owns the prepared block from the start. Any return or raise before owned.block is
  // cleared frees it, with free to match its allocation.
  struct Owned {
    SubTree *block;
    ~Owned() { std::free(block); }
  } owned{prepared};
  workers_.Wait();
  const bool first = NewWordSubTree() == nullptr;
  {
    MutexLock lock(vocabularyMutex_);
    // A tree prepared since the removal request numbers its words from w0, while the old words
    // still occupy those places in the list. Integrating now would attach the tree to the wrong
    // words.
    if (pendingRemovals_ > 0) return;  // the words stay pending
    const uint32_t words = net_.WordCount();
    const uint32_t added = static_cast<uint32_t>(pendingWords_.count);
    const uint32_t w0 = net_.ImageWordCount();
    if (uint64_t{words} + added > uint64_t{w0} + kMaxNewWords) {
      ZENTO_RAISE(Decoder, "Maximum new word number reached");
    }
    const uint32_t total = words + added;

    // Everything that can fail comes before the first change.
    GrowStateTables(mergedCounter_ + 1);
    GrowWordTables(total);
    DynArray<uint16_t> &counts = net_.ComponentCounts();
    DynArray<MergePair> &pairs = net_.MergePairs();
    DynArray<BigramWordEntry> &table = blm_.WordTable();
    DynArray<DynArray<const BigramEntry *>> &index = blm_.IndexArrays();
    DynArray<WordEntry> &list = net_.Words();
    try {
      // Capacity is reserved for all the tables here, so the code below can write through data and
      // raise count without allocating.
      const int32_t states = static_cast<int32_t>(mergedCounter_ + 1);
      if (counts.capacity < states) counts.Reserve(states - counts.capacity, 0);
      if (pairs.capacity < pairs.count + pendingPairs_.count) {
        pairs.Reserve(pairs.count + pendingPairs_.count - pairs.capacity, 0);
      }
      auto room = [](auto &array, int32_t size) {
        if (array.capacity < size) array.Reserve(size - array.capacity, 0);
      };
      room(table, static_cast<int32_t>(total));
      room(list, static_cast<int32_t>(total));
      // The language model index holds one array per subtree with one pointer per word. The first
      // integration adds the array for the new-words subtree and points its existing words at
      // blm_.Bigrams(), the same filler that new words get below.
      if (first) {
        room(index, index.count + 1);
        DynArray<const BigramEntry *> array{};
        array.Reserve(static_cast<int32_t>(total), BLM::kWordStep);
        index.data[index.count++] = array;
        for (uint32_t w = 0; w < words; ++w) index[index.count - 1].Append(blm_.Bigrams());
      }
      for (DynArray<const BigramEntry *> &array : index) room(array, static_cast<int32_t>(total));
    } catch (Exception *e) {
      delete e;
      ZENTO_RAISE_NO_MEMORY(Decoder);
    }

    // Merged states.
    const uint32_t firstNew = net_.LastMergedState() + 1;
    while (counts.count < static_cast<int32_t>(mergedCounter_ + 1)) counts.data[counts.count++] = 0;
    // Two passes are needed, because a state's component count is final only after all pairs have
    // been added. With the pairs (M, 10), (M, 11) and (N, 12), M ends with two components and N
    // with one, so only N gets an entry in singleComponent_.
    for (const MergePair &pair : pendingPairs_) {
      ++counts[pair.merged];
      pairs.data[pairs.count++] = pair;
      if (pair.component < firstMerged_) isComponent_[pair.component] = 1;
    }
    for (const MergePair &pair : pendingPairs_) {
      if (pair.merged >= firstNew && counts[pair.merged] == 1) {
        singleComponent_[pair.merged - firstMerged_] = pair.component;
      }
    }
    net_.SetLastMergedState(mergedCounter_);
    pendingPairs_.count = 0;

    // Word tables.
    for (uint32_t w = words; w < total; ++w) {
      wordEnds_[w] = WordEnd{0, 0};
      if (alternatives_ != nullptr) alternatives_[w].count = 0;
      table.data[table.count++] = blm_.DefaultEntry();
    }
    for (DynArray<const BigramEntry *> &array : index) {
      while (array.count < static_cast<int32_t>(total)) array.data[array.count++] = blm_.Bigrams();
    }
    // The texts pass to the network's word list with the entry. The queue is therefore emptied by
    // its count alone, without FreeEntry.
    for (const WordEntry &entry : pendingWords_) list.data[list.count++] = entry;
    pendingWords_.count = 0;
  }

  // The subtree list and every copy's arrays for the new-words subtree,
  // allocated before anything is replaced.
  const uint32_t t = net_.ImageSubTreeCount();
  DynArray<const SubTree *> &list = net_.SubTrees();
  CopyTree *fresh = NewTable<CopyTree>(copyCount_);
  uint32_t made = 0;
  uint32_t *ended = nullptr;
  NodeShape *shapes = nullptr;
  try {
    if (first && list.capacity == list.count) list.Reserve(1, 0);
    ended = NewTable<uint32_t>(prepared->wordCount);
    shapes = MakeShapes(*prepared);
    for (; made < copyCount_; ++made) SetUpCopyTree(fresh[made], prepared->nodeCount);
  } catch (Exception *e) {
    delete e;
    // made counts the trees that were set up completely, and only these own memory.
    for (uint32_t c = 0; c < made; ++c) FreeCopyTree(fresh[c]);
    delete[] fresh;
    delete[] ended;
    delete[] shapes;
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  if (first) {
    list.data[list.count++] = prepared;
    ++subTreeCount_;
  } else {
    // list and subTrees_ hold the same block, so it is freed once and then replaced in both.
    std::free(const_cast<SubTree *>(subTrees_[t]));
    list.data[t] = prepared;
    delete[] endedWords_[t];
    delete[] shapes_[t];
    for (uint32_t c = 0; c < copyCount_; ++c) FreeCopyTree(copies_[c].trees[t]);
  }
  // The subtree list owns the block from here on, so the guard must let go of it.
  owned.block = nullptr;
  subTrees_[t] = prepared;
  endedWords_[t] = ended;
  shapes_[t] = shapes;
  work_[t].endedCount = 0;
  for (uint32_t c = 0; c < copyCount_; ++c) {
    copies_[c].trees[t] = fresh[c];
    // An active copy gets the look-ahead over the subtree, its roots stay
    // unentered until the copy is started or re-entered.
    if (copies_[c].active) LookAhead(c, t, false);
  }
  // Releases only the temporary array; the tables its entries point to now belong to the copies.
  delete[] fresh;
  // Must follow the exchange, since the set of subtrees has changed.
  CollectRootStates();
}

void DecoderUnit::RemoveNewWords() {
  workers_.Wait();
  {
    MutexLock lock(vocabularyMutex_);
    const uint32_t w0 = net_.ImageWordCount();
    // Runs before RemoveRunTimeWords, while WordCount() still covers the words being removed.
    for (uint32_t w = w0; w < net_.WordCount(); ++w) {
      wordEnds_[w] = WordEnd{0, 0};
      if (alternatives_ != nullptr) alternatives_[w].count = 0;
    }
    net_.RemoveRunTimeWords();
    DynArray<BigramWordEntry> &table = blm_.WordTable();
    // Lowering the count keeps the storage for the next integration. min leaves the table alone if
    // no words were ever added.
    table.count = std::min(table.count, static_cast<int32_t>(w0));
    DynArray<DynArray<const BigramEntry *>> &index = blm_.IndexArrays();
    // Drops the index array of the new-words subtree, so that the next integration can add it
    // again as the first one does.
    while (index.count > static_cast<int32_t>(net_.ImageSubTreeCount())) {
      index[index.count - 1].Free();
      --index.count;
    }
    for (DynArray<const BigramEntry *> &array : index) {
      array.count = std::min(array.count, static_cast<int32_t>(w0));
    }
    // One call settles one request. After two requests the counter is still 1, and integration
    // stays held back until a second call.
    if (pendingRemovals_ > 0) --pendingRemovals_;
    // The next utterance cannot start from a word that is gone.
    if (context1_ >= w0 || context2_ >= w0) context1_ = context2_ = 0;
  }
  if (NewWordSubTree() != nullptr) {
    // The new-words subtree is the last one, so lowering the counts is enough to take it out and
    // the image's subtrees keep their numbers.
    const uint32_t t = subTreeCount_ - 1;
    for (uint32_t c = 0; c < copyCount_; ++c) FreeCopyTree(copies_[c].trees[t]);
    delete[] endedWords_[t];
    endedWords_[t] = nullptr;
    delete[] shapes_[t];
    shapes_[t] = nullptr;
    work_[t].endedCount = 0;
    std::free(const_cast<SubTree *>(subTrees_[t]));
    subTrees_[t] = nullptr;
    --net_.SubTrees().count;
    --subTreeCount_;
    CollectRootStates();
  }
}

}  // namespace zento
