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
  std::map<std::string, uint32_t> number;
  for (uint32_t w = 0; w < n.words.size(); ++w) number[n.words[w].name] = w;
  const std::vector<NetWord> &tone = Tones().Vocabulary(0);
  const double unigram = 1.0 / static_cast<double>(tone.size() - 1);
  const double likely = 0.9 / 4.0;
  const double backoff = 0.1 / (1.0 - 4.0 * unigram);
  auto cost = [multiplier](double probability) {
    return static_cast<uint32_t>(std::lround(-std::log10(probability) * multiplier));
  };
  BigramModel bigram;
  const BigramWordEntry entry{cost(unigram), static_cast<int32_t>(cost(backoff)), cost(0.25),
                              cost(likely)};
  bigram.defaultEntry = entry;
  bigram.words.assign(n.words.size(), entry);
  for (uint32_t p = 0; p < tone.size(); ++p) {
    for (uint32_t s : Tones().Successors(0, p)) {
      bigram.bigrams.push_back({number.at(tone[p].name), number.at(tone[s].name), cost(likely)});
    }
  }
  return bigram;
}

TEST(CompiledNetworkThreads, RecognisesTheToneLanguage) {
  SetDescription set = ReadSetFile(fixtures::ToneSetPath());
  const AcousticInventory inventory =
      AcousticInventory::FromLabelerImage(set.labelerUnits[0].image, 1000);
  std::vector<VocabularyWord> words;
  for (size_t w = 1; w < Tones().Vocabulary(0).size(); ++w) {
    const NetWord &t = Tones().Vocabulary(0)[w];
    words.push_back({t.name, "", t.transcriptions});
  }
  WordNetworkCompiler::Settings settings;
  settings.subTreeCount = 3;
  WordNetworkCompiler compiler(inventory, settings);
  const NetworkDescription n = compiler.Compile(words);
  ASSERT_EQ(n.subTrees.size(), 3u);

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
  ASSERT_EQ(host.Errors(), Names{});
  Start();
  AddFile(dir.File("warmup.wav").c_str(), 0, 0);
  for (const std::string &f : files) AddFile(f.c_str(), 0, 0);
  Stop(true);
  WaitForCompletion();
  EXPECT_EQ(host.Errors(), Names{});
  std::vector<Names> recognised;
  for (const Delivered &d : host.Results()) {
    if (d.BaseType() == ZENTO_RESULT_PARTIAL || d.name == dir.File("warmup.wav")) continue;
    Names names;
    for (const ResultWord &w : d.words) names.push_back(n.words.at(w.word).name);
    recognised.push_back(names);
  }
  DeInitialize();
  EXPECT_EQ(recognised, spoken);
}

}  // namespace
}  // namespace zento::net
