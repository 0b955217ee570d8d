// Frames per second of the full and the fast labeler on models of
// recognition size. The full labeler runs on 3000 leaves of 16 Gaussians
// and on 5000 leaves of 32 Gaussians over 39 dimensions, once per path of
// its arithmetic (scalar: the reference; pairs: two Gaussians per SSE2
// register through the pointer tables, the path of earlier releases; sse2,
// avx2 and avx512: eight Gaussians side by side); every path gives the same
// scores. A model of 160 leaves of 16 Gaussians (0.8 MB, inside one core's
// second-level cache) shows the group kernels without the memory stream.
// The fast labeler runs on the first model's Gaussians laid into 32 slots
// per leaf with fast-labeler tables. BM_Clock measures the core's clock (a
// chain of dependent integer additions, one per cycle), from which the
// share of the peak arithmetic follows; it also runs on 2, 4 and 8 cores at
// once, to show whether the clock drops when several are busy. The avx2 and
// avx512 paths also run split over 2, 4 and 8 threads; the full labeler's
// rates are per wall-clock second.
// Compare rates within one run.
//
// The Gaussians are grouped as acoustic models are: 100 broad classes of 15
// clusters each, every leaf drawing its Gaussians from two clusters of one
// class. Frames lie near a cluster. The fast tables are made the usual way:
// per dimension the deciles of the means as thresholds, a slot selected in
// the bin of its mean and the two beside it, the 50 nearest Gaussians of
// the same class as neighbours, the lowest slot as fallback and the first
// half of the slots as restriction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/TavoLabelerAlg2.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

constexpr uint16_t kLeaves = 3000;  // of the fast model
constexpr uint32_t kPerLeaf = 16;
constexpr uint32_t kDimension = 39;
constexpr uint32_t kClasses = 100;
constexpr uint32_t kClustersPerClass = 15;
constexpr uint16_t kNeighbours = 50;
constexpr uint16_t kFastOutput = 200;
constexpr uint32_t kFrames = 1000;
constexpr uint16_t kCachedLeaves = 160;  // of the model that stays in the cache

struct Fixture {
  // fast: also the fast image (32 slots, leaves of at most 32 Gaussians).
  Fixture(uint16_t leafCount, uint32_t perLeaf, bool fast);

  std::vector<uint8_t> fullImage;
  std::vector<uint8_t> fastImage;
  std::vector<float> frames;  // kFrames × kDimension
};

