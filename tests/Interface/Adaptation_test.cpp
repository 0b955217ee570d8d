// Speaker adaptation and set update through the exports, on the tone
// language set: results of distorted speech feed the labeler unit's
// adaptation, the adapted model recognises that speech better, UpdateSet
// writes a set that carries it, and bad requests leave model and sets
// alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/SetFixtures.h"
#include "support/SpeakerShift.h"
#include "support/ToneHost.h"
#include "writers/SetFileWriter.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::AddSamples;
using fixtures::Delivered;
using fixtures::NamesOf;
using fixtures::Shifted;
using fixtures::TempDir;
using fixtures::ToneHost;
using fixtures::Tones;
using fixtures::ToneSetPath;
using fixtures::WordErrors;
using Names = std::vector<std::string>;

// What the result callback does besides recording: final results go to
// adaptation while gAdapting is set.
std::atomic<bool> gAdapting{false};
std::atomic<int> gAdded{0};
std::atomic<float> gProgress{0.0f};
ZENTOResultCallback gRecord = nullptr;

void OnResult(ResultRecord *record) {
  const uint16_t type = record->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS;
  if (type != ZENTO_RESULT_PARTIAL) {
    // The tone set keeps one final hypothesis, so results carry no word
    // graph for posteriors: every word is taken as confident.
    for (int32_t w = 0; w < record->wordCount; w++) record->words[w].score = 1.0;
    record->posteriors = true;
    if (gAdapting.load()) {
      gProgress.store(LabelerAdaptationAddData(0, record, 0.5f));
      gAdded.fetch_add(1);
    }
  }
  gRecord(record);
}

Names Without(const Names &names, const std::string &word) {
  Names out;
  for (const std::string &n : names) {
    if (n != word) out.push_back(n);
  }
  return out;
}

class AdaptationThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    gAdapting.store(false);
    DeInitialize();
  }

  void Begin(const std::string &set) {
    host_.Clear();
    callbacks_ = host_.Callbacks();
    gRecord = callbacks_.ResultCallback;
    callbacks_.ResultCallback = OnResult;
    settings_ = RunSettings{};
    settings_.processorCount = 2;
    Initialize(set.c_str(), ZENTO_SOURCE_HOST_DATA, &callbacks_, &settings_, false, false);
    ASSERT_EQ(host_.Errors(), Names{});
    Start();
    WordGraphs(0, true, false);
    LabelerAdaptation(0, true);
    ASSERT_EQ(host_.Errors(), Names{});
    AddSamples(Tones().WarmUp().samples, true, "warmup");
    ASSERT_TRUE(Finals(1));
    host_.Clear();
  }

  bool Finals(size_t count) {
    return host_.WaitForResults([&](const std::vector<Delivered> &r) {
      return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const Delivered &d) {
               return d.BaseType() == ZENTO_RESULT_END_OF_INPUT;
             })) >= count;
    });
  }

  // Recognises each sentence as one input of shifted audio; returns the
  // word errors and counts the reference words.
  size_t Recognise(const std::vector<std::vector<uint32_t>> &sentences, uint32_t seed,
                   size_t *words = nullptr) {
    host_.Clear();
    for (size_t s = 0; s < sentences.size(); s++) {
      const ToneRecording r =
          Tones().Synthesise(0, {sentences[s]}, seed + static_cast<uint32_t>(s));
      AddSamples(Shifted(r.samples, kShift), true, "shifted");
    }
    EXPECT_TRUE(Finals(sentences.size()));
    std::vector<Names> hypotheses(1);
    for (const Delivered &d : host_.Results()) {
      if (d.BaseType() == ZENTO_RESULT_PARTIAL) continue;
      Names &h = hypotheses.back();
      for (const std::string &n : d.Names()) h.push_back(n);
      if (d.BaseType() == ZENTO_RESULT_END_OF_INPUT) hypotheses.emplace_back();
    }
    size_t errors = 0, total = 0;
    for (size_t s = 0; s < sentences.size(); s++) {
      const Names reference = Without(NamesOf(0, sentences[s]), "<s>");
      errors += WordErrors(reference, Without(hypotheses[s], "<s>"));
      total += reference.size();
    }
    if (words != nullptr) *words = total;
    return errors;
  }

  static std::vector<std::vector<uint32_t>> Sentences(uint32_t first, uint32_t count) {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t s = 0; s < count; s++) out.push_back(Tones().Sentence(0, first + s));
    return out;
  }

  static constexpr double kShift = 1.2;
  ToneHost host_;
  TempDir dir_;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
};

TEST_F(AdaptationThreads, AdaptedModelRecognisesTheShiftedSpeakerBetter) {
  ASSERT_NO_FATAL_FAILURE(Begin(ToneSetPath()));
  const auto test = Sentences(500, 20);
  size_t words = 0;
  const size_t before = Recognise(test, 900, &words);

  gAdapting.store(true);
  Recognise(Sentences(100, 30), 100);
  gAdapting.store(false);
  EXPECT_EQ(gAdded.load(), 30);
  EXPECT_GT(gProgress.load(), 0.0f);
  EXPECT_GT(LabelerAdapt(0), 0.0f);
  EXPECT_EQ(host_.Errors(), Names{});
  const size_t after = Recognise(test, 900);
  std::printf("word errors on %zu words: %zu before, %zu after adaptation\n", words, before, after);
  EXPECT_LT(after * 2, before);

  // The adapted model survives in a new set.
  const std::string adapted = dir_.File("adapted.set");
  const char *descriptions[] = {nullptr};
  UpdateSet(ToneSetPath().c_str(), adapted.c_str(), "adapted tones", "after adaptation",
            descriptions);
  ASSERT_EQ(host_.Errors(), Names{});
  SetInfo header{};
  ASSERT_TRUE(GetNewSetInfo(adapted.c_str(), &header));
  EXPECT_STREQ(header.name, "adapted tones");
  EXPECT_STREQ(header.description, "after adaptation");
  DeInitialize();
  ASSERT_NO_FATAL_FAILURE(Begin(adapted));
  EXPECT_EQ(Recognise(test, 900), after);
}

