/*
 * Collects transcriptions in a prefix tree of phone triples and flattens that tree into one
 * contiguous block of decoder nodes. Create must run first, since it supplies the triphone source,
 * the pair list, the counter and the cache. Insert then grows the tree, and Build walks it with
 * Place, which assigns slots and fills each model through InnerModel or MergedModel. The counter,
 * the pair list and the cache carry over from one Build to the next, while the tree is emptied.
 */
#include "engine/NewWordTree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/Exception.h"
#include "engine/Tiedlist.h"

namespace zento {

namespace {

constexpr int32_t kRootCapacity = 1000;
constexpr int32_t kChildStep = 100;
constexpr size_t kCacheEntries = 65536;

// The phone inventories the engine knows: base phones, voiced class,
// assimilating class.
struct Inventory {
  const char *base;
  const char *voiced;
  const char *assimilating;
};
constexpr Inventory kInventories[3] = {
    {"#aA@cCeE&fxiIjklmMnN~oO%pr^sStTuU", "bdDqQghRvzZ", "bcCdDqQfghxkpsStTvzZ"},
    {"#aAYcCeEFfxiIjklmMnNJoOyprQsStTuU", "bdDwWghRvzZ", "bcCdDwWfghxkpsStTvzZ"},
    {"#aA@cCeE&fFGHxiIjJkKlLmMnN~oOpPrR^sStTuUvVWy", "bdDqQghwzZ", "bcCdDqQfghxkpsStTwzZ"},
};

// Tests coverage, not equality: an inventory with phones the set lacks still covers it, and
// loopPhones fills in phones the inventory does not list.
bool Covers(const Inventory &inventory, const char *loopPhones, const char *phoneSet) {
  for (const char *p = phoneSet; *p != '\0'; ++p) {
    if (std::strchr(inventory.base, *p) == nullptr &&
        std::strchr(inventory.voiced, *p) == nullptr && std::strchr(loopPhones, *p) == nullptr) {
      return false;
    }
  }
  return true;
}

// Appends to a growable array; a failure is the tree's "Not enough memory".
template <typename T>
void AppendOrRaise(DynArray<T> &array, const T &value) {
  try {
    array.Append(value);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Net);
  }
}

void CopyEntry(const TriphoneEntry &e, HmmBlock &hmm) {
  for (int i = 0; i < 6; ++i) hmm.cost[i] = static_cast<uint32_t>(e.costs[i]);
  for (int s = 0; s < 3; ++s) hmm.state[s] = e.states[s];
}

}  // namespace

NewWordTree::~NewWordTree() {
  Clear();
  root_.children.Free();
  std::free(cache_);
}

void NewWordTree::Create(const Tiedlist &tiedlist, const char *phoneSet, const char *loopPhones,
                         DynArray<MergePair> &pendingPairs, uint32_t &mergedCounter) {
  tiedlist_ = &tiedlist;
  phoneSet_ = phoneSet;
  loopPhones_ = loopPhones;
  pendingPairs_ = &pendingPairs;
  mergedCounter_ = &mergedCounter;
  // Zeroed memory makes every entry empty, because MergedModel reads state[0] == 0 as not yet
  // built.
  cache_ = static_cast<CacheEntry *>(std::calloc(kCacheEntries, sizeof(CacheEntry)));
  if (cache_ == nullptr) ZENTO_RAISE_NO_MEMORY(Net);
  try {
    root_.children.Reserve(kRootCapacity, kChildStep);
  } catch (Exception *e) {
    delete e;
    ZENTO_RAISE_NO_MEMORY(Net);
  }

  int matched = -1;
  int matches = 0;
  for (int i = 0; i < 3; ++i) {
    if (Covers(kInventories[i], loopPhones, phoneSet)) {
      matched = i;
      ++matches;
    }
  }
  // Flags are set only for an unambiguous match. A set such as "ab" is covered by all three
  // inventories, so no flag is set and the voicing filters let every context through.
  if (matches != 1) return;
  for (const char *p = kInventories[matched].voiced; *p != '\0'; ++p) {
    flags_[static_cast<uint8_t>(*p)] |= kVoiced;
  }
  for (const char *p = kInventories[matched].assimilating; *p != '\0'; ++p) {
    flags_[static_cast<uint8_t>(*p)] |= kAssimilating;
  }
}

