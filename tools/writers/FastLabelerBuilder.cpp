/*
 * Derives the tables a fast labeler uses to score only part of a model's Gaussians, and measures
 * the result against full scoring. Building checks the model, then relays it so that a leaf's
 * Gaussians fill its first slots by descending weight; bit s of a mask means slot s of that new
 * order, and neighbour lists hold the new record numbers. Relaying must therefore come before the
 * tables. The comparison binds a full and a fast image, runs both over the same frames and
 * averages how far they agree.
 */
#include "writers/FastLabelerBuilder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>

#include "algorithms/TavoLabelerAlg2.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr uint32_t kSlots = LabelerImage::kFastSlots;
constexpr uint32_t kBins = LabelerImage::kBins;
constexpr uint32_t kThresholds = LabelerImage::kThresholds;
constexpr double kLogTwoPi = 1.8378770664093453;

// ln w of a record: g = −2·ln w + D·ln 2π − Σ ln pᵢ.
double LogWeight(const MixtureRecord &record, const LabelerGaussian &g) {
  double logDeterminant = 0.0;
  for (float p : g.inverseVariance) logDeterminant += std::log(static_cast<double>(p));
  const double d = static_cast<double>(g.inverseVariance.size());
  // The formula above solved for ln w. With D = 1, p = 1 and g = 1.8379 the terms cancel and ln w
  // is 0, a weight of 1.
  return 0.5 * (-static_cast<double>(record.costConstant) + d * kLogTwoPi - logDeterminant);
}

// Refuses input that the later steps could not compute with. It runs before the model is changed,
// so a failure here leaves the model as it was.
void CheckModel(const LabelerModel &model, const std::vector<float> &frames,
                const FastLabelerSettings &settings) {
  if (model.slots == 0 || model.slots > kSlots) {
    ZENTO_RAISE(Tools, "Fast labeler tables need 1 to 32 slots per leaf");
  }
  if (model.transformType != LabelerImage::kTransformNone || !model.transforms.empty() ||
      model.inputDimension != model.dimension) {
    ZENTO_RAISE(Tools, "Fast labeler tables need a model without transforms (Din = D)");
  }
  // Must precede the frame check, which divides by the dimension.
  if (model.dimension == 0) ZENTO_RAISE(Tools, "Fast labeler tables need a dimension");
  if (model.leafCount < LabelerImage::kFirstNonSilenceLeaf ||
      model.mixtures.size() != size_t{model.leafCount} * model.slots) {
    ZENTO_RAISE(Tools, "Fast labeler tables need three leaves and L × S mixture records");
  }
  if (frames.empty() || frames.size() % model.dimension != 0) {
    ZENTO_RAISE_VALUE(Tools, "Fast labeler tables need whole frames of D floats (",
                      static_cast<int64_t>(frames.size()));
  }
  if (settings.neighbourCount == 0) ZENTO_RAISE(Tools, "Fast labeler tables need K >= 1");
  // Written as a negated comparison so that NaN is refused too, as with the inverse variances
  // below.
  if (!(settings.sigmaRange > 0.0f)) ZENTO_RAISE(Tools, "Fast labeler tables need k > 0");
  // -1 marks an empty record; other values are used as indexes into the Gaussians without further
  // checks.
  for (const MixtureRecord &r : model.mixtures) {
    if (r.gaussian < -1 || r.gaussian >= static_cast<int64_t>(model.gaussians.size())) {
      ZENTO_RAISE_VALUE(Tools, "Fast labeler tables: record names no Gaussian (", r.gaussian);
    }
  }
  for (const LabelerGaussian &g : model.gaussians) {
    if (g.mean.size() != model.dimension || g.inverseVariance.size() != model.dimension) {
      ZENTO_RAISE(Tools, "Fast labeler tables: a Gaussian is not of dimension D");
    }
    for (float p : g.inverseVariance) {
      // Later steps take the logarithm, the root and the reciprocal of these values, so zero,
      // negative and infinite ones must stop here.
      if (!(p > 0.0f) || !std::isfinite(p)) {
        ZENTO_RAISE(Tools, "Fast labeler tables: an inverse variance is not positive");
      }
    }
  }
}

