// PLP analysis with deltas and accelerations over one minute of synthetic
// 16 kHz speech: voiced stretches (a gliding pitch through formant
// resonators), fricative noise bursts and pauses.
//
// Counters: frames per second, and the audio seconds analysed per second of
// processor time (x real time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamOutData.h"
#include "algorithms/TavoParamPlpAlg2.h"
#include "writers/PlpImageWriter.h"

namespace {

using zento::PlpImage;
using zento::PlpSettings;
using zento::TavoParamOutData;
using zento::TavoParamPlpAlg2;

constexpr int32_t kFrequency = 16000;
constexpr int32_t kSeconds = 60;
constexpr double kPi = 3.14159265358979323846;

// Two-pole resonator at a centre frequency with a bandwidth, unit gain at
// the peak (approximately).
struct Resonator {
  double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
  void Set(double centre, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kFrequency);
    a1 = 2.0 * r * std::cos(2.0 * kPi * centre / kFrequency);
    a2 = -r * r;
    g = 1.0 - r;
  }
  double Step(double x) {
    const double y = g * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

std::vector<int16_t> SpeechLikeAudio() {
  std::vector<int16_t> out(static_cast<size_t>(kFrequency) * kSeconds);
  uint32_t state = 12345;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1u << 23) - 1.0;
  };
  // Vowel formants (F1, F2, F3) cycled through the voiced stretches.
  const double vowels[][3] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410}, {300, 870, 2240}};
  Resonator f1, f2, f3, hiss;
  hiss.Set(4500, 2000);
  double phase = 0.0;
  size_t i = 0;
  int segment = 0;
  while (i < out.size()) {
    // A syllable pattern: voiced 180-300 ms, fricative 60-120 ms, a pause
    // of 100-400 ms after every third syllable.
    const int kind = segment % 7 == 6 ? 2 : segment % 2;
    const double length =
        kind == 0 ? 0.18 + 0.12 * (segment % 3) / 2.0
                  : (kind == 1 ? 0.06 + 0.03 * (segment % 3) : 0.1 + 0.1 * (segment % 4));
    const size_t end = std::min(out.size(), i + static_cast<size_t>(length * kFrequency));
    const double *v = vowels[segment % 5];
    f1.Set(v[0], 80);
    f2.Set(v[1], 120);
    f3.Set(v[2], 200);
    const double f0Base = 100.0 + 30.0 * (segment % 4);
    for (size_t n = i; n < end; ++n) {
      const double t = static_cast<double>(n - i) / kFrequency;
      const double envelope = std::sin(kPi * (n - i) / static_cast<double>(end - i));
      double x = 0.0;
      if (kind == 0) {
        const double f0 = f0Base * (1.0 + 0.1 * std::sin(2.0 * kPi * 3.0 * t));
        phase += f0 / kFrequency;
        if (phase >= 1.0) phase -= 1.0;
        const double glottal = phase < 0.4 ? std::sin(kPi * phase / 0.4) : 0.0;  // pulse train
        const double source = glottal + 0.02 * noise();
        x = 9000.0 * envelope * (f1.Step(source) + 0.6 * f2.Step(source) + 0.3 * f3.Step(source));
      } else if (kind == 1) {
        x = 3000.0 * envelope * hiss.Step(noise());
      } else {
        x = 20.0 * noise();  // room noise in the pause
      }
      out[n] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x))));
    }
    i = end;
    ++segment;
  }
  return out;
}

const std::vector<int16_t> &Audio() {
  static const std::vector<int16_t> audio = SpeechLikeAudio();
  return audio;
}

// Deltas and accelerations over a ring of five static vectors:
// d[t] = ((c[t+1] - c[t-1]) + 2 (c[t+2] - c[t-2])) / 10.
struct Deltas {
  explicit Deltas(int p) : p(p), ring(5 * 3 * p) {}
  int p;
  std::vector<float> ring;
  int n = 0;
  float *Slot(int t) { return ring.data() + ((t % 5 + 5) % 5) * 3 * p; }
  void Delta(int t, int from, int to) {
    for (int i = 0; i < p; ++i) {
      Slot(t)[to + i] = static_cast<float>(
          ((static_cast<double>(Slot(t + 1)[from + i]) - Slot(t - 1)[from + i]) +
           2.0 * (static_cast<double>(Slot(t + 2)[from + i]) - Slot(t - 2)[from + i])) /
          10.0);
    }
  }
  // Takes one static vector; returns the complete vector of frame n - 5
  // once there is one.
  const float *Add(const float *statics) {
    for (int i = 0; i < p; ++i) Slot(n)[i] = statics[i];
    ++n;
    if (n >= 3) Delta(n - 3, 0, p);
    if (n >= 5) {
      Delta(n - 5, p, 2 * p);
      return Slot(n - 5);
    }
    return nullptr;
  }
};

void BM_PlpWithDeltas(benchmark::State &state) {
  const std::vector<int16_t> &audio = Audio();
  const PlpSettings settings;  // 16 kHz, 512-sample frames every 160, 13 statics
  const std::vector<uint8_t> bytes = zento::WritePlpImage(settings);
  const PlpImage image = PlpImage::Validate(bytes.data(), bytes.size(), zento::ModuleCode::Tools);
  const int32_t block = kFrequency / 4;
  TavoParamPlpAlg2 plp(block);
  if (plp.Create(image) != TavoParamPlpAlg2::kOk) {
    state.SkipWithError("Create failed");
    return;
  }
  const int p = plp.Order();
  std::vector<float> vector(3 * p);
  TavoParamOutData out(vector.data(), static_cast<int16_t>(3 * p));
  Deltas deltas(p);
  int64_t frames = 0;
  double checksum = 0.0;
  for (auto _ : state) {
    plp.Reset();
    deltas.n = 0;
    for (size_t at = 0; at < audio.size(); at += block) {
      if (plp.Put(audio.data() + at, block) != TavoParamPlpAlg2::kOk) {
        state.SkipWithError("Put failed");
        return;
      }
      for (;;) {
        out.type = TavoParamOutData::kAnalysed;
        const uint16_t code = plp.Get(out);
        if (code == TavoParamPlpAlg2::kNoFrame) break;
        ++frames;
        if (out.type == TavoParamOutData::kAnalysed) {
          const float *full = deltas.Add(out.data);
          if (full != nullptr) checksum += full[2 * p + 1];
        }
        if (code != TavoParamPlpAlg2::kMoreFrames) break;
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlpWithDeltas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
