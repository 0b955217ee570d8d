/*
 * Tests the labeler stage both on its own, for the units it accepts and the answers it gives about
 * them, and running on a module thread between two buffers. In the threaded tests Rig feeds
 * feature frames and control messages in, and a collector thread copies the likelihood frames into
 * Out records. Expected scores come from a separate TavoLabelerAlg2 over the same image, so the
 * comparison covers the stage around the scorer, not its arithmetic. Units go in before Start,
 * because the likelihood buffer is sized from their largest output count. The last test uses the
 * exported functions and a set file.
 */
#include "engine/Labeler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Image/LabelerImage.h"
#include "Interface/ZENTOInterface.h"
#include "engine/Engine.h"
#include "engine/Tiedlist.h"
#include "support/FakeModules.h"
#include "support/SetFixtures.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/SetFileWriter.h"
#include "writers/UnitRecords.h"

namespace zento {
namespace {

using testing::FakeModules;
using testing::GoodSettings;
using testing::RecordingHandler;
using Vector = std::vector<float>;
using Strings = std::vector<std::string>;

constexpr uint8_t kDim = 6;
constexpr uint16_t kLeaves = 6;
// Score of an output entry whose leaf the fast labeler did not reach. It is compared exactly, so
// it must be the same float that the scorer writes.
constexpr float kMaxCost = 2000.1f;
// Upper limit for a wait, not a delay: a wait returns as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(30);

// ---------------------------------------------------------------------------
// Units

// A full-labeler model of six leaves over six dimensions.
LabelerModel FullModel(uint8_t gaussiansPerLeaf) {
  return MakeSmallLabelerModel(kLeaves, gaussiansPerLeaf, kDim);
}

// A fast-labeler model with one Gaussian per leaf whose selection finds
// nothing and whose neighbour lists name only the Gaussian itself: every
// frame reaches the three silence leaves and no other.
LabelerModel SilenceOnlyFastModel() {
  LabelerModel m = FullModel(1);
  AddFastData(m, LabelerUnit::kNeighbourCount);
  // Inverse of the mixture records: for each Gaussian, the number of the record that names it.
  // Records with -1 name no Gaussian and are passed over.
  std::vector<uint32_t> recordOf(m.gaussians.size());
  for (uint32_t r = 0; r < m.mixtures.size(); r++) {
    if (m.mixtures[r].gaussian != -1) recordOf[m.mixtures[r].gaussian] = r;
  }
  // The neighbour table is flat, with neighbourCount slots for each Gaussian in turn. Filling all
  // slots of row n with its own record leaves no way from one Gaussian to another.
  for (size_t n = 0; n < m.gaussians.size(); n++) {
    for (uint32_t j = 0; j < m.neighbourCount; j++) {
      m.fast.neighbours[n * m.neighbourCount + j] = recordOf[n];
    }
  }
  std::fill(m.fast.binMasks.begin(), m.fast.binMasks.end(), 0u);
  std::fill(m.fast.fallbackMasks.begin(), m.fast.fallbackMasks.end(), 0u);
  return m;
}

// outputCount matters only with fullLabeler at 0; a full labeler gives as many outputs as the
// model has leaves.
LabelerUnitSettings FastSettings(uint16_t outputCount) {
  LabelerUnitSettings s;
  s.fullLabeler = 0;
  s.outputCount = outputCount;
  return s;
}

uint8_t *HeapCopy(const std::vector<uint8_t> &bytes) {
  // malloc(0) may return null, so an empty image still gets a block of one byte.
  auto *block = static_cast<uint8_t *>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// sizeCut lowers only the size claimed in the record. The block keeps the whole image, so a test
// can present a short image without allocating one.
void AddUnit(Labeler &labeler, const LabelerModel &model, const LabelerUnitSettings &settings,
             uint32_t sizeCut = 0) {
  const std::vector<uint8_t> image = WriteLabelerImage(model);
  const LabelerUnitInfo record =
      MakeLabelerUnitInfo(settings, static_cast<uint32_t>(image.size()) - sizeCut);
  labeler.AddUnit(record, HeapCopy(image));
}

// The message of the Exception that f raises with ModuleCode Labeler, or
// "no error".
std::string RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    // The exception arrives as a pointer to be freed here; the message is copied into the return
    // value before owned deletes it.
    std::unique_ptr<Exception> owned(e);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Labeler)) << e->message;
    return e->message;
  }
  return "no error";
}

