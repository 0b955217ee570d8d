// Sound capture, offline recording and playback end to end through the
// ALSA test device (POSIX/TestSoundDevice.h) and the tone language set.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZENTOInterface.h"
#include "POSIX/TestSoundDevice.h"
#include "engine/DeviceModules.h"
#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/WaveWriter.h"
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
// Called by the engine while the test thread reads the same data, hence the lock. The end flags
// are counted rather than stored as a bool, so a test can tell one end of an utterance from two.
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
// Forwards through hostResult, which Begin sets before it hands this callback to Initialize. With
// the default delay of 0 the record is passed on at once.
void SlowResult(ResultRecord *record) {
  std::this_thread::sleep_for(std::chrono::milliseconds(resultDelayMs.load()));
  hostResult(record);
}

// What PlaybackCallback and WarningCallback delivered.
std::mutex playLock;
std::vector<float> positions;
std::vector<std::string> warnings;
void OnPlayback(float seconds, const char *) {
  std::lock_guard<std::mutex> hold(playLock);
  positions.push_back(seconds);
}
// Kind and text are joined with a space, so a single string comparison checks both, as in "2
// Cannot open sound output file ...".
void OnWarning(int32_t kind, const char *text) {
  std::lock_guard<std::mutex> hold(playLock);
  warnings.push_back(std::to_string(kind) + " " + text);
}

// VolumeCallback's events and volumes, and a capture device whose input
// volume is a number the test reads.
std::mutex volumeLock;
std::vector<std::pair<int32_t, float>> volumeEvents;
void OnVolume(int32_t event, float volume) {
  std::lock_guard<std::mutex> hold(volumeLock);
  volumeEvents.emplace_back(event, volume);
}
// Atomic because the engine can change it through SetVolume while the test thread reads it.
std::atomic<float> inputVolume{0.5f};
class VolumeSourceSound : public SourceSound {
 public:
  using SourceSound::SourceSound;
  float GetVolume() override { return inputVolume.load(); }
  void SetVolume(float volume) override { inputVolume.store(volume); }
};

// Polls up to 6000 times with 10 ms sleeps, so it gives up after about a minute instead of
// hanging. It holds no lock itself; a condition that reads the callback data must take the
// matching lock, and release it on return so that the callbacks can go on.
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
  // Runs on the new thread itself, so Current() is the capture thread. The id is stored before the
  // base class body is entered, because that call returns only when the thread's work is over.
  void ThreadBody() override {
    captureThread.store(Thread::Current()->Id());
    SourceSound::ThreadBody();
  }
};
// Replaces the sound card source alone and leaves the other stages to the default factory, so a
// test observes or controls the device while the rest of the pipeline is the ordinary one. Set
// volumeDevice before Begin, since it is read when the source is created.
class ObservingFactory : public ModuleFactory {
 public:
  SourceFileStage *CreateSourceFile(Engine *e) override {
    return DefaultModuleFactory().CreateSourceFile(e);
  }
  SourceSoundStage *CreateSourceSound(Engine *e) override {
    if (volumeDevice) return new (std::nothrow) VolumeSourceSound(e);
    return new (std::nothrow) ObservedSourceSound(e);
  }
  bool volumeDevice = false;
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
  // Resets the globals that the callbacks fill, as they outlive a single test. Tests that loop
  // over cases also call it directly before each Begin. The three locks are held together until
  // the end; no other function here takes more than one, so their order cannot cause a deadlock.
  void SetUp() override {
    std::lock_guard<std::mutex> hold(soundLock);
    soundSamples.clear();
    soundLastFlags = 0;
    resultDelayMs.store(0);
    std::lock_guard<std::mutex> volume(volumeLock);
    volumeEvents.clear();
    std::lock_guard<std::mutex> play(playLock);
    positions.clear();
    warnings.clear();
  }
  // Tests that loop call this after each case and gtest calls it once more after the body, so it
  // must bear being run again. The factory pointer is cleared because it refers to a local
  // variable of the test.
  void TearDown() override {
    DeInitialize();
    SetInterfaceModuleFactory(nullptr);
  }

