/*
 * Checks the spelling rules that the tone language stores in the network image of decoder unit 0.
 * The test builds the unit, opens its image and hands the transcription part to TavoPhonTranAlg;
 * Spell then lists what the algorithm gives for a word. Unit 1 must come without such a part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Image/NetImage.h"
#include "algorithms/TavoPhonTranAlg.h"
#include "writers/ToneLanguage.h"

namespace zento {
namespace {

// Every transcription of a written word, and its voiced-context variant
// where it differs, as the vocabulary extension derives them.
std::vector<std::string> Spell(TavoPhonTranAlg &alg, const std::string &word) {
  // The word goes in behind a '#', and the first character of each result is skipped in turn,
  // hence out + 1 and variant + 1.
  std::string w = "#" + word;
  char out[1000], variant[1000];
  std::vector<std::string> all;
  EXPECT_EQ(alg.ASRTranscribeFirst(w.data(), static_cast<int16_t>(w.size()), out), 1) << word;
  // An empty result ends the list, not the return value: ASRTranscribeNext must still return 1
  // when nothing is left.
  while (out[0] != 0) {
    all.push_back(out + 1);
    EXPECT_EQ(alg.DoRCInfluence("b", 1000, out, variant), 1);
    if (all.back() != variant + 1) all.push_back(std::string(variant + 1) + " (b)");
    EXPECT_EQ(alg.ASRTranscribeNext(out), 1);
  }
  return all;
}

TEST(ToneLanguageSpelling, UnitZeroCarriesTheRulesOfItsAlphabet) {
  ToneLanguage tone;
  const auto unit = tone.BuildDecoderUnit(0, ToneLanguage::TiedTable());
  const NetImage net = NetImage::Open(unit.network.data(), unit.network.size(), ModuleCode::Tools);
  ASSERT_NE(net.TranscriptionImage(), nullptr);
  EXPECT_EQ(net.LoopModels()[0].phone, '#');
  TavoPhonTranAlg alg(net.TranscriptionImage(), net.TranscriptionImageSize());
  ASSERT_EQ(alg.Create('#'), 1);
  using List = std::vector<std::string>;
  EXPECT_EQ(Spell(alg, "lyra"), List({"lira", "lera"}));
  EXPECT_EQ(Spell(alg, "sues"), List({"sues", "suer (b)"}));
  EXPECT_EQ(Spell(alg, "lloowhz"), List({"lous", "lour (b)"}));
  EXPECT_EQ(Spell(alg, "sea"), List({"si"}));
  // The image's words spell themselves.
  for (const NetWord &w : tone.Vocabulary(0)) {
    // Without a transcription there is nothing to compare, and transcriptions[0] would not exist.
    if (w.transcriptions.empty()) continue;
    EXPECT_EQ(Spell(alg, w.name).front(), w.transcriptions[0]) << w.name;
  }
  // The second unit has no transcription image.
  const auto second = tone.BuildDecoderUnit(1, ToneLanguage::TiedTable());
  EXPECT_EQ(NetImage::Open(second.network.data(), second.network.size(), ModuleCode::Tools)
                .TranscriptionImage(),
            nullptr);
}

}  // namespace
}  // namespace zento