// 32 slots per leaf, each leaf's Gaussians in descending weight; Gaussians
// renumbered in record order. Returns the log weight of every new record
// (−∞ for an empty one).
std::vector<double> Relay(LabelerModel &model) {
  // Results are gathered in new vectors because the loop still reads the old records, Gaussians
  // and slot count; all three are replaced together at the end.
  const uint32_t leaves = model.leafCount;
  std::vector<MixtureRecord> records(size_t{leaves} * kSlots, EmptyMixtureRecord());
  std::vector<double> logWeights(records.size(), -std::numeric_limits<double>::infinity());
  std::vector<LabelerGaussian> gaussians;
  gaussians.reserve(model.gaussians.size());
  for (uint32_t l = 0; l < leaves; ++l) {
    std::vector<std::pair<double, uint32_t>> used;  // (log weight, old slot)
    for (uint32_t s = 0; s < model.slots; ++s) {
      const MixtureRecord &r = model.Mixture(l, s);
      if (r.gaussian != -1) used.emplace_back(LogWeight(r, model.gaussians[r.gaussian]), s);
    }
    // Equal weights keep their old slot order. Old slots weighing 0.2, empty, 0.5 and 0.3 become
    // new slots 2, none, 0 and 1, so the empty records all follow the used ones.
    std::stable_sort(used.begin(), used.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (uint32_t k = 0; k < used.size(); ++k) {
      MixtureRecord r = model.Mixture(l, used[k].second);
      // A Gaussian named by two records is copied for both, and one named by none is dropped.
      // Afterwards a Gaussian belongs to exactly one record, which NeighbourLists needs to map it
      // back.
      gaussians.push_back(model.gaussians[r.gaussian]);
      r.gaussian = static_cast<int32_t>(gaussians.size() - 1);
      records[size_t{l} * kSlots + k] = r;
      logWeights[size_t{l} * kSlots + k] = used[k].first;
    }
  }
  model.mixtures = std::move(records);
  model.gaussians = std::move(gaussians);
  model.slots = static_cast<uint8_t>(kSlots);
  return logWeights;
}

// Per dimension the deciles of the frames.
std::vector<float> Thresholds(const std::vector<float> &frames, uint32_t dimension) {
  const size_t n = frames.size() / dimension;
  std::vector<float> thresholds;
  std::vector<float> values(n);
  for (uint32_t d = 0; d < dimension; ++d) {
    for (size_t t = 0; t < n; ++t) values[t] = frames[t * dimension + d];
    std::sort(values.begin(), values.end());
    for (uint32_t q = 1; q <= kThresholds; ++q) {
      // With 20 frames and ten bins, q = 1 takes sorted value 2 and q = 9 takes value 18. With 3
      // frames the indexes are 0, 0, 0, 1, 1, 1, 2, 2, 2, so thresholds repeat and the bins
      // between equal ones are empty.
      thresholds.push_back(values[std::min(n - 1, q * n / kBins)]);
    }
  }
  return thresholds;
}

// The mask of the heaviest slots (slots are in descending weight) whose
// weights reach share of the leaf's weight, at least one.
uint32_t HeaviestShare(const double *logWeights, uint32_t used, float share) {
  // The share is measured against the leaf's own sum, so the weights need not add up to 1.
  double total = 0.0;
  for (uint32_t s = 0; s < used; ++s) total += std::exp(logWeights[s]);
  uint32_t mask = 0;
  double sum = 0.0;
  for (uint32_t s = 0; s < used; ++s) {
    // The bit is set before the test, which is why a used leaf gets at least one slot even for
    // share 0. Weights 0.5, 0.3, 0.2 and share 0.75 stop at 0.8 with mask 3; an empty leaf gets 0.
    mask |= 1u << s;
    sum += std::exp(logWeights[s]);
    if (sum >= static_cast<double>(share) * total) break;
  }
  return mask;
}

// The neighbour lists: for every Gaussian the K nearest by the symmetric
// divergence, itself first, as record numbers. The Gaussians are held
// dimension-major so that the distances to all others of one Gaussian are
// one vectorisable pass per dimension.
std::vector<uint32_t> NeighbourLists(const LabelerModel &model, uint16_t k, unsigned threads) {
  const size_t g = model.gaussians.size();
  const uint32_t d = model.dimension;
  // Inverse of the records' Gaussian numbers; it is complete because Relay left no Gaussian
  // without a record.
  std::vector<uint32_t> recordOf(g);
  for (uint32_t r = 0; r < model.mixtures.size(); ++r) {
    if (model.mixtures[r].gaussian != -1) recordOf[model.mixtures[r].gaussian] = r;
  }
  std::vector<float> mean(g * d), precision(g * d), variance(g * d);
  for (size_t n = 0; n < g; ++n) {
    for (uint32_t i = 0; i < d; ++i) {
      mean[i * g + n] = model.gaussians[n].mean[i];
      precision[i * g + n] = model.gaussians[n].inverseVariance[i];
      variance[i * g + n] = 1.0f / model.gaussians[n].inverseVariance[i];
    }
  }
  std::vector<uint32_t> lists(g * k);
  // The only state the threads write in common. List rows are written by whichever thread claimed
  // the Gaussian, so they need no lock.
  std::atomic<size_t> next{0};
  constexpr size_t kChunk = 16;
  auto work = [&] {
    std::vector<float> distance(g);
    std::vector<uint32_t> order(g);
    for (;;) {
      // Claims the next 16 Gaussians. With 40 of them the claims start at 0, 16 and 32, the last
      // one cut to 8, and a claim at 48 ends the thread.
      const size_t first = next.fetch_add(kChunk);
      if (first >= g) return;
      for (size_t a = first; a < std::min(g, first + kChunk); ++a) {
        std::fill(distance.begin(), distance.end(), 0.0f);
        for (uint32_t i = 0; i < d; ++i) {
          const float ma = mean[i * g + a], pa = precision[i * g + a], va = variance[i * g + a];
          const float *__restrict m = &mean[i * g];
          const float *__restrict p = &precision[i * g];
          const float *__restrict v = &variance[i * g];
          float *__restrict out = distance.data();
          for (size_t b = 0; b < g; ++b) {
            const float diff = m[b] - ma;
            // Twice GaussianDivergence without its constant -2 per dimension. Neither difference
            // changes the ranking, so both are saved in this inner loop.
            out[b] += va * p[b] + v[b] * pa + diff * diff * (pa + p[b]);
          }
        }
        // Without this, an identical Gaussian with a lower number would come first on the tie.
        distance[a] = -std::numeric_limits<float>::infinity();  // itself first
        std::iota(order.begin(), order.end(), 0u);
        const size_t taken = std::min<size_t>(k, g);
        // Breaking ties by number gives a strict order, so the lists do not depend on the thread
        // count or on how the chunks were shared out.
        const auto closer = [&](uint32_t x, uint32_t y) {
          return distance[x] < distance[y] || (distance[x] == distance[y] && x < y);
        };
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken),
                          order.end(), closer);
        // A model of fewer than K Gaussians repeats its list.
        for (uint32_t j = 0; j < k; ++j) lists[a * k + j] = recordOf[order[j % taken]];
      }
    }
  };
  // hardware_concurrency may return 0, which the clamp raises to 1. The count is then limited to
  // the number of chunks, and the calling thread does one share itself, so one thread fewer is
  // started.
  unsigned count = threads != 0 ? threads : std::thread::hardware_concurrency();
  count = std::clamp(count, 1u, 8u);
  count = static_cast<unsigned>(std::min<size_t>(count, (g + kChunk - 1) / kChunk));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < count; ++t) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
  return lists;
}