  // Puts SlowResult in front of the host's own result callback, then initialises and starts the
  // engine. The assertion stands between Initialize and Start: errors from Initialize prevent the
  // start, while errors from opening a device come later and are left to the test. A failed
  // assertion leaves only this function, so some callers check the errors again.
  void Begin(int16_t source, bool offline = false, bool playback = false) {
    callbacks_ = host_.Callbacks();
    hostResult = callbacks_.ResultCallback;
    callbacks_.ResultCallback = &SlowResult;
    callbacks_.SoundDataCallback = &OnSoundData;
    callbacks_.PlaybackCallback = &OnPlayback;
    callbacks_.WarningCallback = &OnWarning;
    callbacks_.VolumeCallback = &OnVolume;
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
// Builds the capture input as warm-up, one second of zeros, then two synthesised sentences. The
// second sentence uses seed + 1, and the tests step their seeds by two, so 71 and 72 in one test
// are followed by 73 and 74 in the next.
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
  // Every result now blocks its callback for 200 ms, while the comparison below still demands each
  // captured sample in order.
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
    // Has to be fatal: std::equal reads as many samples from soundSamples as live.samples holds,
    // and would run past the end of a shorter capture. More samples are expected, because capture
    // goes on for a second after the speech.
    ASSERT_GE(soundSamples.size(), live.samples.size());
    EXPECT_TRUE(std::equal(live.samples.begin(), live.samples.end(), soundSamples.begin()));
    EXPECT_EQ(soundLastFlags, 1);
  }
  std::vector<Names> finals;
  for (const Delivered &d : host_.Results()) {
    if (d.BaseType() == ZENTO_RESULT_PARTIAL) continue;
    EXPECT_EQ(d.name, "live");
    // Finals without words are left out, so that the count below covers just the warm-up and the
    // two sentences. The warm-up is entry 0, which is why the sentences are compared at 1 and 2.
    if (!d.words.empty()) finals.push_back(d.Names());
  }
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[1], NamesOf(0, live.sentences[0]));
  EXPECT_EQ(finals[2], NamesOf(0, live.sentences[1]));
  EXPECT_EQ(GetStatus() & ZENTO_STATUS_RECORDING, 0u);
}

// The samples of a wave file that the engine wrote, after checking its
// header: 16-bit mono PCM at the tone language's rate, sizes that match
// the file's length.
std::vector<int16_t> ReadWrittenWave(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(bytes.size(), 44u) << path;
  // The function returns a value, so gtest's fatal assertions cannot be used here. This return
  // keeps the fixed offsets below from reading past a short file.
  if (bytes.size() < 44) return {};
  // Copies the bytes because the vector gives no alignment promise for a 32-bit read. The header
  // fields are little-endian, so the host must be too.
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes, and the data size at offset 40 leaves out
  // the whole 44-byte header. A file of 100044 bytes must therefore state 100036 and 100000.
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
  EXPECT_EQ(u32(24), static_cast<uint32_t>(ToneLanguage::kFrequency));
  EXPECT_EQ(u32(40), bytes.size() - 44);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  if (!samples.empty()) memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

TEST_F(SoundDeviceThreads, OfflineRecordingWritesEverySampleAndTheFileSourceRecognisesIt) {
  TestSoundDevice device(dir_.Path());
  const Live live = LiveInput(73);
  device.SetCapture(live.samples);
  Begin(ZENTO_SOURCE_FILES, true);
  ASSERT_EQ(host_.Errors(), Names{});
  const std::string name = dir_.File("rec1");
  StartOfflineRecording(3, 4, name.c_str());
  ASSERT_TRUE(host_.WaitForStatus(ZENTO_STATUS_OFFLINE_RECORDING));
  // Counts results that are not partial, with or without words. It fetches the results afresh on
  // each call, so it can serve as a polling condition.
  auto finals = [&] {
    int n = 0;
    for (const Delivered &d : host_.Results()) n += d.BaseType() != ZENTO_RESULT_PARTIAL;
    return n;
  };
  // The file source follows the growing file: the warm-up and both
  // sentences are recognised while recording goes on.
  ASSERT_TRUE(WaitUntil([&] { return finals() >= 3; }));
  StopOfflineRecording();
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  // The name was given without an extension; the engine appends .wav.
  const std::vector<int16_t> written = ReadWrittenWave(name + ".wav");
  ASSERT_GE(written.size(), live.samples.size());
  EXPECT_TRUE(std::equal(live.samples.begin(), live.samples.end(), written.begin()));
  std::vector<Names> words;
  for (const Delivered &d : host_.Results()) {
    if (d.BaseType() != ZENTO_RESULT_PARTIAL && !d.words.empty()) words.push_back(d.Names());
  }
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[1], NamesOf(0, live.sentences[0]));
  EXPECT_EQ(words[2], NamesOf(0, live.sentences[1]));
}

