// Word graphs built by the decoder on the tone language, taken from the
// host's result callback through the exports: the shape of the graph, the
// best path inside it, and no graph where none is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/SetFileWriter.h"
#include "writers/WaveWriter.h"
#include "zento.h"

namespace zento {
namespace {

using fixtures::TempDir;
using fixtures::ToneHost;
using fixtures::Tones;

// What the callback saw of one record.
struct Seen {
  uint16_t type;
  std::string name;
  uint32_t frame;
  int32_t firstWordIndex;
  std::vector<ResultWord> words;
  WordGraph *graph;  // extracted copy or null
  bool posteriors = false;
};

std::mutex gLock;
std::vector<Seen> gSeen;

// What the callback does with a record's graph before it takes it.
enum class Scoring { kNone, kAcoustic, kBigram, kRescore };
std::atomic<Scoring> gScoring{Scoring::kNone};

void OnResult(ResultRecord *record) {
  if (record->end) return;
  switch (gScoring.load()) {
    case Scoring::kNone:
      break;
    case Scoring::kAcoustic:
      WordGraphComputePosteriors(record, true);
      break;
    case Scoring::kBigram:
      WordGraphComputePosteriors(record, false);
      break;
    case Scoring::kRescore:
      WordGraphRescorePosteriors(record);
      break;
  }
  Seen seen{record->type,           record->name, record->frame,
            record->firstWordIndex, {},           WordGraphExtract(record->wordGraph)};
  seen.posteriors = record->posteriors;
  seen.words.assign(record->words, record->words + record->wordCount);
  std::lock_guard<std::mutex> hold(gLock);
  gSeen.push_back(std::move(seen));
}

// The tone set with N final hypotheses in unit 0, built once.
const std::string &SetWithHypotheses() {
  static TempDir dir;
  static const std::string path = [] {
    SetDescription set = Tones().BuildSet();
    set.decoderUnits[0].record.finalHypotheses = 4;
    WriteSetFile(dir.File("graphs.set"), set);
    return dir.File("graphs.set");
  }();
  return path;
}

class WordGraphBuild : public ::testing::Test {
 protected:
  void TearDown() override {
    DeInitialize();
    for (Seen &s : gSeen) WordGraphDelete(s.graph);
    gSeen.clear();
    gScoring = Scoring::kNone;
  }

  // Recognises the warm-up utterance and then `sentence`, with word graphs
  // (final, partial) as asked; returns what the callback saw of the
  // sentence.
  std::vector<Seen> Recognise(const std::string &set, bool finals, bool partials,
                              int32_t resultPeriod) {
    callbacks_ = host_.Callbacks();
    callbacks_.ResultCallback = OnResult;
    settings_ = RunSettings{};
    settings_.processorCount = 2;
    settings_.resultPeriod = resultPeriod;
    // Partial results then deliver only the words of the last 30 frames
    // (at least 2).
    settings_.resultMinimumFrames = 30;
    settings_.resultMinimumWords = 2;
    Initialize(set.c_str(), ZENTO_SOURCE_FILES, &callbacks_, &settings_, false, false);
    Start();
    WordGraphs(0, finals, false);
    PartialWordGraphs(0, partials, false);
    const ToneRecording warmUp = Tones().WarmUp();
    WriteFileBytes(dir_.File("warmup.wav"), Pcm16Wave(warmUp.samples, ToneLanguage::kFrequency));
    recording_ = Tones().Synthesise(0, {Tones().Sentence(0, 6, 77)}, 77);
    WriteFileBytes(dir_.File("sentence.wav"),
                   Pcm16Wave(recording_.samples, ToneLanguage::kFrequency));
    AddFile(dir_.File("warmup.wav").c_str(), 0, 0);
    AddFile(dir_.File("sentence.wav").c_str(), 0, 0);
    Stop(true);
    WaitForCompletion();
    EXPECT_EQ(host_.Errors(), std::vector<std::string>{});
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<Seen> sentence;
    for (const Seen &s : gSeen) {
      if (s.name.find("sentence.wav") != std::string::npos) sentence.push_back(s);
    }
    return sentence;
  }