// What the scorer itself gives for one vector: all N entries, untrimmed.
struct Scored {
  Vector scores;
  std::vector<uint16_t> leaves;
  uint16_t status;
};

Scored Reference(const LabelerModel &model, const LabelerUnitSettings &settings, const Vector &x) {
  const std::vector<uint8_t> image = WriteLabelerImage(model);
  TavoLabelerAlg2::Config config;
  config.full = settings.fullLabeler != 0;
  // For a full labeler the count in the settings is ignored: a model of six leaves gives six
  // scores whatever outputCount says.
  config.outputCount = config.full ? model.leafCount : settings.outputCount;
  config.minimumEvaluations = settings.minimumEvaluations;
  TavoLabelerAlg2 scorer(config);
  EXPECT_EQ(scorer.Create(image.data(), image.size()), TavoLabelerAlg2::kOk);
  // The vectors get their full size first, because Compute writes through bare pointers.
  Scored out{Vector(config.outputCount), std::vector<uint16_t>(config.outputCount), 1};
  EXPECT_EQ(scorer.Compute(x.data(), out.scores.data(), out.leaves.data(), out.status),
            TavoLabelerAlg2::kOk);
  return out;
}

// Deterministic vectors among the means, none with a component of 0.0.
Vector Speech(int k) {
  Vector x(kDim);
  // The components lie between -1.49 and 1.51; for k = 1 the first is 1.5 · sin 0.7 + 0.01, about
  // 0.976. A component of 0.0 would matter, since the scorer refuses such a vector.
  for (int i = 0; i < kDim; i++) x[i] = 1.5f * std::sin(0.7f * k + 1.3f * i) + 0.01f;
  return x;
}

// ---------------------------------------------------------------------------
// A labeler with its own buffers and queue on a real module thread; a
// collector thread takes the likelihood frames as they come.

struct Out {
  // Number of valid entries in both scores and leaves.
  uint32_t count;
  float bestScore;
  bool notScored;
  int32_t tag1, tag2;
  float clipping, level;
  std::string name;
  Vector scores;
  std::vector<uint16_t> leaves;
  // Whether the frame carried a feature copy at all, kept apart from the copied values.
  bool copied;
  Vector copy;
  bool end;
};

class Rig {
 public:
  // The buffers have no storage yet. Start prepares them, once the units are known.
  Rig() {
    engine.Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
    module = std::make_unique<Labeler>(&engine, &features, &likelihoods, &queue, 0, 0);
  }
  // A failed assertion can leave a test while its threads still wait on the buffers, so threads
  // that have not ended are terminated before the members go. The pointers are null when Start was
  // not called.
  ~Rig() {
    for (Thread *t : {thread_, collector_}) {
      if (t != nullptr && !t->Ended()) t->Terminate();
    }
    Thread::Close(thread_);
    Thread::Close(collector_);
  }

  // After the units are in: the buffers get their storage as the engine
  // gives it, then both threads begin.
  void Start() {
    features.Prepare(kDim);
    // Has to come after the last AddUnit: ThreadBody refuses a likelihood buffer whose records are
    // smaller than the largest output count of the units.
    likelihoods.Prepare(module->GetMaxOutputCount());
    int error = 0;
    thread_ = Thread::Begin(&ZENTOModule::ThreadEntry, module.get(), &error);
    collector_ = Thread::Begin(&Rig::Collect, this, &error);
    ASSERT_NE(thread_, nullptr);
    ASSERT_NE(collector_, nullptr);
  }

