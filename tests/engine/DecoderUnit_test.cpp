#include "engine/DecoderUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "engine/ZENTOHandler.h"
#include "support/DecoderFixtures.h"
#include "writers/BigramImageWriter.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetImageWriter.h"
#include "writers/NetworkBuilder.h"

namespace zento {
namespace {

using fixtures::RaisedBy;

// The phones of the default tied table: phone i emits in leaves 3i .. 3i+2.
constexpr std::string_view kPhones = kSmallModelPhones;
constexpr uint32_t kLeaves = 18;

class Recorder : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.push_back(e->message);
  }
  std::vector<std::string> errors;

 private:
  std::mutex mutex_;
};

uint8_t *MallocCopy(const std::vector<uint8_t> &bytes) {
  uint8_t *p = static_cast<uint8_t *>(std::malloc(bytes.size()));
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

struct Images {
  std::vector<uint8_t> network;
  std::vector<uint8_t> bigram;
  DecoderUnitInfo record;
};

// Record values for the hand-made frames: a matching state scores 0, any
// other 2 (2000 cost units at M = 1000).
DecoderUnitSettings SearchSettings() {
  DecoderUnitSettings s;
  s.languageModelWeight = 1;
  s.insertionPenalty = 0;
  s.finalHypotheses = 1;
  s.treeCopies = 4;
  s.beam = -10;
  s.treePruningBandwidth = -10;
  s.normalisationPeriod = 7;
  s.emissionFloor = -5.0f;
  return s;
}

Images MakeImages(const NetworkDescription &network, const BigramModel &bigram,
                  const DecoderUnitSettings &settings) {
  Images i;
  i.network = WriteNetImage(network);
  i.bigram = WriteBigramImage(bigram, i.network);
  i.record = MakeDecoderUnitInfo(settings, static_cast<uint32_t>(i.network.size()),
                                 static_cast<uint32_t>(i.bigram.size()), 0);
  return i;
}

std::unique_ptr<DecoderUnit> MakeUnit(const Images &images, int32_t processors,
                                      ZENTOHandler *handler) {
  auto unit = std::make_unique<DecoderUnit>();
  unit->Create(images.record, MallocCopy(images.network), MallocCopy(images.bigram), processors,
               handler);
  return unit;
}

// Words 1 .. 6 in two subtrees: "aia", "ae", "ae2" (a homophone of "ae"),
// then "o", "ei", "ie". Loop models "#" (silence) and "u" (noise).
NetworkDescription SearchNetwork(const std::string &loopPhones = "#u", uint32_t subTrees = 2) {
  NetworkSettings settings;
  settings.loopPhones = loopPhones;
  settings.subTreeCount = subTrees;
  return MakeTinyNetwork({"aia aia", "ae ae", "ae2 ae", "o o", "ei ei", "ie ie"}, settings);
}
enum Word : uint32_t { kAia = 1, kAe = 2, kAe2 = 3, kO = 4, kEi = 5, kIe = 6 };

struct Hit {
  uint32_t word;
  uint32_t start;
  uint32_t end;
  bool operator==(const Hit &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Hit &h) {
  return os << "{" << h.word << " " << h.start << ".." << h.end << "}";
}

std::vector<Hit> Hits(const ResultRecord &r) {
  std::vector<Hit> out;
  for (int32_t i = 0; i < r.wordCount; ++i) {
    out.push_back({r.words[i].word, r.words[i].startFrame, r.words[i].endFrame});
  }
  return out;
}

// Feeds a unit as the decoder module does: one character per frame, a
// phone of kPhones as a scored frame whose own states score 0 and all
// other leaves `other`, '_' as an unscored frame.
class Session {
 public:
  explicit Session(DecoderUnit &unit, float other = 2.0f) : unit_(unit), other_(other) {
    record_ = ResultRecord{};
    frame_ = LikelihoodFrame{};
    frame_.scores = scores_;
    frame_.leaves = leaves_;
  }
  ~Session() {
    std::free(record_.words);
    FreeAdaptation();
  }

  // Returns the frame index of the last frame fed.
  uint32_t Feed(const std::string &script, int32_t tag1 = -1, int32_t tag2 = -1,
                bool featureCopies = false) {
    for (char c : script) {
      ++frameIndex_;
      if (c == '_') {
        ++silence_;
        continue;
      }
      const size_t p = kPhones.find(c);
      EXPECT_NE(p, std::string_view::npos);
      uint32_t n = 0;
      for (uint32_t s = 0; s < 3; ++s) {
        leaves_[n] = static_cast<uint16_t>(3 * p + s);
        scores_[n++] = 0.0f;
      }
      for (uint32_t l = 0; l < kLeaves; ++l) {
        if (l / 3 == p) continue;
        leaves_[n] = static_cast<uint16_t>(l);
        scores_[n++] = other_;
      }
      frame_.count = n;
      frame_.bestScore = 0.0f;
      frame_.tag1 = tag1;
      frame_.tag2 = tag2;
      if (featureCopies) {
        frame_.featureCopy = static_cast<float *>(std::malloc(2 * sizeof(float)));
        frame_.featureCopy[0] = static_cast<float>(frameIndex_);
      }
      rebuilt_ = unit_.ProcessFrame(frame_, frameIndex_, speech_, silence_) || rebuilt_;
      EXPECT_EQ(frame_.featureCopy, nullptr);
      ++speech_;
      silence_ = 0;
    }
    return frameIndex_;
  }

  std::vector<Hit> Final(int32_t a = -1, int32_t b = -1) {
    FreeAdaptation();
    unit_.Traceback(record_, "test", 0, 0, false, frameIndex_, silence_, &unchanged_, a, b);
    std::vector<Hit> hits = Hits(record_);
    unit_.Reset();
    speech_ = 0;
    return hits;
  }
  std::vector<Hit> Partial(int32_t minimumFrames, int32_t minimumWords) {
    unit_.Traceback(record_, "test", minimumFrames, minimumWords, true, frameIndex_, silence_,
                    &unchanged_, -1, -1);
    return Hits(record_);
  }

  const ResultRecord &Record() const { return record_; }
  bool Unchanged() const { return unchanged_; }
  uint32_t FrameIndex() const { return frameIndex_; }

 private:
  void FreeAdaptation() {
    if (record_.adaptationFrames == nullptr) return;
    for (AdaptationFrame *f = record_.adaptationFrames; f->vector != nullptr; ++f) {
      std::free(f->vector);
    }
    std::free(record_.adaptationFrames);
    record_.adaptationFrames = nullptr;
  }

  DecoderUnit &unit_;
  float other_;
  float scores_[kLeaves];
  uint16_t leaves_[kLeaves];
  LikelihoodFrame frame_;
  ResultRecord record_;
  uint32_t frameIndex_ = 0;
  uint32_t speech_ = 0;
  uint32_t silence_ = 0;
  bool unchanged_ = false;
  bool rebuilt_ = false;
};

// "aia", silence, "ei", silence: frames 1-4 '#', 5-16 aia, 17-20 '#',
// 21-28 ei, 29-32 '#'. A word ends at the frame whose emission the next
// model takes; the first word starts at the utterance's first frame.
const std::string kAiaEi = "####aaaaiiiiaaaa####eeeeiiii####";
const std::vector<Hit> kAiaEiHits = {{kAia, 1, 17}, {kEi, 17, 29}};

// ---------------------------------------------------------------------------

TEST(DecoderUnitSearchThreads, FindsWordsAndTheirEndFrames) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  struct Case {
    uint16_t copies;
    uint16_t hypotheses;
    int32_t processors;
  };
  for (const Case c : {Case{4, 1, 1}, Case{1, 1, 2}, Case{4, 3, 2}}) {
    DecoderUnitSettings settings = SearchSettings();
    settings.treeCopies = c.copies;
    settings.finalHypotheses = c.hypotheses;
    auto unit = MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings),
                         c.processors, &recorder);
    Session session(*unit);
    session.Feed(kAiaEi);
    EXPECT_EQ(session.Final(), kAiaEiHits) << "copies " << c.copies << " N " << c.hypotheses;
    // Without a pause the copy of "aia" has to be started while the copy
    // of the context still ranks ahead of it: a single copy is not taken
    // over then, and the word only enters the loop models.
    session.Feed("aaaaiiiiaaaaooooo#");
    const std::vector<Hit> continuous = c.copies > 1
                                            ? std::vector<Hit>{{kAia, 33, 45}, {kO, 45, 50}}
                                            : std::vector<Hit>{{kAia, 33, 45}};
    EXPECT_EQ(session.Final(), continuous);
    // Noise instead of silence.
    session.Feed("uuuooooouuuuuiiiieeeeuuu");
    EXPECT_EQ(session.Final(), (std::vector<Hit>{{kO, 51, 59}, {kIe, 59, 72}}));
  }
  EXPECT_TRUE(recorder.errors.empty());
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

