// Recognition end to end through the exports, on the tone language set:
// wave files, list files and host-supplied blocks go through the whole
// pipeline, and the words come back in order with their frames; partial
// results, silence breaks, result breaks (the host's and the one after a
// history spill), unit changes, the decoder's control messages and its
// unit queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Interface/ZENTOInterface.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"
#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/SetFileWriter.h"
#include "writers/WaveWriter.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::AddSamples;
using fixtures::Delivered;
using fixtures::FramesMismatch;
using fixtures::NamesOf;
using fixtures::TempDir;
using fixtures::ToneHost;
using fixtures::Tones;
using fixtures::ToneSetPath;
using Names = std::vector<std::string>;

RunSettings Settings() {
  RunSettings settings{};
  settings.processorCount = 2;
  return settings;
}

// A wave file of utterances of unit `unit` in dir; returns its recording.
ToneRecording WriteRecording(const TempDir &dir, const std::string &name, int unit,
                             const std::vector<std::vector<uint32_t>> &utterances, uint32_t seed) {
  ToneRecording recording = Tones().Synthesise(unit, utterances, seed);
  WriteFileBytes(dir.File(name), Pcm16Wave(recording.samples, ToneLanguage::kFrequency));
  return recording;
}

// Checks a final result against the utterance it should hold.
void ExpectUtterance(const Delivered &result, uint16_t type, int unit,
                     const std::vector<ToneWordSpan> &spans, uint32_t offset = 0) {
  EXPECT_EQ(result.BaseType(), type);
  EXPECT_EQ(result.unit, unit);
  EXPECT_EQ(result.firstWordIndex, 0);
  EXPECT_EQ(result.Names(), NamesOf(unit, spans));
  EXPECT_EQ(FramesMismatch(result.words, spans, offset), "");
}

class RecognitionThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    DeInitialize();
    SetInterfaceModuleFactory(nullptr);
  }

  void Begin(int16_t source, const RunSettings &settings) {
    callbacks_ = host_.Callbacks();
    settings_ = settings;
    Initialize(ToneSetPath().c_str(), source, &callbacks_, &settings_, false, false);
    ASSERT_EQ(host_.Errors(), Names{});
    Start();
    ASSERT_EQ(host_.Errors(), Names{});
    source_ = source;
  }

  // Recognises the warm-up utterance first (the front end's running mean
  // settles on it) and forgets its results: partial ones, if any, and the
  // one end-of-input result of that input.
  void WarmUp() {
    const ToneRecording warmUp = Tones().WarmUp();
    if (source_ == ZENTO_SOURCE_FILES) {
      WriteFileBytes(dir_.File("warmup.wav"), Pcm16Wave(warmUp.samples, ToneLanguage::kFrequency));
      AddFile(dir_.File("warmup.wav").c_str(), 0, 0);
    } else {
      AddSamples(warmUp.samples, true, "warmup");
    }
    auto final = [](const Delivered &d) { return d.BaseType() != ZENTO_RESULT_PARTIAL; };
    ASSERT_TRUE(host_.WaitForResults(
        [&](const std::vector<Delivered> &r) { return std::any_of(r.begin(), r.end(), final); }));
    const std::vector<Delivered> results = host_.Results();
    EXPECT_EQ(std::count_if(results.begin(), results.end(), final), 1);
    EXPECT_EQ(results.back().BaseType(), ZENTO_RESULT_END_OF_INPUT);
    host_.Clear();
  }

  ToneHost host_;
  TempDir dir_;
  int16_t source_ = 0;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
};

