// Frames per second of the search of one decoder unit, without the rest of
// the pipeline, with 1, 2 and 4 worker threads.
//
// The network has 6000 words of 3 to 8 phones over 24 context-free phones
// ("#" the silence), with 150 triphones of their own, so that boundary
// models merge two or more tied states; it is built with the network
// builder in 8 subtrees. The bigram model is uniform with 5 bigrams per
// word. The frames are made from a generated script of those words (3 to
// 6 frames per phone, pauses between some words): every leaf is scored,
// those of the spoken phone near 0, the others spread over 0.6 to 3.0.
//
// The counters give frames per second and the heap allocations per frame
// (calls of malloc, calloc and realloc while frames are searched; the
// history array grows by its step only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/DecoderUnit.h"
#include "engine/ZENTOHandler.h"
#include "writers/BigramImageWriter.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetImageWriter.h"
#include "writers/NetworkBuilder.h"

// Counting allocator: the calls go on to the C library's own functions.
namespace {
std::atomic<uint64_t> allocations{0};
}
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace zento {
namespace {

constexpr char kPhones[] = "#abcdefghijklmnopqrstuvw";
constexpr uint32_t kPhoneCount = sizeof kPhones - 1;
constexpr uint32_t kWords = 6000;
constexpr uint32_t kFrames = 3000;

class QuietHandler : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *) override {}
};

struct Fixture {
  Fixture();

  std::vector<uint8_t> network;
  std::vector<uint8_t> bigram;
  DecoderUnitInfo record{};
  uint32_t leaves = 0;
  // kFrames frames of leaves scores, all leaves each, best first.
  std::vector<std::vector<std::pair<uint16_t, float>>> frames;
  std::vector<bool> utteranceEnd;  // an utterance ends after this frame
  uint32_t spoken = 0;             // words begun in the script
};

Fixture::Fixture() {
  std::mt19937 rng(11);
  std::vector<TiedlistRecord> table = MakeTiedTable(kPhones, 3 * kPhoneCount);
  uint16_t state = 3 * kPhoneCount;
  for (int i = 0; i < 150; ++i) {
    const char l = kPhones[1 + rng() % (kPhoneCount - 1)];
    const char c = kPhones[1 + rng() % (kPhoneCount - 1)];
    const char r = kPhones[1 + rng() % (kPhoneCount - 1)];
    table.push_back(MakeTriphone(l, c, r, state, state + 1, state + 2));
    state += 3;
  }
  leaves = state;

  std::vector<NetWord> words(1);
  words[0].name = "<s>";
  std::vector<std::string> spellings;
  std::set<std::string> known;
  while (words.size() < kWords) {
    std::string t;
    const uint32_t n = 3 + rng() % 6;
    for (uint32_t i = 0; i < n; ++i) t += kPhones[1 + rng() % (kPhoneCount - 1)];
    if (!known.insert(t).second) continue;
    spellings.push_back(t);
    NetWord w;
    w.name = "w" + std::to_string(words.size());
    w.transcriptions.push_back(t);
    words.push_back(w);
  }
  NetworkSettings settings;
  settings.tiedTable = table;
  settings.loopPhones = "#w";
  settings.subTreeCount = 8;
  const NetworkDescription description = MakeNetwork(words, settings);
  network = WriteNetImage(description);

  BigramModel model = MakeUniformBigramModel(description);
  for (uint32_t p = 0; p < kWords; ++p) {
    std::vector<uint32_t> next;
    while (next.size() < 5) {
      const uint32_t w = 1 + rng() % (kWords - 1);
      if (std::find(next.begin(), next.end(), w) == next.end()) next.push_back(w);
    }
    for (uint32_t w : next)
      model.bigrams.push_back({p, w, static_cast<uint32_t>(1500 + rng() % 1000)});
  }
  bigram = WriteBigramImage(model, network);

  DecoderUnitSettings unit;
  unit.languageModelWeight = 1;
  unit.treeCopies = 10;
  unit.finalHypotheses = 1;
  unit.beam = -12;
  unit.treePruningBandwidth = -10;
  unit.normalisationPeriod = 100;
  unit.emissionFloor = -5.0f;
  record = MakeDecoderUnitInfo(unit, static_cast<uint32_t>(network.size()),
                               static_cast<uint32_t>(bigram.size()), 0);

  // The script.
  std::string script = "#####";
  std::vector<size_t> ends;
  while (script.size() < kFrames) {
    for (char p : spellings[rng() % spellings.size()]) script += std::string(3 + rng() % 4, p);
    ++spoken;
    if (rng() % 4 == 0) script += "#####";
    if (rng() % 12 == 0) {
      script += "#####";
      ends.push_back(script.size() - 1);
    }
  }
  script.resize(kFrames);
  utteranceEnd.assign(kFrames, false);
  for (size_t e : ends) {
    if (e < kFrames) utteranceEnd[e] = true;
  }
  utteranceEnd[kFrames - 1] = true;
  std::uniform_real_distribution<float> near(0.0f, 0.3f), far(0.6f, 3.0f);
  for (char c : script) {
    const uint32_t phone = static_cast<uint32_t>(strchr(kPhones, c) - kPhones);
    std::vector<std::pair<uint16_t, float>> f;
    for (uint32_t l = 0; l < leaves; ++l) {
      const bool own = l / 3 == phone;
      f.push_back({static_cast<uint16_t>(l), own ? near(rng) : far(rng)});
    }
    std::sort(f.begin(), f.end(), [](auto &a, auto &b) { return a.second < b.second; });
    frames.push_back(f);
  }
}