// Uniform, but "ae2" alone costs 1.5 more than its homophone "ae", and
// after "aia" it is cheap.
BigramModel HomophoneBigram(const NetworkDescription &network) {
  BigramModel b = MakeUniformBigramModel(network);
  b.words[kAe2].unigram += 1500;
  b.bigrams.push_back({kAia, kAe2, 100});
  return b;
}

TEST(DecoderUnitLanguageModelThreads, BigramAndContextChooseBetweenHomophones) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  auto unit =
      MakeUnit(MakeImages(network, HomophoneBigram(network), SearchSettings()), 2, &recorder);
  Session session(*unit);
  // After "aia" the bigram prefers "ae2", alone the unigram prefers "ae".
  session.Feed("###aaaaiiiiaaaa###aaaaeeee###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 1, 16}, {kAe2, 16, 27}}));
  // The previous utterance's last word is the context: ae after ae2 backs off.
  session.Feed("###aaaaeeee###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAe, 30, 41}}));
  // A named context (a result break's) holds for the next utterance, also
  // across the leading silence.
  session.Feed("##########");
  EXPECT_EQ(session.Final(kAia, kO), std::vector<Hit>{});
  session.Feed("#####aaaaeeee###");
  EXPECT_EQ(session.Final(0, 0), (std::vector<Hit>{{kAe2, 54, 67}}));
  EXPECT_EQ(session.Record().contextWord1, kAia);
  EXPECT_EQ(session.Record().contextWord2, kO);
  session.Feed("#####aaaaeeee###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAe, 70, 83}}));
  EXPECT_EQ(session.Record().contextWord1, 0u);

  // The tags of the input's first scored frame set the context.
  auto fresh =
      MakeUnit(MakeImages(network, HomophoneBigram(network), SearchSettings()), 1, &recorder);
  Session tagged(*fresh);
  tagged.Feed("__#####aaaaeeee###", kAia, 0);
  EXPECT_EQ(tagged.Final(), (std::vector<Hit>{{kAe2, 3, 16}}));
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(DecoderUnitLanguageModelThreads, FinalResultsSetTheNextContext) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  auto unit = MakeUnit(MakeImages(network, MakeUniformBigramModel(network), SearchSettings()), 1,
                       &recorder);
  struct Case {
    int32_t a, b;
    uint32_t context1, context2;
  };
  for (const Case c : {Case{-1, -1, kEi, kAia}, Case{0, 5, 0, 0}, Case{kO, kIe, kO, kIe},
                       Case{kO, 99, kEi, kAia}, Case{7, kO, kEi, kAia}}) {
    Session session(*unit);
    session.Feed(kAiaEi);
    EXPECT_EQ(session.Final(c.a, c.b), kAiaEiHits);
    EXPECT_EQ(unit->ContextWord1(), c.context1) << c.a << " " << c.b;
    EXPECT_EQ(unit->ContextWord2(), c.context2) << c.a << " " << c.b;
    // Nothing recognised: the context stays unless one is named.
    session.Feed("#####");
    EXPECT_EQ(session.Final(), std::vector<Hit>{});
    EXPECT_EQ(unit->ContextWord1(), c.context1);
    session.Feed("#####");
    session.Final(kIe, kO);
    EXPECT_EQ(unit->ContextWord1(), kIe);
    EXPECT_EQ(unit->ContextWord2(), kO);
  }
}

// Frames: ## 1-2, aia 3-14, ### 15-17, ei 18-25, ### 26-28, o 29-32,
// ### 33-35. A pause needs three frames: the silence model has three states.
const std::string kThree = "##aaaaiiiiaaaa###eeeeiiii###oooo###";

TEST(DecoderUnitTracebackThreads, PartialResultsKeepTheirStabilityLimits) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  auto unit = MakeUnit(MakeImages(network, MakeUniformBigramModel(network), SearchSettings()), 2,
                       &recorder);
  Session session(*unit);
  const uint32_t last = session.Feed(kThree);
  ASSERT_EQ(last, 35u);
  const std::vector<Hit> all = {{kAia, 1, 15}, {kEi, 15, 26}, {kO, 26, 33}};
  EXPECT_EQ(session.Partial(0, 0), all);
  EXPECT_FALSE(session.Unchanged());
  struct Case {
    int32_t frames, words;
    int32_t first;  // index of the first word delivered
  };
  for (const Case c : {Case{2, 1, 2}, Case{8, 1, 2}, Case{9, 1, 1}, Case{2, 2, 1}, Case{2, 3, 0},
                       Case{2, 9, 0}, Case{2, 0, 0}, Case{0, 1, 0}, Case{40, 1, 0}}) {
    const std::vector<Hit> hits = session.Partial(c.frames, c.words);
    EXPECT_EQ(session.Record().firstWordIndex, c.first) << c.frames << " " << c.words;
    EXPECT_EQ(hits, std::vector<Hit>(all.begin() + c.first, all.end()));
    EXPECT_TRUE(session.Unchanged());
  }
  EXPECT_EQ(session.Final(), all);

  // Words the previous partial result did not have are always delivered.
  session.Feed("##aaaaiiiiaaaa###");
  EXPECT_EQ(session.Partial(0, 0), (std::vector<Hit>{{kAia, 36, 50}}));
  session.Feed("eeeeiiii###oooo###");
  EXPECT_EQ(session.Partial(2, 1), (std::vector<Hit>{{kEi, 50, 61}, {kO, 61, 68}}));
  EXPECT_EQ(session.Record().firstWordIndex, 1);
  EXPECT_FALSE(session.Unchanged());
}

TEST(DecoderUnitTracebackThreads, ResetStartsAnUtteranceAfresh) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  const Images images = MakeImages(network, MakeUniformBigramModel(network), SearchSettings());
  auto used = MakeUnit(images, 2, &recorder);
  auto fresh = MakeUnit(images, 2, &recorder);
  Session a(*used);
  a.Feed("##aaaaiiiiaaaa##ooo");  // abandoned in the middle of a word
  a.Partial(0, 0);
  used->Reset();
  a.Final(0, 0);  // an empty utterance that only sets the context back
  Session b(*fresh);
  const uint32_t base = a.FrameIndex();
  a.Feed(kThree.substr(0, 1));
  // The utterance start enters every loop model, whatever history IDs the
  // emptied slots still carry from the abandoned utterance.
  const Net &net = used->Network();
  for (uint32_t l = 0; l < net.LoopModelCount(); ++l) {
    bool entered = false;
    for (uint32_t k = 0; k < net.LoopSlotCount(); ++k) {
      const size_t i = size_t{l} * 3 * net.LoopSlotCount() + k;
      entered =
          entered || (net.LoopHistories()[i] == 0 && net.LoopCosts()[i] < DecoderUnit::kNoCost);
    }
    EXPECT_TRUE(entered) << "loop model " << l;
  }
  a.Feed(kThree.substr(1));
  b.Feed(kThree);
  ASSERT_EQ(used->History().count, fresh->History().count);
  for (int32_t i = 0; i < used->History().count; ++i) {
    const HistoryRecord &x = used->History()[i], &y = fresh->History()[i];
    EXPECT_EQ(x.endFrame - base, y.endFrame);
    EXPECT_EQ(x.word, y.word);
    EXPECT_EQ(x.cost, y.cost);
    EXPECT_EQ(x.predecessor, y.predecessor);
  }
  EXPECT_EQ(used->CostOffset(), fresh->CostOffset());
  EXPECT_EQ(a.Final().size(), 3u);
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

uint32_t NextRandom(uint32_t &state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// 80 distinct words of 2 to 4 phones of "aeio" in three subtrees, and a
// script of 14 of them with varying phone lengths and some pauses.
struct Generated {
  NetworkDescription network;
  std::string script;
};
// count distinct random spellings of shortest .. shortest + lengths - 1
// phones, and the lines of MakeTinyNetwork for them (word names w0, w1, ...).
std::vector<std::string> Spellings(uint32_t count, std::string_view phones, uint32_t shortest,
                                   uint32_t lengths, uint32_t &seed) {
  std::vector<std::string> spellings;
  std::set<std::string> known;
  while (spellings.size() < count) {
    std::string t;
    const uint32_t n = shortest + NextRandom(seed) % lengths;
    for (uint32_t i = 0; i < n; ++i) t += phones[NextRandom(seed) % phones.size()];
    if (known.insert(t).second) spellings.push_back(t);
  }
  return spellings;
}
std::vector<std::string> Lines(const std::vector<std::string> &spellings) {
  std::vector<std::string> lines;
  for (const std::string &t : spellings)
    lines.push_back("w" + std::to_string(lines.size()) + " " + t);
  return lines;
}

Generated GeneratedNetwork() {
  uint32_t seed = 7;
  const std::vector<std::string> spellings = Spellings(80, "aeio", 2, 3, seed);
  const std::vector<std::string> lines = Lines(spellings);
  NetworkSettings settings;
  settings.loopPhones = "#u";
  settings.subTreeCount = 3;
  Generated g{MakeTinyNetwork(lines, settings), "###"};
  for (int w = 0; w < 14; ++w) {
    for (char p : spellings[NextRandom(seed) % spellings.size()]) {
      g.script += std::string(3 + NextRandom(seed) % 3, p);
    }
    if (NextRandom(seed) % 3 == 0) g.script += "####";
  }
  g.script += "###";
  return g;
}

// One scored frame: every leaf, best first.
struct ScoredFrame {
  std::vector<uint16_t> leaves;
  std::vector<float> scores;
};

// The frames of a script of kPhones: the phone's own leaves score 0, the
// others `other`.
std::vector<ScoredFrame> ScriptFrames(const std::string &script, float other) {
  std::vector<ScoredFrame> frames;
  for (char c : script) {
    const size_t p = kPhones.find(c);
    ScoredFrame f;
    for (uint32_t s = 0; s < 3; ++s) {
      f.leaves.push_back(static_cast<uint16_t>(3 * p + s));
      f.scores.push_back(0.0f);
    }
    for (uint32_t l = 0; l < kLeaves; ++l) {
      if (l / 3 == p) continue;
      f.leaves.push_back(static_cast<uint16_t>(l));
      f.scores.push_back(other);
    }
    frames.push_back(f);
  }
  return frames;
}

// 1500 words of 3 to 7 phones over 12 phones with 40 triphones of their
// own (boundary models merge tied states), in 12 subtrees, and 360 frames
// of a script of those words with noisy scores: the leaves of the spoken
// centre phone near 0, the others spread over 0.5 to 2.5.
struct LargeSearch {
  NetworkDescription network;
  BigramModel bigram;
  std::vector<ScoredFrame> frames;
};
LargeSearch LargeGenerated() {
  constexpr std::string_view phones = "#abcdefghijk";
  uint32_t seed = 5;
  std::vector<TiedlistRecord> table = MakeTiedTable(phones, 3 * phones.size());
  std::vector<uint32_t> centre;
  for (uint32_t l = 0; l < 3 * phones.size(); ++l) centre.push_back(l / 3);
  std::set<std::string> triphones;
  uint16_t state = static_cast<uint16_t>(3 * phones.size());
  while (triphones.size() < 40) {
    const uint32_t c = 1 + NextRandom(seed) % (phones.size() - 1);
    const std::string key{phones[1 + NextRandom(seed) % (phones.size() - 1)], phones[c],
                          phones[1 + NextRandom(seed) % (phones.size() - 1)]};
    if (!triphones.insert(key).second) continue;
    table.push_back(MakeTriphone(key[0], key[1], key[2], state, state + 1, state + 2));
    for (int k = 0; k < 3; ++k) centre.push_back(c);
    state += 3;
  }
  const std::vector<std::string> spellings = Spellings(1499, phones.substr(1), 3, 5, seed);
  NetworkSettings settings;
  settings.tiedTable = table;
  settings.loopPhones = "#k";
  settings.subTreeCount = 12;
  LargeSearch g{MakeTinyNetwork(Lines(spellings), settings), {}, {}};
  g.bigram = MakeUniformBigramModel(g.network);
  for (uint32_t p = 0; p < 1500; p += 3) {
    g.bigram.bigrams.push_back({p, 1 + NextRandom(seed) % 1499, 1500 + NextRandom(seed) % 1000});
  }
  std::string script = "####";
  while (script.size() < 360) {
    for (char p : spellings[NextRandom(seed) % spellings.size()]) {
      script += std::string(3 + NextRandom(seed) % 3, p);
    }
    if (NextRandom(seed) % 3 == 0) script += "####";
  }
  script.resize(356);
  script += "####";
  for (char c : script) {
    const uint32_t phone = static_cast<uint32_t>(phones.find(c));
    std::vector<std::pair<float, uint16_t>> scored;
    for (uint32_t l = 0; l < state; ++l) {
      const float r = static_cast<float>(NextRandom(seed) % 1000) / 1000.0f;
      scored.push_back({centre[l] == phone ? 0.3f * r : 0.5f + 2.0f * r, static_cast<uint16_t>(l)});
    }
    std::sort(scored.begin(), scored.end());
    ScoredFrame f;
    for (auto [score, leaf] : scored) {
      f.leaves.push_back(leaf);
      f.scores.push_back(score);
    }
    g.frames.push_back(f);
  }
  return g;
}

// What a search leaves: its word-end history, the final words and, with
// word graphs on, the graph's arcs.
struct SearchOutcome {
  std::vector<HistoryRecord> history;
  std::vector<Hit> hits;
  std::vector<WordGraphArc> arcs;
  std::vector<uint32_t> nodeFrames;
  uint32_t splitFrames = 0;  // frames whose propagation split a subtree
};

SearchOutcome Search(const Images &images, const std::vector<ScoredFrame> &frames,
                     int32_t processors, bool graphs, ZENTOHandler *handler) {
  auto unit = MakeUnit(images, processors, handler);
  unit->SetWordGraphs(graphs);
  uint32_t splitFrames = 0;
  for (uint32_t i = 0; i < frames.size(); ++i) {
    LikelihoodFrame frame{};
    frame.leaves = const_cast<uint16_t *>(frames[i].leaves.data());
    frame.scores = const_cast<float *>(frames[i].scores.data());
    frame.count = static_cast<uint32_t>(frames[i].leaves.size());
    frame.bestScore = frames[i].scores[0];
    frame.tag1 = frame.tag2 = -1;
    unit->ProcessFrame(frame, i + 1, i, 0);
    splitFrames += unit->LastFramePropagationParts() > uint32_t(unit->Network().SubTrees().count);
  }
  SearchOutcome out;
  out.splitFrames = splitFrames;
  out.history.assign(unit->History().begin(), unit->History().end());
  ResultRecord record{};
  const uint32_t last = static_cast<uint32_t>(frames.size());
  unit->Traceback(record, "test", 0, 0, false, last, 0, nullptr, -1, -1);
  out.hits = Hits(record);
  if (record.wordGraph != nullptr) {
    out.arcs.assign(record.wordGraph->arcs, record.wordGraph->arcs + record.wordGraph->arcCount);
    out.nodeFrames.assign(record.wordGraph->nodeFrames,
                          record.wordGraph->nodeFrames + record.wordGraph->nodeCount);
  }
  Result::FreeOwned(record);
  std::free(record.words);
  return out;
}

TEST(DecoderUnitWorkerThreads, ThreadCountsGiveIdenticalSearches) {
  Recorder recorder;
  const Generated g = GeneratedNetwork();
  const LargeSearch large = LargeGenerated();
  struct Case {
    const char *name;
    const NetworkDescription &network;
    BigramModel bigram;
    std::vector<ScoredFrame> frames;
    uint32_t subTrees;
    size_t minimumWords;
  };
  const Case cases[] = {
      {"80 words", g.network, MakeUniformBigramModel(g.network), ScriptFrames(g.script, 1.0f), 3,
       10},
      {"1500 words", large.network, large.bigram, large.frames, 12, 12},
  };
  for (const Case &c : cases) {
    for (uint16_t hypotheses : {1, 3}) {
      DecoderUnitSettings settings = SearchSettings();
      settings.treeCopies = 5;
      settings.finalHypotheses = hypotheses;
      const Images images = MakeImages(c.network, c.bigram, settings);
      const bool graphs = hypotheses > 1;
      const SearchOutcome reference = Search(images, c.frames, 1, graphs, &recorder);
      EXPECT_GE(reference.hits.size(), c.minimumWords) << c.name;
      EXPECT_EQ(reference.arcs.empty(), !graphs) << c.name;
      for (int32_t processors : {2, 4, 8}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(processors) +
                     " search threads, N " + std::to_string(hypotheses));
        const SearchOutcome o = Search(images, c.frames, processors, graphs, &recorder);
        // With 4 threads or more, busy subtrees (more than a share of
        // the frame's nodes) were split between copies in some frames, and
        // their word ends recorded by the last of their parts to finish.
        if (processors >= 4) {
          EXPECT_GT(o.splitFrames, 0u);
        }
        EXPECT_EQ(reference.splitFrames, 0u);
        ASSERT_EQ(o.history.size(), reference.history.size());
        for (size_t i = 0; i < o.history.size(); ++i) {
          const HistoryRecord &x = o.history[i], &y = reference.history[i];
          EXPECT_TRUE(x.endFrame == y.endFrame && x.word == y.word && x.cost == y.cost &&
                      x.predecessor == y.predecessor)
              << i;
        }
        EXPECT_EQ(o.hits, reference.hits);
        ASSERT_EQ(o.arcs.size(), reference.arcs.size());
        for (size_t i = 0; i < o.arcs.size(); ++i) {
          const WordGraphArc &x = o.arcs[i], &y = reference.arcs[i];
          EXPECT_TRUE(x.startNode == y.startNode && x.endNode == y.endNode && x.word == y.word &&
                      x.score == y.score && x.weight == y.weight)
              << "arc " << i;
        }
        EXPECT_EQ(o.nodeFrames, reference.nodeFrames);
      }
      // The threads that search: as many as asked for, at most one per
      // subtree and one more, the decoder thread among them.
      auto unit = MakeUnit(images, 8, &recorder);
      EXPECT_EQ(unit->WorkerCount() + 1, std::min<uint32_t>(8, c.subTrees + 1)) << c.name;
    }
  }
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(DecoderUnitWorkerThreads, WorkersAreLimitedToTheSubtreesAndQuitWithTheUnit) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  const Images images = MakeImages(network, MakeUniformBigramModel(network), SearchSettings());
  auto unit = MakeUnit(images, 8, &recorder);
  EXPECT_EQ(unit->WorkerCount(), 2u);  // two subtrees + 1, the decoder thread among them
  EXPECT_EQ(unit->SetWorkerPriority(ThreadPriority::Normal), 0);
  // Destroyed with look-ahead messages outstanding.
  Session session(*unit);
  session.Feed("#");
  unit.reset();

  const fixtures::Raised none = RaisedBy([&] { MakeUnit(images, 0, &recorder); });
  EXPECT_EQ(none.message, "Positive processor number expected (0)");
  EXPECT_EQ(none.code, static_cast<int32_t>(ModuleCode::Decoder));
  Images foreign = images;
  foreign.bigram =
      WriteBigramImage(MakeUniformBigramModel(network), WriteNetImage(SearchNetwork("#", 1)));
  foreign.record.bigramImageSize = static_cast<uint32_t>(foreign.bigram.size());
  EXPECT_EQ(RaisedBy([&] { MakeUnit(foreign, 1, &recorder); }).message,
            "Network image and bigram language model image do not match");
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(DecoderUnitSearchThreads, NormalisationLeavesAbsoluteCostsAlone) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  std::vector<std::vector<HistoryRecord>> histories;
  for (uint32_t period : {1u, 5u, 1000u}) {
    DecoderUnitSettings settings = SearchSettings();
    settings.normalisationPeriod = period;
    auto unit =
        MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
    Session session(*unit);
    session.Feed(kThree);
    EXPECT_EQ(unit->CostOffset() > 0, period < 35) << period;
    histories.emplace_back(unit->History().begin(), unit->History().end());
    EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 1, 15}, {kEi, 15, 26}, {kO, 26, 33}}));
  }
  for (size_t u = 1; u < histories.size(); ++u) {
    ASSERT_EQ(histories[u].size(), histories[0].size());
    for (size_t i = 0; i < histories[0].size(); ++i) {
      EXPECT_EQ(histories[u][i].cost, histories[0][i].cost) << i;
      EXPECT_EQ(histories[u][i].endFrame, histories[0][i].endFrame) << i;
    }
  }
}

