// Words added at run time through the exports, on the tone language set:
// decoder unit 1 learns a word of unit 0's vocabulary between inputs and
// while host audio arrives, recognises it in a sentence, and forgets it
// again after DeleteNewWords.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/ToneLanguage.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::AddSamples;
using fixtures::Delivered;
using fixtures::ToneHost;
using fixtures::Tones;
using fixtures::ToneSetPath;
using Names = std::vector<std::string>;

constexpr int kUnit = 1;

// A word of unit 0 that unit 1 lacks.
std::string NewWordName() {
  for (const NetWord &w : Tones().Vocabulary(0)) {
    if (w.transcriptions.empty()) continue;
    const std::vector<NetWord> &other = Tones().Vocabulary(kUnit);
    if (std::none_of(other.begin(), other.end(),
                     [&](const NetWord &o) { return o.name == w.name; })) {
      return w.name;
    }
  }
  return "";
}

// Audio of unit 1's words before and after the new word (synthesised as
// unit 0's), spliced from three recordings with short pauses; then a long
// pause. words receives the names in order.
std::vector<int16_t> SentenceWithNewWord(uint32_t seed, Names &words) {
  const std::vector<uint32_t> sentence = Tones().Sentence(kUnit, 3, seed);
  const std::string name = NewWordName();
  const ToneRecording parts[3] = {Tones().Synthesise(kUnit, {{sentence[0], sentence[1]}}, seed),
                                  Tones().Synthesise(0, {{Tones().Word(0, name)}}, seed + 1),
                                  Tones().Synthesise(kUnit, {{sentence[2]}}, seed + 2)};
  const std::vector<NetWord> &vocabulary = Tones().Vocabulary(kUnit);
  words = {vocabulary[sentence[0]].name, vocabulary[sentence[1]].name, name,
           vocabulary[sentence[2]].name};
  std::vector<int16_t> out(parts[0].samples.begin(),
                           parts[0].samples.begin() + parts[0].utterances[0].front().first);
  const std::vector<int16_t> gap(parts[0].samples.begin(), parts[0].samples.begin() + 800);
  for (const ToneRecording &r : parts) {
    if (&r != &parts[0]) out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), r.samples.begin() + r.utterances[0].front().first,
               r.samples.begin() + r.utterances[0].back().end);
  }
  const std::vector<int16_t> pause(parts[2].samples.end() - ToneLanguage::kLeadIn,
                                   parts[2].samples.end());
  for (int i = 0; i < 3; ++i) out.insert(out.end(), pause.begin(), pause.end());
  return out;
}

class NewWordsThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    callbacks_ = host_.Callbacks();
    settings_.processorCount = 2;
    Initialize(ToneSetPath().c_str(), ZENTO_SOURCE_HOST_DATA, &callbacks_, &settings_, false,
               false);
    ASSERT_EQ(host_.Errors(), Names{});
    Start();
    ASSERT_EQ(host_.Errors(), Names{});
    const ToneRecording warmUp = Tones().WarmUp();
    AddSamples(warmUp.samples, true, "warmup");
    ASSERT_TRUE(Ended());
    ChangeDecoderUnit(kUnit, true);
    host_.Clear();
    int32_t words = 0;
    GetDecoderUnitInfo(kUnit, nullptr, &words, nullptr);
    imageWords_ = words;
  }
  void TearDown() override { DeInitialize(); }

  // Until the end-of-input result of the input fed last.
  bool Ended() {
    return host_.WaitForResults([](const std::vector<Delivered> &r) {
      return std::any_of(r.begin(), r.end(), [](const Delivered &d) {
        return d.BaseType() == ZENTO_RESULT_END_OF_INPUT;
      });
    });
  }
  bool Finals(size_t count) {
    return host_.WaitForResults([count](const std::vector<Delivered> &r) {
      return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const Delivered &d) {
               return d.BaseType() != ZENTO_RESULT_PARTIAL;
             })) >= count;
    });
  }
  // The words of the final results, run-time words by their names.
  std::vector<Names> FinalWords(const Names &added) {
    std::vector<Names> out;
    for (const Delivered &d : host_.Results()) {
      if (d.BaseType() == ZENTO_RESULT_PARTIAL || d.words.empty()) continue;
      Names names = d.Names();
      for (size_t i = 0; i < names.size(); ++i) {
        const int32_t w = static_cast<int32_t>(d.words[i].word);
        if (w >= imageWords_) {
          names[i] =
              w - imageWords_ < static_cast<int32_t>(added.size()) ? added[w - imageWords_] : "?";
        }
      }
      out.push_back(names);
    }
    return out;
  }
  void AddWord(const std::string &name, bool deferred) {
    NVIItem *item = NVICreateDelete(nullptr);
    NVIGetSetItem(item, name.c_str(), -1, nullptr);
    NVIAddRemoveItem(item, name.c_str(), 0, nullptr);  // the name is its phones
    AddNewWords(kUnit, &item, 1, deferred);
    NVICreateDelete(item);
  }

  ToneHost host_;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
  int32_t imageWords_ = 0;
};

