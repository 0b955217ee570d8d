#include "Image/TLM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Interface/EngineInterface.h"
#include "Interface/ZENTOInterface.h"
#include "support/DecoderFixtures.h"
#include "support/FakeModules.h"
#include "support/SetFixtures.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/DigestTrailer.h"
#include "zento.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::RaisedBy;

// The model releases its image with free, so it cannot be given the vector's storage and gets a
// malloc'd copy instead.
uint8_t *Block(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

// The back-off model written out as tables of the description, with the
// decoder's numbering: -1 no word, 0 as predicted word the sentence end,
// n-1 and above (and other negative numbers) outside the model.
class Reference {
 public:
  // The last unigram entry is the sentence end, so n1_ is both its index and the first word number
  // outside the model.
  explicit Reference(const TrigramModel &m) : m_(m), n1_(static_cast<int>(m.unigrams.size()) - 1) {
    for (size_t u = 0; u < m.unigrams.size(); ++u) {
      for (const auto &b : m.unigrams[u].bigrams) {
        bigrams_[{int(u), int(b.word)}] = {b.logProbability, b.backoff};
        for (const auto &t : b.trigrams)
          trigrams_[{int(u), int(b.word), int(t.word)}] = t.logProbability;
      }
    }
  }

  // Gives the log probability of x after y, with z before y. It tries the trigram, then the
  // bigram, then the unigram, and adds a back-off weight for each context it has to give up.
  double Probability(int x, int y, int z) const {
    // Number n-1 counts as outside although the table has an entry there: the sentence end is
    // asked for as 0, and n-1 belongs to a word added at run time.
    const bool outside = x != 0 && (x < 0 || x >= n1_);
    const int predicted = x == 0 ? n1_ : x;
    const double unigram =
        outside ? m_.outsideLogProbability : m_.unigrams[predicted].logProbability;
    // Without a predecessor no context is given up, so no back-off is added.
    if (y == -1) return unigram;
    // As a predecessor 0 is simply entry 0; only as the predicted word does it mean the sentence
    // end.
    const bool known = y >= 0 && y < n1_;
    double pair = 0;  // back-off weight of the pair (z, y)
    if (known && z >= 0 && z < n1_ && bigrams_.count({z, y})) {
      // The test for outside is needed because predicted still equals x. For x = 6, y = 1, z = 0
      // the lookup would otherwise find the sentence end's trigram and give -0.4 instead of -7.5 -
      // 0.1 - 0.2 = -7.8.
      if (!outside && trigrams_.count({z, y, predicted})) return trigrams_.at({z, y, predicted});
      pair = bigrams_.at({z, y}).second;
    }
    // pair is still 0 here, as an unknown y cannot form a pair with z.
    if (!known) return unigram + m_.outsideBackoff + pair;
    if (!outside && bigrams_.count({y, predicted})) return bigrams_.at({y, predicted}).first + pair;
    // For x = 4, y = 1, z = 0 this gives -5.0 - 0.1 - 0.2 = -5.3: the unigram, the back-off of
    // word 1 and that of the pair (0, 1).
    return unigram + m_.unigrams[y].backoff + pair;
  }

 private:
  // Held by reference, so the description must outlive this object.
  const TrigramModel &m_;
  int n1_;
  std::map<std::pair<int, int>, std::pair<float, float>> bigrams_;
  std::map<std::tuple<int, int, int>, float> trigrams_;
};

TEST(TLM, QueriesFollowTheBackOffPaths) {
  const TrigramModel m = fixtures::SampleTrigram();
  const Bytes image = WriteTrigramImage(m);
  TLM tlm;
  tlm.Create(Block(image), image.size());
  // The sample has seven unigrams, entries 0 to 6.
  EXPECT_EQ(tlm.SentenceEnd(), 6u);
  EXPECT_FLOAT_EQ(tlm.OutsideLogProbability(), -7.5f);
  EXPECT_EQ(memcmp(tlm.Kept(), m.kept.data(), 8), 0);

  // Unigram u: -1 - u, back-off -0.1 u. Bigrams 0 -> 1 (-0.5, bo -0.2), 0 -> 4
  // (-0.7), 2 -> 3 (-0.6, bo -0.1), 5 -> 1 (-0.9), 5 -> 2 (-0.8); trigrams
  // 0 1 -> 2 (-0.3), 0 1 -> 6 (-0.4), 2 3 -> 1 (-0.2), 5 2 -> 3 (-0.1).
  struct Case {
    int32_t x, y, z;
    double expected;
    const char *path;
  } cases[] = {
      {2, 1, 0, -0.3, "trigram"},
      {0, 1, 0, -0.4, "trigram of the sentence end (entry 6)"},
      {4, 1, 0, -5.0 - 0.1 - 0.2, "pair found, no trigram, no bigram: unigram + both back-offs"},
      {4, 0, 2, -0.7, "bigram, the pair (2, 0) is not in the model"},
      {1, 3, 2, -0.2, "trigram with context 2 3"},
      {2, 3, 2, -3.0 - 0.3 - 0.1, "pair back-off -0.1 + back-off of 3 + unigram"},
      {2, 1, -1, -3.0 - 0.1, "no second predecessor: no pair back-off"},
      {3, -1, 4, -4.0, "no predecessor: the unigram"},
      {0, -1, -1, -7.0, "the sentence end's unigram"},
      {9, 5, -1, -7.5 - 0.5, "predicted word outside: outside probability"},
      {6, 0, -1, -7.5 - 0.0, "word n-1 is a run-time word, not the sentence end"},
      {6, 1, 0, -7.5 - 0.1 - 0.2, "... also where the sentence end has a trigram"},
      {1, 8, 5, -2.0 - 0.25, "predecessor outside: outside back-off"},
      {1, 6, 0, -2.0 - 0.25, "predecessor n-1 is outside"},
      {2, 5, 9, -0.8, "second predecessor outside: bigram level"},
      {3, -5, -1, -4.0 - 0.25, "another negative predecessor counts as outside"},
  };
  const Reference reference(m);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NEAR(tlm.GetTrigramProbability(c.x, c.y, c.z), c.expected, 1e-6);
    // The reference is held to the same hand-worked values first, so that the sweep below does not
    // rest on an unchecked model.
    EXPECT_NEAR(reference.Probability(c.x, c.y, c.z), c.expected, 1e-6);
  }
  // Every combination, outside numbers included, against the reference.
  for (int32_t x = -2; x <= 8; ++x) {
    for (int32_t y = -2; y <= 8; ++y) {
      for (int32_t z = -2; z <= 8; ++z) {
        // Compared exactly, not within a tolerance: the reference sums in double and rounds once
        // to float, and the model has to arrive at the same float.
        ASSERT_EQ(tlm.GetTrigramProbability(x, y, z),
                  static_cast<float>(reference.Probability(x, y, z)))
            << x << " " << y << " " << z;
      }
    }
  }
}

