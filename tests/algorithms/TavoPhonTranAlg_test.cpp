#include "algorithms/TavoPhonTranAlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/DecoderFixtures.h"
#include "writers/TranscriptionImageWriter.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

PhonTranRuleSpec Rule(const std::string &consumed, const std::string &output,
                      const std::string &left = "", const std::string &right = "",
                      bool alternative = false) {
  PhonTranRuleSpec r;
  r.consumed = consumed;
  r.output = output;
  r.left = left;
  r.right = right;
  r.alternative = alternative;
  return r;
}

// A transcriber over its own copy of an image, with the prefix '#'.
struct Transcriber {
  explicit Transcriber(const TranscriptionDescription &d)
      : Transcriber(WriteTranscriptionImage(d)) {}
  explicit Transcriber(Bytes bytes) : image(std::move(bytes)), alg(image.data(), image.size()) {}

  uint16_t Create() { return alg.Create('#'); }

  // Every transcription of word (given without the prefix), or the
  // failing code as "error N".
  std::vector<std::string> All(const std::string &word) {
    std::string w = "#" + word;
    char out[TavoPhonTranAlg::kBufferLength];
    uint16_t code = alg.ASRTranscribeFirst(w.data(), static_cast<int16_t>(w.size()), out);
    if (code != 1) return {"error " + std::to_string(code)};
    std::vector<std::string> all;
    while (out[0] != 0) {
      all.push_back(out);
      code = alg.ASRTranscribeNext(out);
      if (code != 1) return {"error " + std::to_string(code)};
      if (all.size() > 50) break;
    }
    return all;
  }

  std::string Influence(const std::string &context, const std::string &input,
                        int16_t length = 1000) {
    std::vector<char> out(length > 0 ? length : 1);
    uint16_t code = alg.DoRCInfluence(context.c_str(), length, input.c_str(), out.data());
    return code == 1 ? std::string(out.data()) : "error " + std::to_string(code);
  }

  Bytes image;
  TavoPhonTranAlg alg;
};

using List = std::vector<std::string>;

TEST(TavoPhonTranAlg, WordThatNothingMatchesComesBackUnchanged) {
  TranscriptionDescription d;
  d.passes = {{'F', {Rule("q", "k")}}, {'I', {Rule("x", "ks")}}};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.All("abc"), List({"#abc"}));
  // And an image without passes does the same.
  Transcriber bare{TranscriptionDescription{}};
  ASSERT_EQ(bare.Create(), 1);
  EXPECT_EQ(bare.All("abc"), List({"#abc"}));
  // After the last transcription Next keeps giving an empty text.
  char out[1000] = "x";
  EXPECT_EQ(t.alg.ASRTranscribeNext(out), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(t.alg.ASRTranscribeNext(out), 1);
  EXPECT_EQ(out[0], 0);
}

TEST(TavoPhonTranAlg, RulesRewriteFromTheEndWithContextsAndClasses) {
  TranscriptionDescription d;
  d.classes = {{"vowel", {"a", "e", "o"}}, {"VOWEL", {"A", "E", "O"}}};
  PhonTranRuleSpec upper;
  upper.consumedClass = 0;
  upper.outputClass = 1;
  upper.left = "#";  // only a word-initial vowel
  PhonTranRuleSpec afterVowel = Rule("s", "z");
  afterVowel.leftClass = 0;
  d.passes = {{'F',
               {Rule("ch", "C"), Rule("h", "0"), upper, afterVowel, Rule("c", "k", "", "e"),
                Rule("c", "s")}}};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  const struct {
    const char *word;
    const char *expected;
  } cases[] = {
      {"chah", "#Ca"},    // longest text first in table order; "h" deleted by "0"
      {"ose", "#Oze"},    // class output at the consumed member's position; left context
      {"cec", "#kes"},    // right context literal
      {"soso", "#sozo"},  // "s" after a vowel only; "s" at the start stays
      {"eo", "#Eo"},      // left context "#" through the prefix
  };
  for (const auto &c : cases) {
    EXPECT_EQ(t.All(c.word), List({c.expected})) << c.word;
  }
}

