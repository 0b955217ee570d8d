/*
 * Estimates an interpolated Kneser-Ney model with three discounts per order from n-gram counts.
 * Estimate first derives adjusted counts for the orders below the highest, then builds the
 * probabilities from the unigrams up, since a pass reads the finished lower orders through the
 * model. ContextStats collects the total and the count classes of a context, from which the mass
 * taken off, and thus the back-off weight, follows.
 */
#include "zento-lm/KneserNey.h"

#include <cmath>
#include <vector>

#include "zento-lm/NgramKey.h"

namespace zento {

namespace {

// Per context: the sum of the counts of its n-grams and the numbers of
// n-grams with count 1, 2 and 3 or more.
struct ContextStats {
  KeyTable index;
  std::vector<double> total;
  std::vector<std::array<uint32_t, 3>> bins;

  std::vector<uint64_t> keys;

  uint32_t Add(uint64_t context) {
    uint32_t i = index.Find(context);
    if (i == KeyTable::kMissing) {
      i = static_cast<uint32_t>(total.size());
      index[context] = i;
      total.push_back(0.0);
      bins.push_back({0, 0, 0});
      keys.push_back(context);
    }
    return i;
  }
};

// count must be at least 1, as it indexes d; counts of 3 and more share the last discount.
double Discount(const std::array<double, 3> &d, uint32_t count) {
  return count >= 3 ? d[2] : d[count - 1];
}

}  // namespace

std::array<double, 3> KneserNey::Discounts(const std::array<uint64_t, 4> &n) {
  const std::array<double, 3> defaults{0.5, 1.0, 1.5};
  if (n[0] == 0 || n[1] == 0 || n[2] == 0 || n[3] == 0) return defaults;
  const double y = double(n[0]) / (double(n[0]) + 2.0 * double(n[1]));
  std::array<double, 3> d;
  for (int k = 1; k <= 3; ++k) {
    // With n1 to n4 of 100, 50, 30 and 20, y is 0.5 and the discounts are 0.5, 1.1 and about 1.67.
    // One value outside 0 to k replaces all three by the defaults.
    d[k - 1] = k - (k + 1) * y * double(n[k]) / double(n[k - 1]);
    if (!(d[k - 1] >= 0.0 && d[k - 1] <= k)) return defaults;
  }
  return d;
}

ArpaModel KneserNey::Estimate(const NgramCounts &counts) {
  const int order = counts.Order();
  const Vocabulary &vocabulary = counts.Words();
  ArpaModel model(order);
  model.Words() = vocabulary;
  const bool closed = vocabulary.Closed();

  // Adjusted counts, highest order first: raw counts at the highest order
  // and for n-grams that start with <s>, else distinct left extensions.
  std::vector<KeyTable> adjusted(static_cast<size_t>(order - 1));
  for (int n = order - 1; n >= 1; --n) {
    KeyTable &a = adjusted[n - 1];
    a = KeyTable(counts.Counts(n).Size());
    // A key occurs once in the table however often it was seen, so this counts distinct words to
    // the left: a b c seen 7 times and d b c seen once give b c the count 2.
    counts.Counts(n + 1).ForEach([&](uint64_t key, uint32_t) { ++a[NgramSuffix(key, n + 1)]; });
    counts.Counts(n).ForEach([&](uint64_t key, uint32_t c) {
      // Nothing stands before "<s>" to be counted, so the raw count takes the place of any value
      // from the loop above.
      if (NgramWord(key, n, 0) == Vocabulary::kStart) a[key] = c;
    });
  }

  for (int n = 1; n <= order; ++n) {
    const KeyTable &a = n == order ? counts.Counts(order) : adjusted[n - 1];
    // Unigram <s> is predicted never.
    auto predicted = [&](uint64_t key) {
      return n > 1 || NgramWord(key, 1, 0) != Vocabulary::kStart;
    };
    std::array<uint64_t, 4> coc{0, 0, 0, 0};
    a.ForEach([&](uint64_t key, uint32_t c) {
      if (predicted(key) && c >= 1 && c <= 4) ++coc[c - 1];
    });
    const std::array<double, 3> d = Discounts(coc);

    ContextStats stats;
    a.ForEach([&](uint64_t key, uint32_t c) {
      if (!predicted(key) || c == 0) return;
      const uint32_t i = stats.Add(n == 1 ? 0 : NgramContext(key));
      stats.total[i] += c;
      ++stats.bins[i][c >= 3 ? 2 : c - 1];
    });
    // This is the share of the context's mass that the discounts take off: two n-grams of count 1
    // and one of count 2, with discounts 0.5 and 1.1 and a total of 4, give (1.0 + 1.1) / 4 =
    // 0.525.
    auto gamma = [&](uint32_t i) {
      const auto &b = stats.bins[i];
      return (d[0] * b[0] + d[1] * b[1] + d[2] * b[2]) / stats.total[i];
    };

    if (n == 1) {
      uint32_t uniformWords = 0;
      for (uint32_t w = 0; w < vocabulary.Size(); ++w) {
        if (w == Vocabulary::kStart || (w == Vocabulary::kUnknown && !closed)) continue;
        ++uniformWords;
      }
      const double g = stats.total.empty() ? 1.0 : gamma(0);
      const double total = stats.total.empty() ? 1.0 : stats.total[0];
      model.Set(1, NgramKey(Vocabulary::kStart), -99.0f, 0.0f);
      for (uint32_t w = 0; w < vocabulary.Size(); ++w) {
        if (w == Vocabulary::kStart || (w == Vocabulary::kUnknown && !closed)) continue;
        const uint32_t found = a.Find(NgramKey(w));
        const uint32_t c = found == KeyTable::kMissing ? 0 : found;
        // The freed mass is spread evenly over the words, and this share is all that an unseen
        // word gets.
        const double p = (c > 0 ? (c - Discount(d, c)) / total : 0.0) + g / uniformWords;
        model.Set(1, NgramKey(w), static_cast<float>(std::log10(p)), 0.0f);
      }
      continue;
    }

    a.ForEach([&](uint64_t key, uint32_t c) {
      if (c == 0) return;
      const uint32_t i = stats.index.Find(NgramContext(key));
      const uint32_t w = NgramWord(key, n, n - 1);
      // The lower order, for the context without its oldest word.
      uint32_t lowerContext[2];
      for (int k = 1; k < n - 1; ++k) lowerContext[k - 1] = NgramWord(key, n, k);
      const double lower = std::pow(10.0, model.LogProbability(lowerContext, n - 2, w));
      const double p = (c - Discount(d, c)) / stats.total[i] + gamma(i) * lower;
      model.Set(n, key, static_cast<float>(std::log10(p)), 0.0f);
    });
    // An unseen n-gram lacks the first term of p and is left with gamma times the lower order, so
    // gamma itself is the back-off weight. A context that has no n-gram of its own in the lower
    // order has no place for a weight and is passed over.
    ArpaModel::Order &contexts = model.Grams(n - 1);
    for (size_t i = 0; i < stats.keys.size(); ++i) {
      const uint32_t position = contexts.index.Find(stats.keys[i]);
      if (position != KeyTable::kMissing) {
        contexts.backoff[position] =
            static_cast<float>(std::log10(gamma(static_cast<uint32_t>(i))));
      }
    }
  }
  return model;
}

}  // namespace zento
