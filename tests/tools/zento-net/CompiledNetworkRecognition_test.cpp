// A network compiled by zento-net recognises through the whole engine: the
// tone language set with decoder unit 0 replaced by the compiler's network
// of the same words (renumbered, in balanced subtrees) and the same
// grammar bigrams, on synthesised files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/BigramImageWriter.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/SetFileReader.h"
#include "writers/SetFileWriter.h"
#include "writers/WaveWriter.h"
#include "zento-net/PhoneLoopCompiler.h"
#include "zento-net/WordNetworkCompiler.h"
#include "zento.h"

namespace zento::net {
namespace {

using fixtures::Delivered;
using fixtures::TempDir;
using fixtures::ToneHost;
using fixtures::Tones;
using Names = std::vector<std::string>;

// The grammar of the tone language's unit 0 over the compiled numbering,
// with the probabilities the tone language gives it.
BigramModel GrammarBigrams(const NetworkDescription &n, uint32_t multiplier) {
  // The compiler renumbers the words, so the two vocabularies agree only by name. The lookups
  // below use at(), which throws on a name the compiled network lacks instead of silently adding
  // it as word 0.
  std::map<std::string, uint32_t> number;
  for (uint32_t w = 0; w < n.words.size(); ++w) number[n.words[w].name] = w;
  const std::vector<NetWord> &tone = Tones().Vocabulary(0);
  // Entry 0 of the tone vocabulary is left out of the uniform share, as it is from the words the
  // test compiles.
  const double unigram = 1.0 / static_cast<double>(tone.size() - 1);
  // Four successors share 0.9, and the back-off weight spreads the other 0.1 over the remaining
  // words. With 20 words, unigram is 0.05, likely 0.225 and backoff 0.1 / 0.8 = 0.125, so 4 *
  // 0.225 + 0.125 * 0.8 = 1. The formula needs more than four words, since with exactly four the
  // divisor is zero.
  const double likely = 0.9 / 4.0;
  const double backoff = 0.1 / (1.0 - 4.0 * unigram);
  // Costs are rounded negative decimal logarithms times the multiplier: at 1000, a probability of
  // 0.225 becomes 648. The result is unsigned, so a probability must not exceed 1.
  auto cost = [multiplier](double probability) {
    return static_cast<uint32_t>(std::lround(-std::log10(probability) * multiplier));
  };
  BigramModel bigram;
  // The back-off field is signed, and brace initialisation would reject the unsigned cost without
  // the cast.
  const BigramWordEntry entry{cost(unigram), static_cast<int32_t>(cost(backoff)), cost(0.25),
                              cost(likely)};
  // The unigrams are uniform, so one entry serves as the default and for each word.
  bigram.defaultEntry = entry;
  bigram.words.assign(n.words.size(), entry);
  // This loop starts at 0, unlike the one that collects words for the compiler. The name of tone
  // entry 0 must therefore also exist in the compiled network, where the compiler itself adds word
  // 0.
  for (uint32_t p = 0; p < tone.size(); ++p) {
    for (uint32_t s : Tones().Successors(0, p)) {
      bigram.bigrams.push_back({number.at(tone[p].name), number.at(tone[s].name), cost(likely)});
    }
  }
  return bigram;
}

TEST(CompiledNetworkThreads, RecognisesTheToneLanguage) {
  // Only decoder unit 0 changes. The inventory comes from the set's own labeler image, so the new
  // network refers to the acoustic states that this labeler scores.
  SetDescription set = ReadSetFile(fixtures::ToneSetPath());
  const AcousticInventory inventory =
      AcousticInventory::FromLabelerImage(set.labelerUnits[0].image, 1000);
  std::vector<VocabularyWord> words;
  // Entry 0 is skipped because the compiler makes the sentence boundary itself and refuses a
  // vocabulary that lists it.
  for (size_t w = 1; w < Tones().Vocabulary(0).size(); ++w) {
    const NetWord &t = Tones().Vocabulary(0)[w];
    words.push_back({t.name, "", t.transcriptions});
  }
  WordNetworkCompiler::Settings settings;
  settings.subTreeCount = 3;
  WordNetworkCompiler compiler(inventory, settings);
  const NetworkDescription n = compiler.Compile(words);
  ASSERT_EQ(n.subTrees.size(), 3u);

  // A reference into the set, valid for reading the old settings only until decoderUnits[0] is
  // assigned below. Carrying the settings over keeps the search parameters listed here the same as
  // with the original network.
  const DecoderUnitInfo &old = set.decoderUnits[0].record;
  DecoderUnitSettings record;
  record.languageModelWeight = old.languageModelWeight;
  record.insertionPenalty = old.insertionPenalty;
  record.treeCopies = old.treeCopies;
  record.beam = old.beam;
  record.treePruningBandwidth = old.treePruningBandwidth;
  record.silenceFrameThreshold = old.silenceFrameThreshold;
  record.normalisationPeriod = old.normalisationPeriod;
  record.emissionFloor = old.emissionFloor;
  set.decoderUnits[0] = MakeDecoderUnit(n, GrammarBigrams(n, 1000), nullptr, record);
  TempDir dir;
  WriteSetFile(dir.File("compiled.set"), set);

  // The warm-up utterance, then files of two utterances each.
  std::vector<Names> spoken;
  std::vector<std::string> files;
  const ToneRecording warmUp = Tones().WarmUp();
  WriteFileBytes(dir.File("warmup.wav"), Pcm16Wave(warmUp.samples, ToneLanguage::kFrequency));
  // The numbers passed for sentences and synthesis run over 40 to 43, 50 to 53 and 60 to 63, so no
  // two calls share one. The names go into spoken in file and utterance order, eight lists in all,
  // which is the order the results are compared in.
  for (uint32_t f = 0; f < 4; ++f) {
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
  Initialize(dir.File("compiled.set").c_str(), ZENTO_SOURCE_FILES, &callbacks, &run, false, false);
  // Stops here if the set was refused, before any audio is queued.
  ASSERT_EQ(host.Errors(), Names{});
  Start();
  // The warm-up file goes in first, and its results are dropped below by file name.
  AddFile(dir.File("warmup.wav").c_str(), 0, 0);
  for (const std::string &f : files) AddFile(f.c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host.Errors(), Names{});
  std::vector<Names> recognised;
  // Results are read only after WaitForCompletion. Partial results are dropped, so each utterance
  // should leave one list of names.
  for (const Delivered &d : host.Results()) {
    if (d.BaseType() == ZENTO_RESULT_PARTIAL || d.name == dir.File("warmup.wav")) continue;
    Names names;
    // Result words carry the compiled numbering, so they are named through n and not through the
    // tone vocabulary.
    for (const ResultWord &w : d.words) names.push_back(n.words.at(w.word).name);
    recognised.push_back(names);
  }
  DeInitialize();
  // Comparing the whole lists also catches a missing, extra or reordered utterance, not just a
  // wrong word.
  EXPECT_EQ(recognised, spoken);
}

TEST(CompiledNetworkThreads, APhoneLoopRunsInPhoneMode) {
  // The tone language's front end and model with a phone-loop network as
  // the only decoder unit: each utterance gives a list of phones with
  // posteriors, the best one the phone the utterance begins with (or the
  // silence before it).
  SetDescription set = ReadSetFile(fixtures::ToneSetPath());
  const AcousticInventory inventory =
      AcousticInventory::FromLabelerImage(set.labelerUnits[0].image, 1000);
  // The loop is built from the inventory alone and needs no vocabulary or lexicon.
  const NetworkDescription n = PhoneLoopCompiler::Compile(inventory);
  DecoderUnitSettings record;
  record.languageModelWeight = 5;
  // This is the limit behind the check below that a result lists at most 3 phones.
  record.finalHypotheses = 3;
  record.beam = -60;
  record.treePruningBandwidth = -40;
  record.silenceFrameThreshold = 35;
  record.normalisationPeriod = 50;
  record.emissionFloor = -20.0f;
  // Assigning the whole vector drops the set's other decoder units, so each result comes from the
  // phone loop.
  set.decoderUnits = {MakeDecoderUnit(n, MakeUniformBigramModel(n), nullptr, record)};
  TempDir dir;
  WriteSetFile(dir.File("phones.set"), set);
  const std::vector<std::vector<uint32_t>> utterances = {Tones().Sentence(0, 70),
                                                         Tones().Sentence(0, 71)};
  const ToneRecording r = Tones().Synthesise(0, utterances, 72);
  WriteFileBytes(dir.File("file.wav"), Pcm16Wave(r.samples, ToneLanguage::kFrequency));
  const ToneRecording warmUp = Tones().WarmUp();
  WriteFileBytes(dir.File("warmup.wav"), Pcm16Wave(warmUp.samples, ToneLanguage::kFrequency));

  ToneHost host;
  ClientCallbacks callbacks = host.Callbacks();
  RunSettings run{};
  run.processorCount = 2;
  Initialize(dir.File("phones.set").c_str(), ZENTO_SOURCE_FILES, &callbacks, &run, false, false);
  ASSERT_EQ(host.Errors(), Names{});
  Start();
  AddFile(dir.File("warmup.wav").c_str(), 0, 0);
  AddFile(dir.File("file.wav").c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host.Errors(), Names{});
  std::vector<Delivered> results;
  for (const Delivered &d : host.Results()) {
    if (d.BaseType() != ZENTO_RESULT_PARTIAL && d.name == dir.File("file.wav"))
      results.push_back(d);
  }
  // The results were copied out above, so the engine can be shut down before the assertions that
  // may leave the test early.
  DeInitialize();
  ASSERT_EQ(results.size(), utterances.size());
  for (size_t u = 0; u < results.size(); ++u) {
    const std::vector<ResultWord> &w = results[u].words;
    ASSERT_FALSE(w.empty());
    EXPECT_LE(w.size(), 3u);
    // The scores must be positive, in descending order with ties allowed, and sum to 1 over the
    // phones delivered.
    double sum = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      EXPECT_GT(w[k].score, 0.0);
      if (k > 0) {
        EXPECT_LE(w[k].score, w[k - 1].score);
      }
      sum += w[k].score;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // The expected phone is the first letter of the first transcription of the utterance's first
    // word. That word is an index into the tone vocabulary, while w[0].word indexes the phone
    // network's words.
    const std::string first =
        Tones().Vocabulary(0)[utterances[u][0]].transcriptions[0].substr(0, 1);
    const std::string best = n.words.at(w[0].word).name;
    EXPECT_TRUE(best == first || best == "#") << best << " for " << first;
  }
}

}  // namespace
}  // namespace zento::net
