// The whole training chain on about a minute of the tone language's
// synthesised audio: the written images are accepted by the engine's
// readers and the model recognises the phones of its training frames far
// above chance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "FrameAccuracy.h"
#include "Image/LabelerImage.h"
#include "Image/PlpImage.h"
#include "Image/SilenceDetectorImage.h"
#include "ModelFolder.h"
#include "Trainer.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/Exception.h"
#include "engine/Tiedlist.h"
#include "writers/ToneLanguage.h"
#include "writers/WaveWriter.h"

namespace zento::train {
namespace {

// Builds a small training corpus in a folder of its own before each test and deletes it
// afterwards. SetUp writes the audio, transcripts, speakers, lexicon, phone table and questions;
// Options points the trainer at them with small model sizes, and Model gives the path of a file
// the trainer wrote.
class ZentoTrainTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("zento-train-test-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by a crashed run may exist. It has to go, because
    // the trainer keeps stages it finds finished and would then not train on this corpus.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "corpus");
    const ToneLanguage tone;
    // These streams are flushed and closed when SetUp returns, so the files are complete before
    // the test body starts the trainer.
    std::ofstream scp(folder_ / "corpus" / "wav.scp"), text(folder_ / "corpus" / "text"),
        speakers(folder_ / "corpus" / "utt2spk");
    for (uint32_t i = 0; i < 20; i++) {
      // Each utterance has its own fixed seed, 500 to 519, used for both its words and its audio.
      const uint32_t seed = 500 + i;
      const std::vector<uint32_t> sentence = tone.Sentence(0, seed);
      const ToneRecording r = tone.Synthesise(0, {sentence}, seed);
      const std::string id = "u" + std::to_string(i);
      WriteFileBytes((folder_ / "corpus" / (id + ".wav")).string(),
                     Pcm16Wave(r.samples, ToneLanguage::kFrequency));
      scp << id << ' ' << id << ".wav\n";
      text << id;
      for (uint32_t w : sentence) text << ' ' << tone.Vocabulary(0)[w].name;
      text << '\n';
      // Even utterances go to voice0 and odd ones to voice1, so u0 is voice0 and u19 is voice1;
      // the report checks in the test depend on this.
      speakers << id << " voice" << i % 2 << '\n';
    }
    // An utterance with a word the lexicon does not know is skipped.
    scp << "u99 u0.wav\n";
    text << "u99 nosuchword\n";
    speakers << "u99 voice0\n";
    std::ofstream lexicon(folder_ / "lexicon.txt");
    for (const NetWord &w : tone.Vocabulary(0)) {
      // Words without a transcription get no lexicon line, and of several pronunciations only the
      // first is written.
      if (!w.transcriptions.empty()) lexicon << w.name << '\t' << w.transcriptions[0] << '\n';
    }
    std::ofstream phones(folder_ / "phones.txt");
    phones << "#\tSIL\tpause\n~\tNSN\tnoise\n";
    // The alphabet's first symbol is dropped because the rows for '#' and '~' are written by hand
    // above.
    for (char c : ToneLanguage::Phones().substr(1)) phones << c << "\tT" << c << "\ttone\n";
    std::ofstream questions(folder_ / "questions.txt");
    questions << "; tone language classes\nTone\taeiou\nLow\tae\nHigh\tiou\nChirp\tlr\n"
                 "Noise\ts\nPause\t#~\n";
    for (char c : ToneLanguage::Phones()) questions << "Is" << c << '\t' << c << '\n';
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  TrainOptions Options() const {
    TrainOptions o;
    o.corpus = (folder_ / "corpus").string();
    o.lexicon = (folder_ / "lexicon.txt").string();
    o.phones = (folder_ / "phones.txt").string();
    o.out = (folder_ / "model").string();
    o.threads = 2;
    o.leaves = 40;
    o.maxGaussians = 2;
    o.gaussianBudget = 200;
    o.monoIterations = 3;
    o.tiedIterations = 1;
    o.splitIterations = 1;
    o.treeOccupancy = 20.0;
    o.framesPerGaussian = 10.0;
    o.silenceComponents = 2;
    o.quiet = true;
    return o;
  }

  std::string Model(const std::string &name) const { return (folder_ / "model" / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(ZentoTrainTest, ChainWritesImagesTheEngineAcceptsAndRecognisesTrainingFrames) {
  Trainer(Options()).Run();

  const std::vector<uint8_t> plp = ReadFileBytes(Model("plp.img"));
  const PlpImage plpImage = PlpImage::Validate(plp.data(), plp.size(), ModuleCode::Tools);
  EXPECT_EQ(plpImage.Order(), 13);
  EXPECT_EQ(plpImage.Frequency(), 16000);
  EXPECT_EQ(plpImage.StartingMeanCount(), 39);
  const std::vector<uint8_t> sd = ReadFileBytes(Model("sd.img"));
  const SilenceDetectorImage sdImage =
      SilenceDetectorImage::Validate(sd.data(), sd.size(), ModuleCode::Tools);
  EXPECT_EQ(sdImage.Dimension(), 13);
  EXPECT_EQ(sdImage.Components(), 2);
  const ParameterizerUnitSettings unit = ReadParameterizerSettings(Model("parameterizer.txt"));
  EXPECT_GT(unit.sdHalfWindow, 0);

  for (const char *name : {"labeler.img", "labeler-fast.img"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> image = ReadFileBytes(Model(name));
    EXPECT_NO_THROW(LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools));
    TavoLabelerAlg2::Config config;
    config.outputCount = 5;
    // The two images pass through the same checks and differ only in this switch: 1 for
    // labeler.img, 0 for labeler-fast.img.
    config.full = std::string(name) == "labeler.img" ? 1 : 0;
    TavoLabelerAlg2 scorer(config);
    ASSERT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
    // Must agree with the 39 starting means of plp.img checked above.
    EXPECT_EQ(scorer.InputDimension(), 39u);
    EXPECT_GT(scorer.Leaves(), 9u * 3u);  // context-dependent leaves
    // Every triphone over the alphabet resolves through the engine's list.
    Tiedlist list;
    list.Create(scorer.TiedTable(), static_cast<uint32_t>(scorer.TiedCount()), 1000);
    EXPECT_EQ(list.PhoneCount(), 10);
    const std::string phones = "#~aeioulrs";
    for (char l : phones) {
      for (char c : phones) {
        for (char r : phones) {
          const TriphoneEntry &e = list.Find(l, c, r);
          // With silence in the middle, the first state must be leaf 0 whatever the neighbours
          // are.
          if (c == '#') {
            EXPECT_EQ(e.states[0], 0);
          }
          for (uint16_t s : e.states) EXPECT_LT(s, scorer.Leaves());
        }
      }
    }
  }

  // The empty name makes Model return the model folder itself.
  const AccuracyReport report = EvaluateFrameAccuracy(Model(""), Options().corpus, "", 2, nullptr);
  ASSERT_EQ(report.voices.size(), 2u);
  // The corpus lists 21 utterances; u99 is counted as skipped, not as failed, which leaves 20.
  EXPECT_EQ(report.total.utterances, 20u);
  EXPECT_EQ(report.total.failed, 0u);
  EXPECT_EQ(report.data.skippedUnknownWords, 1u);
  ASSERT_EQ(report.data.unknownWords.size(), 1u);
  EXPECT_EQ(report.data.unknownWords[0], "nosuchword");
  EXPECT_GT(report.total.frames, 1000u);
  // Ten phones: chance is far below this.
  EXPECT_GT(report.total.Accuracy(), 60.0) << FormatAccuracy(report, true);
  // One line per evaluated utterance, in corpus order, with its speaker.
  const std::string lines = FormatUtteranceAccuracy(report);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 20);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(lines.rfind("u0\tvoice0\t", 0), 0u) << lines;
  EXPECT_NE(lines.find("\nu19\tvoice1\t"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("failed"), std::string::npos) << lines;

  // A second run finds every stage done and leaves the model as it was.
  const std::vector<uint8_t> before = ReadFileBytes(Model("labeler.img"));
  Trainer(Options()).Run();
  EXPECT_EQ(ReadFileBytes(Model("labeler.img")), before);
  std::ifstream log(Model("train.log"));
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // SetUp began with an empty folder, so only the second run can have written this message.
  EXPECT_NE(text.find("monophones: kept from an earlier run"), std::string::npos);
  EXPECT_NE(text.find("log-likelihood per frame"), std::string::npos);
}

}  // namespace
}  // namespace zento::train
