/*
 * Fetches the best sentences of a word graph from the engine and copies them into vectors that the
 * caller owns. Computing posteriors changes the graph and words it is given, so a scratch record
 * points at copies of both.
 */
#include "NBestList.h"

#include <cstdint>

namespace zento {

std::vector<NBestList::Sentence> NBestList::Get(ResultRecord &record, int32_t k) {
  std::vector<Sentence> sentences;
  if (record.wordGraph == nullptr || k < 1) return sentences;
  WordGraph *graph = record.wordGraph;
  WordGraph *copy = nullptr;
  if (!record.posteriors) {
    copy = WordGraphExtract(record.wordGraph);
    if (copy == nullptr) return sentences;
    // A null word list or a count below 1 gives an empty copy.
    const int32_t count = record.words != nullptr && record.wordCount > 0 ? record.wordCount : 0;
    std::vector<ResultWord> words(record.words, record.words + count);
    ResultRecord scratch = record;
    scratch.wordGraph = copy;
    scratch.words = words.data();
    WordGraphComputePosteriors(&scratch, false);
    graph = copy;
  }
  // Goes in as the number wanted and comes back as the number found, which may be smaller.
  int32_t count = k;
  WordGraphAlternative *alternatives = WordGraphAlternativesGet(graph, 0, INT32_MAX, &count);
  for (int32_t i = 0; i < count && alternatives != nullptr; i++) {
    const WordGraphAlternative &a = alternatives[i];
    // The words are copied here because the alternatives are deleted below.
    sentences.push_back({a.probability, std::vector<uint32_t>(a.words, a.words + a.wordCount)});
  }
  WordGraphAlternativesDelete(alternatives);
  WordGraphDelete(copy);
  return sentences;
}

}  // namespace zento
