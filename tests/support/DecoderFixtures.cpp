/*
 * Builds the sample transcription, network and language models in memory from fixed values, so
 * each call gives equal content. The samples fit together: SampleNetwork embeds the image written
 * from SampleTranscription, and SampleBigram has one entry for each of the network's six words.
 * RaisedBy turns a raised Exception into a plain value that a test can compare.
 */
#include "support/DecoderFixtures.h"

#include <memory>

#include "writers/NetworkBuilder.h"

namespace zento::fixtures {

Raised RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    // Owning the record first frees it on every way out; the message is copied into the result
    // before that. Other exception types pass through.
    std::unique_ptr<Exception> owned(e);
    return {e->message, e->moduleCode};
  }
  return {};
}

TranscriptionDescription SampleTranscription() {
  TranscriptionDescription d;
  // Rules name classes by position in this list: 0 is "vowel", 1 "VOWEL", 2 "voiced".
  d.classes = {{"vowel", {"a", "e", "i", "o", "u"}},
               {"VOWEL", {"A", "E", "I", "O", "U"}},
               {"voiced", {"b", "d", "g"}}};
  PhonTranRuleSpec upper;
  upper.consumedClass = 0;
  upper.outputClass = 1;
  PhonTranRuleSpec ch;
  ch.consumed = "ch";
  ch.output = "x";
  // Copied from ch, so both rules consume "ch" and differ in output and the alternative flag.
  PhonTranRuleSpec chAlternative = ch;
  chAlternative.alternative = true;
  chAlternative.output = "k";
  PhonTranRuleSpec mute;
  mute.consumed = "h";
  mute.output = "0";
  mute.right = "p";
  PhonTranRuleSpec x;
  x.consumed = "x";
  x.output = "ks";
  x.leftClass = 1;
  d.passes = {{'F', {upper, ch, chAlternative, mute}}, {'I', {x}}};
  d.stopClasses = {2};
  PhonTranRuleSpec voicing;
  voicing.consumed = "s";
  voicing.output = "z";
  voicing.rightClass = 2;
  d.contextRules = {voicing};
  d.vClasses = {2};
  PhonTranDictionarySpec first;
  first.bucketCount = 3;
  first.entries = {{"hello", {"helo", "hElo"}, {"hEl"}}, {"ab", {"ab"}, {}}, {"cd", {"tsd"}, {}}};
  PhonTranDictionarySpec second;
  second.bucketCount = 1;
  second.entries = {{"zz", {"zet"}, {}}};
  d.dictionaries = {first, second};
  return d;
}

NetworkDescription SampleNetwork() {
  NetworkSettings settings;
  settings.subTreeCount = 2;
  settings.loopPhones = "#o";
  settings.transcriptionImage = WriteTranscriptionImage(SampleTranscription());
  return MakeTinyNetwork({"aia aia", "ae ae ea", "o o", "ie ie", "ei ei"}, settings);
}

BigramModel SampleBigram() {
  BigramModel m;
  m.defaultEntry = {900, -5, 800, 700};
  // Word 5 becomes {105, -5, 305, 205}. The cast comes before the minus because negating an
  // unsigned w would wrap.
  for (uint32_t w = 0; w < 6; ++w)
    m.words.push_back({100 + w, -static_cast<int32_t>(w), 300 + w, 200 + w});
  // The successors of word 2 are listed as 3, 1, 5, not in ascending order.
  m.bigrams = {{0, 1, 11}, {0, 4, 14}, {2, 3, 23}, {2, 1, 21}, {2, 5, 25}, {5, 4, 54}};
  return m;
}

TrigramModel SampleTrigram() {
  TrigramModel m;
  m.outsideLogProbability = -7.5f;
  m.outsideBackoff = -0.25f;
  m.kept = {1, 2, 3, 4, 5, 6, 7, 8};
  m.unigrams.resize(7);
  // Unigram 3 gets -4.0 and -0.3. Only 0, 2 and 5 receive bigrams below; the others keep empty
  // ranges.
  for (size_t u = 0; u < 7; ++u) m.unigrams[u] = {-1.0f - u, -0.1f * u, {}};
  m.unigrams[0].bigrams = {{1, -0.5f, -0.2f, {{2, -0.3f}, {6, -0.4f}}}, {4, -0.7f, 0.0f, {}}};
  m.unigrams[2].bigrams = {{3, -0.6f, -0.1f, {{1, -0.2f}}}};
  m.unigrams[5].bigrams = {{1, -0.9f, 0.0f, {}}, {2, -0.8f, 0.0f, {{3, -0.1f}}}};
  return m;
}

}  // namespace zento::fixtures
