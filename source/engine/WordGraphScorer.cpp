/*
 * Turns the scored arcs of a word graph into posteriors by forward and backward sums, and finds
 * new word sequences by best-path searches. The posterior entry points sort the arcs, fill one log
 * posterior per arc with the acoustic, bigram or trigram pass, and let Finish store them as arc
 * weights and word scores. RescorePosteriors then maximises the sum of those weights, so it
 * depends on what Finish left in the graph, while Rescore works from the arc scores directly. The
 * loops rely on node numbers that rise along each arc; the searches start at node 1, and node
 * nodeCount - 2 is the end of speech.
 */
#include "engine/WordGraphScorer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <numeric>

#include "engine/Exception.h"
#include "engine/PipelineRecords.h"

namespace zento {

namespace {

// Adds two probabilities held as log10, with -DBL_MAX standing for zero. Taking the larger one out
// keeps the power at or below 1, so tiny probabilities do not underflow: -1 and -1 give -1 +
// log10(2) = -0.699, which is 0.1 + 0.1 = 0.2.
double LogAdd(double x, double y) {
  const double hi = std::max(x, y), lo = std::min(x, y);
  if (lo == -DBL_MAX) return hi;
  return hi + std::log10(1.0 + std::pow(10.0, lo - hi));
}

// Arc indices in ascending (or descending) start-node order, stable.
std::vector<uint32_t> ByStartNode(const WordGraph &graph, bool descending) {
  // Sorts indices and leaves the arcs in place, because the forward loops still need them in
  // end-node order.
  std::vector<uint32_t> order(graph.arcCount);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return descending ? graph.arcs[a].startNode > graph.arcs[b].startNode
                      : graph.arcs[a].startNode < graph.arcs[b].startNode;
  });
  return order;
}

}  // namespace

// With rising node numbers, an arc into node n comes before the arcs out of n, which end higher.
// The forward loops need this: they read the value of a start node while still filling later ones,
// and it must be complete by then.
void WordGraphScorer::SortArcs(WordGraph &graph) {
  if (graph.arcOrder != 3) {
    std::stable_sort(
        graph.arcs, graph.arcs + graph.arcCount,
        [](const WordGraphArc &a, const WordGraphArc &b) { return a.endNode < b.endNode; });
    graph.arcOrder = 3;
  }
}

// Works per node: alpha sums the paths from node 0 to a node, beta those from the node to the end
// of speech, and an arc's posterior is alpha(start) + arc + beta(end) - total. If two arcs of
// equal score share all the paths, total is 0.301 above each of them and both get -0.301, a
// posterior of 0.5.
void WordGraphScorer::Acoustic(const WordGraph &graph, std::vector<double> &posterior) {
  // Scores are divided by the language model weight instead of multiplying the model by it, so
  // bigram and trigram values can be added unscaled in the other passes.
  const double a = 1.0 / graph.languageModelWeight;
  const double b = graph.insertionPenalty / graph.languageModelWeight;
  const uint32_t arcs = graph.arcCount;
  std::vector<double> alpha(graph.nodeCount, -DBL_MAX), beta(graph.nodeCount, -DBL_MAX);
  alpha[0] = 0.0;
  // The last arc in sorted order stays out of the sums and gets log posterior 0 at the end, a
  // probability of 1. The same holds in the bigram and trigram passes.
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    if (alpha[e.startNode] == -DBL_MAX) continue;
    alpha[e.endNode] = LogAdd(alpha[e.endNode], alpha[e.startNode] + a * e.score + b);
  }
  const uint32_t endOfSpeech = graph.nodeCount - 2;
  const double total = alpha[endOfSpeech];
  beta[endOfSpeech] = 0.0;
  // Descending start nodes mirror the forward order: the arcs leaving a node have been added to
  // its beta before an arc entering the node reads it.
  const std::vector<uint32_t> backward = ByStartNode(graph, true);
  for (uint32_t i : backward) {
    if (i == arcs - 1) continue;
    const WordGraphArc &e = graph.arcs[i];
    if (beta[e.endNode] == -DBL_MAX) continue;
    beta[e.startNode] = LogAdd(beta[e.startNode], beta[e.endNode] + a * e.score + b);
  }
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    posterior[i] = alpha[e.startNode] == -DBL_MAX || beta[e.endNode] == -DBL_MAX
                       ? -DBL_MAX
                       : alpha[e.startNode] + a * e.score + b + beta[e.endNode] - total;
  }
  posterior[arcs - 1] = 0.0;
}