Fixture::Fixture(uint16_t leafCount, uint32_t perLeaf, bool fast) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> spread(-2.0f, 2.0f);
  std::uniform_real_distribution<float> precision(5.0f, 15.0f);
  std::normal_distribution<float> classNoise(0.0f, 0.3f), clusterNoise(0.0f, 0.1f);

  const uint32_t clusters = kClasses * kClustersPerClass;
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(kDimension));
  for (uint32_t k = 0; k < kClasses; ++k) {
    std::vector<float> base(kDimension);
    for (float &v : base) v = spread(rng);
    for (uint32_t c = 0; c < kClustersPerClass; ++c) {
      for (uint32_t i = 0; i < kDimension; ++i) {
        centres[k * kClustersPerClass + c][i] = base[i] + classNoise(rng);
      }
    }
  }

  LabelerModel m;
  m.identifier = "bench";
  m.inputDimension = m.dimension = kDimension;
  m.slots = perLeaf;
  m.leafCount = leafCount;
  std::vector<uint32_t> classOf;
  for (uint32_t l = 0; l < leafCount; ++l) {
    const uint32_t k = rng() % kClasses;
    const uint32_t first = k * kClustersPerClass + rng() % kClustersPerClass;
    const uint32_t second = k * kClustersPerClass + rng() % kClustersPerClass;
    for (uint32_t s = 0; s < perLeaf; ++s) {
      const std::vector<float> &centre = centres[s < perLeaf / 2 ? first : second];
      LabelerGaussian g;
      for (uint32_t i = 0; i < kDimension; ++i) {
        g.mean.push_back(centre[i] + clusterNoise(rng));
        g.inverseVariance.push_back(precision(rng));
      }
      m.mixtures.push_back(MixtureRecord{LabelerCostConstant(1.0f / perLeaf, g.inverseVariance),
                                         static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
      m.gaussians.push_back(std::move(g));
      classOf.push_back(k);
    }
  }
  m.tiedTable = MakeTiedTable(kSmallModelPhones, leafCount);
  m.regressionTree = MakeRegressionTree(1);
  fullImage = WriteLabelerImage(m);

  if (fast) {
    // The fast model: 32 slots, the leaf's 16 first.
    const uint32_t fast = LabelerImage::kFastSlots;
    const uint32_t g = static_cast<uint32_t>(m.gaussians.size());
    std::vector<MixtureRecord> records(size_t{leafCount} * fast, EmptyMixtureRecord());
    for (uint32_t l = 0; l < leafCount; ++l) {
      for (uint32_t s = 0; s < perLeaf; ++s) records[l * fast + s] = m.Mixture(l, s);
    }
    m.mixtures = std::move(records);
    m.slots = static_cast<uint8_t>(fast);
    m.fastData = true;
    m.neighbourCount = kNeighbours;
    const auto recordOf = [&](uint32_t n) { return n / perLeaf * fast + n % perLeaf; };

    FastLabelerTables &f = m.fast;
    std::vector<std::vector<uint32_t>> members(kClasses);
    for (uint32_t n = 0; n < g; ++n) members[classOf[n]].push_back(n);
    for (uint32_t n = 0; n < g; ++n) {
      std::vector<std::pair<double, uint32_t>> near;
      for (uint32_t other : members[classOf[n]]) {
        double sum = 0.0;
        for (uint32_t i = 0; i < kDimension; ++i) {
          const double diff = double{m.gaussians[other].mean[i]} - m.gaussians[n].mean[i];
          sum += diff * diff;
        }
        near.push_back({other == n ? -1.0 : sum, other});
      }
      std::partial_sort(near.begin(), near.begin() + kNeighbours, near.end());
      for (uint32_t j = 0; j < kNeighbours; ++j) f.neighbours.push_back(recordOf(near[j].second));
    }
    for (uint32_t i = 0; i < kDimension; ++i) {
      std::vector<float> values;
      for (const LabelerGaussian &gaussian : m.gaussians) values.push_back(gaussian.mean[i]);
      std::sort(values.begin(), values.end());
      for (uint32_t q = 1; q <= LabelerImage::kThresholds; ++q) {
        f.thresholds.push_back(values[q * values.size() / 10]);
      }
    }
    f.binMasks.assign(size_t{kDimension} * LabelerImage::kBins * leafCount, 0);
    for (uint32_t i = 0; i < kDimension; ++i) {
      const float *t = &f.thresholds[i * LabelerImage::kThresholds];
      for (uint32_t n = 0; n < g; ++n) {
        const float mean = m.gaussians[n].mean[i];
        uint32_t bin = 0;
        while (bin < LabelerImage::kThresholds && t[bin] <= mean) ++bin;
        const uint32_t leaf = n / perLeaf, slot = n % perLeaf;
        for (uint32_t q = bin == 0 ? 0 : bin - 1; q <= std::min(bin + 1, LabelerImage::kBins - 1);
             ++q) {
          f.binMasks[(size_t{i} * LabelerImage::kBins + q) * leafCount + leaf] |= 1u << slot;
        }
      }
    }
    f.fallbackMasks.assign(leafCount, 0x1);
    f.restrictionMasks.assign(leafCount, (1u << (perLeaf / 2)) - 1);
    fastImage = WriteLabelerImage(m);
  }

  for (uint32_t k = 0; k < kFrames; ++k) {
    const std::vector<float> &centre = centres[rng() % clusters];
    for (uint32_t i = 0; i < kDimension; ++i) {
      float v = centre[i] + clusterNoise(rng);
      frames.push_back(v == 0.0f ? 1e-6f : v);
    }
  }
}

const Fixture &TheFixture() {
  static const Fixture fixture(kLeaves, kPerLeaf, true);
  return fixture;
}

const Fixture &LargeFixture() {
  static const Fixture fixture(5000, 32, false);
  return fixture;
}

const Fixture &CachedFixture() {
  static const Fixture fixture(kCachedLeaves, kPerLeaf, false);
  return fixture;
}

void Run(benchmark::State &state, const Fixture &fixture, const std::vector<uint8_t> &image,
         const TavoLabelerAlg2::Config &config,
         TavoLabelerAlg2::Path path = TavoLabelerAlg2::Path::kAuto, uint32_t threads = 1) {
  if (!TavoLabelerAlg2::PathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  TavoLabelerAlg2::ForcePath(path);
  TavoLabelerAlg2::SetThreads(threads);
  TavoLabelerAlg2 scorer(config);
  const uint16_t created = scorer.Create(image.data(), image.size());
  TavoLabelerAlg2::ForcePath(TavoLabelerAlg2::Path::kAuto);
  TavoLabelerAlg2::SetThreads(0);
  if (created != TavoLabelerAlg2::kOk) {
    state.SkipWithError("Create failed");
    return;
  }
  state.SetLabel(std::string(TavoLabelerAlg2::PathName(scorer.ActivePath())) + " threads " +
                 std::to_string(scorer.Threads()));
  std::vector<float> scores(config.outputCount);
  std::vector<uint16_t> leaves(config.outputCount);
  uint64_t frame = 0, evaluated = 0;
  for (auto _ : state) {
    uint16_t status = TavoLabelerAlg2::kScoreFrame;
    scorer.Compute(&fixture.frames[(frame++ % kFrames) * kDimension], scores.data(), leaves.data(),
                   status);
    benchmark::DoNotOptimize(scores.data());
    evaluated += scorer.Evaluations();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["gaussians_per_frame"] =
      benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kAvgIterations);
}

// Arguments: path (TavoLabelerAlg2::Path), leaves, Gaussians per leaf,
// threads.
void BM_FullLabeler(benchmark::State &state) {
  const Fixture &fixture = state.range(1) == kLeaves         ? TheFixture()
                           : state.range(1) == kCachedLeaves ? CachedFixture()
                                                             : LargeFixture();
  TavoLabelerAlg2::Config config;
  config.outputCount = static_cast<uint16_t>(state.range(1));
  config.full = 1;
  Run(state, fixture, fixture.fullImage, config, static_cast<TavoLabelerAlg2::Path>(state.range(0)),
      static_cast<uint32_t>(state.range(3)));
  // Four operations per Gaussian and dimension: difference, square,
  // product with the inverse variance, sum.
  state.counters["operations_per_second"] =
      benchmark::Counter(4.0 * kDimension * static_cast<double>(state.range(1) * state.range(2)) *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
void FullLabelerArguments(benchmark::internal::Benchmark *b) {
  using Path = TavoLabelerAlg2::Path;
  b->ArgNames({"path", "leaves", "gaussians", "threads"});
  for (const auto &[leaves, gaussians] : {std::pair{3000, 16}, std::pair{5000, 32}}) {
    for (Path path : {Path::kScalar, Path::kPairs, Path::kSse2, Path::kAvx2, Path::kAvx512}) {
      b->Args({static_cast<int>(path), leaves, gaussians, 1});
    }
    for (int threads : {2, 4, 8}) {
      for (Path path : {Path::kAvx2, Path::kAvx512})
        b->Args({static_cast<int>(path), leaves, gaussians, threads});
    }
  }
  for (Path path : {Path::kSse2, Path::kAvx2, Path::kAvx512})
    b->Args({static_cast<int>(path), kCachedLeaves, static_cast<int>(kPerLeaf), 1});
}
BENCHMARK(BM_FullLabeler)
    ->Apply(FullLabelerArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FastLabeler(benchmark::State &state) {
  TavoLabelerAlg2::Config config;
  config.outputCount = kFastOutput;
  config.full = 0;
  config.neighbourCount = kNeighbours;
  config.minimumEvaluations = 500;
  config.maximumCost = 2000.1f;
  Run(state, TheFixture(), TheFixture().fastImage, config);
}
BENCHMARK(BM_FastLabeler)->Unit(benchmark::kMicrosecond);

// The clock of the core: a chain of dependent additions, one per cycle.
void BM_Clock(benchmark::State &state) {
  constexpr uint64_t kAdditions = 1u << 20;
  for (auto _ : state) {
    uint64_t v = 0;
    for (uint64_t k = 0; k < kAdditions / 8; ++k) {
      asm volatile(
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
          : "+r"(v));
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["cycles_per_second"] =
      benchmark::Counter(static_cast<double>(kAdditions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Clock)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace zento

BENCHMARK_MAIN();