TEST(TavoPhonTranAlg, RightContextOfOutputAndInputPasses) {
  // b becomes c; a before b becomes X. An output-side pass sees the c
  // already written, an input-side pass the b of its input.
  for (char kind : {'F', 'B', 'I'}) {
    TranscriptionDescription d;
    d.passes = {{kind, {Rule("b", "c"), Rule("a", "X", "", "b")}}};
    Transcriber t(d);
    ASSERT_EQ(t.Create(), 1);
    EXPECT_EQ(t.All("ab"), List({kind == 'I' ? "#Xc" : "#ac"})) << kind;
  }
  // The boundary context "p" is the right context at the end of a pass.
  TranscriptionDescription d;
  d.passes = {{'I', {Rule("e", "0", "", "p")}}};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.All("eee"), List({"#ee"}));
}

TEST(TavoPhonTranAlg, AlternativeRulesSplitTheWordOnceEach) {
  TranscriptionDescription d;
  // "th" is T, or alternatively D; a second alternative D is a duplicate
  // and a second T equals the current output: one extra alternative only.
  d.passes = {{'F',
               {Rule("th", "T"), Rule("th", "D", "", "", true), Rule("th", "D", "", "", true),
                Rule("th", "T", "", "", true), Rule("h", "H"), Rule("h", "X", "", "", true)}},
              {'I', {Rule("a", "A")}}};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  // Later passes continue every alternative, in order.
  EXPECT_EQ(t.All("tha"), List({"#TA", "#DA"}));
  EXPECT_EQ(t.All("thath"), List({"#TAT", "#TAD", "#DAT", "#DAD"}));
  // A rule without the alternative flag after the first match stops the
  // search ("th" never meets the "h" alternative); "h" alone splits.
  EXPECT_EQ(t.All("ah"), List({"#AH", "#AX"}));
}

TEST(TavoPhonTranAlg, DictionariesComeBeforeTheRules) {
  TranscriptionDescription d = fixtures::SampleTranscription();
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  // The boundary "p" is no V context here: the U transcriptions.
  EXPECT_EQ(t.All("hello"), List({"#helo", "#hElo"}));
  EXPECT_EQ(t.All("cd"), List({"#tsd"}));
  EXPECT_EQ(t.All("zz"), List({"#zet"}));  // the second dictionary
  // Not in a dictionary: the rules (vowels upper case, "ch" x or k, x
  // after an upper vowel ks).
  EXPECT_EQ(t.All("achb"), List({"#Aksb", "#Akb"}));
  // A prefix of a key is not the key.
  EXPECT_EQ(t.All("hell"), List({"#hEll"}));
  // The first dictionary wins over the second.
  d.dictionaries[1]->entries.push_back({"ab", {"second"}, {}});
  Transcriber both(d);
  ASSERT_EQ(both.Create(), 1);
  EXPECT_EQ(both.All("ab"), List({"#ab"}));
}

TEST(TavoPhonTranAlg, VContextTakesVTranscriptionsOrAdaptsTheUOnes) {
  TranscriptionDescription d;
  d.classes = {{"voiced", {"b", "p"}}};  // "p" is a V context here
  d.vClasses = {0};
  PhonTranRuleSpec devoice = Rule("d", "t");
  devoice.rightClass = 0;
  d.contextRules = {devoice, Rule("x", "")};
  PhonTranDictionarySpec first;
  first.bucketCount = 2;
  first.entries = {{"bad", {"bad", "bed"}, {}}, {"vee", {"vi"}, {"VI", "VJ"}}, {"gone", {"x"}, {}}};
  d.dictionaries[0] = first;
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.All("vee"), List({"#VI", "#VJ"}));
  // Only U transcriptions: each passes through the context rules.
  EXPECT_EQ(t.All("bad"), List({"#bat", "#bet"}));
  // A transcription that comes out empty counts as not found.
  EXPECT_EQ(t.All("gone"), List({"#gone"}));
}

TEST(TavoPhonTranAlg, RightContextInfluence) {
  TranscriptionDescription d;
  d.classes = {{"voiced", {"b", "d"}},
               {"unv", {"p", "t"}},
               {"VOICED", {"b", "d"}},
               {"start", {"#"}},
               {"stop", {"a"}}};
  PhonTranRuleSpec voicing;  // p t before a voiced context: b d
  voicing.consumedClass = 1;
  voicing.outputClass = 2;
  voicing.rightClass = 0;
  PhonTranRuleSpec zero = Rule("q", "0");
  PhonTranRuleSpec leftClass = Rule("s", "S");
  leftClass.leftClass = 3;  // only after "#"
  d.contextRules = {voicing, zero, leftClass};
  d.stopClasses = {4};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.Influence("b", "#at"), "#ad");
  EXPECT_EQ(t.Influence("p", "#at"), "#at");
  // The rewritten text is the right context of the next step.
  EXPECT_EQ(t.Influence("b", "#tpt"), "#dbd");
  // "0" is written as it stands.
  EXPECT_EQ(t.Influence("p", "#aq"), "#a0");
  // A left context class matches through its members only.
  EXPECT_EQ(t.Influence("p", "#s"), "#S");
  EXPECT_EQ(t.Influence("p", "s"), "s");
  // Once the processed part begins with a stop class member, the rest is
  // copied unchanged.
  EXPECT_EQ(t.Influence("p", "#sa"), "#sa");
  // Too small an output.
  EXPECT_EQ(t.Influence("b", "#at", 4), "error 130");
  EXPECT_EQ(t.Influence("b", "#at", 5), "#ad");
}