std::unique_ptr<TavoLabelerAlg2> Bind(const std::vector<uint8_t> &image, uint16_t outputCount,
                                      bool full, uint16_t minimumEvaluations) {
  TavoLabelerAlg2::Config config;
  config.outputCount = outputCount;
  config.full = full ? 1 : 0;
  config.minimumEvaluations = minimumEvaluations;
  auto scorer = std::make_unique<TavoLabelerAlg2>(config);
  try {
    if (scorer->Create(image.data(), image.size()) != TavoLabelerAlg2::kOk) {
      ZENTO_RAISE(Tools, "Labeler image cannot be bound");
    }
  } catch (Exception *e) {
    // Exceptions travel as pointers, so the caught one must be owned here to be freed once its
    // message has gone into the new one.
    std::unique_ptr<Exception> owned(e);
    ZENTO_RAISE(Tools, std::string("Labeler image cannot be bound: ") + e->message);
  }
  return scorer;
}

// The leaf of the lowest cost g + Σ pᵢ·(xᵢ − μᵢ)² over all Gaussians, and
// that cost.
std::pair<uint16_t, double> BestGaussian(const LabelerImage &image, const float *x) {
  const uint32_t d = image.Dimension();
  double best = std::numeric_limits<double>::infinity();
  uint16_t leaf = 0;
  // An exhaustive search that serves as the reference for the fast scorer. Ties keep the earlier
  // record, and the leaf follows from the record number: with 32 slots, record 70 belongs to leaf
  // 2.
  for (uint32_t r = 0; r < image.MixtureRecords(); ++r) {
    const MixtureRecord &m = image.Mixtures()[r];
    if (m.gaussian == -1) continue;
    const float *mean = image.Mean(m.gaussian), *p = image.InverseVariance(m.gaussian);
    double cost = m.costConstant;
    for (uint32_t i = 0; i < d; ++i)
      cost += p[i] * (double{x[i]} - mean[i]) * (double{x[i]} - mean[i]);
    if (cost < best) best = cost, leaf = static_cast<uint16_t>(r / image.Slots());
  }
  return {leaf, best};
}

}  // namespace