TEST_F(SoundDeviceThreads, AFullDiskEndsTheRecordingWithAValidFile) {
  TestSoundDevice device(dir_.Path());
  const Live live = LiveInput(75);
  device.SetCapture(live.samples);
  (void)ToneSetPath();
  // The process may write files of 100,045 bytes: the header, 50,000
  // samples and one byte of half a sample.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  rlimit small = old;
  small.rlim_cur = 44 + 100001;
  Begin(ZENTO_SOURCE_FILES, true);
  // The limit holds for the whole process, not just the recording, so it is set after Begin and
  // lifted as soon as the error has arrived. With SIGXFSZ ignored, a write beyond it fails with
  // EFBIG, which is the 27 in the expected message, instead of ending the process.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string name = dir_.File("full");
  StartOfflineRecording(0, 0, name.c_str());
  ASSERT_TRUE(host_.WaitForErrors(1));
  setrlimit(RLIMIT_FSIZE, &old);
  Stop(true);
  WaitForCompletion();
  const Names errors = host_.Errors();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "Cannot write to wave file " + name + ".wav, error 27");
  const std::vector<int16_t> written = ReadWrittenWave(name + ".wav");
  // The 100001 bytes after the header hold 50000 whole samples.
  ASSERT_EQ(written.size(), 50000u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), live.samples.begin()));
}

TEST_F(SoundDeviceThreads, DevicesThatCannotCaptureGiveOneClearErrorAndNoHang) {
  const struct {
    SoundDeviceKind kind;
    std::string error;
  } cases[] = {
      {SoundDeviceKind::Missing,
       "Cannot open sound device default, error -2 (No such file or directory)"},
      {SoundDeviceKind::StereoOnly,
       "Cannot open sound device (channels) default, error -22 (Invalid argument)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    TestSoundDevice device(dir_.Path(), c.kind);
    host_.Clear();
    Begin(ZENTO_SOURCE_SOUND_CARD);
    EXPECT_EQ(host_.Errors(), Names{c.error});
    // A device that fails to open leaves the engine started, so Stop and WaitForCompletion are
    // still needed, and must neither hang nor report the error a second time.
    EXPECT_NE(GetStatus() & ZENTO_STATUS_STARTED, 0u);
    Stop(true);
    WaitForCompletion();
    EXPECT_EQ(host_.Errors(), Names{c.error});
    TearDown();
  }
}

TEST_F(SoundDeviceThreads, WithoutAVolumeControlTheVolumeCallsSaySo) {
  TestSoundDevice device(dir_.Path());
  Begin(ZENTO_SOURCE_SOUND_CARD);
  // Reading yields -1 and one error, setting yields another, hence the two equal messages below.
  EXPECT_EQ(GetSoundVolume(), -1.0f);
  SetSoundVolume(0.5f);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), (Names{"Unsupported audio input volume control",
                                   "Unsupported audio input volume control"}));
}

TEST_F(SoundDeviceThreads, ADeviceLostWhileCapturingEndsTheUtteranceWithWhatItRecorded) {
  TestSoundDevice device(dir_.Path());
  const Live live = LiveInput(77);
  device.SetCapture(live.samples);
  ObservingFactory factory;
  SetInterfaceModuleFactory(&factory);
  captureThread.store(0);
  Begin(ZENTO_SOURCE_SOUND_CARD);
  StartRecording(0, 0, "lost");
  // Half of the input is enough to be in the middle of an utterance. Samples arriving also show
  // that the capture thread is running and has stored its id, which the post below needs.
  ASSERT_TRUE(WaitUntil([&] { return SoundCount() >= live.samples.size() / 2; }));
  // What the device's reader posts when ALSA reports the device gone.
  ASSERT_EQ(Thread::PostMessage(captureThread.load(), kWaveInFault, 0, -ENODEV), 0);
  ASSERT_TRUE(host_.WaitForErrors(1));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(soundLock);
    return soundLastFlags == 1;
  }));
  // The fault alone has to end the recording, as StopRecording is never called in this test.
  EXPECT_EQ(GetStatus() & ZENTO_STATUS_RECORDING, 0u);
  // Taken after the end flag, so the later comparison shows that Stop delivers no further samples.
  const size_t captured = SoundCount();
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(),
            Names{"Cannot read from sound device default, error -19 (No such device)"});
  EXPECT_EQ(SoundCount(), captured);
  // The utterance of the samples before the fault was completed.
  int finals = 0;
  for (const Delivered &d : host_.Results()) finals += d.BaseType() != ZENTO_RESULT_PARTIAL;
  EXPECT_GE(finals, 1);
}