void NewWordTree::Insert(const char *s, uint32_t w) {
  const size_t n = std::strlen(s);
  if (n == 0) return;
  Node *node = &root_;
  bool created = false;
  for (size_t p = 0; p < n; ++p) {
    // Neighbours outside the word are 0: "ab" gives {0,a,b} and {a,b,0}, and the single phone "a"
    // gives {0,a,0}.
    const uint8_t key[3] = {p == 0 ? uint8_t{0} : static_cast<uint8_t>(s[p - 1]),
                            static_cast<uint8_t>(s[p]),
                            p + 1 == n ? uint8_t{0} : static_cast<uint8_t>(s[p + 1])};
    const bool last = p + 1 == n;
    Node *next = nullptr;
    for (Node *child : node->children) {
      // Without the word test on the last phone, a second homophone would find its whole path
      // present and be dropped as a duplicate.
      if (std::memcmp(child->key, key, 3) == 0 && (!last || child->word == w)) {
        next = child;
        break;
      }
    }
    if (next == nullptr) {
      next = new (std::nothrow) Node{};
      if (next == nullptr) ZENTO_RAISE_NO_MEMORY(Net);
      std::memcpy(next->key, key, 3);
      if (node->children.step == 0) node->children.step = kChildStep;
      try {
        node->children.Append(next);
      } catch (Exception *e) {
        delete e;
        delete next;
        ZENTO_RAISE_NO_MEMORY(Net);
      }
      ++nodeCount_;
      created = true;
    }
    node = next;
  }
  if (!created) return;  // the same transcription of the same word
  node->word = w;
  // Build turns these two into a range, so words have to arrive in ascending order: first 5 and
  // last 7 count as 3 words.
  if (firstWord_ == 0) firstWord_ = w;
  lastWord_ = w;
  ++transcriptions_;
  phones_ += static_cast<uint32_t>(n);
}

// Recurses as deep as the longest transcription. The given node keeps its array storage and only
// drops the count, so the root can reuse its capacity.
void NewWordTree::FreeChildren(Node &node) {
  for (Node *child : node.children) {
    FreeChildren(*child);
    child->children.Free();
    delete child;
  }
  node.children.count = 0;
}

void NewWordTree::Clear() {
  FreeChildren(root_);
  nodeCount_ = 0;
  firstWord_ = 0;
  lastWord_ = 0;
  transcriptions_ = 0;
  phones_ = 0;
}

SubTree *NewWordTree::Build() {
  struct Emptied {
    NewWordTree *tree;
    ~Emptied() { tree->Clear(); }
  } emptied{this};
  const uint32_t n = nodeCount_;
  const uint32_t r = static_cast<uint32_t>(root_.children.count);
  const size_t bytes = sizeof(SubTree) + sizeof(TreeNode) * size_t{n};
  SubTree *subTree = static_cast<SubTree *>(std::calloc(1, bytes));
  if (subTree == nullptr) ZENTO_RAISE_NO_MEMORY(Net);
  subTree->nodeCount = n;
  subTree->rootCount = r;
  subTree->firstWord = firstWord_;
  subTree->wordCount = n == 0 ? 0 : lastWord_ - firstWord_ + 1;
  subTree->transcriptionCount = transcriptions_;
  subTree->phoneCount = phones_;
  subTree->byteSize = static_cast<uint32_t>(bytes);
  subTree->next = 0;
  try {
    // next is the end of the slots not yet handed out; the roots own the top r. With "ab" and
    // "ac", n is 4 and r is 2: the second root takes slot 2 and its child slot 1, then the first
    // root takes slot 3 and its child slot 0, which leaves next at 0.
    uint32_t next = n - r;
    for (uint32_t i = r; i-- > 0;)
      Place(*root_.children[static_cast<int32_t>(i)], n - 1 - i, *subTree, next);
    if (next != 0) ZENTO_RAISE(Net, "Algorithm error 0x00000003");
  } catch (...) {
    std::free(subTree);
    throw;
  }
  return subTree;
}