TEST_F(RecognitionThreads, FilesAndListFilesGiveEveryUtteranceInOrder) {
  // Two files of two utterances each (a silence break between them) by
  // AddFile, two files of one utterance by a list file.
  std::vector<ToneRecording> recordings;
  std::vector<std::string> files;
  for (uint32_t f = 0; f < 4; f++) {
    std::vector<std::vector<uint32_t>> utterances = {Tones().Sentence(0, 10 + f)};
    if (f < 2) utterances.push_back(Tones().Sentence(0, 20 + f));
    files.push_back(dir_.File("file" + std::to_string(f) + ".wav"));
    recordings.push_back(
        WriteRecording(dir_, "file" + std::to_string(f) + ".wav", 0, utterances, f));
  }
  const std::string list = files[2] + "\n  " + files[3] + "  \n\n";
  WriteFileBytes(dir_.File("list.txt"), std::vector<uint8_t>(list.begin(), list.end()));

  RunSettings settings = Settings();
  settings.progressPeriod = 25;
  Begin(ZENTO_SOURCE_FILES, settings);
  WarmUp();
  AddFile(files[0].c_str(), 0, 0);
  AddFile(files[1].c_str(), 0, 0);
  AddListFile(dir_.File("list.txt").c_str());
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  EXPECT_NE(GetStatus() & ZENTO_STATUS_DECODER_FINISHED, 0u);

  // Per file: a silence break after every utterance but the last, then
  // exactly one end-of-input result.
  const std::vector<Delivered> results = host_.Results();
  size_t r = 0;
  for (size_t f = 0; f < files.size(); f++) {
    SCOPED_TRACE(files[f]);
    const auto &utterances = recordings[f].utterances;
    for (size_t u = 0; u < utterances.size(); u++) {
      ASSERT_LT(r, results.size());
      const uint16_t type =
          u + 1 < utterances.size() ? ZENTO_RESULT_SILENCE_BREAK : ZENTO_RESULT_END_OF_INPUT;
      ExpectUtterance(results[r], type, 0, utterances[u]);
      EXPECT_EQ(results[r].name, files[f]);
      r++;
    }
    // Frames count from the start of each file: the end-of-input result
    // comes at the file's last frame.
    const uint32_t frames = static_cast<uint32_t>(
        (recordings[f].samples.size() - ToneLanguage::kFrameLength) / ToneLanguage::kFrameShift +
        1);
    EXPECT_EQ(results[r - 1].frame, frames);
  }
  EXPECT_EQ(r, results.size());

  // Progress every 25 frames of each file, then its last frame.
  const std::vector<ToneHost::Progress> progress = host_.ProgressReports();
  size_t p = 0;
  for (size_t f = 0; f < files.size(); f++) {
    SCOPED_TRACE(files[f]);
    const int32_t frames = static_cast<int32_t>(
        (recordings[f].samples.size() - ToneLanguage::kFrameLength) / ToneLanguage::kFrameShift +
        1);
    for (int32_t frame = 25; frame <= frames; frame += 25, p++) {
      ASSERT_LT(p, progress.size());
      EXPECT_EQ(progress[p].frame, frame);
      EXPECT_EQ(progress[p].last, 0);
    }
    ASSERT_LT(p, progress.size());
    EXPECT_EQ(progress[p].frame, frames);
    EXPECT_EQ(progress[p].last, 1);
    p++;
  }
  EXPECT_EQ(p, progress.size());
}