TEST(TLM, CreationRefusesOtherVersionsAndDamage) {
  const Bytes good = WriteTrigramImage(fixtures::SampleTrigram());
  Bytes version = good;
  // The version text starts at byte 16 of the image; its 15 characters are replaced without
  // touching what follows.
  memcpy(version.data() + 16, "ZENTO_TLM_001.0", 15);
  Bytes damaged = good;
  // Points the unigram table far behind the end of the image, so creation must check the offset
  // before reading through it.
  fixtures::Poke<uint32_t>(damaged, TrigramImage::kUnigramsOffset, 1u << 30);
  const struct {
    const Bytes &image;
    const char *message;
  } cases[] = {
      {version, "Trigram language model image version mismatch (ZENTO_TLM_001.0)"},
      {damaged, "Invalid trigram language model image: unigram table outside the image"},
  };
  for (const auto &c : cases) {
    // The model owns the block from the call on and frees it on failure.
    fixtures::Raised r = RaisedBy(
        [&] { CreateTrigramModel(Block(c.image), static_cast<uint32_t>(c.image.size())); });
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.code, static_cast<int32_t>(ModuleCode::TLM));
  }
  // A good image goes through the same function, which shows that the refusals above come from the
  // damage.
  TLM *model = CreateTrigramModel(Block(good), static_cast<uint32_t>(good.size()));
  ASSERT_NE(model, nullptr);
  EXPECT_FLOAT_EQ(model->GetTrigramProbability(2, 1, 0), -0.3f);
  DestroyTrigramModel(model);
}