  // Several fields derive from the tag, so a field taken from the wrong frame shows up: tag 4
  // gives tag2 -4, clipping quality 1.0 and the name "utterance 4". Status 1 asks for scoring; the
  // tests use 2 and 3 for frames that must pass through unscored.
  void Frame(const Vector &x, int16_t status, int32_t tag) {
    FeatureFrame *f = features.TakeFree();
    std::copy(x.begin(), x.end(), f->data);
    f->count = static_cast<int32_t>(x.size());
    f->status = status;
    f->tag1 = tag;
    f->tag2 = -tag;
    f->clippingQuality = 0.25f * static_cast<float>(tag);
    f->levelQuality = 0.5f;
    std::snprintf(f->name, sizeof f->name, "utterance %d", tag);
    // Slots are used again, so the flag is set on each frame and not left to its former value.
    f->end = false;
    features.Deliver();
  }
  // The number k serves as both vector and tag, which lets ExpectScoredBy recompute the scores
  // from k. The member hides the free function of the same name, hence the qualifier.
  void Speech(int k) { Frame(zento::Speech(k), 1, k); }
  // A frame without values marks the end of an utterance, as opposed to the end of the stream.
  void Empty(int32_t tag) { Frame({}, 0, tag); }
  void EndOfStream() {
    FeatureFrame *f = features.TakeFree();
    f->count = 0;
    f->end = true;
    features.Deliver();
  }