TEST_F(RecognitionThreads, HostBlocksWithAResultBreakAndAUnitChange) {
  RunSettings settings = Settings();
  settings.progressPeriod = 1;
  Begin(ZENTO_SOURCE_HOST_DATA, settings);
  WarmUp();
  // Only the host's requests end utterances here.
  SetDecoderUnitSilenceFrameThreshold(0, 0, false);
  SetDecoderUnitSilenceFrameThreshold(1, 0, false);

  const ToneRecording a = Tones().Synthesise(0, {Tones().Sentence(0, 31)}, 31);
  const ToneRecording b = Tones().Synthesise(0, {Tones().Sentence(0, 32)}, 32);
  const ToneRecording c = Tones().Synthesise(1, {Tones().Sentence(1, 33)}, 33);
  const uint32_t bAt = static_cast<uint32_t>(a.samples.size());
  const uint32_t cAt = bAt + static_cast<uint32_t>(b.samples.size());
  // Feeds a recording and waits until the decoder has seen well past its
  // last word (the front end holds back a few frames).
  auto feed = [&](const ToneRecording &r, uint32_t at, bool last) {
    AddSamples(r.samples, last, "host");
    if (!last) {
      const int32_t past =
          static_cast<int32_t>(ToneLanguage::FrameOfSample(at + r.utterances[0].back().end) + 10);
      ASSERT_TRUE(host_.WaitForProgress(past));
    }
  };
  feed(a, 0, false);
  ResultBreak(0, 0);
  feed(b, bAt, false);
  ChangeDecoderUnit(1, false);
  feed(c, cAt, true);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});

  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 3u);
  ExpectUtterance(results[0], ZENTO_RESULT_BREAK, 0, a.utterances[0]);
  ExpectUtterance(results[1], ZENTO_RESULT_UNIT_CHANGE, 0, b.utterances[0], bAt);
  ExpectUtterance(results[2], ZENTO_RESULT_END_OF_INPUT, 1, c.utterances[0], cAt);
  for (const Delivered &d : results) EXPECT_EQ(d.name, "host");
  int32_t units[3] = {-1, -1, -1};
  GetActiveUnits(&units[0], &units[1], &units[2]);
  EXPECT_EQ(units[2], 1);
}

TEST_F(RecognitionThreads, AUnitChangeBetweenFilesGivesNoResult) {
  const ToneRecording first = WriteRecording(dir_, "first.wav", 0, {Tones().Sentence(0, 41)}, 41);
  const ToneRecording second = WriteRecording(dir_, "second.wav", 1, {Tones().Sentence(1, 42)}, 42);
  Begin(ZENTO_SOURCE_FILES, Settings());
  WarmUp();
  AddFile(dir_.File("first.wav").c_str(), 0, 0);
  ASSERT_TRUE(host_.WaitForResults([](const std::vector<Delivered> &r) { return !r.empty(); }));
  ChangeDecoderUnit(1, true);
  AddFile(dir_.File("second.wav").c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 2u);
  ExpectUtterance(results[0], ZENTO_RESULT_END_OF_INPUT, 0, first.utterances[0]);
  ExpectUtterance(results[1], ZENTO_RESULT_END_OF_INPUT, 1, second.utterances[0]);
}

TEST_F(RecognitionThreads, FilesThenHostBlocksAfterAChangeOfSource) {
  const ToneRecording first = WriteRecording(dir_, "first.wav", 0, {Tones().Sentence(0, 45)}, 45);
  const ToneRecording second = Tones().Synthesise(0, {Tones().Sentence(0, 46)}, 46);
  Begin(ZENTO_SOURCE_FILES, Settings());
  WarmUp();
  AddFile(dir_.File("first.wav").c_str(), 0, 0);
  ASSERT_TRUE(host_.WaitForResults([](const std::vector<Delivered> &r) { return !r.empty(); }));
  ChangeSource(ZENTO_SOURCE_HOST_DATA, false);
  AddSamples(second.samples, true, "host");
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 2u);
  ExpectUtterance(results[0], ZENTO_RESULT_END_OF_INPUT, 0, first.utterances[0]);
  ExpectUtterance(results[1], ZENTO_RESULT_END_OF_INPUT, 0, second.utterances[0]);
  EXPECT_EQ(results[1].name, "host");
}

