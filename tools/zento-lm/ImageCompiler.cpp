/*
 * Turns a back-off model into the descriptions from which the bigram and trigram image writers
 * work, with the words renumbered as the network numbers them. The constructor parses the network
 * and fills the two word maps, the search ranges and the log probability for words the model
 * lacks. Both description methods then only read these, so they may be called in either order.
 * Each of them puts its own counts into the shared report, which is therefore complete only after
 * both have run.
 */
#include "zento-lm/ImageCompiler.h"

#include <algorithm>
#include <cmath>

#include "zento-lm/NgramKey.h"

namespace zento {

// A log probability of -2 with a multiplier of 1000 costs 2000. The negated test also sends NaN to
// 0, and the upper bound is checked before the cast because converting a double that does not fit
// is undefined.
uint32_t ImageCompiler::Cost(double logProbability, uint32_t multiplier) {
  const double x = std::trunc(-logProbability * multiplier);
  if (!(x > 0.0)) return 0;
  return x >= 2147483647.0 ? 0x7FFFFFFFu : static_cast<uint32_t>(x);
}

// Back-off weights can exceed 1, so their cost needs a sign: a log weight of 0.5 with a multiplier
// of 100 gives -50.
int32_t ImageCompiler::SignedCost(double logProbability) const {
  double x = std::trunc(-logProbability * description_.multiplier);
  x = std::clamp(x, -2147483647.0, 2147483647.0);
  return static_cast<int32_t>(x);
}

ImageCompiler::ImageCompiler(const ArpaModel &model, const std::vector<uint8_t> &network)
    : model_(model), network_(network), description_(ReadNetImage(network)) {
  const Vocabulary &vocabulary = model.Words();
  const uint32_t words = static_cast<uint32_t>(description_.words.size());
  report_.networkWords = words;
  report_.multiplier = description_.multiplier;
  for (const NetSubTree &t : description_.subTrees) {
    ranges_.push_back({t.firstWord, t.firstWord + t.wordCount});
  }
  report_.subTrees = static_cast<uint32_t>(ranges_.size());

  // Both boundary words share network word 0, so code that reads this map has to tell "<s>" from
  // "</s>" itself.
  toNetwork_.assign(vocabulary.Size(), kNone);
  toNetwork_[Vocabulary::kStart] = 0;
  toNetwork_[Vocabulary::kEnd] = 0;
  toModel_.assign(words, kNone);
  for (uint32_t w = 1; w < words; ++w) {
    const std::string &name = description_.words[w].name;
    if (!vocabulary.Contains(name)) {
      ++report_.missingWords;
      continue;
    }
    const uint32_t m = vocabulary.Find(name);
    // A boundary word met by name would overwrite the 0 set above; a vocabulary word without a
    // unigram counts as lacking too.
    if (m == Vocabulary::kStart || m == Vocabulary::kEnd || !model.HasWord(m)) {
      ++report_.missingWords;
      continue;
    }
    toModel_[w] = m;
    toNetwork_[m] = w;
  }
  float smallest = 0.0f;
  const ArpaModel::Order &unigrams = model.Grams(1);
  for (size_t i = 0; i < unigrams.keys.size(); ++i) {
    const uint32_t m = NgramWord(unigrams.keys[i], 1, 0);
    // "<s>" is passed over because its unigram can be a marker, such as the -99 that the
    // estimators set, which would otherwise win as the smallest.
    if (m != Vocabulary::kStart) smallest = std::min(smallest, unigrams.logProbability[i]);
    if (toNetwork_[m] == kNone) ++report_.outsideWords;
  }
  missing_ = model.HasWord(Vocabulary::kUnknown)
                 ? static_cast<float>(model.LogProbability(nullptr, 0, Vocabulary::kUnknown))
                 : smallest;
}

bool ImageCompiler::InSearch(uint32_t w) const {
  for (const auto &[first, end] : ranges_) {
    if (w >= first && w < end) return true;
  }
  return false;
}

BigramModel ImageCompiler::BigramDescription() {
  const uint32_t words = report_.networkWords;
  const uint32_t m = description_.multiplier;
  BigramModel b;
  b.words.resize(words);
  report_.leftOutBigramsOfSearch = 0;

  // The cheapest unigram among the words of the search.
  double best = -99.0;
  for (uint32_t w = 1; w < words; ++w) {
    if (!InSearch(w)) continue;
    const double p =
        toModel_[w] == kNone ? missing_ : model_.LogProbability(nullptr, 0, toModel_[w]);
    best = std::max(best, p);
  }
  const uint32_t endUnigram = Cost(model_.LogProbability(nullptr, 0, Vocabulary::kEnd), m);

  // The start value lies above the largest result of Cost, so a predecessor without bigrams takes
  // the back-off figure in the minimum below.
  std::vector<uint32_t> cheapest(words, 0xFFFFFFFFu);
  if (model_.MaxOrder() >= 2) {
    const ArpaModel::Order &bigrams = model_.Grams(2);
    for (size_t i = 0; i < bigrams.keys.size(); ++i) {
      const uint32_t a = NgramWord(bigrams.keys[i], 2, 0);
      const uint32_t c = NgramWord(bigrams.keys[i], 2, 1);
      if (c == Vocabulary::kEnd) continue;  // in the sentence-end costs
      // The map gives 0 for both boundary words, so "</s>" as a context and "<s>" as a predicted
      // word are ruled out by hand; otherwise their bigrams would be taken for those of the other
      // boundary word.
      const uint32_t p = a == Vocabulary::kEnd ? kNone : toNetwork_[a];
      const uint32_t w = c == Vocabulary::kStart ? kNone : toNetwork_[c];
      if (p == kNone || w == kNone) continue;  // counted with the trigram image
      if (!InSearch(w)) {
        ++report_.leftOutBigramsOfSearch;
        continue;
      }
      const uint32_t cost = Cost(bigrams.logProbability[i], m);
      b.bigrams.push_back({p, w, cost});
      cheapest[p] = std::min(cheapest[p], cost);
    }
  }
  report_.bigrams = b.bigrams.size();

  for (uint32_t w = 0; w < words; ++w) {
    BigramWordEntry &e = b.words[w];
    const uint32_t context = ContextWord(w);
    if (context == kNone) {
      e.unigram = Cost(missing_, m);
      e.backoff = 0;
      e.sentenceEnd = endUnigram;
      e.successor = Cost(best, m);
      continue;
    }
    const double backoff = model_.Backoff(1, NgramKey(context));
    // Entry 0 acts as "<s>" for the back-off but as "</s>" for the unigram, since "<s>" itself is
    // not predicted.
    e.unigram = w == 0 ? endUnigram : Cost(model_.LogProbability(nullptr, 0, context), m);
    e.backoff = SignedCost(backoff);
    e.sentenceEnd = Cost(model_.LogProbability(&context, 1, Vocabulary::kEnd), m);
    // With a cheapest bigram of 1200, and best -1.5 plus back-off -0.5 costing 2000 at a
    // multiplier of 1000, the entry is 1200. The best unigram is not checked for a bigram of its
    // own after w, so the result can lie below the true minimum.
    e.successor = std::min(cheapest[w], Cost(best + backoff, m));
  }
  b.defaultEntry = {Cost(missing_, m), 0, endUnigram, Cost(best, m)};
  return b;
}

TrigramModel ImageCompiler::TrigramDescription() {
  const uint32_t words = report_.networkWords;
  const uint32_t end = words;  // the sentence end's unigram entry, n - 1
  TrigramModel t;
  t.networkDigest = NetImageDigest(network_);
  t.outsideLogProbability = missing_;
  t.outsideBackoff = 0.0f;
  t.unigrams.resize(words + 1);
  // These two lambdas split the shared 0 of the map: "</s>" is the extra last entry when predicted
  // and kNone as a context, while "<s>" stays 0, which is accepted as the first context word and
  // rejected below as a predicted word.
  auto predicted = [&](uint32_t m) { return m == Vocabulary::kEnd ? end : toNetwork_[m]; };
  auto context = [&](uint32_t m) { return m == Vocabulary::kEnd ? kNone : toNetwork_[m]; };

  for (uint32_t w = 0; w < words; ++w) {
    TrigramModel::Unigram &u = t.unigrams[w];
    const uint32_t c = ContextWord(w);
    if (c == kNone) {
      u.logProbability = missing_;
      continue;
    }
    u.logProbability = w == 0 ? -99.0f : static_cast<float>(model_.LogProbability(nullptr, 0, c));
    u.backoff = static_cast<float>(model_.Backoff(1, NgramKey(c)));
  }
  t.unigrams[end].logProbability =
      static_cast<float>(model_.LogProbability(nullptr, 0, Vocabulary::kEnd));

  uint64_t left = 0, bigramCount = 0, trigramCount = 0;
  // Bigram positions by (context, predicted) in network numbers.
  KeyTable where;
  std::vector<std::pair<uint32_t, uint32_t>> place;  // unigram, index in its list
  if (model_.MaxOrder() >= 2) {
    const ArpaModel::Order &bigrams = model_.Grams(2);
    for (size_t i = 0; i < bigrams.keys.size(); ++i) {
      const uint32_t a = context(NgramWord(bigrams.keys[i], 2, 0));
      const uint32_t c = predicted(NgramWord(bigrams.keys[i], 2, 1));
      if (a == kNone || c == kNone || c == 0) {
        ++left;
        continue;
      }
      where[NgramKey(a, c)] = static_cast<uint32_t>(place.size());
      place.push_back({a, static_cast<uint32_t>(t.unigrams[a].bigrams.size())});
      t.unigrams[a].bigrams.push_back({c, bigrams.logProbability[i], bigrams.backoff[i], {}});
      ++bigramCount;
    }
  }
  if (model_.MaxOrder() >= 3) {
    const ArpaModel::Order &trigrams = model_.Grams(3);
    for (size_t i = 0; i < trigrams.keys.size(); ++i) {
      const uint32_t a = context(NgramWord(trigrams.keys[i], 3, 0));
      const uint32_t b = context(NgramWord(trigrams.keys[i], 3, 1));
      const uint32_t c = predicted(NgramWord(trigrams.keys[i], 3, 2));
      // A trigram hangs on the entry of its first two words, so the bigram pass has to come first.
      // When that bigram was not stored, the trigram is left out even if all three of its words
      // are in the network.
      const uint32_t at = a == kNone || b == kNone || b == 0 || c == kNone || c == 0
                              ? KeyTable::kMissing
                              : where.Find(NgramKey(a, b));
      if (at == KeyTable::kMissing) {
        ++left;
        continue;
      }
      t.unigrams[place[at].first].bigrams[place[at].second].trigrams.push_back(
          {c, trigrams.logProbability[i]});
      ++trigramCount;
    }
  }
  report_.leftOutNgrams = left;
  report_.trigramBigrams = bigramCount;
  report_.trigrams = trigramCount;
  return t;
}

}  // namespace zento