  // The first n likelihood frames; waits for them.
  std::vector<Out> Wait(size_t n) {
    // Returns all records that have come, which can be more than n, or fewer after a timeout;
    // callers therefore check the size.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, kPatience, [&] { return records_.size() >= n; });
    return records_;
  }
  // Every likelihood frame up to the end of the stream; waits for it.
  std::vector<Out> UntilEnd() {
    std::unique_lock<std::mutex> hold(lock_);
    // Looking at the last record is enough, because the collector stops after the one with the end
    // flag.
    changed_.wait_for(hold, kPatience, [&] { return !records_.empty() && records_.back().end; });
    return records_;
  }
  // What has come so far.
  std::vector<Out> Records() {
    // Does not wait, so it also suits runs that fail and give no end record.
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  // Waits for the module thread to end by itself.
  bool Ended() { return thread_->Wait(30000); }
  bool Finished() { return (engine.GetStatus() & ZENTO_STATUS_LABELER_FINISHED) != 0; }

  // Members are destroyed in reverse order: the labeler goes before the queue, the buffers and the
  // engine to which it holds pointers.
  RecordingHandler handler;
  FakeModules modules;
  Engine engine{modules};
  Buffer<FeatureFrame> features;
  Buffer<LikelihoodFrame> likelihoods;
  ControlQueue queue;
  std::unique_ptr<Labeler> module;

 private:
  // Copies each frame completely before releasing its slot, because the labeler may refill the
  // slot from then on. The lock is taken after the release, so a test that holds it does not keep
  // a slot occupied.
  static void Collect(void *self) {
    Rig *rig = static_cast<Rig *>(self);
    for (;;) {
      LikelihoodFrame *f = rig->likelihoods.TakeFilled();
      Out r{f->count,
            f->bestScore,
            f->notScored,
            f->tag1,
            f->tag2,
            f->clippingQuality,
            f->levelQuality,
            f->name,
            Vector(f->scores, f->scores + f->count),
            std::vector<uint16_t>(f->leaves, f->leaves + f->count),
            f->featureCopy != nullptr,
            {},
            f->end};
      // The receiver owns the copy.
      if (f->featureCopy != nullptr) r.copy.assign(f->featureCopy, f->featureCopy + kDim);
      // free takes null, so frames without a copy need no branch. The pointer is cleared before
      // the slot goes back, so that its next user finds no freed address.
      std::free(f->featureCopy);
      f->featureCopy = nullptr;
      rig->likelihoods.ReleaseSlot();
      std::lock_guard<std::mutex> hold(rig->lock_);
      rig->records_.push_back(r);
      rig->changed_.notify_all();
      // The collector ends only with an end record. When the labeler stops on an error none comes,
      // and the Rig destructor terminates this thread.
      if (r.end) return;
    }
  }

  Thread *thread_ = nullptr;
  Thread *collector_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Out> records_;
};

// The frame is the scored frame k of the unit of this model.
void ExpectScoredBy(const Out &r, const LabelerModel &model, const LabelerUnitSettings &settings,
                    int k) {
  const Scored expected = Reference(model, settings, Speech(k));
  // A reference vector that the scorer itself refused would make the comparisons below
  // meaningless.
  ASSERT_EQ(expected.status, 1);
  EXPECT_FALSE(r.notScored);
  // Exact equality is right here: the expected values come from the same scorer over the same
  // image and input.
  EXPECT_EQ(r.scores, expected.scores);
  EXPECT_EQ(r.leaves, expected.leaves);
  EXPECT_EQ(r.count, expected.scores.size());
  // The scores come best first, so the best score is entry 0.
  EXPECT_EQ(r.bestScore, expected.scores[0]);
  EXPECT_EQ(r.tag1, k);
}

// ---------------------------------------------------------------------------
// The thread

TEST(LabelerThreads, TurnsTheFramesOfAnUtteranceIntoLikelihoodFrames) {
  Rig rig;
  const LabelerModel model = FullModel(2);
  const LabelerUnitSettings settings;
  AddUnit(*rig.module, model, settings);
  ASSERT_EQ(rig.module->GetMaxOutputCount(), kLeaves);
  rig.Start();

  // Usable features except for one 0.0. The status is 1, so the frame does get as far as the
  // scorer.
  Vector rejected = Speech(3);
  rejected[kDim - 1] = 0.0f;
  rig.Speech(1);
  rig.Frame(Speech(2), 2, 2);  // silence
  rig.Frame(rejected, 1, 3);   // the scorer refuses it
  rig.Frame(Speech(4), 3, 4);  // no usable signal
  rig.Speech(5);
  rig.Empty(6);
  // All six frames have to be out before the message is queued; otherwise the labeler could take
  // it along with one of them.
  const std::vector<Out> frames = rig.Wait(6);
  ASSERT_EQ(frames.size(), 6u);
  // A message still queued at the end of the stream is dropped, not taken.
  rig.queue.Put(9, 0, 0, false);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  const std::vector<Out> records = rig.UntilEnd();
  // Six frames and the end record.
  ASSERT_EQ(records.size(), 7u);
  ExpectScoredBy(records[0], model, settings, 1);
  ExpectScoredBy(records[4], model, settings, 5);
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(records[i].notScored);
    EXPECT_EQ(records[i].tag1, i + 1);
  }
  // Tags, qualities and names have to come through for frames of all kinds, scored, unscored or
  // empty.
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    const Out &r = records[i];
    EXPECT_EQ(r.tag2, -(i + 1));
    EXPECT_EQ(r.clipping, 0.25f * static_cast<float>(i + 1));
    EXPECT_EQ(r.level, 0.5f);
    EXPECT_EQ(r.name, "utterance " + std::to_string(i + 1));
    EXPECT_FALSE(r.copied);
    EXPECT_FALSE(r.end);
  }
  const Out &empty = records[5];
  // An empty frame is not reported as unscored: notScored stays false, with count and best score
  // at 0.
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.bestScore, 0.0f);
  EXPECT_FALSE(empty.notScored);
  EXPECT_TRUE(records[6].end);

  // Message type 9 would have raised an error if it had been acted on, so no errors together with
  // an empty queue show that it was dropped.
  EXPECT_EQ(rig.handler.Errors(), Strings{});
  EXPECT_EQ(rig.queue.Count(), 0);
  EXPECT_TRUE(rig.Finished());
}