// Keeps alpha and beta per arc rather than per node, since the bigram value of an arc depends on
// the word of the arc before it. Alpha includes the arc's own acoustic and model score; beta
// includes its acoustic score again, but only the model scores of the arcs after it.
void WordGraphScorer::WithBigram(const WordGraph &graph, uint32_t context, const Bigram &bigram,
                                 std::vector<double> &posterior) {
  const double a = 1.0 / graph.languageModelWeight;
  const double b = graph.insertionPenalty / graph.languageModelWeight;
  const uint32_t arcs = graph.arcCount;
  const uint32_t endOfSpeech = graph.nodeCount - 2;
  // The language-model word of each arc; the first arc stands for the
  // context word.
  std::vector<int32_t> word(arcs);
  for (uint32_t i = 0; i < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    // An arc into the end of speech is scored as the sentence end, whatever word it carries.
    word[i] = e.endNode == endOfSpeech ? 0 : e.word;
  }
  const bool firstArc = arcs > 0 && graph.arcs[0].startNode == 0 && graph.arcs[0].endNode == 1;
  // The arc from node 0 to 1 takes the context word so that its successors see it as their
  // predecessor. Its own model score is 0, because the context was spoken before this graph.
  if (firstArc) word[0] = static_cast<int32_t>(context);
  auto lm = [&](uint32_t x, int32_t previous) -> double {
    // Null arcs cost neither a model score nor an insertion penalty.
    if (word[x] == -1 || (firstArc && x == 0)) return 0.0;
    return bigram(word[x], previous) + b;
  };
  std::vector<std::vector<uint32_t>> into(graph.nodeCount), from(graph.nodeCount);
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    into[graph.arcs[i].endNode].push_back(i);
    from[graph.arcs[i].startNode].push_back(i);
  }
  std::vector<double> alpha(arcs, -DBL_MAX), beta(arcs, -DBL_MAX);
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    const double acoustic = a * e.score;
    if (e.startNode == 0) {
      // Nothing precedes an arc out of node 0, so -1 asks for the unigram value.
      alpha[i] = LogAdd(alpha[i], acoustic + lm(i, -1));
      continue;
    }
    for (uint32_t d : into[e.startNode]) {
      if (alpha[d] == -DBL_MAX) continue;
      alpha[i] = LogAdd(alpha[i], alpha[d] + acoustic + lm(i, word[d]));
    }
  }
  double total = -DBL_MAX;
  for (uint32_t d : into[endOfSpeech]) total = LogAdd(total, alpha[d]);
  const std::vector<uint32_t> backward = ByStartNode(graph, true);
  for (uint32_t i : backward) {
    if (i == arcs - 1) continue;
    const WordGraphArc &e = graph.arcs[i];
    const double acoustic = a * e.score;
    if (e.endNode == endOfSpeech) {
      beta[i] = LogAdd(beta[i], acoustic);
      continue;
    }
    for (uint32_t f : from[e.endNode]) {
      if (beta[f] == -DBL_MAX) continue;
      // The model score of f given this arc is added here, as beta[f] leaves it out.
      beta[i] = LogAdd(beta[i], beta[f] + acoustic + lm(f, word[i]));
    }
  }
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    // Alpha and beta both contain the acoustic score of the arc, so one copy is taken off before
    // normalising.
    posterior[i] = alpha[i] == -DBL_MAX || beta[i] == -DBL_MAX
                       ? -DBL_MAX
                       : alpha[i] + beta[i] - a * graph.arcs[i].score - total;
  }
  posterior[arcs - 1] = 0.0;
}

// Converts the log posteriors to probabilities, pools them over overlapping arcs of the same word
// and copies the results to the record's words that match an arc in frames and word.
void WordGraphScorer::Finish(WordGraph &graph, ResultRecord &record,
                             const std::vector<double> &posterior) {
  const uint32_t arcs = graph.arcCount;
  std::vector<double> p(arcs);
  for (uint32_t i = 0; i < arcs; ++i) {
    p[i] = posterior[i] == -DBL_MAX ? 0.0 : std::pow(10.0, posterior[i]);
    graph.arcs[i].weight = p[i];
  }
  const std::vector<uint32_t> order = ByStartNode(graph, false);
  for (size_t x = 0; x < order.size(); ++x) {
    WordGraphArc &e = graph.arcs[order[x]];
    // Each overlapping pair is met once and credits both arcs. The sums use p, not the growing
    // weights, so nothing is counted twice: 0.4 and 0.3 give 0.7 on both arcs.
    for (size_t y = x + 1; y < order.size(); ++y) {
      WordGraphArc &o = graph.arcs[order[y]];
      // The order is by start node, so once one arc starts at or after the end of e, the rest do
      // too.
      if (o.startNode >= e.endNode) break;
      if (o.word != e.word) continue;
      e.weight += p[order[y]];
      o.weight += p[order[x]];
    }
    // Capping here is final, since earlier arcs have already added their share to e and later arcs
    // did so in the loop above.
    e.weight = std::min(e.weight, 1.0);
  }
  int32_t next = 0;
  // One pass matches arcs and words together, so the words have to stand in the order of the arcs'
  // start nodes. The index moves on only after a match.
  for (uint32_t i : order) {
    if (next >= record.wordCount) break;
    const WordGraphArc &e = graph.arcs[i];
    ResultWord &w = record.words[next];
    if (graph.nodeFrames[e.startNode] == w.startFrame &&
        graph.nodeFrames[e.endNode] == w.endFrame && e.word == static_cast<int32_t>(w.word)) {
      w.score = e.weight;
      ++next;
    }
  }
  record.posteriors = true;
}