// The symmetric Kullback-Leibler divergence of two diagonal Gaussians, 0 when they are equal.
// Means 0 and 1 with both inverse variances 1 give 0.5 * (1 + 1 - 2 + 1 * 2) = 1. Both must have
// the same dimension.
double GaussianDivergence(const LabelerGaussian &a, const LabelerGaussian &b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.mean.size(); ++i) {
    const double pa = a.inverseVariance[i], pb = b.inverseVariance[i];
    const double diff = static_cast<double>(a.mean[i]) - b.mean[i];
    sum += pb / pa + pa / pb - 2.0 + diff * diff * (pa + pb);
  }
  return 0.5 * sum;
}

void BuildFastLabelerData(LabelerModel &model, const std::vector<float> &frames,
                          const FastLabelerSettings &settings) {
  CheckModel(model, frames, settings);
  const std::vector<double> logWeights = Relay(model);
  const uint32_t leaves = model.leafCount, d = model.dimension;
  // Counting up to the first empty record is enough because Relay packed the used slots at the
  // front.
  std::vector<uint32_t> used(leaves, 0);
  for (uint32_t l = 0; l < leaves; ++l) {
    while (used[l] < kSlots && model.Mixture(l, used[l]).gaussian != -1) ++used[l];
  }
  for (uint32_t l = 0; l < LabelerImage::kFirstNonSilenceLeaf; ++l) {
    if (used[l] == 0) ZENTO_RAISE_VALUE(Tools, "Fast labeler tables: silence leaf is empty (", l);
  }

  FastLabelerTables &f = model.fast;
  // Drops tables from an earlier build; the masks appended below rely on starting empty.
  f = FastLabelerTables{};
  f.thresholds = Thresholds(frames, d);
  // One mask per dimension, bin and leaf, with the leaves of one bin side by side.
  f.binMasks.assign(size_t{d} * kBins * leaves, 0);
  const double k = settings.sigmaRange;
  for (uint32_t l = 0; l < leaves; ++l) {
    for (uint32_t s = 0; s < used[l]; ++s) {
      const LabelerGaussian &g = model.gaussians[model.Mixture(l, s).gaussian];
      for (uint32_t i = 0; i < d; ++i) {
        // The reach is k standard deviations: inverse variance 4 and k = 2 give 2 * 0.5 = 1, so
        // mean 0 covers -1 to 1. A bin from -2 to -0.5 overlaps that and gets the slot's bit, a
        // bin starting at 2 does not.
        const double reach = k / std::sqrt(static_cast<double>(g.inverseVariance[i]));
        const double low = g.mean[i] - reach, high = g.mean[i] + reach;
        const float *t = &f.thresholds[size_t{i} * kThresholds];
        // Bin q holds [t[q−1], t[q]), from −∞ to +∞ at the ends.
        for (uint32_t q = 0; q < kBins; ++q) {
          // The bounds follow the half-open bins: an interval ending exactly on a bin's lower edge
          // touches it, one starting exactly on its upper edge does not.
          const bool belowHigh = q == 0 || static_cast<double>(t[q - 1]) <= high;
          const bool aboveLow = q == kThresholds || static_cast<double>(t[q]) > low;
          if (belowHigh && aboveLow) f.binMasks[(size_t{i} * kBins + q) * leaves + l] |= 1u << s;
        }
      }
    }
  }
  // Puts the heaviest slots into all bins of the leaf, however far the frame lies from their
  // means. Three slots give mask 7; 32 need their own case because shifting a 32-bit value by 32
  // is undefined.
  for (uint32_t l = 0; l < leaves; ++l) {
    const uint32_t survey = std::min<uint32_t>(settings.surveySlots, used[l]);
    const uint32_t surveyMask = survey == kSlots ? ~0u : (1u << survey) - 1u;
    for (size_t row = 0; row < size_t{d} * kBins; ++row) f.binMasks[row * leaves + l] |= surveyMask;
  }
  for (uint32_t l = 0; l < leaves; ++l) {
    // At least one slot, even for a setting of 0, but no more than the leaf uses, so an empty leaf
    // gets mask 0.
    const uint32_t fallback =
        std::min<uint32_t>(std::max<uint32_t>(settings.fallbackSlots, 1), used[l]);
    f.fallbackMasks.push_back(fallback == kSlots ? ~0u : (1u << fallback) - 1u);
    f.restrictionMasks.push_back(
        HeaviestShare(&logWeights[size_t{l} * kSlots], used[l], settings.restrictionShare));
  }
  model.neighbourCount = settings.neighbourCount;
  f.neighbours = NeighbourLists(model, settings.neighbourCount, settings.threads);
  model.fastData = true;
}

