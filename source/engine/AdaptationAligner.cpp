/*
 * Finds which leaf each feature vector of a run of recognised words belongs to. Align first builds
 * a network of three-state nodes in nodes_, where lists of open ends carry the nodes that the next
 * phone must be joined to. Adding a node also marks its leaves in work_.active, so the network has
 * to be complete before ScoreFrame is first called. A beam-pruned search then runs over the frames
 * and leaves a chain of back pointers, from which the pairs are read. Nodes are referred to by
 * index, because nodes_ may move in memory while it grows.
 */
#include "engine/AdaptationAligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/Exception.h"
#include "engine/PipelineStages.h"

namespace zento {

namespace {

// Marks an empty state and is also the ceiling at which costs saturate.
constexpr uint32_t kInactive = 0x7FFFFFFF;

// Adds in 64 bits and clamps to 0..kInactive, so a large cost can't wrap round into a cheap one
// and a negative transition cost can't go below 0.
uint32_t Plus(uint32_t a, int64_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return sum >= kInactive ? kInactive : static_cast<uint32_t>(sum < 0 ? 0 : sum);
}

struct Transcriptions {
  const DynArray<char *> *list = nullptr;
  int32_t Count() const { return list ? list->count : 0; }
  const char *operator[](int32_t i) const { return (*list)[i]; }
};

}  // namespace

// The six costs are used as: 0 to 2 for staying in that state, 3 and 4 for moving on to states 1
// and 2, and 5 for leaving the node. Leaf numbers outside the scorer's range, such as the start
// node's 0xFFFF, are not marked active.
int32_t AdaptationAligner::AddNode(const int32_t *costs, const uint16_t *leaves, uint8_t phone) {
  Node &n = nodes_.emplace_back();
  std::memcpy(n.costs, costs, sizeof n.costs);
  std::memcpy(n.leaves, leaves, sizeof n.leaves);
  n.phone = phone;
  for (uint16_t leaf : n.leaves) {
    if (leaf < work_.leafCount) work_.active[leaf] = 1;
  }
  return static_cast<int32_t>(nodes_.size()) - 1;
}

int32_t AdaptationAligner::AddTriphone(uint8_t left, uint8_t centre, uint8_t right) {
  const TriphoneEntry &t = tiedlist_.Find(left, centre, right);
  return AddNode(t.costs, t.states, centre);
}

int32_t AdaptationAligner::AddLoop(const LoopModel &m) {
  int32_t costs[6];
  for (int i = 0; i < 6; i++) costs[i] = static_cast<int32_t>(m.hmm.cost[i]);
  return AddNode(costs, m.hmm.state, m.phone);
}

// One node per distinct phone of the list's entries, as successor of every
// entry with that phone. keep: the list becomes the new nodes with phone
// centre; otherwise the new nodes go to out with outPhone.
void AdaptationAligner::Extend(std::vector<OpenEnd> &list, uint8_t centre, uint8_t right,
                               std::vector<OpenEnd> *out, uint8_t outPhone, bool keep) {
  std::vector<OpenEnd> result;
  std::vector<bool> handled(list.size(), false);
  for (size_t i = 0; i < list.size(); i++) {
    if (handled[i]) continue;
    // Only the left phone differs between the entries, so those that share it can share a node.
    // Entries with phones a, b, a yield two nodes, the first of them following both a entries.
    const int32_t node = AddTriphone(list[i].phone, centre, right);
    for (size_t j = i; j < list.size(); j++) {
      if (handled[j] || list[j].phone != list[i].phone) continue;
      handled[j] = true;
      nodes_[list[j].node].successors.push_back(node);
    }
    if (keep) {
      result.push_back(OpenEnd{centre, node});
    } else {
      out->push_back(OpenEnd{outPhone, node});
    }
  }
  if (keep) list.swap(result);
}

// Turns the scorer's output into one integer cost per leaf, relative to the first score. Leaves
// that the scorer doesn't list keep the maximum cost.
void AdaptationAligner::ScoreFrame(const float *vector) {
  uint16_t status = TavoLabelerAlg2::kScoreFrame;
  const uint16_t result =
      work_.scorer->Compute(vector, work_.scores, work_.leaves, status, work_.active);
  if (result != TavoLabelerAlg2::kOk) {
    ZENTO_RAISE_NUMBER(Labeler, "TavoLabelerAlg2::Compute() error ", result);
  }
  if (status != TavoLabelerAlg2::kScoreFrame) ZENTO_RAISE(Labeler, "Algorithm error 0x00000002");
  uint32_t n = work_.outputCount;
  while (n > 0 && work_.scores[n - 1] == work_.maximumCost) n--;
  if (n == 0) ZENTO_RAISE(Labeler, "Algorithm error 0x00000001");
  for (uint32_t l = 0; l < work_.leafCount; l++) work_.leafCosts[l] = source_.maxCost;
  const float m = static_cast<float>(source_.multiplier);
  for (uint32_t r = 0; r < n; r++) {
    if (work_.leaves[r] >= work_.leafCount) continue;
    // The first score has to be the lowest, since a negative difference can't be converted to
    // unsigned. Scores 2.0 and 3.5 with a multiplier of 100 become costs 0 and 150. Large values
    // are capped before the conversion, which is undefined outside the target range.
    const float cost = std::trunc((work_.scores[r] - work_.scores[0]) * m);
    uint32_t c = cost >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(cost);
    if (c > source_.maxCost) c = source_.maxCost;
    work_.leafCosts[work_.leaves[r]] = c;
  }
}

void AdaptationAligner::Align(const ResultRecord &result, int32_t first, int32_t last,
                              std::vector<ClassAdapt::Pair> &pairs) {
  const int32_t a = first + 1, b = last - 1;
  if (b < a || source_.words == nullptr || result.adaptationFrames == nullptr) return;
  auto transcriptions = [&](int32_t position) {
    Transcriptions t;
    const uint32_t word = result.words[position].word;
    if (word < static_cast<uint32_t>(source_.words->count)) {
      t.list = &(*source_.words)[static_cast<int32_t>(word)].transcriptions;
    }
    return t;
  };
  // The context words are checked too, because their edge phones are read below. An empty
  // transcription would make the index of its last phone wrap round.
  for (int32_t w = first; w <= last; w++) {
    const Transcriptions t = transcriptions(w);
    if (t.Count() == 0) return;
    for (int32_t i = 0; i < t.Count(); i++) {
      if (t[i] == nullptr || t[i][0] == '\0') return;
    }
  }

  // Clears the marks of the previous run, so that the scorer sees only this network's leaves.
  std::memset(work_.active, 0, work_.leafCount);
  nodes_.clear();
  const int32_t none[6] = {0, 0, 0, 0, 0, 0};
  const uint16_t noLeaves[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  // Node 0 is the start. It has no leaves of its own; the search reads only its successors and its
  // loops stop at node 1.
  nodes_.emplace_back();
  std::memcpy(nodes_[0].costs, none, sizeof none);
  std::memcpy(nodes_[0].leaves, noLeaves, sizeof noLeaves);
  nodes_[0].phone = 0;

  // Open ends before word a: the left context's last phones, then a loop
  // model each.
  std::vector<std::vector<OpenEnd>> lists(static_cast<size_t>(transcriptions(a).Count()));
  const Transcriptions left = transcriptions(first);
  for (auto &list : lists) {
    for (int32_t i = 0; i < left.Count(); i++) {
      list.push_back(OpenEnd{static_cast<uint8_t>(left[i][std::strlen(left[i]) - 1]), 0});
    }
  }
  for (uint32_t m = 0; m < source_.loopModelCount; m++) {
    const int32_t node = AddLoop(source_.loopModels[m]);
    nodes_[0].successors.push_back(node);
    for (auto &list : lists) list.push_back(OpenEnd{source_.loopModels[m].phone, node});
  }

  // lists[ti] holds the open ends that may precede transcription ti of word w, and nextLists
  // gathers the same for word w + 1.
  for (int32_t w = a; w <= b; w++) {
    const Transcriptions current = transcriptions(w);
    const Transcriptions next = transcriptions(w + 1);
    std::vector<std::vector<OpenEnd>> nextLists(static_cast<size_t>(next.Count()));
    for (int32_t ti = 0; ti < current.Count(); ti++) {
      const uint8_t *t = reinterpret_cast<const uint8_t *>(current[ti]);
      const size_t n = std::strlen(current[ti]);
      std::vector<OpenEnd> &list = lists[ti];
      // The last phone is left out, as its right neighbour depends on what follows the word. A
      // one-phone word skips this loop entirely.
      for (size_t k = 0; k + 1 < n; k++) Extend(list, t[k], t[k + 1], nullptr, 0, true);
      for (int32_t u = 0; u < next.Count(); u++) {
        // The last phone gets separate nodes for each possible right neighbour. One left phone,
        // two following transcriptions and one loop model make three nodes.
        std::vector<OpenEnd> copy = list;
        Extend(copy, t[n - 1], static_cast<uint8_t>(next[u][0]), &nextLists[u], t[n - 1], false);
      }
      for (uint32_t m = 0; m < source_.loopModelCount; m++) {
        std::vector<OpenEnd> copy = list;
        const uint8_t phone = source_.loopModels[m].phone;
        // Ends that lead into a loop model are parked in the first list under the loop's phone,
        // until the loop node exists.
        Extend(copy, t[n - 1], phone, &nextLists[0], phone, false);
      }
    }
    if (w < b) {
      for (uint32_t m = 0; m < source_.loopModelCount; m++) {
        const int32_t node = AddLoop(source_.loopModels[m]);
        const uint8_t phone = source_.loopModels[m].phone;
        std::vector<OpenEnd> &firstList = nextLists[0];
        std::vector<OpenEnd> kept;
        // Parked ends are joined to their loop node and removed, so they can't run straight into
        // the next word. The loop node itself then becomes an open end for each transcription of
        // that word.
        for (const OpenEnd &e : firstList) {
          if (e.phone == phone) {
            nodes_[e.node].successors.push_back(node);
          } else {
            kept.push_back(e);
          }
        }
        firstList.swap(kept);
        for (auto &list : nextLists) list.push_back(OpenEnd{phone, node});
      }
    }
    // After the last word no loop node is added, so the parked ends stay in the list and count
    // among the finals.
    lists.swap(nextLists);
  }
  std::vector<int32_t> finals;
  for (const auto &list : lists) {
    for (const OpenEnd &e : list) finals.push_back(e.node);
  }

  // Viterbi over the run's frames.
  const size_t count = nodes_.size();
  // State s of node k is slot 3k + s. back holds indices into pointers, which only grows, so paths
  // with a common beginning share it.
  std::vector<uint32_t> cost(count * 3, kInactive);
  std::vector<int32_t> back(count * 3, -1);
  std::vector<BackPointer> pointers;
  const uint32_t startFrame = result.words[a].startFrame;
  const uint32_t endFrame = result.words[b].endFrame;
  const AdaptationFrame *f = result.adaptationFrames;
  while (f->vector != nullptr && f->frame < startFrame) f++;
  bool firstFrame = true;
  uint32_t best = kInactive;
  // Multiplied in 64 bits because three times the beam may not fit into 32.
  const uint32_t beam3 =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{source_.beam} * 3, kInactive));
  auto leafCost = [&](uint16_t leaf) -> uint32_t {
    return leaf < work_.leafCount ? work_.leafCosts[leaf] : source_.maxCost;
  };
  for (; f->vector != nullptr && f->frame < endFrame; f++) {
    ScoreFrame(f->vector);
    if (firstFrame) {
      firstFrame = false;
      // The first frame can only be taken by the first state of a start successor. No transition
      // cost and no pruning apply yet.
      for (int32_t s : nodes_[0].successors) {
        const uint16_t leaf = nodes_[s].leaves[0];
        cost[s * 3] = leafCost(leaf);
        pointers.push_back(BackPointer{leaf, f->vector, -1});
        back[s * 3] = static_cast<int32_t>(pointers.size()) - 1;
        best = std::min(best, cost[s * 3]);
      }
      continue;
    }
    // Pruning compares with the best cost of the previous frame. With best 500 and a beam of 200
    // the limit is 1100, and a value of exactly 1100 is dropped.
    const uint32_t threshold = Plus(best, beam3);
    uint32_t newBest = kInactive;
    auto settle = [&](size_t slot, uint32_t value, uint16_t leaf, int32_t previous) {
      if (value < threshold) {
        newBest = std::min(newBest, value);
        cost[slot] = value;
        pointers.push_back(BackPointer{leaf, f->vector, previous});
        back[slot] = static_cast<int32_t>(pointers.size()) - 1;
      } else {
        cost[slot] = kInactive;
        back[slot] = -1;
      }
    };
    // A successor always has a higher index than its predecessor, so going downwards it has
    // already made its own moves when a path enters its state 0. Going upwards, a path could pass
    // through several states in one frame.
    for (size_t k = count - 1; k >= 1; k--) {
      Node &node = nodes_[k];
      uint32_t *c = &cost[k * 3];
      int32_t *bp = &back[k * 3];
      // Read before this node's states are updated, so the exit starts from the previous frame's
      // cost.
      const uint32_t exit = Plus(c[2], node.costs[5]);
      if (exit < threshold) {
        for (int32_t s : node.successors) {
          if (exit < cost[s * 3]) {
            cost[s * 3] = exit;
            back[s * 3] = bp[2];
          }
        }
      }
      // State 2 goes first because it needs the old value of state 1. On a tie the path stays.
      for (int state = 2; state >= 1; state--) {
        const uint32_t advance = Plus(c[state - 1], node.costs[state + 2]);
        const uint32_t stay = Plus(c[state], node.costs[state]);
        uint32_t value;
        int32_t previous;
        if (advance < stay) {
          value = advance;
          previous = bp[state - 1];
        } else {
          value = stay;
          previous = bp[state];
        }
        // The back pointer is tested as well, since a negative transition cost could bring an
        // empty state below kInactive.
        if (value >= kInactive || previous < 0) {
          c[state] = kInactive;
          bp[state] = -1;
          continue;
        }
        settle(k * 3 + state, Plus(value, leafCost(node.leaves[state])), node.leaves[state],
               previous);
      }
      c[0] = Plus(c[0], node.costs[0]);
    }
    // State 0 gets its leaf cost in a second pass, once all entries from predecessors have
    // competed with staying.
    for (size_t k = count - 1; k >= 1; k--) {
      uint32_t *c = &cost[k * 3];
      if (c[0] >= kInactive || back[k * 3] < 0) {
        c[0] = kInactive;
        back[k * 3] = -1;
        continue;
      }
      settle(k * 3, Plus(c[0], leafCost(nodes_[k].leaves[0])), nodes_[k].leaves[0], back[k * 3]);
    }
    best = newBest;
  }

  uint32_t bestFinal = kInactive;
  int32_t bestPointer = -1;
  // Only paths that have reached the third state of a final node count as complete.
  for (int32_t node : finals) {
    if (cost[node * 3 + 2] < bestFinal) {
      bestFinal = cost[node * 3 + 2];
      bestPointer = back[node * 3 + 2];
    }
  }
  // A run without frames, too short for its phones or pruned away altogether adds no pairs.
  if (bestFinal >= kInactive || bestPointer < 0) return;
  const size_t before = pairs.size();
  for (int32_t p = bestPointer; p >= 0; p = pointers[p].previous) {
    pairs.push_back(ClassAdapt::Pair{pointers[p].vector, pointers[p].leaf});
  }
  // The trace runs from the last frame to the first, so only the newly added part is reversed;
  // earlier runs' pairs keep their order.
  std::reverse(pairs.begin() + static_cast<std::ptrdiff_t>(before), pairs.end());
}

}  // namespace zento
