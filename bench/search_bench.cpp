// Frames per second of the search of one decoder unit, without the rest of
// the pipeline, with 1, 2, 4 and 8 threads that search (the decoder thread
// and 0, 1, 3 and 7 worker threads), at three network sizes:
// 6000 words in 8 subtrees over 522 leaves, and 20,000 and 60,000 words in
// 32 subtrees over 5000 leaves (the sizes of a large-vocabulary set).
//
// The words have 3 to 8 phones over 24 context-free phones ("#" the
// silence); triphones of their own make boundary models merge two or more
// tied states. The networks are built with the network builder. The bigram
// model is uniform with 5 bigrams per word. The frames are made from a
// generated script of those words (3 to 6 frames per phone, pauses between
// some words): every leaf is scored, those whose centre phone is spoken
// near 0, the others spread over 0.6 to 3.0.
//
// The counters give frames per second, the speed-up over the run of one
// thread (the decoder thread alone) of the same network in this process
// (the runs of one size go in thread order), the worker threads begun,
// the wall time per tree node propagated, the nodes propagated per frame,
// the busiest subtree's share of them, the propagation messages per frame
// (more than the subtrees where busy ones were split between copies), the
// search state of one tree copy in MB, a digest of the word-end histories
// (equal for every worker count), and the heap allocations per frame
// (calls of malloc, calloc and realloc while frames are searched; the
// history array grows by its step only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

class QuietHandler : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *) override {}
};

// One network size: words, subtrees, leaves, frames of the script.
struct Size {
  uint32_t words;
  uint32_t subTrees;
  uint32_t leaves;
  uint32_t frames;
};

struct Fixture {
  explicit Fixture(const Size &size);

  std::vector<uint8_t> network;
  std::vector<uint8_t> bigram;
  DecoderUnitInfo record{};
  // size.frames frames of leaf scores, all leaves each, best first.
  std::vector<std::vector<std::pair<uint16_t, float>>> frames;
  std::vector<bool> utteranceEnd;  // an utterance ends after this frame
  uint32_t spoken = 0;             // words begun in the script
};

