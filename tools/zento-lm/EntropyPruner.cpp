/*
 * Shrinks a back-off model to a budget by dropping the n-grams of order 2 and 3 whose loss changes
 * its predictions least. Prune scores every such n-gram against the unpruned model, keeps them
 * greedily from the best score down, filters the model and then calls Renormalise, because the old
 * back-off weights belong to the larger set of n-grams. Unigrams are not candidates, so a budget
 * below their cost still leaves all of them.
 */
#include "zento-lm/EntropyPruner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zento-lm/NgramKey.h"

namespace zento {

namespace {

constexpr double kLn10 = 2.302585092994046;

// The words of an n-gram of order n before its last word, without the
// oldest: the lower-order context.
size_t LowerContext(uint64_t key, int n, uint32_t *context) {
  // For the trigram a b c this stores b and the length is 1; for a bigram it stores nothing and
  // the length is 0.
  for (int k = 1; k < n - 1; ++k) context[k - 1] = NgramWord(key, n, k);
  return static_cast<size_t>(n - 2);
}

// Per context of order n - 1: the sums over its n-grams of p(w|h) and of
// the lower-order p(w|h'), by position of the context in the model.
void SeenSums(const ArpaModel &model, int n, std::vector<double> &seen,
              std::vector<double> &lower) {
  const ArpaModel::Order &contexts = model.Grams(n - 1);
  seen.assign(contexts.keys.size(), 0.0);
  lower.assign(contexts.keys.size(), 0.0);
  const ArpaModel::Order &grams = model.Grams(n);
  uint32_t context[2];
  for (size_t i = 0; i < grams.keys.size(); ++i) {
    const uint64_t key = grams.keys[i];
    const uint32_t c = contexts.index.Find(NgramContext(key));
    // Without an entry for the context there is no back-off weight to compute, so the n-gram is
    // left out of the sums.
    if (c == KeyTable::kMissing) continue;
    const uint32_t w = NgramWord(key, n, n - 1);
    seen[c] += std::pow(10.0, grams.logProbability[i]);
    // LowerContext fills context while the arguments are evaluated, so it is ready before
    // LogProbability reads it.
    lower[c] += std::pow(10.0, model.LogProbability(context, LowerContext(key, n, context), w));
  }
}

double Log10Ratio(double numerator, double denominator) {
  // The floors keep the logarithm finite when the seen probabilities add up to 1 or, by rounding,
  // slightly more.
  if (numerator < 1e-12) numerator = 1e-12;
  if (denominator < 1e-12) denominator = 1e-12;
  return std::log10(numerator / denominator);
}

}  // namespace

void EntropyPruner::Renormalise(ArpaModel &model) {
  // Lower orders go first, because the lower-order probabilities for trigrams use the unigram
  // weights set in the round before. With seen 0.6 and lower 0.2 the weight is log10(0.4 / 0.8),
  // about -0.301; a context without n-grams gets 0.
  for (int n = 2; n <= model.MaxOrder(); ++n) {
    std::vector<double> seen, lower;
    SeenSums(model, n, seen, lower);
    ArpaModel::Order &contexts = model.Grams(n - 1);
    for (size_t c = 0; c < contexts.keys.size(); ++c) {
      contexts.backoff[c] = static_cast<float>(Log10Ratio(1.0 - seen[c], 1.0 - lower[c]));
    }
  }
}

size_t EntropyPruner::Prune(ArpaModel &model, size_t target) {
  if (model.TotalCount() <= target) return 0;
  // With all weights 1 the budget is simply a number of n-grams.
  return Prune(model, static_cast<double>(target), {1.0, 1.0, 1.0});
}

size_t EntropyPruner::Prune(ArpaModel &model, double budget, const std::array<double, 3> &weights) {
  const size_t before = model.TotalCount();
  if (model.MaxOrder() < 2) return 0;

  struct Candidate {
    float score;
    uint8_t order;
    uint32_t position;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(before - model.Count(1));
  // The model needs a unigram for kEnd here, or LogProbability raises.
  const double startProbability =
      std::pow(10.0, model.LogProbability(nullptr, 0, Vocabulary::kEnd));
  for (int n = 2; n <= model.MaxOrder(); ++n) {
    std::vector<double> seen, lower;
    SeenSums(model, n, seen, lower);
    const ArpaModel::Order &contexts = model.Grams(n - 1);
    const ArpaModel::Order &grams = model.Grams(n);
    uint32_t context[2];
    for (size_t i = 0; i < grams.keys.size(); ++i) {
      const uint64_t key = grams.keys[i];
      const uint32_t c = contexts.index.Find(NgramContext(key));
      const uint32_t w = NgramWord(key, n, n - 1);
      double score = 0.0;
      if (c != KeyTable::kMissing) {
        // P(h) by the chain rule; a sentence start is as likely as an end.
        const uint32_t first = NgramWord(key, n, 0);
        double history = first == Vocabulary::kStart
                             ? startProbability
                             : std::pow(10.0, model.LogProbability(nullptr, 0, first));
        // For the trigram a b c the history is P(a) times P(b | a).
        if (n == 3) {
          const uint32_t h0 = first;
          history *= std::pow(10.0, model.LogProbability(&h0, 1, NgramWord(key, 3, 1)));
        }
        const double p = std::pow(10.0, grams.logProbability[i]);
        const double logP = grams.logProbability[i];
        const double logQ = model.LogProbability(context, LowerContext(key, n, context), w);
        const double q = std::pow(10.0, logQ);
        const double numerator = 1.0 - seen[c];
        const double denominator = 1.0 - lower[c];
        const double logBow = Log10Ratio(numerator, denominator);
        // The weight the context would have if this one n-gram were dropped: its p returns to the
        // free mass and its q to the lower-order mass.
        const double logBowPruned = Log10Ratio(numerator + p, denominator + q);
        // With seen 0.6, lower 0.2, p 0.3 and q 0.1 the weight would go from 0.5 to 0.7 / 0.9, and
        // the bracket times kLn10 is about 0.228, still to be scaled by the history.
        score = history *
                (p * (logP - logQ - logBowPruned) -
                 std::max(numerator, 0.0) * (logBowPruned - logBow)) *
                kLn10;
      }
      // Dividing by the weight ranks n-grams by gain per unit of budget.
      candidates.push_back({static_cast<float>(score / weights[n - 1]), static_cast<uint8_t>(n),
                            static_cast<uint32_t>(i)});
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

  std::vector<std::vector<bool>> kept(static_cast<size_t>(model.MaxOrder()));
  for (int n = 2; n <= model.MaxOrder(); ++n) kept[n - 1].assign(model.Count(n), false);
  const double unigrams = weights[0] * double(model.Count(1));
  const double available = budget > unigrams ? budget - unigrams : 0.0;
  double used = 0.0;
  for (const Candidate &c : candidates) {
    // A bigram may already be kept as the context of a better trigram, and must not be paid for
    // twice.
    if (kept[c.order - 1][c.position]) continue;
    if (c.order == 2) {
      if (used + weights[1] > available) continue;
      kept[1][c.position] = true;
      used += weights[1];
      continue;
    }
    const uint64_t key = model.Grams(3).keys[c.position];
    const uint32_t prefix = model.Find(2, NgramContext(key));
    const bool needPrefix = prefix != KeyTable::kMissing && !kept[1][prefix];
    // A trigram also pays for its context bigram if that is not kept yet: with weights of 1 it
    // costs 2, otherwise 1.
    const double price = weights[2] + (needPrefix ? weights[1] : 0.0);
    // The search goes on, since a cheaper candidate further down may still fit.
    if (used + price > available) continue;
    kept[2][c.position] = true;
    if (needPrefix) kept[1][prefix] = true;
    used += price;
  }
  // The list is released before Filter builds its copies of the arrays.
  candidates.clear();
  candidates.shrink_to_fit();
  for (int n = model.MaxOrder(); n >= 2; --n) {
    const std::vector<bool> &k = kept[n - 1];
    // Filter renumbers positions, but kept is indexed by the old ones; this works because each
    // order is filtered once, with its own flags.
    model.Filter(n, [&](size_t i) { return static_cast<bool>(k[i]); });
  }
  Renormalise(model);
  return before - model.TotalCount();
}

}  // namespace zento