TEST(LabelerThreads, SwitchesUnitsBeforeTheNextFrameOrAfterTheNextEmptyFrame) {
  Rig rig;
  const LabelerModel first = FullModel(2);
  const LabelerModel second = FullModel(1);
  const LabelerUnitSettings settings;
  AddUnit(*rig.module, first, settings);
  AddUnit(*rig.module, second, settings);
  rig.Start();

  rig.Speech(1);
  // Frame 1 has to be out before the message goes in, so that the order of the two is certain.
  rig.Wait(1);
  // The last argument decides when the message acts: with true it waits for the end of the
  // utterance, with false it is taken before the next frame.
  rig.queue.Put(kChangeLabelerUnit, 1, 0, true);
  rig.Speech(2);
  rig.Speech(3);
  rig.Empty(4);
  rig.Wait(4);
  // The empty frame is out, yet the switch has not happened: it takes place when the next frame
  // arrives.
  EXPECT_EQ(rig.module->GetCurrentUnit(), 0);
  rig.Speech(5);
  rig.Wait(5);
  EXPECT_EQ(rig.module->GetCurrentUnit(), 1);
  // No empty frame separates this message from frame 5, so frame 6 is scored by unit 0 within the
  // same utterance.
  rig.queue.Put(kChangeLabelerUnit, 0, 0, false);
  rig.Speech(6);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  const std::vector<Out> r = rig.UntilEnd();
  ASSERT_EQ(r.size(), 7u);
  ExpectScoredBy(r[0], first, settings, 1);
  ExpectScoredBy(r[1], first, settings, 2);
  ExpectScoredBy(r[2], first, settings, 3);
  ExpectScoredBy(r[4], second, settings, 5);
  ExpectScoredBy(r[5], first, settings, 6);
  EXPECT_EQ(rig.module->GetCurrentUnit(), 0);
  EXPECT_EQ(rig.handler.Errors(), Strings{});
}

TEST(LabelerThreads, CopiesTheFeaturesOfScoredFramesWhileAnyUnitCollects) {
  Rig rig;
  const LabelerModel model = FullModel(1);
  AddUnit(*rig.module, model, {});
  AddUnit(*rig.module, model, {});
  rig.Start();
  // The message value is an address to start collecting and 0 to stop it.
  const intptr_t on = reinterpret_cast<intptr_t>(&rig.engine);

  // Adaptation messages wait for the end of an utterance; before the
  // first frame the labeler is between utterances.
  rig.queue.Put(kLabelerAdaptation, 0, on, true);
  rig.queue.Put(kLabelerAdaptation, 1, on, true);
  rig.Speech(1);
  rig.Frame(Speech(2), 2, 2);
  rig.Empty(3);
  rig.Wait(3);
  EXPECT_TRUE(rig.module->Unit(0).AdaptationStarted());
  // Waiting for the empty frame first puts the labeler between utterances, so this message already
  // holds for frame 4. Unit 1 stops while unit 0 goes on.
  rig.queue.Put(kLabelerAdaptation, 1, 0, true);
  rig.Speech(4);
  rig.Empty(5);
  rig.Wait(5);
  rig.queue.Put(kLabelerAdaptation, 0, 0, true);
  rig.Speech(6);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  const std::vector<Out> r = rig.UntilEnd();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(r[0].copied);
  EXPECT_EQ(r[0].copy, Speech(1));
  EXPECT_FALSE(r[1].copied);  // not scored
  EXPECT_FALSE(r[2].copied);  // empty
  EXPECT_TRUE(r[3].copied);   // unit 0 still collects
  EXPECT_EQ(r[3].copy, Speech(4));
  // Record 5 is frame 6, sent after unit 0 was switched off as well.
  EXPECT_FALSE(r[5].copied);  // no unit collects
  EXPECT_FALSE(rig.module->Unit(0).AdaptationStarted());
  EXPECT_EQ(rig.handler.Errors(), Strings{});
}

