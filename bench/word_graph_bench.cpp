// Word graph work against the recognition time of the same utterances, in
// one run, through the exports as a host uses them.
//
// Material: the set named by ZENTO_BENCH_SET and the wave files listed
// (one path a line) in ZENTO_BENCH_WAVES, e.g. the English set with five
// final hypotheses and development utterances (bench/graphs/evaluate.sh
// composes such a copy); without them, the tone language set keeping five
// final hypotheses and 20 files of three sentences.
//
// BM_Recognise/0 and /1: the whole pipeline on one decoder thread, from
// Start to the end of WaitForCompletion, without and with word graphs;
// the time is the process's CPU time. With graphs, every final result's
// graph is kept (WordGraphExtract, in the callback) for the benchmarks
// after it. Counters: cpu_s (CPU seconds per pass), rtf (CPU time over
// audio time); with graphs also graph_build_fraction, the extra CPU time
// over the time without graphs (building plus extracting; within the run-
// to-run spread when it is small), arcs_per_word (word arcs per word of
// the first-best results) and graphs.
//
// BM_GraphWork/OP: one pass of an operation over all kept graphs, on an
// engine started with the set and fed nothing: 0 WordGraphRescore
// (trigram), 1 WordGraphComputePosteriors acoustic only, 2 with the
// language model, 3 WordGraphRescorePosteriors, 4 WordGraphAlternativesGet
// (10 sentences of the whole utterance). Counter fraction_of_recognition:
// the pass's CPU time over that of BM_Recognise/0.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "writers/SetFileWriter.h"
#include "writers/ToneLanguage.h"
#include "writers/WaveWriter.h"
#include "zento.h"

namespace {

using namespace zento;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double WaveSeconds(const std::string &path) {
  // 16-bit mono: the data after a 44-byte header at the set's frequency is
  // close enough for a real-time factor.
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  return error || bytes < 44 ? 0.0 : static_cast<double>(bytes - 44) / 2.0 / 16000.0;
}

struct Material {
  std::string dir;  // temporary folder of the tone material (empty: none)
  std::string set;
  std::vector<std::string> files;
  double seconds = 0.0;

  Material() {
    const char *named = getenv("ZENTO_BENCH_SET");
    const char *waves = getenv("ZENTO_BENCH_WAVES");
    if (named != nullptr && waves != nullptr) {
      set = named;
      std::ifstream list(waves);
      for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        files.push_back(line);
        seconds += WaveSeconds(line);
      }
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zento-graphs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const ToneLanguage language;
    SetDescription description = language.BuildSet();
    description.decoderUnits[0].record.finalHypotheses = 5;
    set = dir + "/tone.set";
    WriteSetFile(set, description);
    for (uint32_t f = 0; f < 20; f++) {
      std::vector<std::vector<uint32_t>> utterances;
      for (uint32_t u = 0; u < 3; u++) utterances.push_back(language.Sentence(0, 700 + 3 * f + u));
      const ToneRecording recording = language.Synthesise(0, utterances, 700 + f);
      files.push_back(dir + "/file" + std::to_string(f) + ".wav");
      WriteFileBytes(files.back(), Pcm16Wave(recording.samples, ToneLanguage::kFrequency));
      seconds += static_cast<double>(recording.samples.size()) / ToneLanguage::kFrequency;
    }
  }
  ~Material() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Material &TheMaterial() {
  static Material material;
  return material;
}

struct Kept {
  WordGraph *graph;
  int32_t unit;
  uint32_t context1, context2;
};

std::mutex gLock;
bool gKeep = false;
std::vector<Kept> gGraphs;  // the graphs of the last pass with graphs
uint64_t gResultWords = 0;
int gErrors = 0;
double gRecognitionCpu = 0.0;  // BM_Recognise/0, per pass

void OnResult(ResultRecord *record) {
  if ((record->type & 0x7F) == ZENTO_RESULT_PARTIAL) return;
  std::lock_guard<std::mutex> hold(gLock);
  gResultWords += static_cast<uint64_t>(record->wordCount > 0 ? record->wordCount : 0);
  if (gKeep && record->wordGraph != nullptr) {
    gGraphs.push_back({WordGraphExtract(record->wordGraph), record->unit, record->contextWord1,
                       record->contextWord2});
  }
}

void OnError(const char *message) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gErrors++ == 0) std::fprintf(stderr, "word graph benchmark error: %s\n", message);
}

