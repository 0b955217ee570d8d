/*
 * Compiles word lists into network descriptions. The tied table becomes a lookup of three-state
 * models, each range of words becomes a prefix tree, and each tree is flattened into an array in
 * which successors lie below their parent. Phones at word boundaries take merged models from one
 * MergedStates object that all subtrees share, so its state range and merge pairs are complete
 * only after the last tree is built. Input that has no model raises an exception.
 */
#include "writers/NetworkBuilder.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <sstream>

#include "writers/LabelerModelBuilder.h"

namespace zento {

namespace {

constexpr uint8_t kBlank = 0x20;

[[noreturn]] void Fail(const std::string &text) { ZENTO_RAISE(Tools, "Network: " + text); }

std::string Triphone(char l, char c, char r) {
  return std::string(1, l) + "-" + std::string(1, c) + "+" + std::string(1, r);
}

}  // namespace

// The phones are collected in a pass of their own because the context check in the second pass
// must also know centre phones of later records. Record indices are kept beside the models so that
// Find can tell which of two records came later.
TriphoneModels::TriphoneModels(const std::vector<TiedlistRecord> &table, uint32_t multiplier) {
  const float m = static_cast<float>(multiplier);
  for (size_t i = 0; i < table.size(); ++i) {
    if (phones_.find(static_cast<char>(table[i].centre)) == std::string::npos) {
      phones_ += static_cast<char>(table[i].centre);
    }
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const TiedlistRecord &r = table[i];
    HmmBlock hmm{};
    for (int k = 0; k < 6; ++k) {
      float p = r.probabilities[k];
      // Written as a negated range so that NaN fails too; at 0 the logarithm would be infinite and
      // the conversion to an integer undefined.
      if (!(p > 0.0f && p < 1.0f)) {
        Fail("invalid probability for triphone " + Triphone(r.left, r.centre, r.right));
      }
      // With multiplier 1000, p = 0.6 gives 221.8 and is stored as 221; p = 0.4 gives 397.9 and is
      // stored as 397.
      hmm.cost[k] = static_cast<uint32_t>(static_cast<int32_t>(-std::log10(p) * m));
    }
    for (int s = 0; s < 3; ++s) {
      hmm.state[s] = r.states[s];
      if (r.states[s] + 1u > stateLimit_) stateLimit_ = r.states[s] + 1u;
    }
    const char l = static_cast<char>(r.left), c = static_cast<char>(r.centre),
               rr = static_cast<char>(r.right);
    if (r.left == kBlank && r.right == kBlank) {
      contextFree_[c] = hmm;
      contextFreeOrder_[c] = i;
    } else if (r.left == kBlank || r.right == kBlank) {
      Fail("triphone " + Triphone(l, c, rr) + " with one blank context");
    } else {
      if (phones_.find(l) == std::string::npos || phones_.find(rr) == std::string::npos) {
        Fail("unknown phone in the context of triphone " + Triphone(l, c, rr));
      }
      specific_[{l, c, rr}] = hmm;
      specificOrder_[{l, c, rr}] = i;
    }
  }
}

// A specific record wins only if it comes after the context-free record of its centre. With the
// context-free record of a at index 4, i-a+o at index 9 is used, but at index 2 it is overridden.
// A phone that is no centre in the table makes the lookup fail even where a context-free model
// exists. On failure *model is left untouched.
bool TriphoneModels::Find(char left, char centre, char right, HmmBlock *model) const {
  if (phones_.find(left) == std::string::npos || phones_.find(centre) == std::string::npos ||
      phones_.find(right) == std::string::npos) {
    return false;
  }
  auto s = specific_.find({left, centre, right});
  auto c = contextFree_.find(centre);
  if (s != specific_.end() && (c == contextFree_.end() || specificOrder_.at({left, centre, right}) >
                                                              contextFreeOrder_.at(centre))) {
    *model = s->second;
    return true;
  }
  if (c == contextFree_.end()) return false;
  *model = c->second;
  return true;
}

// Ignores record order: a later specific record does not hide the context-free one here.
bool TriphoneModels::FindContextFree(char centre, HmmBlock *model) const {
  auto c = contextFree_.find(centre);
  if (c == contextFree_.end()) return false;
  *model = c->second;
  return true;
}

// Counts the inventories that cover the whole phone set and accepts the result only when the count
// is one. The set #aeiou fits all three, so it yields no classes, and known stays false.
PhoneClasses MatchPhoneClasses(const std::string &phoneSet, const std::string &loopPhones) {
  struct Inventory {
    const char *base, *voiced, *assimilating;
  };
  static constexpr Inventory kInventories[] = {
      {"#aA@cCeE&fxiIjklmMnN~oO%pr^sStTuU", "bdDqQghRvzZ", "bcCdDqQfghxkpsStTvzZ"},
      {"#aAYcCeEFfxiIjklmMnNJoOyprQsStTuU", "bdDwWghRvzZ", "bcCdDwWfghxkpsStTvzZ"},
      {"#aA@cCeE&fFGHxiIjJkKlLmMnN~oOpPrR^sStTuUvVWy", "bdDqQghwzZ", "bcCdDqQfghxkpsStTwzZ"},
  };
  PhoneClasses classes;
  const Inventory *match = nullptr;
  int matches = 0;
  for (const Inventory &inventory : kInventories) {
    const std::string text = std::string(inventory.base) + inventory.voiced + loopPhones;
    bool all = true;
    for (char c : phoneSet) all = all && text.find(c) != std::string::npos;
    if (all) {
      match = &inventory;
      ++matches;
    }
  }
  if (matches != 1) return classes;
  // The cast keeps the index in 0 to 255 where char is signed.
  for (const char *c = match->voiced; *c != 0; ++c) classes.voiced[static_cast<uint8_t>(*c)] = true;
  for (const char *c = match->assimilating; *c != 0; ++c) {
    classes.assimilating[static_cast<uint8_t>(*c)] = true;
  }
  classes.known = true;
  return classes;
}

// Gives three fresh states to a new key and pairs each with the tied states found at the same
// position over all contexts. If the centre a has only a context-free record with states 3, 4, 5
// and next_ is 18, all contexts yield the same pairs (3, 18), (4, 19), (5, 20), and the following
// model starts at 21.
HmmBlock MergedStates::Model(const TriphoneModels &models, const std::string &lefts, char centre,
                             const std::string &rights, bool leftOpen, bool rightOpen) {
  auto key = std::make_tuple(lefts, centre, rights, leftOpen, rightOpen);
  if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  // Tested before anything is added, because the state numbers are narrowed to 16 bits below.
  if (uint64_t{next_} + 3 > NetImage::kStateLimit) Fail("more merged states than 16 bits hold");
  const size_t start = pairs_.size();
  HmmBlock merged{};
  bool found = false;
  auto voiced = [&](char c) { return classes_.voiced[static_cast<uint8_t>(c)]; };
  auto assimilating = [&](char c) { return classes_.assimilating[static_cast<uint8_t>(c)]; };
  for (char l : lefts) {
    // Filtering needs known classes, which are unset until SetClasses is called, and applies only
    // on an open side; a fixed neighbour inside the word is never dropped.
    if (classes_.known && leftOpen && assimilating(l) && voiced(l) != voiced(centre)) continue;
    for (char r : rights) {
      if (classes_.known && rightOpen && assimilating(centre) && voiced(centre) != voiced(r)) {
        continue;
      }
      HmmBlock e;
      if (!models.Find(l, centre, r, &e)) continue;
      found = true;
      for (int s = 0; s < 3; ++s) {
        MergePair pair{e.state[s], static_cast<uint16_t>(next_ + s)};
        bool known = false;
        // Searching from start is enough: pairs of earlier models carry other merged states and
        // cannot be equal.
        for (size_t i = start; i < pairs_.size() && !known; ++i) known = pairs_[i] == pair;
        if (!known) pairs_.push_back(pair);
      }
      // Each triphone found overwrites the costs, so the merged model carries those of the last
      // one in the order of lefts and rights.
      memcpy(merged.cost, e.cost, sizeof merged.cost);
    }
  }
  if (!found) Fail("no triphone of centre phone " + std::string(1, centre) + " for a merged model");
  for (int s = 0; s < 3; ++s) merged.state[s] = static_cast<uint16_t>(next_ + s);
  next_ += 3;
  cache_[key] = merged;
  return merged;
}

// Walks down from the root and creates a node wherever no child has the wanted key. As the key
// includes the right phone, eo and eu share no node, while aia and aio share only their first.
// Nodes are addressed by index because push_back may move them.
void PrefixTree::Insert(uint32_t word, std::string_view t) {
  const size_t n = t.size();
  if (n == 0) return;
  size_t current = 0;
  bool added = false;
  for (size_t p = 0; p < n; ++p) {
    const char left = p == 0 ? 0 : t[p - 1];
    const char centre = t[p];
    const char right = p + 1 == n ? 0 : t[p + 1];
    const bool last = p + 1 == n;
    size_t next = 0;
    for (size_t child : nodes_[current].children) {
      const Node &c = nodes_[child];
      // A last phone matches only a word end of the same word, so homophones get separate end
      // nodes.
      if (c.left == left && c.centre == centre && c.right == right &&
          (!last || (c.wordEnd && c.word == word))) {
        next = child;
        break;
      }
    }
    // 0 can stand for "not found" because the root is nobody's child.
    if (next == 0) {
      Node node;
      node.left = left;
      node.centre = centre;
      node.right = right;
      nodes_.push_back(node);
      next = nodes_.size() - 1;
      nodes_[current].children.push_back(next);
      added = true;
    }
    current = next;
  }
  if (!added) return;  // the word has this transcription already
  nodes_[current].wordEnd = true;
  nodes_[current].word = word;
  ++transcriptions_;
  phones_ += static_cast<uint32_t>(n);
}

// First gives each node its final index, then fills the array in insertion order. The models come
// in that second step, so merged states are numbered by insertion, not by index.
NetSubTree PrefixTree::Build(const TriphoneModels &models, const std::string &phoneSet,
                             MergedStates &merged, uint32_t firstWord, uint32_t wordCount) const {
  const size_t count = NodeCount();
  if (count > 0xFFFFFFFFu) Fail("subtree too large");
  std::vector<uint32_t> index(nodes_.size(), 0);

  // A block of siblings: word ends first, by ascending word, then the
  // other nodes in insertion order.
  auto arrange = [&](const std::vector<size_t> &children) {
    std::vector<size_t> block;
    for (size_t c : children) {
      // Having no children marks a word end: its right context is 0, which no inner phone has, so
      // nothing is ever attached to it.
      if (nodes_[c].children.empty()) block.push_back(c);
    }
    std::stable_sort(block.begin(), block.end(),
                     [&](size_t a, size_t b) { return nodes_[a].word < nodes_[b].word; });
    for (size_t c : children) {
      if (!nodes_[c].children.empty()) block.push_back(c);
    }
    return block;
  };
  // Blocks are reserved downwards from the roots. A node's children block
  // waits until the node has its index; among waiting blocks, those
  // without word ends go first (they only open further blocks), then the
  // one with the highest word end, so that lower words get lower indices.
  using Waiting = std::tuple<uint64_t, int64_t, size_t>;  // priority, -sequence, node
  std::priority_queue<Waiting> waiting;
  int64_t sequence = 0;
  auto enqueue = [&](size_t node) {
    const Node &n = nodes_[node];
    if (n.children.empty()) return;
    uint64_t priority = UINT64_MAX;
    for (size_t c : n.children) {
      if (nodes_[c].children.empty()) {
        priority =
            priority == UINT64_MAX ? nodes_[c].word : std::max<uint64_t>(priority, nodes_[c].word);
      }
    }
    // The queue pops the largest tuple, so the negated sequence lets the earlier of two equal
    // priorities go first.
    waiting.emplace(priority, -(sequence++), node);
  };
  // k is the lowest index reserved so far and reaches 0 at the end, as each node is in one block.
  // For word 1 aia and word 2 eo, eu there are 7 nodes: the three roots take 4 to 6, the inner
  // node of aia 3, the ends of eo and eu 2 and 1, and the end of aia 0.
  uint64_t k = count;
  waiting.emplace(UINT64_MAX, -(sequence++), 0);
  std::vector<uint32_t> firstSuccessor(nodes_.size(), 0);
  while (!waiting.empty()) {
    const size_t node = std::get<2>(waiting.top());
    waiting.pop();
    const std::vector<size_t> block = arrange(nodes_[node].children);
    k -= block.size();
    firstSuccessor[node] = static_cast<uint32_t>(k);
    for (size_t i = 0; i < block.size(); ++i) index[block[i]] = static_cast<uint32_t>(k + i);
    for (size_t c : block) enqueue(c);
  }

  NetSubTree tree;
  tree.rootCount = static_cast<uint32_t>(nodes_[0].children.size());
  tree.firstWord = firstWord;
  tree.wordCount = wordCount;
  tree.transcriptionCount = transcriptions_;
  tree.phoneCount = phones_;
  tree.nodes.resize(count);
  for (size_t id = 1; id < nodes_.size(); ++id) {
    const Node &n = nodes_[id];
    TreeNode &out = tree.nodes[index[id]];
    if (n.left != 0 && n.right != 0) {
      if (!models.Find(n.left, n.centre, n.right, &out.hmm)) {
        Fail("triphone " + Triphone(n.left, n.centre, n.right) + " not defined");
      }
    } else if (n.right == 0) {
      out.hmm = merged.Model(models, n.left != 0 ? std::string(1, n.left) : phoneSet, n.centre,
                             phoneSet, n.left == 0, true);
    } else {
      out.hmm = merged.Model(models, phoneSet, n.centre, std::string(1, n.right), true, false);
    }
    if (n.children.size() > 0xFFFF) Fail("a tree node with more than 65535 successors");
    out.successorCount = static_cast<uint16_t>(n.children.size());
    // The link has two meanings, told apart by the successor count: the word number at a word end,
    // otherwise the index of the first successor.
    out.link = n.children.empty() ? n.word : firstSuccessor[id];
  }
  return tree;
}

NetworkDescription MakeNetwork(const std::vector<NetWord> &words, const NetworkSettings &settings) {
  const std::vector<TiedlistRecord> table =
      settings.tiedTable.empty() ? MakeTiedTable(kSmallModelPhones, 18) : settings.tiedTable;
  const TriphoneModels models(table, settings.multiplier);
  if (words.empty()) Fail("no word 0");
  if (settings.subTreeCount == 0) Fail("subtree count 0");

  for (size_t w = 0; w < words.size(); ++w) {
    for (const std::string &t : words[w].transcriptions) {
      for (char c : t) {
        if (models.Phones().find(c) == std::string::npos) {
          Fail("phone " + std::string(1, c) + " of word " + std::to_string(w) + " has no model");
        }
      }
    }
  }

  NetworkDescription n;
  n.tiedListDigest = Md5(table.data(), table.size() * sizeof(TiedlistRecord));
  n.phoneSet = settings.phoneSet.empty() ? models.Phones() : settings.phoneSet;
  n.multiplier = settings.multiplier;
  n.words = words;
  n.transcriptionImage = settings.transcriptionImage;
  // A phone without a context-free record falls back to the triphone with itself on both sides.
  for (char c : settings.loopPhones) {
    LoopModel loop{};
    if (!models.FindContextFree(c, &loop.hmm) && !models.Find(c, c, c, &loop.hmm)) {
      Fail("no model for loop phone " + std::string(1, c));
    }
    loop.phone = static_cast<uint8_t>(c);
    n.loopModels.push_back(loop);
  }

  // Starting at the state limit keeps merged states clear of the table's tied states. One object
  // serves all subtrees, so equal boundary models are shared between them.
  MergedStates merged(settings.firstMergedState != 0 ? settings.firstMergedState
                                                     : models.StateLimit());
  // The first ranges take the remainder: 7 spoken words in 3 subtrees give words 1 to 3, 4 to 5
  // and 6 to 7. With more subtrees than words the surplus ranges are empty and skipped.
  const uint64_t spoken = words.size() - 1;
  const uint64_t base = spoken / settings.subTreeCount;
  const uint64_t extra = spoken % settings.subTreeCount;
  uint64_t first = 1;
  for (uint32_t t = 0; t < settings.subTreeCount; ++t) {
    const uint64_t size = base + (t < extra ? 1 : 0);
    PrefixTree tree;
    for (uint64_t w = first; w < first + size; ++w) {
      for (const std::string &s : words[w].transcriptions) tree.Insert(static_cast<uint32_t>(w), s);
    }
    if (tree.NodeCount() > 0) {
      n.subTrees.push_back(tree.Build(models, n.phoneSet, merged, static_cast<uint32_t>(first),
                                      static_cast<uint32_t>(size)));
    }
    first += size;
  }
  // Read only after the loop, since each Build may add merged states and pairs.
  n.firstMergedState = merged.First();
  n.lastMergedState = merged.Last();
  n.mergePairs = merged.Pairs();
  return n;
}

NetworkDescription MakeTinyNetwork(const std::vector<std::string> &lines,
                                   const NetworkSettings &settings) {
  std::vector<NetWord> words(1);
  words[0].name = "<s>";
  for (const std::string &line : lines) {
    std::istringstream in(line);
    NetWord w;
    // A blank line has no name and is refused; a name alone gives a word without transcriptions.
    if (!(in >> w.name)) Fail("empty word line");
    for (std::string t; in >> t;) w.transcriptions.push_back(t);
    words.push_back(std::move(w));
  }
  return MakeNetwork(words, settings);
}

}  // namespace zento