// Expects a non-empty path traced backwards, with the arc into the end of speech first. The score
// of each word is the arc's current weight, which is a posterior only if Finish has run on the
// graph.
void WordGraphScorer::SetWords(const WordGraph &graph, ResultRecord &record,
                               std::vector<uint32_t> &path) {
  // Time order, without the arc into the end of speech.
  std::reverse(path.begin(), path.end());
  path.pop_back();
  EnsureWords(record, static_cast<int32_t>(path.size()));
  for (size_t k = 0; k < path.size(); ++k) {
    const WordGraphArc &e = graph.arcs[path[k]];
    record.words[k] = ResultWord{graph.nodeFrames[e.startNode], graph.nodeFrames[e.endNode],
                                 static_cast<uint32_t>(e.word), 0, e.weight};
  }
  record.wordCount = static_cast<int32_t>(path.size());
}

void WordGraphScorer::ComputePosteriors(WordGraph &graph, ResultRecord &record,
                                        const Bigram *bigram) {
  // Fewer than two nodes would make nodeCount - 2 wrap around, so the record is left as it is.
  if (graph.arcCount == 0 || graph.nodeCount < 2) return;
  try {
    SortArcs(graph);
    std::vector<double> posterior(graph.arcCount, -DBL_MAX);
    if (bigram == nullptr) {
      Acoustic(graph, posterior);
    } else {
      WithBigram(graph, record.contextWord1, *bigram, posterior);
    }
    Finish(graph, record, posterior);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE_NO_MEMORY(WordGraph);
  }
}