const Fixture &GetFixture() {
  static const Fixture fixture;
  return fixture;
}

uint8_t *MallocCopy(const std::vector<uint8_t> &bytes) {
  uint8_t *p = static_cast<uint8_t *>(std::malloc(bytes.size()));
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

void BM_Search(benchmark::State &state) {
  const Fixture &f = GetFixture();
  QuietHandler handler;
  auto unit = std::make_unique<DecoderUnit>();
  unit->Create(f.record, MallocCopy(f.network), MallocCopy(f.bigram),
               static_cast<int32_t>(state.range(0)), &handler);

  // The frames in likelihood frame form, made before timing.
  std::vector<std::vector<float>> scores(kFrames);
  std::vector<std::vector<uint16_t>> leaves(kFrames);
  std::vector<LikelihoodFrame> frames(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    for (auto [leaf, score] : f.frames[i]) {
      leaves[i].push_back(leaf);
      scores[i].push_back(score);
    }
    LikelihoodFrame &lf = frames[i];
    lf = LikelihoodFrame{};
    lf.scores = scores[i].data();
    lf.leaves = leaves[i].data();
    lf.count = static_cast<uint32_t>(scores[i].size());
    lf.bestScore = scores[i][0];
    lf.tag1 = -1;
    lf.tag2 = -1;
  }
  ResultRecord record{};
  EnsureWords(record, 1000);

  uint64_t frameCount = 0, allocated = 0, recognised = 0;
  for (auto _ : state) {
    uint32_t speech = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      const uint64_t before = allocations.load(std::memory_order_relaxed);
      unit->ProcessFrame(frames[i], i + 1, speech++, 0);
      allocated += allocations.load(std::memory_order_relaxed) - before;
      if (f.utteranceEnd[i]) {
        unit->Traceback(record, "bench", 0, 0, false, i + 1, 0, nullptr, -1, -1);
        recognised += static_cast<uint64_t>(record.wordCount);
        unit->Reset();
        speech = 0;
      }
    }
    frameCount += kFrames;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frameCount), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = static_cast<double>(allocated) / static_cast<double>(frameCount);
  state.counters["words/pass"] =
      static_cast<double>(recognised) / static_cast<double>(state.iterations());
  state.counters["spoken"] = f.spoken;
  state.counters["workers"] = unit->WorkerCount();
  std::free(record.words);
}

BENCHMARK(BM_Search)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zento

BENCHMARK_MAIN();