void NewWordTree::Place(const Node &node, uint32_t index, SubTree &subTree, uint32_t &next) {
  TreeNode &out = const_cast<TreeNode *>(subTree.Nodes())[index];
  const uint8_t l = node.key[0], c = node.key[1], r = node.key[2];
  if (l != 0 && r != 0) {
    InnerModel(l, c, r, out.hmm);
  } else {
    MergedModel(l, c, r, out.hmm);
  }
  const uint32_t children = static_cast<uint32_t>(node.children.count);
  if (r == 0 || children == 0) {
    // A last phone never has children.
    out.successorCount = 0;
    out.link = node.word;
    return;
  }
  // The whole block of children is reserved before recursing, so siblings stay adjacent and their
  // own children land below. With next at 10 and 3 children, the block is slots 7 to 9 and child 0
  // takes slot 9.
  const uint32_t old = next;
  next = old - children;
  out.successorCount = static_cast<uint16_t>(children);
  out.link = next;
  for (uint32_t j = children; j-- > 0;) {
    Place(*node.children[static_cast<int32_t>(j)], old - 1 - j, subTree, next);
  }
}

void NewWordTree::InnerModel(uint8_t left, uint8_t centre, uint8_t right, HmmBlock &hmm) const {
  CopyEntry(tiedlist_->Find(left, centre, right), hmm);
}

void NewWordTree::MergedModel(uint8_t left, uint8_t centre, uint8_t right, HmmBlock &hmm) {
  // Last phones share one model per (left, centre) pair.
  CacheEntry *cached = nullptr;
  if (right == 0) {
    cached = &cache_[(size_t{left} << 8) | centre];
    if (cached->state[0] != 0) {
      std::memcpy(hmm.cost, cached->cost, sizeof hmm.cost);
      std::memcpy(hmm.state, cached->state, sizeof hmm.state);
      return;
    }
  }
  const uint32_t m = *mergedCounter_;
  // The new numbers are m + 1 to m + 3 and must fit 16 bits. The lowest is at least 1, which keeps
  // 0 free as the cache's empty mark.
  if (m + 3 > kMaxMergedState) ZENTO_RAISE_VALUE(Net, "Too many merged states (", m + 3);
  // The closed context becomes a one-character list, so the same two loops serve first phones,
  // last phones and one-phone words.
  const char single[2] = {static_cast<char>(left != 0 ? left : right), '\0'};
  const char *lefts = left != 0 ? single : phoneSet_;
  const char *rights = right != 0 ? single : phoneSet_;
  const bool voicedCentre = Voiced(centre);
  const int32_t start = pendingPairs_->count;
  const TriphoneEntry *last = nullptr;
  for (const char *lp = lefts; *lp != '\0'; ++lp) {
    const uint8_t l = static_cast<uint8_t>(*lp);
    // With the first inventory and centre b, a preceding t is skipped, while d and a stay.
    if (left == 0 && Assimilating(l) && Voiced(l) != voicedCentre) continue;
    for (const char *rp = rights; *rp != '\0'; ++rp) {
      const uint8_t r = static_cast<uint8_t>(*rp);
      // Here the centre is the assimilating phone, so every following phone is tested: after a
      // final b, both t and a are skipped, since neither is flagged voiced.
      if (right == 0 && Assimilating(centre) && voicedCentre != Voiced(r)) continue;
      const TriphoneEntry &e = tiedlist_->Find(l, centre, r);
      last = &e;
      for (uint32_t s = 0; s < 3; ++s) {
        bool known = false;
        // Only pairs from start on belong to this model; a tied state paired for an earlier model
        // still needs a pair here.
        for (int32_t i = start; i < pendingPairs_->count; ++i) {
          if ((*pendingPairs_)[i].component == e.states[s]) {
            known = true;
            break;
          }
        }
        if (!known) {
          AppendOrRaise(*pendingPairs_, MergePair{e.states[s], static_cast<uint16_t>(m + s + 1)});
        }
      }
    }
  }
  // The costs are not merged: they come from the last triphone that passed the filters, or are 0
  // when none did.
  for (int i = 0; i < 6; ++i)
    hmm.cost[i] = last != nullptr ? static_cast<uint32_t>(last->costs[i]) : 0;
  for (uint32_t s = 0; s < 3; ++s) hmm.state[s] = static_cast<uint16_t>(m + s + 1);
  *mergedCounter_ = m + 3;
  if (cached != nullptr) {
    std::memcpy(cached->cost, hmm.cost, sizeof hmm.cost);
    std::memcpy(cached->state, hmm.state, sizeof hmm.state);
  }
}

}  // namespace zento