// A trigram spans two arc borders, so the sums are kept per pair of neighbouring arcs: alpha[i]
// has one entry per arc before i, beta[i] one per arc after i. The model score of an arc needs
// both of its predecessors, so it enters beta one step late and the last one is added when alpha
// and beta meet.
void WordGraphScorer::WithTrigram(const WordGraph &graph, uint32_t context1, uint32_t context2,
                                  const Trigram &trigram, std::vector<double> &posterior) {
  const double a = 1.0 / graph.languageModelWeight;
  const double b = graph.insertionPenalty / graph.languageModelWeight;
  const uint32_t arcs = graph.arcCount;
  const uint32_t endOfSpeech = graph.nodeCount - 2;
  // Keys of a pair's second arc: an arc index, or the start before the
  // first arc (context word 2, with nothing before it), or the end after
  // the end of speech.
  constexpr int64_t kStart = -2, kEnd = -3;
  std::vector<int32_t> word(arcs);
  for (uint32_t i = 0; i < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    word[i] = e.endNode == endOfSpeech ? 0 : e.word;
  }
  const bool firstArc = graph.arcs[0].startNode == 0 && graph.arcs[0].endNode == 1;
  // With the first arc holding context word 1 and kStart giving context word 2, a word w right
  // after that arc is scored as trigram(w, context1, context2).
  if (firstArc) word[0] = static_cast<int32_t>(context1);
  auto lmWord = [&](int64_t key) -> int32_t {
    if (key == kStart) return static_cast<int32_t>(context2);
    if (key < 0) return -1;
    return word[static_cast<size_t>(key)];
  };
  // LM(x | y, z): y the arc before x, z the one before y.
  auto lm = [&](int64_t x, int64_t y, int64_t z) -> double {
    // A negative x is kEnd, the place after the last arc, which has no word to score.
    if (x < 0 || word[static_cast<size_t>(x)] == -1 || (firstArc && x == 0)) return 0.0;
    return trigram(word[static_cast<size_t>(x)], lmWord(y), lmWord(z)) + b;
  };
  struct Pair {
    int64_t key;
    double value;
  };
  // Merges entries with the same key, so each list has one entry per neighbour, summed over the
  // paths through it.
  auto add = [](std::vector<Pair> &pairs, int64_t key, double value) {
    for (Pair &p : pairs) {
      if (p.key == key) {
        p.value = LogAdd(p.value, value);
        return;
      }
    }
    pairs.push_back(Pair{key, value});
  };
  std::vector<std::vector<uint32_t>> into(graph.nodeCount), from(graph.nodeCount);
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    into[graph.arcs[i].endNode].push_back(i);
    from[graph.arcs[i].startNode].push_back(i);
  }
  // alpha[e]: (d, alpha(e, d)); beta[e]: (f, beta(e, f)).
  std::vector<std::vector<Pair>> alpha(arcs), beta(arcs);
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    const WordGraphArc &e = graph.arcs[i];
    const double acoustic = a * e.score;
    if (e.startNode == 0) {
      add(alpha[i], kStart, acoustic + lm(i, kStart, -1));
      continue;
    }
    for (uint32_t d : into[e.startNode]) {
      // The key p.key is the arc before d, so the three arguments are the arc, its predecessor and
      // the one before that.
      for (const Pair &p : alpha[d]) add(alpha[i], d, p.value + acoustic + lm(i, d, p.key));
    }
  }
  double total = -DBL_MAX;
  for (uint32_t d : into[endOfSpeech]) {
    for (const Pair &p : alpha[d]) total = LogAdd(total, p.value);
  }
  const std::vector<uint32_t> backward = ByStartNode(graph, true);
  for (uint32_t i : backward) {
    if (i == arcs - 1) continue;
    const WordGraphArc &e = graph.arcs[i];
    const double acoustic = a * e.score;
    if (e.endNode == endOfSpeech) {
      add(beta[i], kEnd, acoustic);
      continue;
    }
    for (uint32_t f : from[e.endNode]) {
      // Here p.key is the arc after f; its score needs f and i and is only now complete. The score
      // of f itself still lacks the arc before i.
      for (const Pair &p : beta[f]) add(beta[i], f, p.value + acoustic + lm(p.key, f, i));
    }
  }
  for (uint32_t i = 0; i + 1 < arcs; ++i) {
    double sum = -DBL_MAX;
    for (const Pair &d : alpha[i]) {
      // Joins both halves at arc i: the score of the next arc given i and the arc before i is the
      // one term neither side holds.
      for (const Pair &f : beta[i]) sum = LogAdd(sum, d.value + f.value + lm(f.key, i, d.key));
    }
    posterior[i] = sum == -DBL_MAX ? -DBL_MAX : sum - a * graph.arcs[i].score - total;
  }
  posterior[arcs - 1] = 0.0;
}

void WordGraphScorer::ComputeTrigramPosteriors(WordGraph &graph, ResultRecord &record,
                                               const Trigram &trigram) {
  if (graph.arcCount == 0 || graph.nodeCount < 2) return;
  try {
    SortArcs(graph);
    std::vector<double> posterior(graph.arcCount, -DBL_MAX);
    WithTrigram(graph, record.contextWord1, record.contextWord2, trigram, posterior);
    Finish(graph, record, posterior);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE_NO_MEMORY(WordGraph);
  }
}

// The order matters: the search reads the weights that the posterior step has just written and the
// arc order it has set up.
void WordGraphScorer::RescorePosteriors(WordGraph &graph, ResultRecord &record,
                                        const Bigram &bigram) {
  ComputePosteriors(graph, record, &bigram);
  BestSumPath(graph, record);
}

void WordGraphScorer::RescorePosteriors(WordGraph &graph, ResultRecord &record,
                                        const Trigram &trigram) {
  ComputeTrigramPosteriors(graph, record, trigram);
  BestSumPath(graph, record);
}