Fixture::Fixture(const Size &size) {
  std::mt19937 rng(11);
  std::vector<TiedlistRecord> table = MakeTiedTable(kPhones, 3 * kPhoneCount);
  // The centre phone of every leaf.
  std::vector<uint32_t> centre;
  for (uint32_t l = 0; l < 3 * kPhoneCount; ++l) centre.push_back(l / 3);
  std::set<std::string> triphones;
  uint16_t state = 3 * kPhoneCount;
  while (uint32_t{state} + 3 <= size.leaves) {
    const uint32_t c = 1 + rng() % (kPhoneCount - 1);
    const std::string key{kPhones[1 + rng() % (kPhoneCount - 1)], kPhones[c],
                          kPhones[1 + rng() % (kPhoneCount - 1)]};
    if (!triphones.insert(key).second) continue;
    table.push_back(MakeTriphone(key[0], key[1], key[2], state, state + 1, state + 2));
    for (int k = 0; k < 3; ++k) centre.push_back(c);
    state += 3;
  }
  const uint32_t leaves = state;

  std::vector<NetWord> words(1);
  words[0].name = "<s>";
  std::vector<std::string> spellings;
  std::set<std::string> known;
  while (words.size() < size.words) {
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
  settings.subTreeCount = size.subTrees;
  const NetworkDescription description = MakeNetwork(words, settings);
  network = WriteNetImage(description);

  BigramModel model = MakeUniformBigramModel(description);
  for (uint32_t p = 0; p < size.words; ++p) {
    std::vector<uint32_t> next;
    while (next.size() < 5) {
      const uint32_t w = 1 + rng() % (size.words - 1);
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
  while (script.size() < size.frames) {
    for (char p : spellings[rng() % spellings.size()]) script += std::string(3 + rng() % 4, p);
    ++spoken;
    if (rng() % 4 == 0) script += "#####";
    if (rng() % 12 == 0) {
      script += "#####";
      ends.push_back(script.size() - 1);
    }
  }
  script.resize(size.frames);
  utteranceEnd.assign(size.frames, false);
  for (size_t e : ends) {
    if (e < size.frames) utteranceEnd[e] = true;
  }
  utteranceEnd[size.frames - 1] = true;
  std::uniform_real_distribution<float> near(0.0f, 0.3f), far(0.6f, 3.0f);
  for (char c : script) {
    const uint32_t phone = static_cast<uint32_t>(strchr(kPhones, c) - kPhones);
    std::vector<std::pair<uint16_t, float>> f;
    for (uint32_t l = 0; l < leaves; ++l) {
      f.push_back({static_cast<uint16_t>(l), centre[l] == phone ? near(rng) : far(rng)});
    }
    std::sort(f.begin(), f.end(), [](auto &a, auto &b) { return a.second < b.second; });
    frames.push_back(f);
  }
}

constexpr Size kSizes[] = {{6000, 8, 522, 3000}, {20000, 32, 5000, 1500}, {60000, 32, 5000, 1000}};

const Fixture &GetFixture(uint32_t size) {
  static std::unique_ptr<Fixture> fixtures[std::size(kSizes)];
  if (!fixtures[size]) fixtures[size] = std::make_unique<Fixture>(kSizes[size]);
  return *fixtures[size];
}

uint8_t *MallocCopy(const std::vector<uint8_t> &bytes) {
  uint8_t *p = static_cast<uint8_t *>(std::malloc(bytes.size()));
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

// Frames per second of the one-thread run of each size in this process.
double oneThreadRate[std::size(kSizes)] = {};

// Arguments: the size (index into kSizes), the threads that search.
void BM_Search(benchmark::State &state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const Fixture &f = GetFixture(size);
  const uint32_t frameTotal = kSizes[size].frames;
  QuietHandler handler;
  auto unit = std::make_unique<DecoderUnit>();
  unit->Create(f.record, MallocCopy(f.network), MallocCopy(f.bigram),
               static_cast<int32_t>(state.range(1)), &handler);

  // The frames in likelihood frame form, made before timing.
  std::vector<std::vector<float>> scores(frameTotal);
  std::vector<std::vector<uint16_t>> leaves(frameTotal);
  std::vector<LikelihoodFrame> frames(frameTotal);
  for (uint32_t i = 0; i < frameTotal; ++i) {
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

  uint64_t frameCount = 0, allocated = 0, recognised = 0, nodes = 0, largest = 0, parts = 0;
  // A digest of the word-end histories of the first pass: equal for every
  // worker count.
  uint64_t digest = 0xcbf29ce484222325ull, firstDigest = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint32_t speech = 0;
    for (uint32_t i = 0; i < frameTotal; ++i) {
      const uint64_t before = allocations.load(std::memory_order_relaxed);
      unit->ProcessFrame(frames[i], i + 1, speech++, 0);
      nodes += unit->LastFrameNodes();
      largest += unit->LastFrameLargestSubTree();
      parts += unit->LastFramePropagationParts();
      allocated += allocations.load(std::memory_order_relaxed) - before;
      if (f.utteranceEnd[i]) {
        for (const HistoryRecord &h : unit->History()) {
          digest =
              (digest ^ h.word ^ (uint64_t{h.endFrame} << 20) ^ (h.cost << 40) ^ h.predecessor) *
              0x100000001b3ull;
        }
        unit->Traceback(record, "bench", 0, 0, false, i + 1, 0, nullptr, -1, -1);
        recognised += static_cast<uint64_t>(record.wordCount);
        unit->Reset();
        speech = 0;
      }
    }
    frameCount += frameTotal;
    if (firstDigest == 0) firstDigest = digest;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(frameCount) / seconds;
  if (state.range(1) == 1) oneThreadRate[size] = rate;
  state.counters["speed-up"] = oneThreadRate[size] > 0.0 ? rate / oneThreadRate[size] : 0.0;
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frameCount), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = static_cast<double>(allocated) / static_cast<double>(frameCount);
  state.counters["words/pass"] =
      static_cast<double>(recognised) / static_cast<double>(state.iterations());
  state.counters["spoken"] = f.spoken;
  state.counters["threads"] = unit->WorkerCount() + 1;
  // Wall time per node propagated, and the search state of one tree copy.
  state.counters["ns/node"] = seconds * 1e9 / static_cast<double>(nodes);
  state.counters["nodes/frame"] = static_cast<double>(nodes) / static_cast<double>(frameCount);
  // The busiest subtree's share of the nodes of a frame: a subtree that is
  // not split between copies is propagated by one thread, so without splits
  // the search cannot be faster than its inverse.
  state.counters["largest-subtree"] = static_cast<double>(largest) / static_cast<double>(nodes);
  // Propagation messages a frame: the subtrees, and the extra parts of
  // busy ones split between copies.
  state.counters["parts/frame"] = static_cast<double>(parts) / static_cast<double>(frameCount);
  state.counters["MB/copy"] = static_cast<double>(unit->CopyStateBytes()) / 1e6;
  // The low 24 bits, exact in the counter's double.
  state.counters["digest"] = static_cast<double>(firstDigest & 0xFFFFFF);
  std::free(record.words);
}

void Arguments(benchmark::internal::Benchmark *b) {
  for (int64_t size = 0; size < static_cast<int64_t>(std::size(kSizes)); ++size) {
    for (int64_t workers : {1, 2, 4, 8}) b->Args({size, workers});
  }
}

BENCHMARK(BM_Search)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zento

BENCHMARK_MAIN();