void DropGraphs() {
  for (Kept &k : gGraphs) WordGraphDelete(k.graph);
  gGraphs.clear();
}

ClientCallbacks Callbacks() {
  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  return callbacks;
}

void BM_Recognise(benchmark::State &state) {
  Material &material = TheMaterial();
  const bool graphs = state.range(0) != 0;
  ClientCallbacks callbacks = Callbacks();
  RunSettings settings{};
  settings.processorCount = 1;
  double cpu = 0.0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(gLock);
      DropGraphs();
      gKeep = graphs;
      gResultWords = 0;
    }
    Initialize(material.set.c_str(), ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
    const double begin = CpuSeconds();
    Start();
    WordGraphs(0, graphs, false);
    for (const std::string &file : material.files) AddFile(file.c_str(), 0, 0);
    Stop(true);
    WaitForCompletion();
    const double seconds = CpuSeconds() - begin;
    state.SetIterationTime(seconds);
    cpu += seconds;
    DeInitialize();
  }
  if (gErrors != 0) state.SkipWithError("the engine reported errors");
  const double perPass = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = perPass;
  state.counters["rtf"] = material.seconds > 0.0 ? perPass / material.seconds : 0.0;
  if (!graphs) {
    gRecognitionCpu = perPass;
    return;
  }
  uint64_t wordArcs = 0;
  for (const Kept &k : gGraphs) {
    for (uint32_t i = 0; i < k.graph->arcCount; i++) wordArcs += k.graph->arcs[i].word > 0 ? 1 : 0;
  }
  state.counters["graphs"] = static_cast<double>(gGraphs.size());
  state.counters["arcs_per_word"] =
      gResultWords > 0 ? static_cast<double>(wordArcs) / static_cast<double>(gResultWords) : 0.0;
  if (gRecognitionCpu > 0.0) {
    state.counters["graph_build_fraction"] = (perPass - gRecognitionCpu) / gRecognitionCpu;
  }
}

void BM_GraphWork(benchmark::State &state) {
  Material &material = TheMaterial();
  if (gGraphs.empty()) {
    state.SkipWithError("no graphs: BM_Recognise/1 runs first and keeps them");
    for (auto _ : state) {
    }
    return;
  }
  ClientCallbacks callbacks = Callbacks();
  RunSettings settings{};
  settings.processorCount = 1;
  Initialize(material.set.c_str(), ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
  Start();
  std::vector<ResultRecord> records(gGraphs.size());
  for (size_t i = 0; i < gGraphs.size(); i++) {
    records[i] = ResultRecord{};
    records[i].wordGraph = gGraphs[i].graph;
    records[i].unit = gGraphs[i].unit;
    records[i].contextWord1 = gGraphs[i].context1;
    records[i].contextWord2 = gGraphs[i].context2;
  }
  const int64_t op = state.range(0);
  double cpu = 0.0;
  for (auto _ : state) {
    const double begin = CpuSeconds();
    for (ResultRecord &r : records) {
      switch (op) {
        case 0:
          WordGraphRescore(&r);
          break;
        case 1:
          WordGraphComputePosteriors(&r, true);
          break;
        case 2:
          WordGraphComputePosteriors(&r, false);
          break;
        case 3:
          WordGraphRescorePosteriors(&r);
          break;
        default: {
          int32_t count = 10;
          WordGraphAlternativesDelete(WordGraphAlternativesGet(r.wordGraph, 0, INT32_MAX, &count));
          benchmark::DoNotOptimize(count);
        }
      }
    }
    const double seconds = CpuSeconds() - begin;
    state.SetIterationTime(seconds);
    cpu += seconds;
  }
  for (ResultRecord &r : records) std::free(r.words);
  Stop(true);
  WaitForCompletion();
  DeInitialize();
  if (gErrors != 0) state.SkipWithError("the engine reported errors");
  const double perPass = cpu / static_cast<double>(state.iterations());
  if (gRecognitionCpu > 0.0) state.counters["fraction_of_recognition"] = perPass / gRecognitionCpu;
}

BENCHMARK(BM_Recognise)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphWork)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