TEST(TavoPhonTranAlg, BadWordsAndStates) {
  Transcriber t(fixtures::SampleTranscription());
  char out[1000];
  EXPECT_EQ(t.alg.ASRTranscribeFirst("#ab", 3, out), 127);
  EXPECT_EQ(t.alg.ASRTranscribeNext(out), 127);
  EXPECT_EQ(t.alg.DoRCInfluence("b", 1000, "ab", out), 127);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.alg.ASRTranscribeFirst("ab", 2, out), 130);  // no prefix
  EXPECT_EQ(t.alg.ASRTranscribeFirst("#", 1, out), 130);   // prefix alone
  std::string longWord = "#" + std::string(999, 'a');
  EXPECT_EQ(t.alg.ASRTranscribeFirst(longWord.data(), static_cast<int16_t>(longWord.size()), out),
            130);
  longWord.resize(998);  // 997 letters, the prefix and the boundary context fit
  EXPECT_EQ(t.alg.ASRTranscribeFirst(longWord.data(), static_cast<int16_t>(longWord.size()), out),
            1);
  EXPECT_EQ(strlen(out), longWord.size());
  // Rules that lengthen the word beyond the buffer.
  TranscriptionDescription d;
  d.passes = {{'F', {Rule("a", "aaaaaaa")}}};
  Transcriber grow(d);
  ASSERT_EQ(grow.Create(), 1);
  EXPECT_EQ(grow.All(std::string(200, 'a')), List({"error 130"}));
  EXPECT_EQ(grow.All("aa"), List({"#" + std::string(14, 'a')}));  // and it recovers
}

TEST(TavoPhonTranAlg, TooManyAlternativesIsRefused) {
  TranscriptionDescription d;
  d.passes = {{'F', {Rule("a", "a"), Rule("a", "b", "", "", true)}}};
  Transcriber t(d);
  ASSERT_EQ(t.Create(), 1);
  EXPECT_EQ(t.All("aaa").size(), 8u);
  EXPECT_EQ(t.All(std::string(40, 'a')), List({"error 3"}));
  EXPECT_EQ(t.All("a"), List({"#a", "#b"}));
}

TEST(TavoPhonTranAlg, VersionAndMalformedImages) {
  const Bytes good = WriteTranscriptionImage(fixtures::SampleTranscription());
  // Any byte of the version length or text, its NUL included.
  std::vector<size_t> versionBytes = {12, 13};
  for (size_t i = 28; i < 54; ++i) versionBytes.push_back(i);
  for (size_t i : versionBytes) {
    Bytes b = good;
    b[i] ^= 0x20;
    Transcriber t(b);
    EXPECT_EQ(t.Create(), 112) << i;
  }
  // Every truncation is refused, none read outside the block.
  for (size_t n = 0; n < good.size(); ++n) {
    Transcriber t(Bytes(good.begin(), good.begin() + n));
    uint16_t code = t.Create();
    EXPECT_TRUE(code == 112 || code == 113) << n << " " << code;
  }
  // A class index out of range, and a rule consuming nothing.
  TranscriptionDescription d;
  d.classes = {{"c", {"a"}}};
  PhonTranRuleSpec r = Rule("a", "b");
  r.rightClass = 5;
  d.passes = {{'F', {r}}};
  EXPECT_EQ(Transcriber(d).Create(), 113);
  d.passes = {{'F', {Rule("", "0")}}};
  EXPECT_EQ(Transcriber(d).Create(), 113);
  // A failed Create leaves the transcriber uncreated.
  Transcriber t(d);
  t.Create();
  char out[1000];
  EXPECT_EQ(t.alg.ASRTranscribeFirst("#ab", 3, out), 127);
}

}  // namespace
}  // namespace zento
