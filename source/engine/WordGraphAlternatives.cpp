/*
 * Finds the most probable word sequences of a time window in one pass over the arcs, extending the
 * sequences held at an arc's start node and merging them into those of its end node. The pass
 * needs the arcs in end-node order, so that a node's sequences are complete before an arc leaves
 * it; Get sorts the caller's graph if necessary. Merge bounds both the per-node lists and the
 * final list to the wanted number. Get and Delete share a header in front of the returned array,
 * so the array must be released through Delete.
 */
#include "engine/WordGraphAlternatives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/Exception.h"

namespace zento {

namespace {

struct Sequence {
  double probability;
  std::vector<uint32_t> words;
};

// Adds s to held: an equal sequence keeps the larger probability, a new
// one comes in while fewer than k are held, else it replaces the least
// probable (the first among equals) when it is more probable.
void Merge(std::vector<Sequence> &held, const Sequence &s, size_t k) {
  for (Sequence &h : held) {
    if (h.words == s.words) {
      h.probability = std::max(h.probability, s.probability);
      return;
    }
  }
  // k is at least 1 here, so min_element below never sees an empty list.
  if (held.size() < k) {
    held.push_back(s);
    return;
  }
  auto least = std::min_element(held.begin(), held.end(), [](const Sequence &a, const Sequence &b) {
    return a.probability < b.probability;
  });
  // With k = 2 and 0.5 and 0.2 held, a new 0.3 replaces the 0.2, while another 0.2 is dropped.
  if (s.probability > least->probability) *least = s;
}

// The hidden count in front of a delivered array.
struct Header {
  uint64_t count;
  uint64_t unused;
};
// Keeps the array that follows the header correctly aligned.
static_assert(sizeof(Header) % alignof(WordGraphAlternative) == 0);

}  // namespace

WordGraphAlternative *WordGraphAlternatives::Get(WordGraph &graph, int32_t startFrame,
                                                 int32_t endFrame, int32_t *count) {
  const int32_t wanted = *count;
  *count = 0;
  // Three nodes are the minimum for node 1 and an end-of-speech node at nodeCount − 2 to exist.
  if (wanted <= 0 || graph.nodeCount < 3 || graph.arcCount == 0) return nullptr;
  const size_t k = static_cast<size_t>(wanted);
  std::vector<Sequence> found;
  try {
    if (graph.arcOrder != 3) {
      std::stable_sort(
          graph.arcs, graph.arcs + graph.arcCount,
          [](const WordGraphArc &a, const WordGraphArc &b) { return a.endNode < b.endNode; });
      graph.arcOrder = 3;
    }
    const uint32_t endOfSpeech = graph.nodeCount - 2;
    const double f1 = startFrame, f2 = endFrame;
    std::vector<std::vector<Sequence>> held(graph.nodeCount);
    // The empty sequence of probability 1 is the seed from which the others grow.
    held[1].push_back(Sequence{1.0, {}});
    for (uint32_t i = 0; i < graph.arcCount; ++i) {
      const WordGraphArc &e = graph.arcs[i];
      // Leaves out the arcs from node 0 and the final null arc into the last node.
      if (e.startNode == 0 || e.endNode > endOfSpeech) continue;
      const double start = graph.nodeFrames[e.startNode], end = graph.nodeFrames[e.endNode];
      if (end <= f1) continue;
      const double mean = (start + end) / 2;
      // For the window 100 to 200, an arc from 80 to 110 (mean 95) is out and one from 90 to 120
      // (mean 105) is in; one from 190 to 220 (mean 205) is followed but adds no word.
      if (mean < f1 || start >= f2) continue;
      // A start node that nothing has reached lies where the window begins, so its arcs start from
      // the seed.
      const std::vector<Sequence> &from = held[e.startNode].empty() ? held[1] : held[e.startNode];
      const bool adds = mean < f2 && e.endNode != endOfSpeech && e.word >= 0;
      // Iterates over a copy, since Merge would otherwise change the list being walked if source
      // and target were the same node.
      for (const Sequence &s : std::vector<Sequence>(from)) {
        Sequence next = s;
        if (adds) {
          next.words.push_back(static_cast<uint32_t>(e.word));
          // Only arcs that add a word contribute their weight: two words of weights 0.5 and 0.4
          // give 0.2.
          next.probability *= e.weight;
        }
        Merge(held[e.endNode], next, k);
      }
    }
    // Falls back to the end of speech when no earlier node reaches the window's end.
    uint32_t first = endOfSpeech;
    for (uint32_t n = 2; n < endOfSpeech; ++n) {
      if (graph.nodeFrames[n] >= f2) {
        first = n;
        break;
      }
    }
    for (uint32_t n = first; n <= endOfSpeech; ++n) {
      for (const Sequence &s : held[n]) Merge(found, s, k);
    }
    std::stable_sort(found.begin(), found.end(), [](const Sequence &a, const Sequence &b) {
      return a.probability > b.probability;
    });
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE_NO_MEMORY(WordGraph);
  }
  if (found.empty()) return nullptr;
  void *block = std::calloc(1, sizeof(Header) + found.size() * sizeof(WordGraphAlternative));
  if (block == nullptr) ZENTO_RAISE_NO_MEMORY(WordGraph);
  // Set before any words are copied: the block is zeroed, so Delete can run on a partly filled
  // array and frees null for the rest.
  static_cast<Header *>(block)->count = found.size();
  WordGraphAlternative *out =
      reinterpret_cast<WordGraphAlternative *>(static_cast<uint8_t *>(block) + sizeof(Header));
  for (size_t i = 0; i < found.size(); ++i) {
    const std::vector<uint32_t> &words = found[i].words;
    // At least one element is requested, so an empty sequence still gets a non-null pointer and
    // null means failure only.
    uint32_t *copy = static_cast<uint32_t *>(std::malloc(std::max<size_t>(1, words.size()) * 4));
    if (copy == nullptr) {
      Delete(out);
      ZENTO_RAISE_NO_MEMORY(WordGraph);
    }
    if (!words.empty()) std::memcpy(copy, words.data(), words.size() * 4);
    out[i] = WordGraphAlternative{found[i].probability, static_cast<uint32_t>(words.size()), copy};
  }
  *count = static_cast<int32_t>(found.size());
  return out;
}

void WordGraphAlternatives::Delete(WordGraphAlternative *alternatives) {
  if (alternatives == nullptr) return;
  // Steps back from the delivered pointer to the start of the allocated block, the address free
  // needs.
  Header *header =
      reinterpret_cast<Header *>(reinterpret_cast<uint8_t *>(alternatives) - sizeof(Header));
  for (uint64_t i = 0; i < header->count; ++i) std::free(alternatives[i].words);
  std::free(header);
}

}  // namespace zento