TEST(LabelerThreads, FastLabelerCountsOnlyTheLeavesItReached) {
  Rig rig;
  const LabelerModel model = SilenceOnlyFastModel();
  // Asks for five outputs although the model lets frames reach only three leaves.
  const LabelerUnitSettings settings = FastSettings(5);
  AddUnit(*rig.module, model, settings);
  rig.Start();

  rig.Speech(1);
  // Records below does not wait, so the first frame must have been collected before the second one
  // stops the thread.
  rig.Wait(1);
  // Far from every mean each cost passes the maximum: no leaf is reached.
  rig.Frame(Vector(kDim, 1000.0f), 1, 2);
  ASSERT_TRUE(rig.Ended());

  // The scorer fills all five entries, the last two with the maximum cost; the stage has to cut
  // the list to the three leaves reached.
  const Scored untrimmed = Reference(model, settings, Speech(1));
  ASSERT_EQ(untrimmed.scores.size(), 5u);
  EXPECT_EQ(untrimmed.scores[3], kMaxCost);
  EXPECT_EQ(untrimmed.scores[4], kMaxCost);
  const std::vector<Out> r = rig.Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].count, 3u);
  EXPECT_EQ(r[0].scores, Vector(untrimmed.scores.begin(), untrimmed.scores.begin() + 3));
  // The leaves come ordered by score, so they are sorted before the set of them is compared.
  std::vector<uint16_t> leaves = r[0].leaves;
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(r[0].bestScore, r[0].scores[0]);
  EXPECT_EQ(rig.handler.Errors(), Strings{"Algorithm error 0x00000001"});
  EXPECT_TRUE(rig.Finished());
}

TEST(LabelerThreads, RefusedControlMessagesEndTheThread) {
  struct Case {
    int32_t type;
    int32_t unit;
    bool on;
    const char *message;
  };
  // The rig below holds three units: 0 with adaptation type 0, 1 without a regression tree, and 2
  // with neither change. Number 3 is therefore the first one past the end, and -1 lies below the
  // range.
  const Case cases[] = {
      {kChangeLabelerUnit, 3, false, "Invalid labeler unit number 3"},
      {kChangeLabelerUnit, -1, false, "Invalid labeler unit number -1"},
      {kLabelerAdaptation, 3, true, "Invalid labeler unit number 3"},
      {kLabelerAdaptation, 0, true, "Unsupported labeler adaptation type"},
      {kLabelerAdaptation, 1, true, "Regression tree missing"},
      {5, 0, false, "Unsupported message type 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Rig rig;
    LabelerUnitSettings fixed;
    fixed.adaptationType = 0;
    AddUnit(*rig.module, FullModel(1), fixed);
    LabelerModel treeless = FullModel(1);
    treeless.regressionTree.clear();
    AddUnit(*rig.module, treeless, {});
    AddUnit(*rig.module, FullModel(2), {});
    rig.Start();
    // The message is queued ahead of the frame and is not deferred, so the thread stops before a
    // likelihood frame goes out.
    rig.queue.Put(c.type, c.unit, c.on ? reinterpret_cast<intptr_t>(&rig.engine) : 0, false);
    rig.Speech(1);
    ASSERT_TRUE(rig.Ended());
    EXPECT_EQ(rig.handler.Errors(), Strings{c.message});
    EXPECT_TRUE(rig.Finished());
    EXPECT_TRUE(rig.Records().empty());
  }
}

// The scorer reads its input dimension of values from every speech frame.
TEST(LabelerThreads, RefusesSpeechFramesShorterThanTheModelsInput) {
  Rig rig;
  AddUnit(*rig.module, FullModel(1), {});
  rig.Start();
  rig.Frame(Vector(kDim - 1, 0.5f), 2, 1);  // not scored: its length does not matter
  rig.Frame(Vector(kDim - 1, 0.5f), 1, 2);
  ASSERT_TRUE(rig.Ended());
  // The number in the message is the length of the frame, kDim - 1 = 5, not the dimension of the
  // model.
  EXPECT_EQ(rig.handler.Errors(),
            Strings{"Feature frame shorter than the labeler unit's input (5)"});
  // The module thread can end before the collector has stored its last frame, hence a wait and not
  // Records.
  const std::vector<Out> r = rig.Wait(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].notScored);
}

// ---------------------------------------------------------------------------
// Units

