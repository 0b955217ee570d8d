/*
 * Checks compiled images by asking the engine's readers for probabilities and setting them against
 * the model's own answers in log10. Verify builds the readers, gathers the network words that can
 * be compared, then runs bigram queries and, when a trigram image is given, trigram queries. The
 * compiler supplies the mapping from network words to model words. A mismatch does not stop the
 * run: the report keeps the number of queries, the largest errors and the text of the first
 * failure.
 */
#include "zento-lm/ImageVerifier.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Image/BLM.h"
#include "Image/Net.h"
#include "Image/TLM.h"
#include "engine/Exception.h"
#include "zento-lm/NgramKey.h"

namespace zento {

namespace {

// The network and trigram readers are handed a writable block, while the caller's image is const
// and stays as it is.
uint8_t *Copy(const std::vector<uint8_t> &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  if (block == nullptr) ZENTO_RAISE_NO_MEMORY(Tools);
  memcpy(block, image.data(), image.size());
  return block;
}

}  // namespace

VerifyReport ImageVerifier::Verify(const ArpaModel &model, const ImageCompiler &compiler,
                                   const std::vector<uint8_t> &network,
                                   const std::vector<uint8_t> &bigram,
                                   const std::vector<uint8_t> &trigram, uint32_t samples) {
  VerifyReport r;
  Net::CheckImages(network.data(), network.size(), bigram.data(), bigram.size());
  Net net;
  net.Create(Copy(network), network.size(), 1, 1);
  BLM blm;
  blm.Create(bigram.data(), bigram.size(), net, 1.0f, 0.0f);
  // Cost units become log10 here: at a multiplier of 1000 the tolerance is 0.006.
  const double tolerance = kBigramTolerance / net.Multiplier();

  // Network words the model has, in the search (the others always back
  // off to the probability of words the model lacks).
  const uint32_t words = net.ImageWordCount();
  std::vector<uint32_t> known;
  for (uint32_t w = 1; w < words; ++w) {
    if (compiler.ContextWord(w) != ImageCompiler::kNone && compiler.InSearch(w)) known.push_back(w);
  }
  // The draws below go from 0 to size - 1, which would wrap round for an empty list.
  if (known.empty()) ZENTO_RAISE(Tools, "No word of the network is in the model");
  std::vector<uint32_t> contexts = known;
  contexts.push_back(0);

  auto fail = [&](const std::string &what, double got, double expected) {
    if (r.firstFailure.empty()) {
      r.firstFailure =
          what + ": image " + std::to_string(got) + ", model " + std::to_string(expected);
    }
  };
  // w = 0 asks for the sentence end after p, and p < 0 for the unigram of w. The sentence end is
  // tested first, so p must not be negative when w is 0.
  auto checkBigram = [&](int32_t w, int32_t p) {
    double expected;
    if (w == 0) {
      const uint32_t c = compiler.ContextWord(static_cast<uint32_t>(p));
      expected = model.LogProbability(&c, 1, Vocabulary::kEnd);
    } else if (p < 0) {
      expected = model.LogProbability(nullptr, 0, compiler.PredictedWord(static_cast<uint32_t>(w)));
    } else {
      const uint32_t c = compiler.ContextWord(static_cast<uint32_t>(p));
      expected = model.LogProbability(&c, 1, compiler.PredictedWord(static_cast<uint32_t>(w)));
    }
    const double got = blm.GetBigramProbability(w, p);
    const double error = std::fabs(got - expected);
    ++r.bigramQueries;
    r.largestBigramError = std::max(r.largestBigramError, error);
    if (error > tolerance) {
      fail("bigram " + std::to_string(p) + " " + std::to_string(w), got, expected);
    }
  };

  // The model's own bigrams among the known words, then random pairs
  // (mostly back-off), unigrams and sentence ends.
  std::mt19937 random(7);
  auto pick = [&](const std::vector<uint32_t> &from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // Model words to network words (word 0: "<s>" and "</s>").
  std::vector<int32_t> byModel(model.Words().Size(), -1);
  for (uint32_t w : known) byModel[compiler.ContextWord(w)] = static_cast<int32_t>(w);
  byModel[Vocabulary::kStart] = 0;
  byModel[Vocabulary::kEnd] = 0;
  if (model.MaxOrder() >= 2) {
    const ArpaModel::Order &b = model.Grams(2);
    // Spreads the queries over the whole list: 10 bigrams and 3 samples give a step of 3 and visit
    // 0, 3, 6 and 9. The inner maximum avoids a division by zero, the outer one a step of 0 with
    // which the loop would not advance.
    const size_t step = std::max<size_t>(1, b.keys.size() / std::max<uint32_t>(1, samples));
    for (size_t i = 0; i < b.keys.size(); i += step) {
      const uint32_t a = NgramWord(b.keys[i], 2, 0), c = NgramWord(b.keys[i], 2, 1);
      // byModel holds 0 for both boundary words, so the roles they cannot take here are dropped
      // before the lookup.
      if (a == Vocabulary::kEnd || c == Vocabulary::kStart) continue;
      if (byModel[a] >= 0 && byModel[c] >= 0) checkBigram(byModel[c], byModel[a]);
    }
  }
  for (uint32_t i = 0; i < samples; ++i) {
    checkBigram(static_cast<int32_t>(pick(known)), static_cast<int32_t>(pick(contexts)));
    checkBigram(static_cast<int32_t>(pick(known)), -1);
    checkBigram(0, static_cast<int32_t>(pick(contexts)));
  }

  if (!trigram.empty()) {
    TLM tlm;
    tlm.Create(Copy(trigram), trigram.size());
    // x is the predicted word, y the one before it and z the oldest, so the context is filled from
    // z to y. z < 0 leaves a bigram query, and y < 0 a unigram query whatever z is.
    auto checkTrigram = [&](int32_t x, int32_t y, int32_t z) {
      std::vector<uint32_t> context;
      if (z >= 0) context.push_back(compiler.ContextWord(static_cast<uint32_t>(z)));
      if (y >= 0) context.push_back(compiler.ContextWord(static_cast<uint32_t>(y)));
      if (y < 0) context.clear();
      const double expected = model.LogProbability(
          context.data(), context.size(), compiler.PredictedWord(static_cast<uint32_t>(x)));
      const double got = tlm.GetTrigramProbability(x, y, z);
      const double error = std::fabs(got - expected);
      ++r.trigramQueries;
      r.largestTrigramError = std::max(r.largestTrigramError, error);
      if (error > kTrigramTolerance) {
        fail("trigram " + std::to_string(z) + " " + std::to_string(y) + " " + std::to_string(x),
             got, expected);
      }
    };
    // Triples along the model's trigrams (found through the bigram image's
    // words), and random ones.
    if (model.MaxOrder() >= 3) {
      const ArpaModel::Order &t = model.Grams(3);
      const size_t step = std::max<size_t>(1, t.keys.size() / std::max<uint32_t>(1, samples));
      for (size_t i = 0; i < t.keys.size(); i += step) {
        const uint32_t a = NgramWord(t.keys[i], 3, 0), b = NgramWord(t.keys[i], 3, 1),
                       c = NgramWord(t.keys[i], 3, 2);
        if (a == Vocabulary::kEnd || b == Vocabulary::kEnd || c == Vocabulary::kStart) continue;
        if (byModel[a] < 0 || byModel[b] < 0 || byModel[c] < 0) continue;
        checkTrigram(byModel[c], byModel[b], byModel[a]);
      }
    }
    for (uint32_t i = 0; i < samples; ++i) {
      // Sentence ends are not in known, so every fifth round (i = 0, 5, 10) takes word 0 to cover
      // them.
      const int32_t x = i % 5 == 0 ? 0 : static_cast<int32_t>(pick(known));
      checkTrigram(x, static_cast<int32_t>(pick(contexts)), static_cast<int32_t>(pick(contexts)));
      checkTrigram(x, static_cast<int32_t>(pick(contexts)), -1);
      checkTrigram(x, -1, -1);
    }
  }
  return r;
}

}  // namespace zento
