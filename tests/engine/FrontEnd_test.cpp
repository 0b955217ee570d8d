// The file source and the parameterizer together: the same speech in three
// wave encodings gives the same feature frames and utterance ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "support/FakeModules.h"
#include "writers/PlpImageWriter.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"
#include "writers/WaveWriter.h"

namespace zento {
namespace {

using testing::FakeModules;
using testing::FakeSettings;
using testing::GoodSettings;
using testing::RecordingHandler;

// The block is not freed in this test; AddUnit receives it.
uint8_t *HeapCopy(const std::vector<uint8_t> &bytes) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// 0.3 s of low noise, 0.4 s of a voiced harmonic sound, 0.3 s of low noise.
std::vector<int16_t> Speech(int32_t frequency) {
  // The fixed seed makes the noise the same on each call, so the three encodings start from
  // identical samples.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<int16_t> samples(frequency);
  for (int32_t i = 0; i < frequency; i++) {
    double t = static_cast<double>(i) / frequency;
    double v = noise(random);
    if (t >= 0.3 && t < 0.7) {
      // Harmonic h has amplitude 2500 / h, so the eighth, at 1120 Hz, has 312.5. All eight
      // together stay below 6800, well inside 16 bits.
      for (int h = 1; h <= 8; h++) v += 2500.0 / h * std::sin(2 * M_PI * 140.0 * h * t);
    }
    samples[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return samples;
}

struct Counts {
  int32_t frames;
  int32_t ends;
};

// Plays the file twice through an engine of its own and returns the totals. The counters are
// declared before the modules and the engine, which hold their addresses through the settings and
// are destroyed first.
Counts RunFile(const std::string &path) {
  std::atomic<int32_t> frames{0};
  std::atomic<int32_t> ends{0};
  FakeSettings settings;
  settings.realParameterizer = true;
  settings.featureFrames = &frames;
  settings.utteranceEnds = &ends;
  FakeModules modules(settings);
  RecordingHandler handler;
  Engine engine(modules);
  engine.Initialize(ZENTO_SOURCE_FILES, &handler, GoodSettings(), false, false);
  const std::vector<uint8_t> plp = WritePlpImage(PlpSettings{});
  const std::vector<uint8_t> sd = WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(13, 2));
  const ParameterizerUnitInfo record =
      MakeParameterizerUnitInfo(ParameterizerUnitSettings{}, static_cast<int32_t>(plp.size()),
                                static_cast<int32_t>(sd.size()));
  engine.GetParameterizer()->AddUnit(record, HeapCopy(plp), HeapCopy(sd));
  engine.Start();
  // The same path goes in twice with different tags, so the totals cover two utterances.
  engine.AddFile(path.c_str(), 1, 2);
  engine.AddFile(path.c_str(), 3, 4);
  engine.Stop(true);
  // The counters are read only after this wait; before it the module threads may still be adding
  // to them.
  engine.WaitForCompletion();
  // The streamed text is evaluated only when the check fails, so Errors()[0] is not reached with
  // an empty list.
  EXPECT_TRUE(handler.Errors().empty()) << handler.Errors()[0];
  return Counts{frames.load(), ends.load()};
}

TEST(FrontEndThreads, PcmALawAndMuLawFilesGiveTheSameFramesAndUtteranceEnds) {
  const std::vector<int16_t> samples = Speech(16000);
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zento-frontend-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Encoding {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Encoding encodings[] = {{"pcm.wav", Pcm16Wave(samples, 16000)},
                                {"alaw.wav", ALawWave(samples, 16000)},
                                {"mulaw.wav", MuLawWave(samples, 16000)}};
  std::vector<Counts> counts;
  for (const Encoding &e : encodings) {
    const std::string path = (dir / e.name).string();
    WriteFileBytes(path, e.bytes);
    counts.push_back(RunFile(path));
  }
  // The totals are already in memory, so the files can go before the checks.
  std::filesystem::remove_all(dir);
  // One second of 512-sample windows every 160 samples is 97 frames, each
  // passed on as speech or silence; each of the two files ends one
  // utterance.
  EXPECT_EQ(counts[0].frames, 2 * 97);
  EXPECT_EQ(counts[0].ends, 2);
  // The PCM totals were checked against fixed numbers above; the A-law and mu-law totals have to
  // equal them.
  for (const Counts &c : counts) {
    EXPECT_EQ(c.frames, counts[0].frames);
    EXPECT_EQ(c.ends, counts[0].ends);
  }
}

}  // namespace
}  // namespace zento