TEST(Labeler, AddUnitRefusesUnitsItCannotUseAndKeepsTheOthers) {
  struct Case {
    const char *what;
    bool second;  // the change applies to a unit added after a good one
    // Edits the model, the settings or the size cut just before the unit is added, so each case
    // departs in one respect from a unit that would be accepted.
    std::function<void(LabelerModel &, LabelerUnitSettings &, uint32_t &)> change;
    const char *message;
  };
  // The cases marked true test agreement between units. Their volume values differ by one
  // hundredth from the defaults 0.3, 0.6 and 0.05, and the last one adds a triphone to the table.
  const Case cases[] = {
      {"adaptation type", false,
       [](LabelerModel &, LabelerUnitSettings &s, uint32_t &) { s.adaptationType = 1; },
       "Unsupported adaptation type 1"},
      {"image shorter than its header says", false,
       [](LabelerModel &, LabelerUnitSettings &, uint32_t &cut) { cut = 8; },
       "Invalid labeler image: "},
      {"fast labeler without fast data", false,
       [](LabelerModel &, LabelerUnitSettings &s, uint32_t &) { s = FastSettings(4); },
       "Unsuported Labeler type \"fast\""},
      {"fast labeler of no leaves", false,
       [](LabelerModel &m, LabelerUnitSettings &s, uint32_t &) {
         // Without fast data the unit would be refused for its type before its output count
         // mattered.
         AddFastData(m, 50);
         s = FastSettings(0);
       },
       "Positive labeler output count expected (0)"},
      {"no tied triphone table", false,
       [](LabelerModel &m, LabelerUnitSettings &, uint32_t &) { m.tiedTable.clear(); },
       "Tiedlist missing"},
      {"volume OK low", true,
       [](LabelerModel &, LabelerUnitSettings &s, uint32_t &) { s.volumeOkLow = 0.31f; },
       "Different volume OK low for labeler units not supported"},
      {"volume OK high", true,
       [](LabelerModel &, LabelerUnitSettings &s, uint32_t &) { s.volumeOkHigh = 0.61f; },
       "Different volume OK high for labeler units not supported"},
      {"volume silence", true,
       [](LabelerModel &, LabelerUnitSettings &s, uint32_t &) { s.volumeSilence = 0.06f; },
       "Different volume silence for labeler units not supported"},
      {"tied triphone table", true,
       [](LabelerModel &m, LabelerUnitSettings &, uint32_t &) {
         m.tiedTable.push_back(MakeTriphone('a', 'e', 'i', 3, 4, 5));
       },
       "Different tiedlist for labeler units not supported"},
  };
  FakeModules modules;
  Engine engine(modules);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Adding units needs neither buffers nor queue; they matter only once the thread body runs.
    Labeler labeler(&engine, nullptr, nullptr, nullptr, 0, 0);
    if (c.second) AddUnit(labeler, FullModel(1), {});
    // Two Gaussians per leaf against one in the unit before: units may differ in this, so it
    // causes no refusal.
    LabelerModel model = FullModel(2);
    LabelerUnitSettings settings;
    uint32_t cut = 0;
    c.change(model, settings, cut);
    const std::string message = RaisedBy([&] { AddUnit(labeler, model, settings, cut); });
    // Only the start is compared, because the image error goes on with details after its colon.
    EXPECT_EQ(message.substr(0, std::strlen(c.message)), c.message) << message;
    // A refused unit leaves no trace: the unit count and the largest output count stay as they
    // were.
    EXPECT_EQ(labeler.UnitCount(), c.second ? 1 : 0);
    EXPECT_EQ(labeler.GetMaxOutputCount(), c.second ? kLeaves : 0);
  }
}