// Adaptation data read the decoder unit's word list while words added and
// removed at run time resize it on the decoder thread (the thread
// sanitizer run of this suite sees a race if the read is not locked).
TEST_F(AdaptationThreads, AdaptationDataArriveWhileWordsAreAddedAndRemoved) {
  ASSERT_NO_FATAL_FAILURE(Begin(ToneSetPath()));
  std::atomic<bool> done{false};
  std::thread vocabulary([&] {
    const std::string letters = "aeioulrs";
    for (int n = 0; n < 40 && !done.load(); n++) {
      // Names made of phones are their own transcriptions; "rr" words are
      // no words of the set.
      const std::string name = "rr" + std::string(1, letters[n % 8]) + letters[(n / 8) % 8];
      NVIItem *item = NVICreateDelete(nullptr);
      NVIGetSetItem(item, name.c_str(), -1, nullptr);
      NVIAddRemoveItem(item, name.c_str(), 0, nullptr);
      AddNewWords(0, &item, 1, false);
      NVICreateDelete(item);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      DeleteNewWords(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int before = gAdded.load();
  gAdapting.store(true);
  Recognise(Sentences(100, 10), 100);
  gAdapting.store(false);
  done.store(true);
  vocabulary.join();
  EXPECT_EQ(gAdded.load() - before, 10);
  EXPECT_EQ(host_.Errors(), Names{});
}

TEST_F(AdaptationThreads, IterationCountTravelsInTheSet) {
  ASSERT_NO_FATAL_FAILURE(Begin(ToneSetPath()));
  EXPECT_EQ(GetLabelerAdaptationIteration(0), 0);
  gAdapting.store(true);
  Recognise(Sentences(100, 60), 100);
  gAdapting.store(false);
  // More than 3334 aligned frames: the first threshold is crossed.
  EXPECT_GT(gProgress.load(), 1.0f);
  const float progress = LabelerAdapt(0);
  EXPECT_GE(progress, 0.0f);
  EXPECT_LT(progress, 1.0f);
  EXPECT_EQ(GetLabelerAdaptationIteration(0), 1);
  const std::string adapted = dir_.File("once.set");
  UpdateSet(ToneSetPath().c_str(), adapted.c_str(), "once", "", nullptr);
  ASSERT_EQ(host_.Errors(), Names{});
  DeInitialize();
  ASSERT_NO_FATAL_FAILURE(Begin(adapted));
  EXPECT_EQ(GetLabelerAdaptationIteration(0), 1);
}

TEST_F(AdaptationThreads, FailedUpdatesLeaveModelAndSetsAlone) {
  // A copy of the set, loaded, so that the test may try to overwrite it.
  const std::string loaded = dir_.File("loaded.set");
  const std::vector<uint8_t> original = fixtures::FileBytes(ToneSetPath());
  fixtures::PutFile(loaded, original);
  ASSERT_NO_FATAL_FAILURE(Begin(loaded));
  const auto test = Sentences(500, 4);
  const size_t before = Recognise(test, 900);

  // Onto the set in use and onto the source.
  UpdateSet(ToneSetPath().c_str(), loaded.c_str(), "x", "x", nullptr);
  UpdateSet(loaded.c_str(), loaded.c_str(), "x", "x", nullptr);
  EXPECT_EQ(host_.Errors(), (Names{"Cannot write a set onto the set in use",
                                   "Cannot write a set onto the set in use"}));
  EXPECT_EQ(fixtures::FileBytes(loaded), original);
  host_.Clear();

  // Into a folder that cannot be written (root may write anywhere).
  const std::string locked = dir_.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  if (geteuid() != 0) {
    UpdateSet(loaded.c_str(), (locked + "/new.set").c_str(), "x", "x", nullptr);
    EXPECT_EQ(host_.Errors().size(), 1u);
    host_.Clear();
  }

  // A full disk: files may grow to a quarter of the set.
  const std::string full = dir_.File("full.set");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = original.size() / 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  UpdateSet(loaded.c_str(), full.c_str(), "x", "x", nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  const Names errors = host_.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("full.set.tmp"), std::string::npos) << errors[0];
  // Neither the set nor its temporary file is left.
  DIR *folder = opendir(dir_.Path().c_str());
  ASSERT_NE(folder, nullptr);
  for (dirent *entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    EXPECT_NE(std::string(entry->d_name).rfind("full.set", 0), 0u) << entry->d_name;
  }
  closedir(folder);
  host_.Clear();

  // Requests the unit cannot take.
  LabelerAdaptation(0, false);
  Recognise(Sentences(700, 1), 700);  // the stop takes effect at a boundary
  host_.Clear();
  LabelerAdapt(0);
  LabelerAdapt(3);
  LabelerAdaptationAddData(0, nullptr, 0.5f);
  EXPECT_EQ(host_.Errors(), (Names{"Labeler adaptation not started", "Invalid unit number (3)",
                                   "Invalid result record (NULL)"}));

  // The loaded model still recognises as it did.
  EXPECT_EQ(Recognise(test, 900), before);
  EXPECT_EQ(fixtures::FileBytes(loaded), original);
}

}  // namespace
}  // namespace zento
