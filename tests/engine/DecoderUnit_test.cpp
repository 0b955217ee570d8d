#include "engine/DecoderUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  a.Feed(kThree);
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