TEST(Labeler, KeepsWhatTheEngineAndTheDecoderReadOfItsUnits) {
  FakeModules modules;
  Engine engine(modules);
  Labeler labeler(&engine, nullptr, nullptr, nullptr, 0, 0);
  // ThreadBody is called directly on the test's thread. With no unit it raises before it needs the
  // null buffers.
  EXPECT_EQ(RaisedBy([&] { labeler.ThreadBody(); }), "No labeler unit");
  EXPECT_EQ(RaisedBy([&] { labeler.GetTiedlist(1000); }), "No labeler unit");

  LabelerModel fast = FullModel(2);
  AddFastData(fast, 50);
  fast.iterations = 2;
  // The first unit gives 4 outputs and the second 6, so the maximum must come from the second
  // while IsUnitZeroFull still answers for the first.
  AddUnit(labeler, fast, FastSettings(4));
  LabelerModel full = FullModel(1);
  AddUnit(labeler, full, {});

  EXPECT_EQ(labeler.GetMaxOutputCount(), kLeaves);
  EXPECT_FALSE(labeler.IsUnitZeroFull());
  float low = 0.0f, high = 0.0f;
  labeler.GetVolumeLevels(&low, &high);
  EXPECT_EQ(low, 0.3f);
  EXPECT_EQ(high, 0.6f);
  EXPECT_EQ(labeler.GetVolumeSilence(), 0.05f);
  EXPECT_EQ(labeler.GetLabelerAdaptationIteration(0), 2);
  EXPECT_EQ(labeler.GetLabelerAdaptationIteration(1), 0);
  EXPECT_EQ(RaisedBy([&] { labeler.GetLabelerAdaptationIteration(2); }),
            "Invalid labeler unit number 2");
  // The digest runs over the raw records of the table. Either model would do here, since units
  // with different tables are refused.
  EXPECT_EQ(labeler.GetTiedTableDigest(),
            Md5(full.tiedTable.data(), full.tiedTable.size() * sizeof(TiedlistRecord)));

  // The tied triphone list is built once, with the first multiplier asked.
  Tiedlist *list = labeler.GetTiedlist(1000);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(labeler.GetTiedlist(1000), list);
  const TriphoneEntry &a = list->Find('e', 'a', 'i');
  EXPECT_EQ(std::vector<uint16_t>(a.states, a.states + 3), (std::vector<uint16_t>{3, 4, 5}));
  // The product is 221.8 and is cut to 221, not rounded to 222.
  EXPECT_EQ(a.costs[0], 221);  // −log10 0.6 · 1000
  EXPECT_EQ(RaisedBy([&] { labeler.GetTiedlist(100); }),
            "Tiedlist built for another multiplier (100)");

  // Likelihood frames need room for the largest output count.
  Buffer<LikelihoodFrame> small;
  // One entry too few: 5 where the full unit needs 6.
  small.Prepare(kLeaves - 1);
  Labeler other(&engine, nullptr, &small, nullptr, 0, 0);
  AddUnit(other, full, {});
  EXPECT_TRUE(other.IsUnitZeroFull());
  EXPECT_EQ(RaisedBy([&] { other.ThreadBody(); }), "Likelihood buffer records too small (5)");
}

// The export reads the unit's count through the engine's labeler.
TEST(LabelerExport, GetLabelerAdaptationIterationReadsTheUnit) {
  fixtures::TempDir dir;
  SetDescription set;
  set.name = "labeler";
  // The two units differ in their count, so an answer from the wrong unit would be seen.
  for (uint8_t iterations : {0, 3}) {
    LabelerModel model = FullModel(1);
    model.iterations = iterations;
    SetDescription::LabelerUnit unit;
    unit.image = WriteLabelerImage(model);
    unit.record = MakeLabelerUnitInfo({}, static_cast<uint32_t>(unit.image.size()));
    set.labelerUnits.push_back(unit);
  }
  const std::string path = dir.File("labeler.set");
  WriteSetFile(path, set);

  // The callback is a plain function pointer, so its lambda can capture nothing and needs a static
  // to write to.
  static std::vector<std::string> errors;
  errors.clear();
  ClientCallbacks callbacks{};
  callbacks.ErrorCallback = [](const char *message) { errors.emplace_back(message); };
  RunSettings settings = GoodSettings();
  Initialize(path.c_str(), ZENTO_SOURCE_HOST_DATA, &callbacks, &settings, false, false);
  // A set without a decoder unit is refused; its labeler units stay loaded.
  ASSERT_EQ(errors, Strings{"No decoder unit"});
  errors.clear();
  EXPECT_EQ(GetLabelerAdaptationIteration(1), 3);
  EXPECT_EQ(GetLabelerAdaptationIteration(0), 0);
  EXPECT_EQ(errors, Strings{});
  // The exported functions take no handle and share one engine, which must not be left for a later
  // test.
  DeInitialize();
}

}  // namespace
}  // namespace zento