TEST_F(SoundDeviceThreads, PlaybackPlaysTheStretchAskedForWithItsPositions) {
  // 10000 bytes of data at 8000 samples per second: buffers of 4410, 4410
  // and 1180 bytes.
  std::vector<int16_t> samples(5000);
  // The ramp runs from -17000 to 17993, which fits 16 bits, and no value occurs twice. A stretch
  // that starts or ends one sample off therefore fails the comparison.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(i * 7 - 17000);
  // The sound lasts 0.625 s. Negative times count back from its end and an end of 0 means the
  // whole rest, so -0.25 starts at sample 3000 and an end of -0.125 stops at 4000. A full buffer
  // is 2205 samples, or 0.275625 s, which gives the steps between positions. A start of 0.7 lies
  // past the end and plays nothing.
  const struct {
    float start, end, volume;
    size_t first, last;
    std::vector<float> positions;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 0, 5000, {0.0f, 0.275625f, 0.55125f, 0.625f}},
      {-0.25f, 0.0f, 1.0f, 3000, 5000, {-0.25f}},
      {0.125f, -0.125f, 0.5f, 1000, 4000, {0.125f, 0.400625f, 0.5f}},
      {0.7f, 0.0f, 1.0f, 0, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    TestSoundDevice device(dir_.Path());
    WriteFileBytes(dir_.File("play.wav"), Pcm16Wave(samples, 8000));
    SetUp();
    host_.Clear();
    Begin(ZENTO_SOURCE_HOST_DATA, false, true);
    AdjustOutputVolume(c.volume);
    StartPlaying(dir_.File("play.wav").c_str(), c.start, c.end, 0);
    // With nothing to play no position is reported, so there would be nothing to wait for.
    // Otherwise both conditions are needed: the status could also be clear before playback has
    // begun.
    if (!c.positions.empty()) {
      ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(playLock);
        return positions.size() >= c.positions.size() && (GetStatus() & ZENTO_STATUS_PLAYING) == 0;
      }));
    }
    Stop(true);
    WaitForCompletion();
    EXPECT_EQ(host_.Errors(), Names{});
    {
      std::lock_guard<std::mutex> hold(playLock);
      ASSERT_EQ(positions.size(), c.positions.size());
      for (size_t i = 0; i < positions.size(); i++) EXPECT_FLOAT_EQ(positions[i], c.positions[i]);
      EXPECT_EQ(warnings, Names{});
    }
    std::vector<int16_t> expected(samples.begin() + c.first, samples.begin() + c.last);
    // Scaling rounds toward zero: at volume 0.5, sample 1001 is -9993 and becomes -4996, where
    // rounding down would give -4997.
    for (int16_t &v : expected) v = static_cast<int16_t>(std::trunc(v * double{c.volume}));
    EXPECT_EQ(device.Played(), expected);
    TearDown();
  }
}

TEST_F(SoundDeviceThreads, PlaybackWarnsOfAMissingFileAndRefusesAStereoOne) {
  TestSoundDevice device(dir_.Path());
  std::vector<uint8_t> stereo = Pcm16Wave(std::vector<int16_t>(100, 5), 8000);
  // Byte 22 is the low byte of the channel count in the wave header, so the file now claims to be
  // stereo.
  stereo[22] = 2;
  WriteFileBytes(dir_.File("stereo.wav"), stereo);
  Begin(ZENTO_SOURCE_HOST_DATA, false, true);
  const std::string missing = dir_.File("missing.wav");
  StartPlaying(missing.c_str(), 0.0f, 0.0f, 0);
  // The second file is started only after the first has been reported, so the two requests cannot
  // interfere.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(playLock);
    return !warnings.empty();
  }));
  StartPlaying(dir_.File("stereo.wav").c_str(), 0.0f, 0.0f, 0);
  ASSERT_TRUE(host_.WaitForErrors(1));
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(),
            Names{"Invalid format of sound output file " + dir_.File("stereo.wav")});
  std::lock_guard<std::mutex> hold(playLock);
  EXPECT_EQ(warnings, Names{"2 Cannot open sound output file " + missing + ", error 2"});
}