TEST(DecoderUnitSearchThreads, OverflowAndEmptyVocabularyAreRefused) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  DecoderUnitSettings settings = SearchSettings();
  settings.beam = 0;  // nothing survives the first propagation
  auto unit =
      MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
  Session session(*unit);
  const fixtures::Raised overflow = RaisedBy([&] { session.Feed("aaaaaa"); });
  EXPECT_EQ(overflow.message, "Overflow detected");
  EXPECT_EQ(overflow.code, static_cast<int32_t>(ModuleCode::Decoder));
  EXPECT_EQ(session.FrameIndex(), 3u);

  const NetworkDescription empty = MakeTinyNetwork({});
  auto none =
      MakeUnit(MakeImages(empty, MakeUniformBigramModel(empty), SearchSettings()), 1, &recorder);
  Session nothing(*none);
  EXPECT_EQ(RaisedBy([&] { nothing.Feed("#"); }).message, "No words to recognize");
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

TEST(DecoderUnitSearchThreads, EmissionCostsOfTiedAndMergedStates) {
  Recorder recorder;
  // "e-a+i" has states of its own, so the first phone of "ai" merges two
  // models: the context-free one and e-a+i.
  NetworkSettings net;
  net.tiedTable = MakeTiedTable(kPhones, 21);
  net.tiedTable.push_back(MakeTriphone('e', 'a', 'i', 18, 19, 20));
  const NetworkDescription network = MakeTinyNetwork({"ai ai", "ia ia"}, net);
  ASSERT_GT(network.lastMergedState, network.firstMergedState);
  const Images images = MakeImages(network, MakeUniformBigramModel(network), SearchSettings());

  // Scores of some leaves (best 0.25); leaf 600 is no tied state, and
  // leaf 4 is scored twice: the later score holds.
  const std::vector<std::pair<uint16_t, float>> scored = {
      {9, 0.25f}, {4, 0.5f}, {3, 0.75f}, {18, 1.25f}, {4, 2.0f}, {19, 9.0f}, {600, 0.5f}};
  std::vector<float> scores;
  std::vector<uint16_t> leaves;
  for (auto [leaf, score] : scored) {
    leaves.push_back(leaf);
    scores.push_back(score);
  }
  LikelihoodFrame frame{};
  frame.scores = scores.data();
  frame.leaves = leaves.data();
  frame.count = static_cast<uint32_t>(scored.size());
  frame.bestScore = 0.25f;
  frame.tag1 = -1;

  const double floorProb = std::pow(10.0, -5.0);
  std::vector<double> likelihood(network.firstMergedState, floorProb);
  for (auto [leaf, score] : scored) {
    if (leaf < network.firstMergedState) {
      likelihood[leaf] = std::max(floorProb, std::pow(10.0, 0.25 - score));
    }
  }
  struct Case {
    uint32_t state, cost;
  };
  // One thread computes them in one go, more threads in chunks of states.
  for (int32_t processors : {1, 4}) {
    SCOPED_TRACE(std::to_string(processors) + " search threads");
    auto unit = MakeUnit(images, processors, &recorder);
    ASSERT_EQ(unit->WorkerCount() > 0, processors > 1);
    unit->ProcessFrame(frame, 1, 0, 0);
    for (const Case c : {Case{9, 0}, Case{3, 500}, Case{18, 1000}, Case{4, 1750}, Case{19, 5000},
                         Case{0, 5000}, Case{20, 5000}}) {
      EXPECT_EQ(unit->EmissionCost(c.state), c.cost) << c.state;
    }
    bool twoComponents = false;
    for (uint32_t m = network.firstMergedState; m <= network.lastMergedState; ++m) {
      double sum = 0.0;
      int count = 0;
      for (const MergePair &pair : network.mergePairs) {
        if (pair.merged != m) continue;
        sum += likelihood[pair.component];
        ++count;
      }
      twoComponents = twoComponents || count == 2;
      const uint32_t expected =
          static_cast<uint32_t>(std::trunc(-1000.0 * std::log10(sum / count)));
      EXPECT_EQ(unit->EmissionCost(m), expected) << "merged state " << m;
    }
    EXPECT_TRUE(twoComponents);
  }
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(DecoderUnitTracebackThreads, FinalResultsHandOverTheAdaptationFrames) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  auto unit = MakeUnit(MakeImages(network, MakeUniformBigramModel(network), SearchSettings()), 2,
                       &recorder);
  Session session(*unit);
  session.Feed("__" + kAiaEi, -1, -1, true);
  EXPECT_EQ(unit->AdaptationFrames().count, static_cast<int32_t>(kAiaEi.size()));
  session.Partial(0, 0);
  EXPECT_EQ(session.Record().adaptationFrames, nullptr);
  EXPECT_EQ(session.Final().size(), 2u);
  const AdaptationFrame *frames = session.Record().adaptationFrames;
  ASSERT_NE(frames, nullptr);
  for (uint32_t i = 0; i < kAiaEi.size(); ++i) {
    EXPECT_EQ(frames[i].frame, i + 3);
    ASSERT_NE(frames[i].vector, nullptr);
    EXPECT_EQ(frames[i].vector[0], static_cast<float>(i + 3));
  }
  EXPECT_EQ(frames[kAiaEi.size()].vector, nullptr);
  EXPECT_EQ(unit->AdaptationFrames().count, 0);
  // Frames of an utterance without words and of an abandoned one are freed.
  session.Feed("#####", -1, -1, true);
  EXPECT_EQ(session.Final(), std::vector<Hit>{});
  EXPECT_EQ(session.Record().adaptationFrames, nullptr);
  session.Feed("###aaa", -1, -1, true);
  unit->Reset();
  EXPECT_EQ(unit->AdaptationFrames().count, 0);
}

