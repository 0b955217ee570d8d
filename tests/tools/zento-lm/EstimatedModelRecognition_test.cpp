// A language model estimated and compiled by zento-lm recognises through the
// whole engine: the tone language set with the bigram and trigram images of
// decoder unit 0 replaced by those of a Kneser-Ney trigram estimated from
// sentences of the tone language's grammar, on synthesised files.
#include <gtest/gtest.h>

#include <sstream>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/SetFileReader.h"
#include "writers/SetFileWriter.h"
#include "writers/WaveWriter.h"
#include "zento-lm/ImageCompiler.h"
#include "zento-lm/ImageVerifier.h"
#include "zento-lm/KneserNey.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::Delivered;
using fixtures::TempDir;
using fixtures::ToneHost;
using fixtures::Tones;
using Names = std::vector<std::string>;

std::string Line(const Names &names) {
  std::string line;
  for (const std::string &n : names) line += (line.empty() ? "" : " ") + n;
  return line;
}

TEST(EstimatedModelThreads, RecognisesTheToneLanguage) {
  SetDescription set = ReadSetFile(fixtures::ToneSetPath());
  // A reference, so the images assigned below land in the set that is written to disk.
  SetDescription::DecoderUnit &unit = set.decoderUnits[0];

  // Training text: grammar sentences other than those spoken below.
  std::ostringstream text;
  // Seeds 1000 to 3999 give 3000 training sentences; the spoken ones use seeds 40 to 43 and 50 to
  // 53.
  for (uint32_t s = 1000; s < 4000; ++s) {
    text << Line(fixtures::NamesOf(0, Tones().Sentence(0, s))) << "\n";
  }
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, 3);
  std::istringstream in(text.str());
  counts.ReadText(in);
  const ArpaModel model = KneserNey::Estimate(counts);
  // The images are compiled against the network of this same unit, because their word numbers have
  // to fit it. Both must be replaced before the set is written.
  ImageCompiler compiler(model, unit.network);
  unit.bigram = compiler.BigramImage();
  unit.trigram = compiler.TrigramImage();
  // Zero means that the training text has covered the network's words, so none of them has to fall
  // back on a substitute probability.
  EXPECT_EQ(compiler.Report().missingWords, 0u);
  EXPECT_EQ(ImageVerifier::Verify(model, compiler, unit.network, unit.bigram, unit.trigram, 300)
                .firstFailure,
            "");
  // The folder holds the set and the wave files, so it has to outlive the engine's work on them.
  TempDir dir;
  WriteSetFile(dir.File("estimated.set"), set);

  std::vector<Names> spoken;
  std::vector<std::string> files;
  const ToneRecording warmUp = Tones().WarmUp();
  WriteFileBytes(dir.File("warmup.wav"), Pcm16Wave(warmUp.samples, ToneLanguage::kFrequency));
  for (uint32_t f = 0; f < 4; ++f) {
    // Each file carries two utterances, for example sentences 40 and 50 in file0. They are added
    // to spoken in that order, so eight entries are expected in the end.
    const std::vector<std::vector<uint32_t>> utterances = {Tones().Sentence(0, 40 + f),
                                                           Tones().Sentence(0, 50 + f)};
    const ToneRecording r = Tones().Synthesise(0, utterances, 60 + f);
    files.push_back(dir.File("file" + std::to_string(f) + ".wav"));
    WriteFileBytes(files.back(), Pcm16Wave(r.samples, ToneLanguage::kFrequency));
    for (const auto &u : utterances) spoken.push_back(fixtures::NamesOf(0, u));
  }

  ToneHost host;
  ClientCallbacks callbacks = host.Callbacks();
  RunSettings run{};
  run.processorCount = 3;
  Initialize(dir.File("estimated.set").c_str(), ZENTO_SOURCE_FILES, &callbacks, &run, false, false);
  ASSERT_EQ(host.Errors(), Names{});
  // The engine's queries give the model's probabilities back.
  const uint32_t a = Tones().Word(0, spoken[0][0]), b = Tones().Word(0, spoken[0][1]);
  // The engine and the model number their words differently, so the compiler translates: a is
  // looked up as a context word and b as a predicted one.
  const uint32_t ma = compiler.ContextWord(a), mb = compiler.PredictedWord(b);
  // The model takes its context oldest word first, here the sentence start and then a. The engine
  // call takes the predicted word first, then its predecessor, then the one before, where 0 is the
  // sentence start.
  const uint32_t context[2] = {Vocabulary::kStart, ma};
  EXPECT_NEAR(GetTrigramProbability(0, static_cast<int32_t>(b), static_cast<int32_t>(a), 0),
              model.LogProbability(context, 2, mb), 1e-5);
  Start();
  // The tolerance is wider than for the trigram because bigram costs are stored as rounded whole
  // numbers.
  EXPECT_NEAR(GetBigramProbability(0, static_cast<int32_t>(b), static_cast<int32_t>(a)),
              model.LogProbability(&ma, 1, mb), 0.01);
  AddFile(dir.File("warmup.wav").c_str(), 0, 0);
  for (const std::string &f : files) AddFile(f.c_str(), 0, 0);
  Stop(true);
  // Results are read only after this wait, when the queued files have been worked through.
  WaitForCompletion();
  EXPECT_EQ(host.Errors(), Names{});
  std::vector<Names> recognised;
  for (const Delivered &d : host.Results()) {
    // Partial results would repeat words of the final ones, and the warm-up file has no entry in
    // spoken.
    if (d.BaseType() == ZENTO_RESULT_PARTIAL || d.name == dir.File("warmup.wav")) continue;
    Names names;
    for (const ResultWord &w : d.words) names.push_back(Tones().Vocabulary(0).at(w.word).name);
    recognised.push_back(names);
  }
  DeInitialize();
  // The whole lists are compared, so the order of files and of utterances within a file must match
  // as well as the words.
  EXPECT_EQ(recognised, spoken);
}

}  // namespace
}  // namespace zento