TEST_F(SoundDeviceThreads, AutomaticVolumeAdjustmentOnSilenceAndOnSpeech) {
  // A full-scale square wave is too loud for speech at every volume (the
  // device does not scale): from 0.5, sixteen steps of 0.9 reach 0.093,
  // below 0.1. Silence is quiet enough at once.
  std::vector<int16_t> loud(16000 * 30);
  // The sign changes every 20 samples, which makes a square wave with a period of 40.
  for (size_t i = 0; i < loud.size(); i++) loud[i] = (i / 20) % 2 != 0 ? 30000 : -30000;
  const struct {
    bool onSpeech;
    bool silent;
    std::vector<int32_t> events;
  } cases[] = {
      {false, true, {0, 1}},
      {true, false, std::vector<int32_t>(16, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.onSpeech);
    TestSoundDevice device(dir_.Path());
    device.SetCapture(c.silent ? std::vector<int16_t>() : loud);
    ObservingFactory factory;
    factory.volumeDevice = true;
    SetInterfaceModuleFactory(&factory);
    inputVolume.store(0.5f);
    SetUp();
    host_.Clear();
    Begin(ZENTO_SOURCE_SOUND_CARD);
    if (c.onSpeech) {
      SetSoundVolumeOnSpeech(2);
    } else {
      SetSoundVolumeOnSilence(2);
    }
    // The sequence closes with event 4 on speech and event 1 on silence; waiting for it ensures
    // that the list is complete before it is compared.
    const int32_t last = c.onSpeech ? 4 : 1;
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(volumeLock);
      return !volumeEvents.empty() && volumeEvents.back().first == last;
    }));
    ASSERT_TRUE(WaitUntil([&] { return (GetStatus() & ZENTO_STATUS_RECORDING) == 0; }));
    Stop(true);
    WaitForCompletion();
    EXPECT_EQ(host_.Errors(), Names{});
    std::lock_guard<std::mutex> hold(volumeLock);
    std::vector<int32_t> events;
    for (const auto &e : volumeEvents) events.push_back(e.first);
    std::vector<int32_t> expected = c.events;
    if (c.onSpeech) expected.push_back(4);
    EXPECT_EQ(events, expected);
    // Each step lowers the volume by the factor 0.9; the last event reports
    // the volume the adjustment left.
    float volume = c.onSpeech ? 0.5f : 1.0f;
    // The last event is left out here and checked below. On silence this leaves one event, at
    // volume 1.0 although the device began at 0.5. On speech the first event already carries 0.45;
    // after fifteen steps the volume is about 0.103, so it takes the sixteenth to fall below 0.1.
    for (size_t i = 0; i + 1 < volumeEvents.size(); i++) {
      if (c.onSpeech) volume *= 0.9f;
      EXPECT_FLOAT_EQ(volumeEvents[i].second, volume) << i;
    }
    EXPECT_FLOAT_EQ(volumeEvents.back().second, inputVolume.load());
    TearDown();
  }
}

TEST_F(SoundDeviceThreads, ARecordingPausedThroughoutCreatesNoFile) {
  TestSoundDevice device(dir_.Path());
  device.SetCapture(LiveInput(79).samples);
  Begin(ZENTO_SOURCE_FILES, true);
  const std::string name = dir_.File("paused");
  // Pausing comes before the start, so there is no moment in which a sample could be written.
  PauseOfflineRecording();
  StartOfflineRecording(0, 0, name.c_str());
  ASSERT_TRUE(
      host_.WaitForStatus(ZENTO_STATUS_OFFLINE_RECORDING | ZENTO_STATUS_OFFLINE_RECORDING_PAUSED));
  // Gives the recorder time to receive sound, so that a file created in spite of the pause would
  // show up below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  StopOfflineRecording();
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  EXPECT_NE(access((name + ".wav").c_str(), F_OK), 0);
  EXPECT_EQ(host_.Results().size(), 0u);
}

TEST_F(SoundDeviceThreads, ARecordingWithoutANameIsNamedByTheTime) {
  TestSoundDevice device(dir_.Path());
  const Live live = LiveInput(81);
  device.SetCapture(live.samples);
  Begin(ZENTO_SOURCE_SOUND_CARD);
  StartRecording(0, 0, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return SoundCount() >= live.samples.size(); }));
  StopRecording();
  Stop(true);
  WaitForCompletion();
  const std::vector<Delivered> results = host_.Results();
  // Must be fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(results.empty());
  // SOUND_YYMMDD_HHMMSS
  const std::string name = results.back().name;
  // Six characters for the prefix, six for the date, one underscore and six for the time make 19.
  // This check also has to stop the test, since the lines below index into the name.
  ASSERT_EQ(name.size(), 19u) << name;
  EXPECT_EQ(name.substr(0, 6), "SOUND_");
  EXPECT_EQ(name[12], '_');
  EXPECT_EQ(std::count_if(name.begin(), name.end(), ::isdigit), 12);
}

}  // namespace
}  // namespace zento