// Partial results: the host keeps the words before the first delivered
// index and replaces the rest; what it holds agrees with the final words
// wherever a word ended long enough ago.
TEST_F(RecognitionThreads, PartialResultsLeadToTheFinalWords) {
  const struct {
    int32_t minimumFrames;
    int32_t minimumWords;
    bool resendsAll;
  } cases[] = {{0, 0, true}, {30, 0, true}, {0, 2, true}, {30, 2, false}};
  const std::vector<uint32_t> sentence = Tones().Sentence(0, 6, 51);
  const ToneRecording recording = WriteRecording(dir_, "partial.wav", 0, {sentence}, 51);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.minimumFrames);
    SCOPED_TRACE(c.minimumWords);
    RunSettings settings = Settings();
    settings.resultPeriod = 10;
    settings.resultMinimumFrames = c.minimumFrames;
    settings.resultMinimumWords = c.minimumWords;
    host_.Clear();
    Begin(ZENTO_SOURCE_FILES, settings);
    WarmUp();
    AddFile(dir_.File("partial.wav").c_str(), 0, 0);
    Stop(true);
    WaitForCompletion();
    EXPECT_EQ(host_.Errors(), Names{});
    const std::vector<Delivered> results = host_.Results();
    ASSERT_GE(results.size(), 2u);
    const Delivered &final = results.back();
    ExpectUtterance(final, ZENTO_RESULT_END_OF_INPUT, 0, recording.utterances[0]);

    std::vector<ResultWord> held;
    bool unchangedSeen = false;
    bool indexAboveZero = false;
    for (size_t i = 0; i + 1 < results.size(); i++) {
      const Delivered &p = results[i];
      ASSERT_EQ(p.BaseType(), ZENTO_RESULT_PARTIAL);
      EXPECT_FALSE(p.words.empty());
      EXPECT_EQ(p.frame % 10, 0u);
      unchangedSeen |= (p.type & ZENTO_RESULT_SAME_AS_PREVIOUS) != 0;
      ASSERT_LE(static_cast<size_t>(p.firstWordIndex), held.size());
      if (c.resendsAll) {
        EXPECT_EQ(p.firstWordIndex, 0);
      }
      indexAboveZero |= p.firstWordIndex > 0;
      held.resize(static_cast<size_t>(p.firstWordIndex));
      held.insert(held.end(), p.words.begin(), p.words.end());
      for (size_t j = 0; j < held.size(); j++) {
        EXPECT_LE(held[j].endFrame, p.frame);
        if (held[j].endFrame + 40 < p.frame && j < final.words.size()) {
          EXPECT_EQ(held[j].word, final.words[j].word) << "word " << j << " at " << p.frame;
        }
      }
    }
    // In the trailing pause the best path stays the same.
    EXPECT_TRUE(unchangedSeen);
    EXPECT_EQ(indexAboveZero, !c.resendsAll);
    EXPECT_EQ(held.size(), final.words.size());
    TearDown();
  }
}

TEST_F(RecognitionThreads, StopWithoutGraceEndsAtOnce) {
  std::vector<std::vector<uint32_t>> utterances;
  for (uint32_t u = 0; u < 4; u++) utterances.push_back(Tones().Sentence(0, 60 + u));
  WriteRecording(dir_, "long.wav", 0, utterances, 60);
  Begin(ZENTO_SOURCE_FILES, Settings());
  for (int i = 0; i < 8; i++) AddFile(dir_.File("long.wav").c_str(), 0, 0);
  Stop(false);
  const size_t delivered = host_.Results().size();
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  // Nothing reaches the host once Stop has returned.
  EXPECT_EQ(host_.Results().size(), delivered);
  EXPECT_NE(GetStatus() & ZENTO_STATUS_STOPPED, 0u);
}

