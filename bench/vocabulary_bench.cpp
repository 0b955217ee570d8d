// Vocabulary extension: the time AddNewWords takes on the client's thread
// to prepare 100 and 1000 words (the prefix tree of every run-time word,
// its boundary models and the new-words subtree; the decoder thread later
// only swaps the subtree in), and the time GeneratePhoneticTranscriptions
// takes for 100 words.
//
// Material: the set named by ZENTO_BENCH_SET (default sets/en/en.set, run
// from the repository's root) and, when ZENTO_BENCH_WORDS names one, a
// file of "WORD PHONES" lines (words the set lacks, with pronunciations in
// its phone characters); without it, made-up words of 4 to 9 of the set's
// phones. Each iteration adds the words and then requests their removal,
// so every preparation starts from the image's words; the iteration counts
// are fixed because every preparation hands out new merged states for the
// words' first phones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zento.h"

namespace {

struct Word {
  std::string name;
  std::string phones;
};

int gErrors = 0;
void OnError(const char *message) {
  if (gErrors++ < 3) std::fprintf(stderr, "error: %s\n", message);
}

class Engine {
 public:
  Engine() {
    const char *named = std::getenv("ZENTO_BENCH_SET");
    const std::string set = named != nullptr ? named : "sets/en/en.set";
    callbacks_.ErrorCallback = OnError;
    settings_.processorCount = 1;
    Initialize(set.c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false, false);
    Start();
    ok_ = gErrors == 0 && (GetStatus() & ZENTO_STATUS_STARTED) != 0;
    if (ok_) ReadWords();
  }
  ~Engine() {
    if (!ok_) return;
    Stop(true);
    WaitForCompletion();
    DeInitialize();
  }
  bool Ok() const { return ok_ && words_.size() >= 1000; }
  const std::vector<Word> &Words() const { return words_; }

 private:
  void ReadWords() {
    if (const char *file = std::getenv("ZENTO_BENCH_WORDS")) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Word w;
        if (fields >> w.name >> w.phones) words_.push_back(w);
      }
      return;
    }
    const char *phones = nullptr;
    const char *loops = nullptr;
    GetPhones(0, &phones, &loops);
    std::string speech;
    for (const char *p = phones; p != nullptr && *p != '\0'; ++p) {
      if (std::strchr(loops, *p) == nullptr && *p != '#') speech.push_back(*p);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
      Word w{"runtime" + std::to_string(i), ""};
      const int n = 4 + static_cast<int>(random() % 6);
      for (int k = 0; k < n; ++k) w.phones.push_back(speech[random() % speech.size()]);
      words_.push_back(w);
    }
  }

  ClientCallbacks callbacks_{};
  RunSettings settings_{};
  bool ok_ = false;
  std::vector<Word> words_;
};

Engine &TheEngine() {
  static Engine engine;
  return engine;
}

void BM_AddNewWords(benchmark::State &state) {
  Engine &engine = TheEngine();
  if (!engine.Ok()) {
    state.SkipWithError("no set, or fewer than 1000 words (ZENTO_BENCH_SET, ZENTO_BENCH_WORDS)");
    return;
  }
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<NVIItem *> items;
  for (size_t i = 0; i < count; ++i) {
    NVIItem *item = NVICreateDelete(nullptr);
    NVIGetSetItem(item, engine.Words()[i].name.c_str(), -1, nullptr);
    NVIAddRemoveItem(item, engine.Words()[i].phones.c_str(), 0, nullptr);
    items.push_back(item);
  }
  for (auto _ : state) {
    AddNewWords(0, items.data(), static_cast<int32_t>(count), true);
    state.PauseTiming();
    DeleteNewWords(0);
    state.ResumeTiming();
  }
  if (gErrors > 0) state.SkipWithError("the engine reported an error");
  for (NVIItem *item : items) NVICreateDelete(item);
  state.counters["words"] = static_cast<double>(count);
}
BENCHMARK(BM_AddNewWords)->Arg(100)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddNewWords)->Arg(1000)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_GeneratePhoneticTranscriptions(benchmark::State &state) {
  Engine &engine = TheEngine();
  if (!engine.Ok()) {
    state.SkipWithError("no set, or fewer than 1000 words (ZENTO_BENCH_SET, ZENTO_BENCH_WORDS)");
    return;
  }
  for (auto _ : state) {
    for (size_t i = 0; i < 100; ++i) {
      NVIItem *item = NVICreateDelete(nullptr);
      NVIGetSetItem(item, engine.Words()[i].name.c_str(), -1, nullptr);
      GeneratePhoneticTranscriptions(0, item);
      benchmark::DoNotOptimize(item->transcriptions.count);
      NVICreateDelete(item);
    }
  }
  if (gErrors > 0) state.SkipWithError("the engine reported an error");
}
BENCHMARK(BM_GeneratePhoneticTranscriptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
