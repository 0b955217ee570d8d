// Sound capture, offline recording and playback end to end through the
// ALSA test device (POSIX/TestSoundDevice.h) and the tone language set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZENTOInterface.h"
#include "POSIX/TestSoundDevice.h"
#include "engine/DeviceModules.h"
#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::Delivered;
using fixtures::NamesOf;
using fixtures::SoundDeviceKind;
using fixtures::TempDir;
using fixtures::TestSoundDevice;
using fixtures::ToneHost;
using fixtures::Tones;
using fixtures::ToneSetPath;
using Names = std::vector<std::string>;

// What SoundDataCallback delivered.
std::mutex soundLock;
std::vector<int16_t> soundSamples;
int soundLastFlags = 0;
void OnSoundData(int16_t *samples, int32_t count, int32_t last) {
  std::lock_guard<std::mutex> hold(soundLock);
  soundSamples.insert(soundSamples.end(), samples, samples + count);
  if (last) soundLastFlags++;
}
size_t SoundCount() {
  std::lock_guard<std::mutex> hold(soundLock);
  return soundSamples.size();
}

// A result callback that keeps the decoder waiting, to show that capture
// keeps every sample meanwhile.
ZENTOResultCallback hostResult = nullptr;
std::atomic<int> resultDelayMs{0};
void SlowResult(ResultRecord *record) {
  std::this_thread::sleep_for(std::chrono::milliseconds(resultDelayMs.load()));
  hostResult(record);
}

bool WaitUntil(const std::function<bool()> &done) {
  for (int i = 0; i < 6000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The capture thread of the sound card source, with its thread id for
// tests that post what the device would post.
std::atomic<uint32_t> captureThread{0};
class ObservedSourceSound : public SourceSound {
 public:
  using SourceSound::SourceSound;
  void ThreadBody() override {
    captureThread.store(Thread::Current()->Id());
    SourceSound::ThreadBody();
  }
};
class ObservingFactory : public ModuleFactory {
 public:
  SourceFileStage *CreateSourceFile(Engine *e) override {
    return DefaultModuleFactory().CreateSourceFile(e);
  }
  SourceSoundStage *CreateSourceSound(Engine *e) override {
    return new (std::nothrow) ObservedSourceSound(e);
  }
  ParameterizerStage *CreateParameterizer(Engine *e, Buffer<SoundBlock> *i, Buffer<FeatureFrame> *o,
                                          ControlQueue *q) override {
    return DefaultModuleFactory().CreateParameterizer(e, i, o, q);
  }
  LabelerStage *CreateLabeler(Engine *e, Buffer<FeatureFrame> *i, Buffer<LikelihoodFrame> *o,
                              ControlQueue *q, uint8_t a, uint8_t b) override {
    return DefaultModuleFactory().CreateLabeler(e, i, o, q, a, b);
  }
  DecoderStage *CreateDecoder(Engine *e, Buffer<LikelihoodFrame> *i, Buffer<ResultRecord> *o,
                              ControlQueue *q, const RunSettings &s) override {
    return DefaultModuleFactory().CreateDecoder(e, i, o, q, s);
  }
  ZENTOModule *CreateResult(Engine *e, Buffer<ResultRecord> *i, ControlQueue *q) override {
    return DefaultModuleFactory().CreateResult(e, i, q);
  }
  SoundSavingStage *CreateSoundSaving(Engine *e) override {
    return DefaultModuleFactory().CreateSoundSaving(e);
  }
  SoundOutputStage *CreateSoundOutput(Engine *e) override {
    return DefaultModuleFactory().CreateSoundOutput(e);
  }
};

class SoundDeviceThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(soundLock);
    soundSamples.clear();
    soundLastFlags = 0;
    resultDelayMs.store(0);
  }
  void TearDown() override {
    DeInitialize();
    SetInterfaceModuleFactory(nullptr);
  }

  void Begin(int16_t source, bool offline = false, bool playback = false) {
    callbacks_ = host_.Callbacks();
    hostResult = callbacks_.ResultCallback;
    callbacks_.ResultCallback = &SlowResult;
    callbacks_.SoundDataCallback = &OnSoundData;
    settings_ = RunSettings{};
    settings_.processorCount = 2;
    settings_.inputDevice = 0xFFFFFFFFu;
    Initialize(ToneSetPath().c_str(), source, &callbacks_, &settings_, offline, playback);
    ASSERT_EQ(host_.Errors(), Names{});
    Start();
  }

  TempDir dir_;
  ToneHost host_;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
};

// The warm-up utterance, a pause, then sentences with pauses between.
struct Live {
  std::vector<int16_t> samples;
  std::vector<std::vector<uint32_t>> sentences;
  ToneRecording recording;
};
Live LiveInput(uint32_t seed) {
  Live live;
  live.samples = Tones().WarmUp().samples;
  live.samples.resize(live.samples.size() + ToneLanguage::kFrequency, 0);
  live.sentences = {Tones().Sentence(0, 4, seed), Tones().Sentence(0, 5, seed + 1)};
  live.recording = Tones().Synthesise(0, live.sentences, seed);
  live.samples.insert(live.samples.end(), live.recording.samples.begin(),
                      live.recording.samples.end());
  return live;
}

TEST_F(SoundDeviceThreads, CaptureRecognisesTheSentencesAndKeepsEverySample) {
  TestSoundDevice device(dir_.Path());
  const Live live = LiveInput(71);
  device.SetCapture(live.samples);
  resultDelayMs.store(200);
  Begin(ZENTO_SOURCE_SOUND_CARD);
  ASSERT_EQ(host_.Errors(), Names{});
  StartRecording(5, 6, "live");
  ASSERT_TRUE(host_.WaitForStatus(ZENTO_STATUS_RECORDING));
  // A second more than the speech, so that the last pause ends it.
  const size_t wanted = live.samples.size() + ToneLanguage::kFrequency;
  ASSERT_TRUE(WaitUntil([&] { return SoundCount() >= wanted; }));
  StopRecording();
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  {
    std::lock_guard<std::mutex> hold(soundLock);
    ASSERT_GE(soundSamples.size(), live.samples.size());
    EXPECT_TRUE(std::equal(live.samples.begin(), live.samples.end(), soundSamples.begin()));
    EXPECT_EQ(soundLastFlags, 1);
  }
  std::vector<Names> finals;
  for (const Delivered &d : host_.Results()) {
    if (d.BaseType() == ZENTO_RESULT_PARTIAL) continue;
    EXPECT_EQ(d.name, "live");
    if (!d.words.empty()) finals.push_back(d.Names());
  }
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[1], NamesOf(0, live.sentences[0]));
  EXPECT_EQ(finals[2], NamesOf(0, live.sentences[1]));
  EXPECT_EQ(GetStatus() & ZENTO_STATUS_RECORDING, 0u);
}

}  // namespace
}  // namespace zento