// The decoder's tree pruning bandwidth: set by the host while automatic
// speed control is off, three quarters of the initial bandwidth when speed
// control comes on, the host's value back when it goes off, and kept
// between half and all of the initial bandwidth while it adapts.
TEST_F(RecognitionThreads, TreePruningBandwidthAndSpeedControl) {
  RunSettings settings = Settings();
  settings.progressPeriod = 1;
  Begin(ZENTO_SOURCE_HOST_DATA, settings);
  WarmUp();
  const int32_t initial = -Tones().Settings().treePruningBandwidth * 1000;
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(0), initial);
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(1), initial);

  const ToneRecording pause = Tones().Synthesise(0, {}, 70);
  int32_t frames = 0;
  // Silence lets the messages through without searching anything.
  auto silence = [&] {
    AddSamples(pause.samples, false, "host");
    frames += static_cast<int32_t>(pause.samples.size() / ToneLanguage::kFrameShift) - 4;
    ASSERT_TRUE(host_.WaitForProgress(frames - 12));
  };
  SetDecoderUnitTreePruningBandwidth(0, 25000, false);
  silence();
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(0), 25000);
  AutomaticSpeedControl(0, true, false);
  silence();
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(0), initial / 4 * 3);
  SetDecoderUnitTreePruningBandwidth(0, 20000, false);
  silence();
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(0), initial / 4 * 3);
  AutomaticSpeedControl(0, false, false);
  silence();
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(0), 25000);
  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(1), initial);

  // Over 100 searched frames the bandwidth follows the speed.
  AutomaticSpeedControl(0, true, false);
  std::vector<std::vector<uint32_t>> utterances;
  for (uint32_t u = 0; u < 3; u++) utterances.push_back(Tones().Sentence(0, 6, 71 + u));
  const ToneRecording speech = Tones().Synthesise(0, utterances, 71);
  AddSamples(speech.samples, true, "host");
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  const int32_t adapted = GetDecoderUnitTreePruningBandwidth(0);
  EXPECT_GE(adapted, initial / 2);
  EXPECT_LE(adapted, initial);
  // The utterances were recognised all the same.
  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 3u);
  for (size_t u = 0; u < 3; u++) EXPECT_EQ(results[u].Names(), NamesOf(0, speech.utterances[u]));

  EXPECT_EQ(GetDecoderUnitTreePruningBandwidth(2), 0);
  EXPECT_EQ(host_.Errors(), Names{"Invalid decoder unit number 2"});
}

TEST_F(RecognitionThreads, UnitQueries) {
  callbacks_ = host_.Callbacks();
  settings_ = Settings();
  Initialize(ToneSetPath().c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false, false);
  ASSERT_EQ(host_.Errors(), Names{});
  const char *phones = "x";
  GetPhones(0, &phones, nullptr);
  EXPECT_EQ(phones, nullptr);
  EXPECT_EQ(host_.Errors(), Names{"ZENTO system not started"});

  for (int unit = 0; unit < 2; unit++) {
    WordPair *words = nullptr;
    int32_t count = 0;
    GetDecoderUnitInfo(unit, &words, &count, nullptr);
    const std::vector<NetWord> &vocabulary = Tones().Vocabulary(unit);
    ASSERT_EQ(count, static_cast<int32_t>(vocabulary.size()));
    for (int32_t w = 0; w < count; w++) EXPECT_EQ(words[w].first, vocabulary[w].name);
    const uint32_t w = Tones().Word(unit, vocabulary[5].name);
    int32_t n = 0;
    char **transcriptions = GetWordTranscriptions(unit, static_cast<int32_t>(w), &n);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(transcriptions[0], vocabulary[5].name.c_str());
  }

  Start();
  const char *nonSpeech = nullptr;
  GetPhones(1, &phones, &nonSpeech);
  EXPECT_STREQ(phones, ToneLanguage::Phones().c_str());
  // The loop phones after the first loop model's (the silence model).
  EXPECT_STREQ(nonSpeech, "");

  // The log10 probabilities of the grammar, up to the rounding of costs.
  const uint32_t p = 3;
  const uint32_t likely = Tones().Successors(0, p)[0];
  uint32_t other = 1;
  while (other == likely ||
         std::count(Tones().Successors(0, p).begin(), Tones().Successors(0, p).end(), other) != 0) {
    other++;
  }
  const double words = static_cast<double>(Tones().Vocabulary(0).size() - 1);
  const double backoff = 0.1 / (1.0 - 4.0 / words);
  EXPECT_NEAR(GetBigramProbability(0, likely, p), std::log10(0.9 / 4.0), 0.002);
  EXPECT_NEAR(GetBigramProbability(0, other, p), std::log10(backoff / words), 0.002);
  EXPECT_NEAR(GetBigramProbability(0, 0, p), std::log10(0.25), 0.002);
  EXPECT_NEAR(GetBigramProbability(0, other, -1), std::log10(1.0 / words), 0.002);
  EXPECT_EQ(host_.Errors(), Names{"ZENTO system not started"});
  EXPECT_EQ(GetBigramProbability(2, 1, 1), 0.0f);
  GetPhones(-1, &phones, &nonSpeech);
  EXPECT_EQ(phones, nullptr);
  EXPECT_EQ(host_.Errors(), (Names{"ZENTO system not started", "Invalid decoder unit number 2",
                                   "Invalid decoder unit number -1"}));
}