  ToneHost host_;
  TempDir dir_;
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
  ToneRecording recording_;
};

// Structure every built graph has.
void ExpectShape(const WordGraph &g, uint32_t frame) {
  ASSERT_GE(g.nodeCount, 4u);
  ASSERT_GE(g.arcCount, 3u);
  EXPECT_EQ(g.arcOrder, 3u);
  EXPECT_EQ(g.slots, 4u);
  EXPECT_EQ(std::string(g.text2) + g.text3 + g.text4, "");
  EXPECT_EQ(g.nodeFrames[0], 0u);
  EXPECT_EQ(g.nodeFrames[g.nodeCount - 1], frame + 1);
  for (uint32_t i = 1; i < g.nodeCount; ++i) {
    EXPECT_LE(g.nodeFrames[i - 1], g.nodeFrames[i]) << "node " << i;
  }
  const WordGraphArc first = g.arcs[0];
  EXPECT_EQ(first.startNode, 0u);
  EXPECT_EQ(first.endNode, 1u);
  EXPECT_EQ(first.word, 0);
  const WordGraphArc last = g.arcs[g.arcCount - 1];
  EXPECT_EQ(last.startNode, g.nodeCount - 2);
  EXPECT_EQ(last.endNode, g.nodeCount - 1);
  EXPECT_EQ(last.word, -1);
  for (uint32_t i = 0; i < g.arcCount; ++i) {
    const WordGraphArc &a = g.arcs[i];
    SCOPED_TRACE(i);
    EXPECT_LT(a.startNode, a.endNode);
    EXPECT_LT(a.endNode, g.nodeCount);
    EXPECT_EQ(a.weight, 1.0);
    if (i > 0) {
      EXPECT_LE(g.arcs[i - 1].endNode, a.endNode);
    }
    // Scores are acoustic log-likelihoods: never above 0 for a stretch of
    // speech.
    if (a.word > 0) {
      EXPECT_LT(a.score, 0.0f);
    }
    // Every arc into the end-of-speech node is a null arc.
    if (a.endNode == g.nodeCount - 2) {
      EXPECT_EQ(a.word, -1);
    }
  }
}

bool HasArc(const WordGraph &g, const ResultWord &w) {
  for (uint32_t i = 0; i < g.arcCount; ++i) {
    const WordGraphArc &a = g.arcs[i];
    if (a.word == static_cast<int32_t>(w.word) && g.nodeFrames[a.startNode] == w.startFrame &&
        g.nodeFrames[a.endNode] == w.endFrame) {
      return true;
    }
  }
  return false;
}

TEST_F(WordGraphBuild, FinalGraphsHoldTheBestPathAndCompetingWords) {
  const std::vector<Seen> seen = Recognise(SetWithHypotheses(), true, false, 0);
  ASSERT_EQ(seen.size(), 1u);
  const Seen &result = seen[0];
  ASSERT_NE(result.graph, nullptr);
  const WordGraph &g = *result.graph;
  ExpectShape(g, result.frame);
  EXPECT_EQ(std::string(g.name), result.name);
  ASSERT_FALSE(result.words.empty());
  EXPECT_EQ(g.nodeFrames[1], result.words[0].startFrame);
  for (const ResultWord &w : result.words) EXPECT_TRUE(HasArc(g, w)) << w.word;
  // The search keeps competitors: more word arcs than the best path has.
  uint32_t wordArcs = 0;
  for (uint32_t i = 0; i < g.arcCount; ++i) wordArcs += g.arcs[i].word > 0 ? 1 : 0;
  EXPECT_GT(wordArcs, result.words.size());
  // Written through the exports and read back, byte for byte.
  const std::string file = dir_.File("sentence.wgr");
  WordGraphWrite(result.graph, file.c_str());
  WordGraph *back = WordGraphRead(file.c_str());
  EXPECT_EQ(host_.Errors(), std::vector<std::string>{});
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, &g, offsetof(WordGraph, nodeFrames)), 0);
  EXPECT_EQ(back->nodeCount, g.nodeCount);
  EXPECT_EQ(back->arcCount, g.arcCount);
  EXPECT_EQ(back->arcOrder, g.arcOrder);
  EXPECT_EQ(std::memcmp(back->nodeFrames, g.nodeFrames, 4 * g.nodeCount), 0);
  EXPECT_EQ(std::memcmp(back->arcs, g.arcs, sizeof(WordGraphArc) * g.arcCount), 0);
  WordGraphDelete(back);
  // No two arcs of one word over one stretch.
  for (uint32_t i = 0; i < g.arcCount; ++i) {
    for (uint32_t j = i + 1; j < g.arcCount; ++j) {
      const WordGraphArc &a = g.arcs[i], &b = g.arcs[j];
      EXPECT_FALSE(a.startNode == b.startNode && a.endNode == b.endNode && a.word == b.word)
          << i << " " << j;
    }
  }
}

