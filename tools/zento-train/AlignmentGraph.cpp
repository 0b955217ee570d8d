/*
 * Builds the HMM state graph of a transcript in three passes. The first makes a graph of phone
 * nodes from the words, their pronunciations and the optional silences; the second splits each
 * node into copies, one per pair of left and right contexts; the third gives each copy three
 * states and joins copies whose contexts agree. Nodes are created after those they follow, and
 * copies and states keep that order, which is what makes the result topological. The model
 * supplies the phone set, the leaves and the self-loop probabilities.
 */
#include "AlignmentGraph.h"

#include <algorithm>
#include <cmath>

#include "engine/Exception.h"

namespace zento::train {

namespace {

// A phone in the transcript before contexts are applied. The two flags mark nodes that may begin
// or end the utterance, which have no neighbouring node on that side.
struct PhoneNode {
  explicit PhoneNode(char p) : phone(p) {}
  char phone;
  bool fromStart = false;
  bool toEnd = false;
  std::vector<uint32_t> next;
  std::vector<uint32_t> previous;
};

struct Copy {
  uint32_t node;
  char left, right;  // contexts, blank for "any"
};

}  // namespace

AlignmentGraph BuildAlignmentGraph(const std::vector<const std::vector<std::string> *> &words,
                                   const AcousticModel &model) {
  // The phone-level graph. frontier: the nodes that the next item follows
  // (kStart: the utterance start).
  constexpr uint32_t kStart = 0xFFFFFFFFu;
  std::vector<PhoneNode> nodes;
  std::vector<uint32_t> frontier{kStart};
  auto link = [&nodes](uint32_t from, uint32_t to) {
    if (from == kStart) {
      nodes[to].fromStart = true;
    } else {
      nodes[from].next.push_back(to);
      nodes[to].previous.push_back(from);
    }
  };
  // Adds a silence that follows each frontier node and then joins the frontier itself, so the next
  // item may come after the silence or skip it.
  auto optionalSilence = [&]() {
    const uint32_t s = static_cast<uint32_t>(nodes.size());
    nodes.emplace_back(PhoneSet::kSilence);
    for (uint32_t f : frontier) link(f, s);
    frontier.push_back(s);
  };
  optionalSilence();
  for (const std::vector<std::string> *prons : words) {
    std::vector<uint32_t> ends;
    for (const std::string &pron : *prons) {
      uint32_t previous = kStart;
      for (size_t i = 0; i < pron.size(); i++) {
        if (model.Phones().Index(pron[i]) < 0) {
          ZENTO_RAISE(Tools, "unknown phone '" + std::string(1, pron[i]) + "'");
        }
        const uint32_t n = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back(pron[i]);
        // The first phone of a pronunciation branches off every frontier node; later phones follow
        // their predecessor within the same pronunciation.
        if (i == 0) {
          for (uint32_t f : frontier) link(f, n);
        } else {
          link(previous, n);
        }
        previous = n;
      }
      ends.push_back(previous);
    }
    // The ends of all pronunciations together become the frontier, which is where the parallel
    // paths meet again.
    frontier = ends;
    optionalSilence();
  }
  for (uint32_t f : frontier) {
    // The frontier still contains kStart when there are no words; it is a marker, not an index
    // into nodes.
    if (f != kStart) nodes[f].toEnd = true;
  }

  // Copies per context pair.
  const bool contexts = model.ContextDependent();
  std::vector<Copy> copies;
  std::vector<std::vector<uint32_t>> copiesOf(nodes.size());
  for (uint32_t n = 0; n < nodes.size(); n++) {
    const PhoneNode &node = nodes[n];
    std::string lefts, rights;
    if (!contexts || PhoneSet::IsContextFree(node.phone)) {
      lefts = rights = std::string(1, PhoneSet::kNoContext);
    } else {
      // An utterance boundary counts as a silence neighbour, so a phone that can start the
      // utterance or follow the opening silence gets "##", which the sort and unique below reduce
      // to one context.
      if (node.fromStart) lefts += PhoneSet::kSilence;
      for (uint32_t p : node.previous) lefts += nodes[p].phone;
      if (node.toEnd) rights += PhoneSet::kSilence;
      for (uint32_t s : node.next) rights += nodes[s].phone;
      std::sort(lefts.begin(), lefts.end());
      lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
      std::sort(rights.begin(), rights.end());
      rights.erase(std::unique(rights.begin(), rights.end()), rights.end());
    }
    // Two left and three right contexts give six copies. The one-word transcript "ab", with
    // ordinary phones in a context-dependent model, has the nodes #, a, b, # with one copy each,
    // hence 12 states.
    for (char l : lefts) {
      for (char r : rights) {
        copiesOf[n].push_back(static_cast<uint32_t>(copies.size()));
        copies.push_back({n, l, r});
      }
    }
  }

  AlignmentGraph g;
  const size_t stateCount = copies.size() * 3;
  g.states.resize(stateCount);
  g.initial.assign(stateCount, 0);
  g.final.assign(stateCount, 0);
  std::vector<std::vector<uint32_t>> predecessors(stateCount);
  auto matches = [](char context, char phone) {
    return context == PhoneSet::kNoContext || context == phone;
  };
  for (uint32_t c = 0; c < copies.size(); c++) {
    const Copy &copy = copies[c];
    const PhoneNode &node = nodes[copy.node];
    const StateLeaves leaves = model.Leaves(copy.left, node.phone, copy.right);
    for (uint32_t s = 0; s < 3; s++) {
      const float loop = model.SelfLoop(leaves[s]);
      // Copy c owns states 3c to 3c + 2. The self-loop must lie strictly between 0 and 1 for both
      // logarithms to be finite.
      g.states[3 * c + s] = {leaves[s], static_cast<uint8_t>(s), node.phone, std::log(loop),
                             std::log(1.0f - loop)};
      if (s > 0) predecessors[3 * c + s].push_back(3 * c + s - 1);
    }
    // Only the copy whose context is silence may touch the utterance boundary; a copy made for
    // another neighbour has to be reached through that neighbour.
    if (node.fromStart && matches(copy.left, PhoneSet::kSilence)) g.initial[3 * c] = 1;
    if (node.toEnd && matches(copy.right, PhoneSet::kSilence)) g.final[3 * c + 2] = 1;
    for (uint32_t p : node.previous) {
      if (!matches(copy.left, nodes[p].phone)) continue;
      for (uint32_t pc : copiesOf[p]) {
        // Both sides must agree: the left context of this copy with the earlier phone, and the
        // right context of the earlier copy with this phone. The arc then runs from the last state
        // of one to the first state of the other.
        if (matches(copies[pc].right, node.phone)) predecessors[3 * c].push_back(3 * pc + 2);
      }
    }
  }
  // Flattens the lists into one array with offsets. Lists of 0, 1 and 2 entries give first = 0, 0,
  // 1, 3; the extra last offset closes the range of the final state.
  g.first.push_back(0);
  for (const std::vector<uint32_t> &p : predecessors) {
    g.predecessors.insert(g.predecessors.end(), p.begin(), p.end());
    g.first.push_back(static_cast<uint32_t>(g.predecessors.size()));
  }
  return g;
}

}  // namespace zento::train