TEST(DecoderUnitTracebackThreads, PhoneModeGivesPosteriorsOfAlternatives) {
  Recorder recorder;
  // As many loop models as phones: a phone recogniser with one tree copy.
  const NetworkDescription network = SearchNetwork(std::string(kPhones));
  DecoderUnitSettings settings = SearchSettings();
  settings.finalHypotheses = 1;
  auto single =
      MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 1, &recorder);
  Session one(*single, 1.0f);
  one.Feed("aaaaeeee###");
  EXPECT_EQ(one.Final(), (std::vector<Hit>{{kAe, 1, 9}}));
  EXPECT_TRUE(one.Record().posteriors);
  EXPECT_DOUBLE_EQ(one.Record().words[0].score, 1.0);

  settings.finalHypotheses = 3;
  auto unit =
      MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
  ASSERT_TRUE(unit->PhoneMode());
  EXPECT_EQ(unit->TreeCopyCount(), 1u);
  Session session(*unit, 1.0f);
  session.Feed("aaaaeeee###");
  session.Final();
  const ResultRecord &r = session.Record();
  EXPECT_TRUE(r.posteriors);
  ASSERT_GE(r.wordCount, 2);
  ASSERT_LE(r.wordCount, 3);
  // The homophones "ae" and "ae2" share the best score.
  EXPECT_EQ(r.words[0].word, kAe);
  EXPECT_EQ(r.words[1].word, kAe2);
  EXPECT_NEAR(r.words[0].score, r.words[1].score, 1e-12);
  double sum = 0.0;
  for (int32_t i = 0; i < r.wordCount; ++i) {
    sum += r.words[i].score;
    EXPECT_EQ(r.words[i].startFrame, 1u);
    if (i > 0) {
      EXPECT_LE(r.words[i].score, r.words[i - 1].score);
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_EQ(r.words[0].endFrame, 9u);
  EXPECT_EQ(unit->ContextWord1(), kAe);
  EXPECT_FALSE(session.Unchanged());
}

// A phone-mode unit builds its word graph as a word-mode unit does: the
// best alternative's path is in it, beside the others.
TEST(DecoderUnitTracebackThreads, PhoneModeBuildsWordGraphs) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork(std::string(kPhones));
  DecoderUnitSettings settings = SearchSettings();
  settings.finalHypotheses = 3;
  auto unit =
      MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
  ASSERT_TRUE(unit->PhoneMode());
  unit->SetWordGraphs(true);
  Session session(*unit, 1.0f);
  session.Feed("aaaaeeee###");
  const std::vector<Hit> hits = session.Final();
  ASSERT_FALSE(hits.empty());
  WordGraph *graph = session.Record().wordGraph;
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->slots, 3u);
  EXPECT_EQ(graph->arcOrder, 3u);
  ASSERT_GE(graph->nodeCount, 4u);
  EXPECT_EQ(graph->nodeFrames[1], hits[0].start);
  bool best = false;
  uint32_t wordArcs = 0;
  for (uint32_t i = 0; i < graph->arcCount; ++i) {
    const WordGraphArc &a = graph->arcs[i];
    wordArcs += a.word > 0 ? 1 : 0;
    best = best || (a.word == static_cast<int32_t>(hits[0].word) &&
                    graph->nodeFrames[a.startNode] == hits[0].start &&
                    graph->nodeFrames[a.endNode] == hits[0].end);
  }
  EXPECT_TRUE(best);
  EXPECT_GT(wordArcs, 1u);
  WordGraphDelete(graph);
}