// Set loading makes the trigram models on their images, and
// GetTrigramProbability answers with them. The decoder here only frees its
// images: the trigram model does not need decoder units.
class ImageFreeingDecoder : public DecoderStage {
 public:
  explicit ImageFreeingDecoder(Engine *engine)
      : DecoderStage(engine, ZENTO_STATUS_DECODER_FINISHED) {}
  // The decoder takes over the network and bigram blocks, so they are freed here or would leak.
  // The trigram block is not among the arguments, as it goes to the trigram model.
  DynArray<WordEntry> *AddUnit(const DecoderUnitInfo &, uint8_t *network,
                               uint8_t *bigram) override {
    std::free(network);
    std::free(bigram);
    return nullptr;
  }
  int SetWorkerPriority(ThreadPriority) override { return 0; }
  int32_t GetCurrentUnit() const override { return 0; }
  int32_t GetTreePruningBandwidth(int32_t) const override { return 0; }
  void ThreadBody() override {}
};

// Replaces only the decoder and leaves the other modules to FakeModules.
class TrigramModules : public testing::FakeModules {
 public:
  DecoderStage *CreateDecoder(Engine *engine, Buffer<LikelihoodFrame> *, Buffer<ResultRecord> *,
                              ControlQueue *, const RunSettings &) override {
    return new (std::nothrow) ImageFreeingDecoder(engine);
  }
};

// The error callback is a plain function pointer and cannot carry state, so the messages are
// gathered in a global.
std::vector<std::string> gErrors;
void RecordError(const char *message) { gErrors.push_back(message); }

TEST(TLMExport, SetLoadingMakesTheModels) {
  fixtures::TempDir dir;
  SetDescription set;
  set.name = "trigrams";
  set.decoderUnits.push_back(MakeTinyDecoderUnit({"aia aia", "eo eo eu"}));
  // Built without a trigram model, to see what a query for such a unit returns.
  set.decoderUnits.push_back(MakeTinyDecoderUnit({"ui ui"}, {}, false));
  // W = 3 words: n = 4 unigrams of log10 probability -log10(3).
  ASSERT_EQ(set.decoderUnits[0].trigram.size(), set.decoderUnits[0].record.trigramImageSize);
  WriteSetFile(dir.File("good.set"), set);
  // A reference into the set, so the edits below change what the second file gets. The good file
  // has to be written before them.
  Bytes &old = set.decoderUnits[0].trigram;
  memcpy(old.data() + 16, "ZENTO_TLM_001.0", 15);
  // Drops the 16-byte trailer and computes a new one over the changed body. With the old digest
  // the load would stop at a corrupted image and not reach the version check.
  old.resize(old.size() - 16);
  AppendDigestTrailer(old);
  WriteSetFile(dir.File("old.set"), set);

  TrigramModules modules;
  // Has to be in place before Initialize, which gets its modules from this factory.
  SetInterfaceModuleFactory(&modules);
  ClientCallbacks callbacks{};
  callbacks.ErrorCallback = RecordError;
  RunSettings settings = testing::GoodSettings();
  gErrors.clear();
  Initialize(dir.File("good.set").c_str(), ZENTO_SOURCE_HOST_DATA, &callbacks, &settings, false,
             false);
  EXPECT_TRUE(gErrors.empty());
  // The arguments are the decoder unit, the predicted word and its two predecessors. Expected is
  // about -0.4771, so backing off from word 2 adds nothing in this model.
  EXPECT_FLOAT_EQ(GetTrigramProbability(0, 1, 2, -1), -std::log10(3.0f));
  EXPECT_FLOAT_EQ(GetTrigramProbability(0, 5, 2, -1), -99.0f);  // outside: the writer's -99
  EXPECT_EQ(GetTrigramProbability(1, 0, -1, -1), 0.0f);         // unit 1 has no trigram model
  // The first set has to be shut down before the next Initialize.
  DeInitialize();

  Initialize(dir.File("old.set").c_str(), ZENTO_SOURCE_HOST_DATA, &callbacks, &settings, false,
             false);
  // The list was not cleared between the runs, so this also shows that the first load and its
  // queries reported nothing.
  EXPECT_EQ(gErrors, std::vector<std::string>{
                         "Trigram language model image version mismatch (ZENTO_TLM_001.0)"});
  DeInitialize();
  // The factory is a local object, so the interface must let go of its pointer before the test
  // returns.
  SetInterfaceModuleFactory(nullptr);
}

}  // namespace
}  // namespace zento
