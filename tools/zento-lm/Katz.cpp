/*
 * Estimates a back-off model from n-gram counts, one order at a time from the unigrams up. A pass
 * lowers the small counts by the factors from Discounts and divides by the total of the context.
 * What the lowered counts leave over sets the back-off weight of the context, which is stored one
 * order below. The ascending order matters, because a pass asks the model built so far for
 * lower-order probabilities.
 */
#include "zento-lm/Katz.h"

#include <cmath>
#include <vector>

#include "zento-lm/NgramKey.h"

namespace zento {

std::array<double, Katz::kMaxDiscounted> Katz::Discounts(
    const std::array<uint64_t, kMaxDiscounted + 1> &n) {
  constexpr int k = kMaxDiscounted;
  std::array<double, k> d;
  // n[r - 1] holds the number of n-grams seen r times. With n1 = 100, n2 = 40 and n6 = 5, a is 0.3
  // and d_1 is (0.8 - 0.3) / 0.7, about 0.71. With n1 = 0, a becomes 1 and the test below sends
  // all factors to the fallback.
  const double a = n[0] > 0 ? (k + 1) * double(n[k]) / double(n[0]) : 1.0;
  for (int r = 1; r <= k; ++r) {
    double value = -1.0;
    if (n[r - 1] > 0 && a < 1.0) {
      const double star = (r + 1) * double(n[r]) / double(n[r - 1]);
      value = (star / r - a) / (1.0 - a);
    }
    // The fallback takes half a count off: r = 2 gives 0.75, thus 1.5 in place of 2. A factor of 0
    // is refused because the logarithm of the resulting probability would not be finite.
    d[r - 1] = value > 0.0 && value <= 1.0 ? value : (r - 0.5) / r;
  }
  return d;
}

ArpaModel Katz::Estimate(const NgramCounts &counts) {
  const int order = counts.Order();
  const Vocabulary &vocabulary = counts.Words();
  ArpaModel model(order);
  model.Words() = vocabulary;
  const bool closed = vocabulary.Closed();

  for (int n = 1; n <= order; ++n) {
    const KeyTable &c = counts.Counts(n);
    auto predicted = [&](uint64_t key) {
      return n > 1 || NgramWord(key, 1, 0) != Vocabulary::kStart;
    };
    std::array<uint64_t, kMaxDiscounted + 1> coc{};
    c.ForEach([&](uint64_t key, uint32_t count) {
      if (predicted(key) && count >= 1 && count <= kMaxDiscounted + 1) ++coc[count - 1];
    });
    const std::array<double, kMaxDiscounted> d = Discounts(coc);
    auto discounted = [&](uint32_t count) {
      return count <= kMaxDiscounted ? d[count - 1] * count : double(count);
    };

    // Context totals.
    KeyTable index;
    // Contexts are numbered densely, so that keys, total, seen and seenLower share one position
    // per context.
    std::vector<uint64_t> keys;
    std::vector<double> total, seen, seenLower;
    c.ForEach([&](uint64_t key, uint32_t count) {
      if (!predicted(key)) return;
      const uint64_t context = n == 1 ? 0 : NgramContext(key);
      uint32_t i = index.Find(context);
      if (i == KeyTable::kMissing) {
        i = static_cast<uint32_t>(keys.size());
        index[context] = i;
        keys.push_back(context);
        total.push_back(0.0);
        seen.push_back(0.0);
        seenLower.push_back(0.0);
      }
      total[i] += count;
    });

    if (n == 1) {
      uint32_t words = 0;
      for (uint32_t w = 0; w < vocabulary.Size(); ++w) {
        if (w != Vocabulary::kStart && (w != Vocabulary::kUnknown || closed)) ++words;
      }
      double mass = 0.0;
      c.ForEach([&](uint64_t key, uint32_t count) {
        if (predicted(key)) mass += discounted(count);
      });
      const double all = total.empty() ? 1.0 : total[0];
      // The mass freed by discounting goes to the words evenly, seen ones included: 0.1 left over
      // 5 words adds 0.02 to each. Without any counts the whole mass is spread this way.
      const double left = 1.0 - mass / all;
      model.Set(1, NgramKey(Vocabulary::kStart), -99.0f, 0.0f);
      for (uint32_t w = 0; w < vocabulary.Size(); ++w) {
        if (w == Vocabulary::kStart || (w == Vocabulary::kUnknown && !closed)) continue;
        const uint32_t count = c.Find(NgramKey(w));
        const double p =
            (count == KeyTable::kMissing ? 0.0 : discounted(count) / all) + left / words;
        model.Set(1, NgramKey(w), static_cast<float>(std::log10(p)), 0.0f);
      }
      continue;
    }

    c.ForEach([&](uint64_t key, uint32_t count) {
      const uint32_t i = index.Find(NgramContext(key));
      const uint32_t w = NgramWord(key, n, n - 1);
      uint32_t lowerContext[2];
      for (int k = 1; k < n - 1; ++k) lowerContext[k - 1] = NgramWord(key, n, k);
      const double p = discounted(count) / total[i];
      seen[i] += p;
      seenLower[i] += std::pow(10.0, model.LogProbability(lowerContext, n - 2, w));
      model.Set(n, key, static_cast<float>(std::log10(p)), 0.0f);
    });
    // A context whose n-grams cover (nearly) all of the lower order's mass
    // has nothing to back off to: its n-grams share its mass instead.
    constexpr double kCovered = 1e-6;
    ArpaModel::Order &grams = model.Grams(n);
    // This needs a second loop, because seen is complete only after the one above. Two n-grams of
    // 0.45 have seen = 0.9 and become 0.5 each.
    for (size_t g = 0; g < grams.keys.size(); ++g) {
      const uint32_t i = index.Find(NgramContext(grams.keys[g]));
      if (1.0 - seenLower[i] < kCovered) {
        grams.logProbability[g] -= static_cast<float>(std::log10(seen[i]));
      }
    }
    ArpaModel::Order &contexts = model.Grams(n - 1);
    for (size_t i = 0; i < keys.size(); ++i) {
      const uint32_t position = contexts.index.Find(keys[i]);
      if (position == KeyTable::kMissing) continue;
      const double numerator = 1.0 - seen[i];
      const double denominator = 1.0 - seenLower[i];
      // With 0.8 seen and 0.6 of the lower order covered, the weight is 0.2 / 0.4 = 0.5. The floor
      // keeps the logarithm finite when nothing was discounted, as when all counts of a context
      // exceed 5.
      const double bow = denominator < kCovered ? 1.0
                         : numerator > 1e-12    ? numerator / denominator
                                                : 1e-12;
      contexts.backoff[position] = static_cast<float>(std::log10(bow));
    }
  }
  return model;
}

}  // namespace zento