TEST(DecoderUnitSearchThreads, AlternativeWordEndsOnlyAddHistory) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  std::vector<int32_t> records;
  for (uint16_t hypotheses : {1, 4}) {
    DecoderUnitSettings settings = SearchSettings();
    settings.finalHypotheses = hypotheses;
    auto unit =
        MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
    Session session(*unit);
    session.Feed(kThree);
    records.push_back(unit->History().count);
    EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 1, 15}, {kEi, 15, 26}, {kO, 26, 33}}));
  }
  EXPECT_GT(records[1], records[0]);
}

TEST(DecoderUnitSearchThreads, BandwidthDecidesWhetherNewCopiesStart) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  const Images images = MakeImages(network, MakeUniformBigramModel(network), SearchSettings());
  auto unit = MakeUnit(images, 2, &recorder);
  EXPECT_EQ(unit->InitialBandwidth(), 10000u);
  EXPECT_EQ(unit->Beam(), 10000u);
  Session session(*unit);
  // "o" follows "aia" without a pause: its copy must start while the
  // context's copy still ranks ahead, which a bandwidth of 0 forbids.
  session.Feed("aaaaiiiiaaaaooooo###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 1, 13}, {kO, 13, 18}}));
  // Without a copy for "aia" nothing models the "o" frames: the last "a"
  // of "aia" (whose merged state costs 1 less per frame than silence) and
  // the silence share them.
  unit->SetBandwidth(0);
  EXPECT_EQ(unit->Bandwidth(), 0u);
  session.Feed("aaaaiiiiaaaaooooo###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 21, 36}}));
  unit->SetBandwidth(unit->InitialBandwidth());
  session.Feed("aaaaiiiiaaaaooooo###");
  EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 41, 53}, {kO, 53, 58}}));
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

TEST(DecoderUnitSearchThreads, BeamPrunesWordEnds) {
  Recorder recorder;
  const NetworkDescription network = SearchNetwork();
  std::vector<int32_t> records;
  for (int16_t beam : {-5, -10, -15}) {
    DecoderUnitSettings settings = SearchSettings();
    settings.beam = beam;
    auto unit =
        MakeUnit(MakeImages(network, MakeUniformBigramModel(network), settings), 2, &recorder);
    EXPECT_EQ(unit->Beam(), static_cast<uint32_t>(-1000 * beam));
    Session session(*unit);
    session.Feed(kThree);
    records.push_back(unit->History().count);
    EXPECT_EQ(session.Final(), (std::vector<Hit>{{kAia, 1, 15}, {kEi, 15, 26}, {kO, 26, 33}}));
  }
  EXPECT_LT(records[0], records[1]);
  EXPECT_LT(records[1], records[2]);
}

}  // namespace
}  // namespace zento
