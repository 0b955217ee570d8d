// The whole pipeline through the exports, as a host runs it, on the tone
// language set: about a minute of wave files (20 files of three utterances,
// read by the file source) through the parameterizer, the full labeler,
// the decoder with its worker threads and the result module, from Start to
// the end of WaitForCompletion. Set loading (Initialize) and DeInitialize
// are not timed. The argument is the decoder's processor count.
//
// Counters: x_realtime, seconds of audio recognised per second of wall
// time (the inverse of the real-time factor); rtf, the real-time factor;
// utterances_right, the share of utterances whose words all came back
// right (a check that the timed pipeline really recognises).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "writers/SetFileWriter.h"
#include "writers/ToneLanguage.h"
#include "writers/WaveWriter.h"
#include "zento.h"

namespace {

using namespace zento;

constexpr uint32_t kFiles = 20;

struct Material {
  std::string dir;
  std::string set;
  std::vector<std::string> files;
  // Per file, per utterance, the words.
  std::vector<std::vector<std::vector<uint32_t>>> spoken;
  double seconds = 0.0;

  Material() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zento-pipeline-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const ToneLanguage language;
    set = dir + "/tone.set";
    WriteSetFile(set, language.BuildSet());
    for (uint32_t f = 0; f < kFiles; f++) {
      std::vector<std::vector<uint32_t>> utterances;
      for (uint32_t u = 0; u < 3; u++) utterances.push_back(language.Sentence(0, 500 + 3 * f + u));
      const ToneRecording recording = language.Synthesise(0, utterances, 500 + f);
      files.push_back(dir + "/file" + std::to_string(f) + ".wav");
      WriteFileBytes(files.back(), Pcm16Wave(recording.samples, ToneLanguage::kFrequency));
      spoken.push_back(utterances);
      seconds += static_cast<double>(recording.samples.size()) / ToneLanguage::kFrequency;
    }
  }
  ~Material() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Material &TheMaterial() {
  static Material material;
  return material;
}

std::mutex gLock;
std::vector<std::vector<uint32_t>> gFinals;  // words of every final result
int gErrors = 0;

void OnResult(ResultRecord *record) {
  if ((record->type & 0x7F) == ZENTO_RESULT_PARTIAL) return;
  std::vector<uint32_t> words;
  for (int32_t i = 0; i < record->wordCount; i++) words.push_back(record->words[i].word);
  std::lock_guard<std::mutex> hold(gLock);
  gFinals.push_back(std::move(words));
}

void OnError(const char *message) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gErrors++ == 0) std::fprintf(stderr, "pipeline error: %s\n", message);
}

void BM_Pipeline(benchmark::State &state) {
  Material &material = TheMaterial();
  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  RunSettings settings{};
  settings.processorCount = static_cast<int32_t>(state.range(0));
  double right = 0.0, utterances = 0.0, elapsed = 0.0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(gLock);
      gFinals.clear();
    }
    Initialize(material.set.c_str(), ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
    const auto begin = std::chrono::steady_clock::now();
    Start();
    for (const std::string &file : material.files) AddFile(file.c_str(), 0, 0);
    Stop(true);
    WaitForCompletion();
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - begin).count();
    state.SetIterationTime(seconds);
    elapsed += seconds;
    DeInitialize();

    std::lock_guard<std::mutex> hold(gLock);
    size_t r = 0;
    for (const auto &file : material.spoken) {
      for (const auto &words : file) {
        utterances += 1.0;
        if (r < gFinals.size() && gFinals[r] == words) right += 1.0;
        r++;
      }
    }
  }
  if (gErrors != 0) state.SkipWithError("the pipeline reported errors");
  const double audio = material.seconds * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["rtf"] = audio > 0.0 ? elapsed / audio : 0.0;
  state.counters["utterances_right"] = utterances > 0.0 ? right / utterances : 0.0;
  state.counters["audio_s"] = material.seconds;
}

BENCHMARK(BM_Pipeline)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