// Keeps the best sum per node in one forward pass over the sorted arcs, then follows the stored
// arcs back from the end of speech. The record keeps its words if no path gets there.
void WordGraphScorer::BestSumPath(const WordGraph &graph, ResultRecord &record) {
  if (graph.arcCount == 0 || graph.nodeCount < 3) return;
  try {
    struct Best {
      double sum;
      uint32_t arcs;
      int64_t arc;  // -1: no path
    };
    std::vector<Best> best(graph.nodeCount, Best{0.0, 0, -1});
    // -2 marks the origin as reached, unlike -1, and being negative it also ends the trace back.
    // Node 0 stays at -1, so arcs out of it are skipped.
    best[1] = Best{0.0, 0, -2};  // the origin
    for (uint32_t i = 0; i + 1 < graph.arcCount; ++i) {
      const WordGraphArc &e = graph.arcs[i];
      const Best &s = best[e.startNode];
      if (s.arc == -1) continue;
      const double sum = s.sum + (e.word == -1 ? 0.0 : e.weight);
      Best &t = best[e.endNode];
      // On equal sums the path with more arcs wins: one of 2 arcs gives way to a new one with
      // s.arcs = 2, which makes 3.
      if (t.arc == -1 || sum > t.sum || (sum == t.sum && t.arcs <= s.arcs)) {
        t = Best{sum, s.arcs + 1, i};
      }
    }
    const uint32_t endOfSpeech = graph.nodeCount - 2;
    if (best[endOfSpeech].arc < 0) return;
    std::vector<uint32_t> path;
    for (uint32_t node = endOfSpeech; best[node].arc >= 0;) {
      path.push_back(static_cast<uint32_t>(best[node].arc));
      node = graph.arcs[best[node].arc].startNode;
    }
    SetWords(graph, record, path);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE_NO_MEMORY(WordGraph);
  }
}

// Each node keeps a list of states, one per pair of last words, and each state points back to its
// arc and to its index in the list of the arc's start node. Those indices hold because the sorted
// order completes a node's list before an arc out of it is read.
void WordGraphScorer::Rescore(WordGraph &graph, ResultRecord &record, const Trigram &trigram) {
  if (graph.arcCount == 0 || graph.nodeCount < 3) return;
  try {
    SortArcs(graph);
    struct State {
      double score;
      int32_t last;    // the word before the node
      int32_t before;  // the word before that
      int64_t arc;     // the arc into the node (-1: the start)
      uint32_t from;   // the state at the arc's start node
    };
    // Here the model is multiplied by its weight and the acoustic score is left alone. That is the
    // scale of the posterior passes times the weight, so for a positive weight the ranking of
    // paths agrees.
    const double s = graph.languageModelWeight;
    const double q = graph.insertionPenalty;
    // At least one state per node is allowed, even with zero slots.
    const size_t limit = std::max<size_t>(1, size_t{graph.slots} * graph.slots);
    const uint32_t endOfSpeech = graph.nodeCount - 2;
    std::vector<std::vector<State>> states(graph.nodeCount);
    states[1].push_back(State{0.0, static_cast<int32_t>(record.contextWord1),
                              static_cast<int32_t>(record.contextWord2), -1, 0});
    for (uint32_t i = 0; i + 1 < graph.arcCount; ++i) {
      const WordGraphArc &e = graph.arcs[i];
      // The context words are seeded at node 1, so arcs out of node 0 play no part.
      if (e.startNode == 0 || e.endNode > endOfSpeech) continue;
      std::vector<State> &into = states[e.endNode];
      const std::vector<State> &at = states[e.startNode];
      for (uint32_t k = 0; k < at.size(); ++k) {
        const State &p = at[k];
        const int32_t word = e.endNode == endOfSpeech ? 0 : e.word;
        State next{p.score + e.score, p.last, p.before, i, k};
        // A null arc passes the word history on unchanged, so the next real word still sees the
        // words before the gap.
        if (word != -1) {
          next.score += s * trigram(word, p.last, p.before) + q;
          next.before = p.last;
          next.last = word;
        }
        auto same = std::find_if(into.begin(), into.end(), [&](const State &x) {
          return x.last == next.last && x.before == next.before;
        });
        // States with the same two last words score alike from here on, so only the better one can
        // be on the best path.
        if (same != into.end()) {
          if (next.score > same->score) *same = next;
        } else if (into.size() < limit) {
          into.push_back(next);
        } else {
          auto worst =
              std::min_element(into.begin(), into.end(),
                               [](const State &x, const State &y) { return x.score < y.score; });
          // A full list gives up its lowest state, and only for a better one.
          if (next.score > worst->score) *worst = next;
        }
      }
    }
    const std::vector<State> &ends = states[endOfSpeech];
    if (ends.empty()) return;
    const State *best = &*std::max_element(
        ends.begin(), ends.end(), [](const State &x, const State &y) { return x.score < y.score; });
    std::vector<uint32_t> path;
    while (best->arc >= 0) {
      path.push_back(static_cast<uint32_t>(best->arc));
      best = &states[graph.arcs[best->arc].startNode][best->from];
    }
    // With three nodes the end of speech is node 1 itself and the best state is the start.
    // SetWords drops the last arc and cannot take an empty path.
    if (path.empty()) return;
    SetWords(graph, record, path);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE_NO_MEMORY(WordGraph);
  }
}

}  // namespace zento
