// Frames per second of the full labeler and of the fast labeler on tables
// made by BuildFastLabelerData, on a model of recognition size: 1500 leaves
// of 16 Gaussians over 39 dimensions (24000 Gaussians), grouped as acoustic
// models are (broad classes of nearby leaves, each leaf a mixture around its
// own centre), with frames drawn from the leaves' mixtures. The fast
// labeler runs with and without the survey slot and at two minimum
// evaluation counts; gaussians_per_frame counts what it evaluated. Compare
// the rates within one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "algorithms/TavoLabelerAlg2.h"
#include "writers/FastLabelerBuilder.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

constexpr uint16_t kLeaves = 1500;
constexpr uint32_t kPerLeaf = 16;
constexpr uint32_t kDimension = 39;
constexpr uint32_t kTableFrames = 20000;
constexpr uint32_t kFrames = 2000;
constexpr uint16_t kOutput = 50;

struct Fixture {
  Fixture();

  std::vector<uint8_t> fullImage;
  std::vector<uint8_t> fastImage[2];  // without, with the survey slot
  std::vector<float> frames;          // kFrames × kDimension, not those of the tables
};

Fixture::Fixture() {
  std::mt19937 rng(17);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  const uint32_t classes = kLeaves / 8;
  std::vector<std::vector<float>> classCentre(classes, std::vector<float>(kDimension));
  for (auto &c : classCentre) {
    for (float &v : c) v = 1.5f * normal(rng);
  }
  LabelerModel m;
  m.identifier = "bench";
  m.inputDimension = m.dimension = kDimension;
  m.slots = kPerLeaf;
  m.leafCount = kLeaves;
  std::vector<std::vector<float>> weights(kLeaves);
  for (uint32_t l = 0; l < kLeaves; ++l) {
    std::vector<float> centre(kDimension);
    for (uint32_t i = 0; i < kDimension; ++i) {
      centre[i] = classCentre[l % classes][i] + 0.1f * normal(rng);
    }
    double total = 0.0;
    for (uint32_t s = 0; s < kPerLeaf; ++s) {
      weights[l].push_back(0.2f + uniform(rng));
      total += weights[l].back();
    }
    for (float &w : weights[l]) w = static_cast<float>(w / total);
    for (uint32_t s = 0; s < kPerLeaf; ++s) {
      LabelerGaussian g;
      for (uint32_t i = 0; i < kDimension; ++i) {
        g.mean.push_back(centre[i] + 0.2f * normal(rng));
        const float sigma = 0.25f + 0.25f * uniform(rng);
        g.inverseVariance.push_back(1.0f / (sigma * sigma));
      }
      m.mixtures.push_back(MixtureRecord{LabelerCostConstant(weights[l][s], g.inverseVariance),
                                         static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
      m.gaussians.push_back(std::move(g));
    }
  }
  m.tiedTable = MakeTiedTable(kSmallModelPhones, kLeaves);
  m.regressionTree = MakeRegressionTree(1);
  fullImage = WriteLabelerImage(m);

  std::vector<float> tableFrames;
  for (uint32_t t = 0; t < kTableFrames + kFrames; ++t) {
    const uint32_t l = rng() % kLeaves;
    float u = uniform(rng);
    uint32_t slot = 0;
    while (slot + 1 < kPerLeaf && u >= weights[l][slot]) u -= weights[l][slot++];
    const LabelerGaussian &g = m.gaussians[l * kPerLeaf + slot];
    std::vector<float> &out = t < kTableFrames ? tableFrames : frames;
    for (uint32_t i = 0; i < kDimension; ++i) {
      const float x = g.mean[i] + normal(rng) / std::sqrt(g.inverseVariance[i]);
      out.push_back(x == 0.0f ? 1e-6f : x);
    }
  }
  for (int survey = 0; survey < 2; ++survey) {
    LabelerModel fast = m;
    FastLabelerSettings settings;
    settings.surveySlots = static_cast<uint8_t>(survey);
    BuildFastLabelerData(fast, tableFrames, settings);
    fastImage[survey] = WriteLabelerImage(fast);
  }
}

const Fixture &TheFixture() {
  static const Fixture fixture;
  return fixture;
}

void Run(benchmark::State &state, const std::vector<uint8_t> &image,
         const TavoLabelerAlg2::Config &config) {
  const Fixture &fixture = TheFixture();
  TavoLabelerAlg2 scorer(config);
  if (scorer.Create(image.data(), image.size()) != TavoLabelerAlg2::kOk) {
    state.SkipWithError("Create failed");
    return;
  }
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

void BM_FullLabeler(benchmark::State &state) {
  TavoLabelerAlg2::Config config;
  config.outputCount = kOutput;
  config.full = 1;
  Run(state, TheFixture().fullImage, config);
}
BENCHMARK(BM_FullLabeler)->Unit(benchmark::kMillisecond);

// Arguments: survey slots (0 or 1), minimum evaluations.
void BM_FastLabelerOnBuiltTables(benchmark::State &state) {
  TavoLabelerAlg2::Config config;
  config.outputCount = kOutput;
  config.full = 0;
  config.minimumEvaluations = static_cast<uint16_t>(state.range(1));
  Run(state, TheFixture().fastImage[state.range(0)], config);
}
BENCHMARK(BM_FastLabelerOnBuiltTables)
    ->ArgNames({"survey", "min_eval"})
    ->Args({0, 500})
    ->Args({1, 500})
    ->Args({1, 4000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zento

BENCHMARK_MAIN();