// ---------------------------------------------------------------------------
// Failures of the decoder

// The real modules, with a hand on the engine and, when asked, a decoder
// whose history spills at a chosen frame.
class Modules : public ModuleFactory {
 public:
  Engine *engine = nullptr;
  uint32_t spillAt = 0;  // 0: never

  SourceFileStage *CreateSourceFile(Engine *e) override { return Real().CreateSourceFile(e); }
  SourceSoundStage *CreateSourceSound(Engine *e) override { return Real().CreateSourceSound(e); }
  ParameterizerStage *CreateParameterizer(Engine *e, Buffer<SoundBlock> *input,
                                          Buffer<FeatureFrame> *output,
                                          ControlQueue *queue) override {
    return Real().CreateParameterizer(e, input, output, queue);
  }
  LabelerStage *CreateLabeler(Engine *e, Buffer<FeatureFrame> *input,
                              Buffer<LikelihoodFrame> *output, ControlQueue *queue, uint8_t flagA,
                              uint8_t flagB) override {
    return Real().CreateLabeler(e, input, output, queue, flagA, flagB);
  }
  DecoderStage *CreateDecoder(Engine *e, Buffer<LikelihoodFrame> *input,
                              Buffer<ResultRecord> *output, ControlQueue *queue,
                              const RunSettings &settings) override {
    engine = e;
    return new (std::nothrow) SpillingDecoder(e, input, output, queue, settings, spillAt);
  }
  ZENTOModule *CreateResult(Engine *e, Buffer<ResultRecord> *input, ControlQueue *queue) override {
    return Real().CreateResult(e, input, queue);
  }
  SoundSavingStage *CreateSoundSaving(Engine *e) override { return Real().CreateSoundSaving(e); }
  SoundOutputStage *CreateSoundOutput(Engine *e) override { return Real().CreateSoundOutput(e); }

 private:
  // Reports a history spill at the first searched frame from frame spill on
  // of an input whose name holds "spill".
  class SpillingDecoder : public Decoder {
   public:
    SpillingDecoder(Engine *e, Buffer<LikelihoodFrame> *input, Buffer<ResultRecord> *output,
                    ControlQueue *queue, const RunSettings &settings, uint32_t spill)
        : Decoder(e, input, output, queue, settings), spill_(spill) {}

   protected:
    bool SearchFrame(DecoderUnit &unit, LikelihoodFrame &frame, uint32_t frameIndex,
                     uint32_t speechFrames, uint32_t silenceFrames) override {
      const bool spilled =
          Decoder::SearchFrame(unit, frame, frameIndex, speechFrames, silenceFrames);
      if (spill_ != 0 && frameIndex >= spill_ && std::strstr(frame.name, "spill") != nullptr) {
        spill_ = 0;
        return true;
      }
      return spilled;
    }

   private:
    uint32_t spill_;
  };

  static ModuleFactory &Real() { return DefaultModuleFactory(); }
};

TEST_F(RecognitionThreads, AHistorySpillEndsTheUtteranceWithAResultBreak) {
  const std::vector<uint32_t> sentence = Tones().Sentence(0, 4, 81);
  const ToneRecording recording = WriteRecording(dir_, "spill.wav", 0, {sentence}, 81);
  const std::vector<ToneWordSpan> &spans = recording.utterances[0];
  Modules modules;
  modules.spillAt = ToneLanguage::FrameOfSample(spans[1].end) + 1;
  SetInterfaceModuleFactory(&modules);
  Begin(ZENTO_SOURCE_FILES, Settings());
  WarmUp();
  AddFile(dir_.File("spill.wav").c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 2u);
  ExpectUtterance(results[0], ZENTO_RESULT_BREAK, 0, {spans[0], spans[1]});
  EXPECT_EQ(results[1].BaseType(), ZENTO_RESULT_END_OF_INPUT);
  EXPECT_EQ(results[1].Names(), NamesOf(0, std::vector<ToneWordSpan>{spans[2], spans[3]}));
}

