// The whole signal front end as the engine runs it: the parameterizer
// module on its own thread, fed one minute of synthetic 16 kHz speech in
// quarter-second blocks (an utterance end every five seconds) and drained
// by a consumer thread: PLP analysis, deltas and accelerations, both
// silence detectors, the running mean and the signal quality of every
// block.
//
// Every thread of the benchmark is pinned to the processor it starts on,
// so the figure is for one core. Counters: x_realtime, the seconds of audio
// processed per second of wall time; frames per second; the share of
// frames sent as speech.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Parameterizer.h"
#include "writers/PlpImageWriter.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"

namespace {

using namespace zento;

constexpr int32_t kFrequency = 16000;
constexpr int32_t kBlock = kFrequency / 4;
constexpr int32_t kSeconds = 60;
constexpr int32_t kBlocks = kSeconds * 4;
constexpr int32_t kBlocksPerUtterance = 20;
constexpr int32_t kUtterances = kBlocks / kBlocksPerUtterance;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Speech-like audio: syllables of a voiced source (a gliding pitch through
// three formant resonators), fricative noise through a high resonator, and
// pauses of faint room noise.

struct Resonator {
  double b1 = 0.0, b2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;
  void Tune(double centre, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kFrequency);
    b1 = 2.0 * r * std::cos(2.0 * kPi * centre / kFrequency);
    b2 = -r * r;
    gain = (1.0 - r) * 4.0;
  }
  double operator()(double x) {
    const double y = gain * x + b1 * y1 + b2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

std::vector<int16_t> SpeechLike() {
  std::vector<int16_t> out(static_cast<size_t>(kFrequency) * kSeconds);
  uint32_t seed = 2024;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  const double formants[4][3] = {
      {700, 1200, 2500}, {300, 2200, 3000}, {500, 1800, 2600}, {400, 900, 2300}};
  Resonator f1, f2, f3, fricative;
  fricative.Tune(5000, 1500);
  double phase = 0.0;
  size_t at = 0;
  for (int syllable = 0; at < out.size(); syllable++) {
    const int kind = syllable % 5 == 4 ? 2 : syllable % 3 == 2 ? 1 : 0;  // voiced, fricative, pause
    const double seconds = kind == 0 ? 0.16 + 0.04 * (syllable % 4) : kind == 1 ? 0.08 : 0.25;
    const size_t end = std::min(out.size(), at + static_cast<size_t>(seconds * kFrequency));
    const double *f = formants[syllable % 4];
    f1.Tune(f[0], 90);
    f2.Tune(f[1], 130);
    f3.Tune(f[2], 220);
    const double pitch = 95.0 + 12.0 * (syllable % 6);
    for (size_t i = at; i < end; i++) {
      const double u = static_cast<double>(i - at) / static_cast<double>(end - at);
      const double envelope = std::sin(kPi * u);
      double x;
      if (kind == 0) {
        phase += 2.0 * kPi * pitch * (1.0 + 0.1 * u) / kFrequency;
        const double pulse = std::pow(0.5 + 0.5 * std::cos(phase), 8.0) - 0.12;
        x = 5000.0 * envelope * (f1(pulse) + 0.6 * f2(pulse) + 0.3 * f3(pulse));
      } else if (kind == 1) {
        x = 1500.0 * envelope * fricative(noise());
      } else {
        x = 30.0 * noise();
      }
      x += 8.0 * noise();
      out[i] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
    }
    at = end;
  }
  return out;
}

uint8_t *HeapCopy(const std::vector<uint8_t> &bytes) {
  auto *block = static_cast<uint8_t *>(std::malloc(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// Keeps the calling thread, and every thread it begins afterwards, on the
// processor it runs on now.
void PinToThisProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void BM_FrontEndOneMinute(benchmark::State &state) {
  PinToThisProcessor();
  const std::vector<int16_t> audio = SpeechLike();

  // The engine object carries only the status word here (not initialised,
  // no handler); the module has buffers and a queue of its own.
  Engine engine;
  Buffer<SoundBlock> sound;
  Buffer<FeatureFrame> features;
  ControlQueue queue;
  sound.Prepare(kBlock);
  features.Prepare(3 * 13);
  Parameterizer module(&engine, &sound, &features, &queue);

  // 13 statics with the log energy; a detector of model type 4 with eight
  // components per model over the 13 statics.
  const std::vector<uint8_t> plp = WritePlpImage(PlpSettings{});
  const std::vector<uint8_t> sd =
      WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(13, 8, 4));
  ParameterizerUnitSettings unit;
  unit.sdHalfWindow = 5;
  unit.sdEnergyThreshold = 10.0f;
  module.AddUnit(MakeParameterizerUnitInfo(unit, static_cast<int32_t>(plp.size()),
                                           static_cast<int32_t>(sd.size())),
                 HeapCopy(plp), HeapCopy(sd));

  int error = 0;
  Thread *thread = Thread::Begin(&ZENTOModule::ThreadEntry, &module, &error);
  if (thread == nullptr) {
    state.SkipWithError("cannot begin the parameterizer thread");
    return;
  }
  std::atomic<int64_t> ends{0};
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> speech{0};
  std::thread consumer([&] {
    for (;;) {
      FeatureFrame *f = features.TakeFilled();
      const bool end = f->end;
      const bool utteranceEnd = f->count == 0;
      const bool isSpeech = f->status == 1;
      features.ReleaseSlot();
      if (end) return;
      if (utteranceEnd) {
        ends.fetch_add(1);
        ends.notify_all();
      } else {
        frames.fetch_add(1, std::memory_order_relaxed);
        if (isSpeech) speech.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  int64_t expected = 0;
  for (auto _ : state) {
    for (int32_t b = 0; b < kBlocks; b++) {
      SoundBlock *block = sound.TakeFree();
      std::memcpy(block->samples, audio.data() + static_cast<size_t>(b) * kBlock,
                  kBlock * sizeof(int16_t));
      block->count = kBlock;
      block->last = (b + 1) % kBlocksPerUtterance == 0;
      block->tag1 = block->tag2 = 0;
      std::strcpy(block->name, "speech.wav");
      block->end = false;
      sound.Deliver();
    }
    expected += kUtterances;
    for (int64_t seen = ends.load(); seen < expected; seen = ends.load()) ends.wait(seen);
  }

  SoundBlock *block = sound.TakeFree();
  block->end = true;
  sound.Deliver();
  consumer.join();
  thread->Wait();
  Thread::Close(thread);

  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames.load()), benchmark::Counter::kIsRate);
  state.counters["speech_share"] =
      static_cast<double>(speech.load()) / static_cast<double>(std::max<int64_t>(frames.load(), 1));
}
BENCHMARK(BM_FrontEndOneMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