FastLabelerComparison CompareFastLabeler(const std::vector<uint8_t> &fullImage,
                                         const std::vector<uint8_t> &fastImage,
                                         const std::vector<float> &frames, uint16_t outputCount,
                                         uint16_t minimumEvaluations) {
  std::unique_ptr<TavoLabelerAlg2> full = Bind(fullImage, outputCount, true, minimumEvaluations);
  std::unique_ptr<TavoLabelerAlg2> fast = Bind(fastImage, outputCount, false, minimumEvaluations);
  // Leaf numbers are compared directly below and both scorers read the same frames, so the images
  // must agree on both counts.
  if (full->Leaves() != fast->Leaves() || full->InputDimension() != fast->InputDimension()) {
    ZENTO_RAISE(Tools, "Full and fast labeler images differ in leaves or dimension");
  }
  const uint32_t d = full->InputDimension();
  if (frames.size() % d != 0) ZENTO_RAISE(Tools, "Frames are not whole vectors of Din floats");
  FastLabelerComparison c;
  c.gaussians = fast->Image()->Gaussians();
  const LabelerImage &view = *fast->Image();
  std::vector<float> fullScores(outputCount), fastScores(outputCount);
  std::vector<uint16_t> fullLeaves(outputCount), fastLeaves(outputCount);
  double evaluations = 0.0, agree = 0.0, inList = 0.0, overlap = 0.0, difference = 0.0;
  double gaussianAgree = 0.0, shortfall = 0.0;
  for (size_t at = 0; at + d <= frames.size(); at += d) {
    uint16_t fullStatus = TavoLabelerAlg2::kScoreFrame, fastStatus = TavoLabelerAlg2::kScoreFrame;
    full->Compute(&frames[at], fullScores.data(), fullLeaves.data(), fullStatus);
    fast->Compute(&frames[at], fastScores.data(), fastLeaves.data(), fastStatus);
    // A frame that either scorer gives another status is left out of the count and all the
    // averages, so both are judged on the same frames.
    if (fullStatus != TavoLabelerAlg2::kScoreFrame || fastStatus != TavoLabelerAlg2::kScoreFrame) {
      continue;
    }
    ++c.frames;
    evaluations += fast->Evaluations();
    agree += fullLeaves[0] == fastLeaves[0] ? 1.0 : 0.0;
    // Only the leaves within the reached count take part; entries past it do not count as found.
    const auto fastEnd = fastLeaves.begin() + fast->ReachedCount(fastScores.data());
    inList += std::find(fastLeaves.begin(), fastEnd, fullLeaves[0]) != fastEnd ? 1.0 : 0.0;
    uint32_t found = 0;
    for (uint16_t leaf : fullLeaves)
      found += std::find(fastLeaves.begin(), fastEnd, leaf) != fastEnd;
    // If 7 of 10 full leaves appear in the fast list, the frame adds 0.7.
    overlap += static_cast<double>(found) / outputCount;
    difference += std::fabs(static_cast<double>(fastScores[0]) - fullScores[0]);
    const auto [leaf, cost] = BestGaussian(view, &frames[at]);
    gaussianAgree += leaf == fastLeaves[0] ? 1.0 : 0.0;
    // The scale brings the cost into score units. Unlike the difference above this one keeps its
    // sign, so frames can cancel out.
    shortfall += fastScores[0] - cost * TavoLabelerAlg2::kScoreScale;
  }
  // With no scored frame the averages keep their initial values instead of dividing by zero.
  if (c.frames > 0) {
    c.evaluationsPerFrame = evaluations / c.frames;
    c.bestLeafAgreement = agree / c.frames;
    c.fullBestInFastList = inList / c.frames;
    c.topOverlap = overlap / c.frames;
    c.bestScoreDifference = difference / c.frames;
    c.bestGaussianAgreement = gaussianAgree / c.frames;
    c.bestGaussianShortfall = shortfall / c.frames;
  }
  return c;
}

}  // namespace zento