TEST_F(NewWordsThreads, AWordAddedBetweenInputsIsRecognisedUntilItIsDeleted) {
  Names spoken;
  const std::vector<int16_t> audio = SentenceWithNewWord(101, spoken);
  const Names added{NewWordName()};

  AddSamples(audio, true, "before");
  ASSERT_TRUE(Ended());
  const std::vector<Names> before = FinalWords(added);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(std::count(before[0].begin(), before[0].end(), added[0]), 0);

  AddWord(added[0], true);
  // A second time: the name is now pending or a word.
  AddWord(added[0], true);
  ASSERT_TRUE(host_.WaitForErrors(1));
  EXPECT_EQ(host_.Errors(), Names{"New word \"" + added[0] + "\" already exists"});
  host_.Clear();
  AddSamples(audio, true, "added");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(FinalWords(added), std::vector<Names>{spoken});
  int32_t count = 0;
  char **transcriptions = GetWordTranscriptions(kUnit, imageWords_, &count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(transcriptions[0], added[0].c_str());

  DeleteNewWords(kUnit);
  host_.Clear();
  AddSamples(audio, true, "deleted");
  ASSERT_TRUE(Ended());
  const std::vector<Names> after = FinalWords(added);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(std::count(after[0].begin(), after[0].end(), added[0]), 0);
  EXPECT_EQ(host_.Errors(), Names{});
}

TEST_F(NewWordsThreads, AWordAddedWhileAudioArrivesIsRecognisedInTheNextUtterance) {
  Names spoken;
  const std::vector<int16_t> audio = SentenceWithNewWord(202, spoken);
  const Names added{NewWordName()};
  // The first utterance ends at a silence break before the word is added;
  // the second one holds the word.
  AddSamples(audio, false, "running");
  ASSERT_TRUE(Finals(1));
  EXPECT_NE(FinalWords(added)[0], spoken);
  AddWord(added[0], false);
  AddSamples(audio, true, "running");
  ASSERT_TRUE(Ended());
  const std::vector<Names> words = FinalWords(added);
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[1], spoken);
  EXPECT_EQ(host_.Errors(), Names{});
}

TEST_F(NewWordsThreads, RefusedCallsReportAndChangeNothing) {
  NVIItem *item = NVICreateDelete(nullptr);
  NVIGetSetItem(item, "<s>", -1, nullptr);
  AddNewWords(kUnit, &item, 1, true);
  AddNewWords(7, &item, 1, true);
  DeleteNewWords(7);
  NVIGetSetItem(item, "new", -1, nullptr);
  NVIAddRemoveItem(item, "ax", 0, nullptr);
  AddNewWords(kUnit, &item, 1, true);
  NVICreateDelete(item);
  EXPECT_EQ(host_.Errors(), (Names{"New word \"<s>\" already exists", "Invalid unit number (7)",
                                   "Invalid unit number (7)",
                                   "Phone 'x' of new word \"new\" is not in the phone set"}));
}

}  // namespace
}  // namespace zento