TEST_F(WordGraphBuild, PartialGraphsStartAtTheirStartNode) {
  const std::vector<Seen> seen = Recognise(SetWithHypotheses(), false, true, 10);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().graph, nullptr);  // final graphs are off
  bool startsLater = false;
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(seen[i].graph, nullptr);
    const WordGraph &g = *seen[i].graph;
    ExpectShape(g, seen[i].frame);
    if (g.arcs[1].startNode == 1 && g.arcs[1].endNode == 2 && g.arcs[1].word == -1) {
      startsLater = true;
      EXPECT_GT(g.nodeFrames[2], g.nodeFrames[1]);
      // Nothing else leaves node 1.
      for (uint32_t a = 2; a < g.arcCount; ++a) EXPECT_NE(g.arcs[a].startNode, 1u);
      // Three words before the first one delivered.
      EXPECT_LT(g.nodeFrames[2], seen[i].words[0].startFrame);
      ASSERT_GT(seen[i].firstWordIndex, 2);
    }
  }
  EXPECT_TRUE(startsLater);
}

TEST_F(WordGraphBuild, PosteriorsAndRescoringInTheResultCallback) {
  const std::vector<Seen> plain = Recognise(SetWithHypotheses(), true, false, 0);
  ASSERT_EQ(plain.size(), 1u);
  const std::vector<ResultWord> words = plain[0].words;
  TearDown();
  for (Scoring scoring : {Scoring::kAcoustic, Scoring::kBigram, Scoring::kRescore}) {
    SCOPED_TRACE(static_cast<int>(scoring));
    gScoring = scoring;
    const std::vector<Seen> seen = Recognise(SetWithHypotheses(), true, false, 0);
    ASSERT_EQ(seen.size(), 1u);
    const Seen &result = seen[0];
    EXPECT_TRUE(result.posteriors);
    ASSERT_NE(result.graph, nullptr);
    const WordGraph &g = *result.graph;
    EXPECT_NEAR(g.arcs[0].weight, 1.0, 1e-6);
    EXPECT_NEAR(g.arcs[g.arcCount - 1].weight, 1.0, 1e-6);
    bool competitor = false;  // an arc that loses
    for (uint32_t i = 0; i < g.arcCount; ++i) {
      EXPECT_GE(g.arcs[i].weight, 0.0);
      EXPECT_LE(g.arcs[i].weight, 1.0);
      competitor |= g.arcs[i].weight < 0.5;
    }
    EXPECT_TRUE(competitor);
    // Clean audio: the words stay those of the search, each with a
    // posterior; acoustically, not all of them are certain.
    ASSERT_EQ(result.words.size(), words.size());
    bool belowOne = false;
    for (size_t k = 0; k < words.size(); ++k) {
      EXPECT_EQ(result.words[k].word, words[k].word) << k;
      EXPECT_GT(result.words[k].score, 0.0) << k;
      EXPECT_LE(result.words[k].score, 1.0) << k;
      belowOne |= result.words[k].score < 1.0 - 1e-9;
      if (scoring != Scoring::kRescore) {
        EXPECT_EQ(result.words[k].startFrame, words[k].startFrame) << k;
        EXPECT_EQ(result.words[k].endFrame, words[k].endFrame) << k;
      }
    }
    if (scoring == Scoring::kAcoustic) {
      EXPECT_TRUE(belowOne);
    }
    TearDown();
  }
}

TEST_F(WordGraphBuild, NoGraphsWithoutRequestOrWithOneHypothesis) {
  const struct {
    bool hypotheses;
    bool finals;
  } cases[] = {{true, false}, {false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hypotheses);
    const std::vector<Seen> seen =
        Recognise(c.hypotheses ? SetWithHypotheses() : fixtures::ToneSetPath(), c.finals, false, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].words.empty());
    EXPECT_EQ(seen[0].graph, nullptr);
    TearDown();
  }
}

}  // namespace
}  // namespace zento