// A message the decoder does not know, or a unit it does not have, ends
// its thread with the error; its finished bit is set all the same.
TEST_F(RecognitionThreads, BadControlMessagesEndTheDecoderThread) {
  const struct {
    ControlType type;
    int32_t unit;
    const char *message;
  } cases[] = {{static_cast<ControlType>(17), 0, "Unsupported message type 17"},
               {kChangeDecoderUnit, 2, "Invalid decoder unit number 2"},
               {kWordGraphs, -1, "Invalid decoder unit number -1"},
               {kDeleteNewWords, 3, "Invalid decoder unit number 3"}};
  WriteRecording(dir_, "one.wav", 0, {Tones().Sentence(0, 91)}, 91);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    Modules modules;
    SetInterfaceModuleFactory(&modules);
    Begin(ZENTO_SOURCE_FILES, Settings());
    ASSERT_NE(modules.engine, nullptr);
    modules.engine->DecoderUnitSetting(c.type, c.unit, 0, false);
    AddFile(dir_.File("one.wav").c_str(), 0, 0);
    ASSERT_TRUE(host_.WaitForErrors(1));
    EXPECT_EQ(host_.Errors(), Names{c.message});
    EXPECT_TRUE(host_.WaitForStatus(ZENTO_STATUS_DECODER_FINISHED));
    Stop(false);
    WaitForCompletion();
    TearDown();
    EXPECT_EQ(host_.Errors(), Names{c.message});
    host_.Clear();
  }
}

// With the fast labeler the decoder's workers run above normal priority
// (where the system lets the process raise it) and automatic speed control
// sets them back to normal; recognition is the same.
TEST_F(RecognitionThreads, TheFastLabelerRecognisesToo) {
  ToneLanguageSettings fast = Tones().Settings();
  fast.fullLabeler = false;
  WriteSetFile(dir_.File("fast.set"), ToneLanguage(fast).BuildSet());
  const ToneRecording recording = WriteRecording(
      dir_, "fast.wav", 0, {Tones().Sentence(0, 101), Tones().Sentence(0, 102)}, 101);
  callbacks_ = host_.Callbacks();
  settings_ = Settings();
  Initialize(dir_.File("fast.set").c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false,
             false);
  ASSERT_EQ(host_.Errors(), Names{});
  Start();
  source_ = ZENTO_SOURCE_FILES;
  ASSERT_EQ(host_.Errors(), Names{});
  WarmUp();
  AutomaticSpeedControl(0, true, false);
  AutomaticSpeedControl(0, false, true);
  AddFile(dir_.File("fast.wav").c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host_.Errors(), Names{});
  const std::vector<Delivered> results = host_.Results();
  ASSERT_EQ(results.size(), 2u);
  ExpectUtterance(results[0], ZENTO_RESULT_SILENCE_BREAK, 0, recording.utterances[0]);
  ExpectUtterance(results[1], ZENTO_RESULT_END_OF_INPUT, 0, recording.utterances[1]);
}

TEST_F(RecognitionThreads, UnitsOfOtherMultipliersAreRefused) {
  SetDescription set = Tones().BuildSet();
  set.decoderUnits[1] = Tones().BuildDecoderUnit(1, ToneLanguage::TiedTable(), 500);
  WriteSetFile(dir_.File("mixed.set"), set);
  callbacks_ = host_.Callbacks();
  settings_ = Settings();
  Initialize(dir_.File("mixed.set").c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false,
             false);
  EXPECT_EQ(host_.Errors(),
            Names{"Different probability to cost multiplicators for decoder units not supported"});
}

}  // namespace
}  // namespace zento
