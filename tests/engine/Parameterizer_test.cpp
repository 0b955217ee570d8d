/*
 * Tests the parameterizer stage, which turns blocks of sound into feature records with deltas,
 * accelerations and a running mean subtracted. Rig puts sound blocks and control messages into a
 * real module thread, and a collector copies the records that come out. Analyse and Complete
 * compute the expected vectors from a PLP of their own, and MeanReference follows the mean frame
 * by frame. The generated audio is a fixed function of its seeds, so input and reference agree in
 * each run. The other tests cover refused images, markers, signal quality, wave saving, failures
 * and the level callback.
 */
#include "engine/Parameterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "support/FakeModules.h"
#include "writers/PlpImageWriter.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"
#include "writers/WaveWriter.h"

namespace zento {
namespace {

using testing::FakeModules;
using testing::GoodSettings;

constexpr int32_t kFrequency = 16000;
// A quarter of a second, 4000 samples: the capacity of a sound block here and the step in which
// audio is fed.
constexpr int32_t kBlock = kFrequency / 4;
constexpr int32_t kOrder = 13;
// Statics, then deltas, then accelerations: 39 values.
constexpr int32_t kFloats = 3 * kOrder;
constexpr auto kPatience = std::chrono::seconds(30);

// ---------------------------------------------------------------------------
// Audio: a voiced tone whose log energy stays far above the silence
// detector's boundary, faint noise far below it, and digital silence.

uint32_t Next(uint32_t &state) {
  // Unsigned arithmetic wraps by definition, which the generator relies on. The low eight bits are
  // dropped because in such a generator they repeat after short periods.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

std::vector<int16_t> Loud(size_t n, uint32_t seed) {
  std::vector<int16_t> out(n);
  const double pi = 3.14159265358979323846;
  // Taken before the loop, since Next advances seed. Different seeds thus give different pitch and
  // envelope courses as well as different noise.
  const double phase = seed;
  for (size_t i = 0; i < n; i++) {
    const double t = static_cast<double>(i) / kFrequency;
    const double pitch = 120.0 + 20.0 * std::sin(2.0 * pi * 0.7 * t + phase);
    // The envelope runs from 1500 to 2900. The six harmonics sum to at most 2.45, so with the
    // factor 0.6 and noise of up to 50 the samples stay below 4400, far from clipping.
    const double envelope = 2200.0 + 700.0 * std::sin(2.0 * pi * 3.0 * t + phase);
    double x = 0.0;
    for (int h = 1; h <= 6; h++) x += std::sin(2.0 * pi * h * pitch * t) / h;
    const double noise = static_cast<double>(Next(seed) % 2001) - 1000.0;
    out[i] = static_cast<int16_t>(envelope * x * 0.6 + 0.05 * noise);
  }
  return out;
}

std::vector<int16_t> Quiet(size_t n, uint32_t seed) {
  std::vector<int16_t> out(n);
  // The remainder is taken unsigned and made signed before 10 is subtracted, which gives -10 to
  // 10.
  for (size_t i = 0; i < n; i++) out[i] = static_cast<int16_t>(Next(seed) % 21) - 10;
  return out;
}

std::vector<int16_t> Zeros(size_t n) { return std::vector<int16_t>(n, 0); }

std::vector<int16_t> Join(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------
// Units

// The default 16 kHz PLP front end (13 statics, log energy first) and a
// silence detector that scores the energy alone: silence at 8, speech at 16.
struct UnitImages {
  PlpSettings plp;
  // One dimension and one component: the detector looks at the first value of the vector alone,
  // the log energy.
  SilenceDetectorModel sd = MakeSmallSilenceDetectorModel(1, 1);
  ParameterizerUnitSettings unit;
  int32_t plpSizeCut = 0;  // bytes the record claims fewer than the image has
  int32_t sdSizeCut = 0;
};

uint8_t *HeapCopy(const std::vector<uint8_t> &bytes) {
  // At least one byte, because malloc(0) may return null.
  auto *block = static_cast<uint8_t *>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// The cuts lower the sizes stated in the record, while the blocks keep the whole images. A PLP
// image of 50 bytes with a cut of 30 is thus announced as 20. The blocks are not freed here;
// AddUnit of the module receives them.
void AddUnit(ParameterizerStage &module, const UnitImages &images) {
  const std::vector<uint8_t> plp = WritePlpImage(images.plp);
  const std::vector<uint8_t> sd = WriteSilenceDetectorImage(images.sd);
  const ParameterizerUnitInfo record =
      MakeParameterizerUnitInfo(images.unit, static_cast<int32_t>(plp.size()) - images.plpSizeCut,
                                static_cast<int32_t>(sd.size()) - images.sdSizeCut);
  module.AddUnit(record, HeapCopy(plp), HeapCopy(sd));
}

// No frame of the test audio passes this energy threshold: neither detector
// finds speech, so the running mean stays 0 and frames come out unchanged.
constexpr float kNoSpeech = 1e9f;

// ---------------------------------------------------------------------------
// Reference: the statics from a PLP of the test's own, and the complete
// vectors with the edge rules (two repeated first frames before the start,
// four repeated last frames after the end, the first frame's deltas
// repeated before the start).

using Vector = std::vector<float>;

struct Analysis {
  std::vector<int16_t> types;   // of every frame Get produced
  std::vector<Vector> statics;  // of the analysed ones
};

// Feeds the samples in the same quarter-second steps as Rig::Utterance and collects whatever the
// PLP gives after each step. Deltas are left to Complete.
Analysis Analyse(const std::vector<int16_t> &samples) {
  const std::vector<uint8_t> image = WritePlpImage(PlpSettings{});
  TavoParamPlpAlg2 plp(kBlock);
  EXPECT_EQ(plp.Create(PlpImage::Validate(image.data(), image.size(), ModuleCode::Tools)), 1);
  Analysis a;
  float v[kFloats];
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, samples.size() - at));
    EXPECT_EQ(plp.Put(samples.data() + at, n), 1);
    // Empties the PLP after each Put. Return code 58 leaves before anything is recorded, while 56
    // leaves after its frame has been recorded.
    for (;;) {
      TavoParamOutData carrier(v, kFloats);
      const uint16_t rc = plp.Get(carrier);
      if (rc == 58) break;
      a.types.push_back(carrier.type);
      // Types other than 1 are markers: they keep their place in types but add no statics. Both
      // lists have equal length exactly when there are no markers.
      if (carrier.type == 1) a.statics.emplace_back(v, v + kOrder);
      if (rc == 56) break;
    }
  }
  return a;
}

// Slope over five frames, the middle one having no weight: ((after1 - before1) + 2 · (after2 -
// before2)) / 10. For the values 1, 2, 4, 5 around a middle 3 this is (2 + 8) / 10 = 1, the step
// per frame.
Vector Regression(const Vector &before2, const Vector &before1, const Vector &after1,
                  const Vector &after2) {
  Vector out(before2.size());
  for (size_t i = 0; i < out.size(); i++) {
    const double d = (static_cast<double>(after1[i]) - before1[i]) +
                     2.0 * (static_cast<double>(after2[i]) - before2[i]);
    out[i] = static_cast<float>(d / 10.0);
  }
  return out;
}

std::vector<Vector> Complete(const std::vector<Vector> &statics) {
  const int L = static_cast<int>(statics.size());
  // Clamping the index repeats the first and last frames: t = -2 reads frame 0 and t = L + 3 reads
  // frame L - 1.
  auto s = [&](int t) { return statics[std::clamp(t, 0, L - 1)]; };
  // Two more deltas than frames, because the accelerations of frame L - 1 read deltas L and L + 1.
  // Delta L + 1 is 0, as all four of its inputs are the last frame.
  std::vector<Vector> deltas;  // frames 0 .. L + 1
  for (int t = 0; t <= L + 1; t++)
    deltas.push_back(Regression(s(t - 2), s(t - 1), s(t + 1), s(t + 2)));
  // Only the start needs a limit here: t + 2 is at most L + 1, the last delta computed.
  auto d = [&](int t) { return deltas[std::max(t, 0)]; };
  std::vector<Vector> out;
  for (int t = 0; t < L; t++) {
    // The statics come first and the deltas and accelerations are appended, the order in which the
    // stage lays out its 39 values.
    Vector v = statics[t];
    const Vector &delta = deltas[t];
    const Vector accel = Regression(d(t - 2), d(t - 1), d(t + 1), d(t + 2));
    v.insert(v.end(), delta.begin(), delta.end());
    v.insert(v.end(), accel.begin(), accel.end());
    out.push_back(v);
  }
  return out;
}

// ---------------------------------------------------------------------------
// A parameterizer with its own buffers and queue, run on a real module
// thread; a collector thread takes the feature records as they come.

struct Record {
  // Number of values in data. A record with 0 values and end not set closes an utterance.
  int32_t count;
  int16_t status;
  int32_t tag1;
  int32_t tag2;
  float clipping;
  float level;
  std::string name;
  Vector data;
  bool end;
};

struct Progress {
  int32_t frame;
  float q1, q2;
  int32_t final;
};

// The callbacks come from engine threads while the test thread reads, so the lists are guarded by
// one lock.
class Handler : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *e) override {
    std::lock_guard<std::mutex> hold(lock_);
    errors.push_back(e->message);
  }
  void OnStatus(uint32_t status, uint32_t changed) override {
    std::lock_guard<std::mutex> hold(lock_);
    statuses.push_back({status, changed});
  }
  void OnProgress(int32_t frame, float q1, float q2, int32_t final) override {
    std::lock_guard<std::mutex> hold(lock_);
    progress.push_back({frame, q1, q2, final});
    changed_.notify_all();
  }
  // Returns false when the reports do not come in time.
  bool WaitProgress(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kPatience, [&] { return progress.size() >= n; });
  }
  // The last report of a status bit: -1 none, else 0 or 1.
  int LastReport(uint32_t bit) {
    std::lock_guard<std::mutex> hold(lock_);
    int last = -1;
    for (const auto &s : statuses) {
      // A report counts only if the bit is in its changed mask. A report about other bits
      // therefore leaves the answer alone, even though it also carries the full status word.
      if (s.second & bit) last = (s.first & bit) != 0;
    }
    return last;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> hold(lock_);
    return errors;
  }

  std::vector<std::pair<uint32_t, uint32_t>> statuses;
  // Tests read this list directly only after the module thread has ended; before that they go
  // through WaitProgress.
  std::vector<Progress> progress;
  std::vector<std::string> errors;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

class Rig {
 public:
  // The unit is added here and not in Start, so a test can queue control messages in between and
  // have them waiting when the first block arrives.
  explicit Rig(const UnitImages &images) {
    engine.Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
    sound.Prepare(kBlock);
    features.Prepare(kFloats);
    module = std::make_unique<Parameterizer>(&engine, &sound, &features, &queue);
    AddUnit(*module, images);
  }
  // Threads still running after a failed assertion are stopped before the buffers they use are
  // destroyed. Both pointers are null if Start was not called.
  ~Rig() {
    for (Thread *t : {thread_, collector_}) {
      if (t != nullptr && !t->Ended()) t->Terminate();
    }
    Thread::Close(thread_);
    Thread::Close(collector_);
  }

  void Start() {
    int error = 0;
    thread_ = Thread::Begin(&ZENTOModule::ThreadEntry, module.get(), &error);
    collector_ = Thread::Begin(&Rig::Collect, this, &error);
    ASSERT_NE(thread_, nullptr);
    ASSERT_NE(collector_, nullptr);
  }

  // count may run from 0 to kBlock, the storage prepared for a block. Fields are written on each
  // call because slots are used again.
  void Block(const int16_t *samples, int32_t count, bool last, const std::string &name,
             int32_t tag = 0) {
    SoundBlock *block = sound.TakeFree();
    std::memcpy(block->samples, samples, static_cast<size_t>(count) * sizeof(int16_t));
    block->count = count;
    block->last = last;
    block->tag1 = tag;
    block->tag2 = -tag;
    // snprintf cuts a name that does not fit and keeps the terminating zero.
    std::snprintf(block->name, sizeof block->name, "%s", name.c_str());
    block->end = false;
    sound.Deliver();
  }
  // Blocks of a quarter second, the last one flagged.
  void Utterance(const std::vector<int16_t> &samples, const std::string &name, int32_t tag = 0) {
    // 16000 samples make four blocks with the last flag on the fourth; 5000 make one of 4000 and
    // one of 1000.
    for (size_t at = 0; at < samples.size(); at += kBlock) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, samples.size() - at));
      Block(samples.data() + at, n, at + n == samples.size(), name, tag);
    }
  }
  void EndOfStream() {
    SoundBlock *block = sound.TakeFree();
    block->end = true;
    sound.Deliver();
  }
  // Waits for the module thread to end by itself.
  bool Ended() { return thread_->Wait(30000); }

  // The records of the first n utterances, each without its end record;
  // waits for them.
  std::vector<std::vector<Record>> Utterances(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    // done_ is part of the condition so that a stream that ended with fewer than n utterances
    // fails at once instead of using up the whole wait.
    changed_.wait_for(hold, kPatience, [&] { return ends_ >= n || done_; });
    // Starts with one open utterance. A record without values closes it: if it was number n the
    // result is complete, otherwise a new one opens. Records of later utterances are left out.
    std::vector<std::vector<Record>> out(1);
    for (const Record &r : records_) {
      if (r.end) break;
      if (r.count == 0) {
        if (out.size() == n) return out;
        out.emplace_back();
      } else {
        out.back().push_back(r);
      }
    }
    ADD_FAILURE() << "fewer than " << n << " utterances";
    return {};
  }
  std::vector<Record> Records() {
    // Waits for the end record, so it suits only runs that reach the end of the stream.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, kPatience, [&] { return done_; });
    return records_;
  }

  // The module is declared after the engine, buffers and queue it points to, so it is destroyed
  // before them.
  Handler handler;
  FakeModules modules;
  Engine engine{modules};
  Buffer<SoundBlock> sound;
  Buffer<FeatureFrame> features;
  ControlQueue queue;
  std::unique_ptr<Parameterizer> module;

 private:
  static void Collect(void *self) {
    Rig *rig = static_cast<Rig *>(self);
    for (;;) {
      FeatureFrame *f = rig->features.TakeFilled();
      // The name and data are copied while the slot is still held; after ReleaseSlot the
      // parameterizer may overwrite them. A negative count is treated as no data.
      Record r{f->count,
               f->status,
               f->tag1,
               f->tag2,
               f->clippingQuality,
               f->levelQuality,
               f->name,
               Vector(f->data, f->data + std::max(f->count, 0)),
               f->end};
      rig->features.ReleaseSlot();
      std::lock_guard<std::mutex> hold(rig->lock_);
      rig->records_.push_back(r);
      // Counted under the same lock as the list, so Utterances never sees the count without its
      // records.
      if (r.count == 0 && !r.end) rig->ends_++;
      if (r.end) rig->done_ = true;
      rig->changed_.notify_all();
      if (r.end) return;
    }
  }

  Thread *thread_ = nullptr;
  Thread *collector_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  size_t ends_ = 0;
  bool done_ = false;
};

// The copy is not freed here: its address travels as the value of a control message.
char *TextCopy(const std::string &text) {
  char *copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The running mean as the parameterizer keeps it: the mean of the frames
// stored while the history fills, then a sliding mean over the last 500;
// a starting mean counts as weight frames of itself.
struct MeanReference {
  MeanReference() : mean(kFloats, 0.0f), running(kFloats, 0.0) {}
  // Fills the history with weight copies of the start. With weight 450 the next 50 frames are
  // still averaged in and the window slides after that; with 500 it slides from the first frame.
  MeanReference(const Vector &start, uint32_t weight) : mean(start), running(kFloats) {
    for (int i = 0; i < kFloats; i++) running[i] = start[i];
    history.assign(weight, start);
    stored = weight;
  }
  // Follows the rule of the stage so that rounding agrees too: a float mean while fewer than 500
  // frames are stored, then a double that is adjusted and never summed anew.
  void Add(const Vector &x) {
    if (stored < 500) {
      for (int i = 0; i < kFloats; i++) {
        // With weight 1 and a start of 4, a first frame of 6 gives (1 · 4 + 6) / 2 = 5.
        mean[i] = (static_cast<float>(stored) * mean[i] + x[i]) / static_cast<float>(stored + 1);
        running[i] = mean[i];
      }
      history.push_back(x);
    } else {
      // The history is a ring: number 500 replaces slot 0, number 501 slot 1, which at that moment
      // hold the oldest frames.
      Vector &oldest = history[stored % 500];
      // Only running moves from here on; mean keeps its last value from the filling phase, so the
      // tests read running.
      for (int i = 0; i < kFloats; i++) running[i] += (static_cast<double>(x[i]) - oldest[i]) / 500;
      oldest = x;
    }
    stored++;
  }

  Vector mean;
  std::vector<double> running;
  std::vector<Vector> history;
  size_t stored = 0;
};

void ExpectVectorsEqual(const Vector &actual, const Vector &expected, const std::string &what) {
  // A fatal assertion, which leaves the helper before the loop could read past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); i++) {
    // The tolerance is absolute near 0 and relative for large values: 1e-5 for an expected 0, 1e-4
    // for an expected 9.
    EXPECT_NEAR(actual[i], expected[i], 1e-5f * (1.0f + std::fabs(expected[i])))
        << what << " value " << i;
  }
}

// ---------------------------------------------------------------------------
// Unit creation

TEST(Parameterizer, UnitCreationChecksItsImagesBeforeUsingThem) {
  struct Case {
    const char *what;
    std::function<void(UnitImages &)> change;
    const char *message;
  };
  // Each change spoils one thing in an otherwise good unit. The wide detector has 40 dimensions
  // against the 39 values of a frame, one more than allowed.
  const Case cases[] = {
      {"parameterization type", [](UnitImages &u) { u.plp.paramType = '7'; },
       "Unsupported parameterization type 7"},
      {"PLP order", [](UnitImages &u) { u.plp.order = 0; },
       "Invalid PLP image: order outside 1 to 85 (0)"},
      {"short PLP image", [](UnitImages &u) { u.plpSizeCut = 30; },
       "Invalid PLP image: image size below 50 bytes (20)"},
      {"mismatch", [](UnitImages &u) { u.sd.header = "mismatch"; },
       "Silence detector image mismatch"},
      {"models past the end", [](UnitImages &u) { u.sdSizeCut = 4; },
       "Invalid silence detector image: model data extends past the end of the image, "
       "components K (1)"},
      {"detector wider than the frame",
       [](UnitImages &u) { u.sd = MakeSmallSilenceDetectorModel(kFloats + 1, 1); },
       "Invalid silence detector image: dimension D larger than the feature vector (40)"},
      {"negative half window", [](UnitImages &u) { u.unit.sdHalfWindow = -1; },
       "Invalid silence detector half window (-1)"},
  };
  FakeModules modules;
  Engine engine(modules);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UnitImages images;
    c.change(images);
    // Creating a unit uses no buffer or queue, so null will do.
    Parameterizer module(&engine, nullptr, nullptr, nullptr);
    try {
      AddUnit(module, images);
      // Reached only if AddUnit raised nothing; without it an accepted bad image would pass the
      // test.
      ADD_FAILURE() << "accepted";
    } catch (Exception *e) {
      std::unique_ptr<Exception> owned(e);
      EXPECT_EQ(e->message, c.message);
      // Errors found by the image checks carry the parameterizer's code too, not one of their own.
      EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Parameterizer));
    }
  }

  Parameterizer module(&engine, nullptr, nullptr, nullptr);
  UnitImages eight;
  eight.plp.frequency = 8000;
  eight.plp.fftLength = eight.plp.frameLength = 256;
  // 100 samples at 8000 Hz are the 0.0125 s expected as time per frame.
  eight.plp.frameShift = 100;
  AddUnit(module, eight);
  EXPECT_EQ(module.GetFrequency(), 8000);
  EXPECT_FLOAT_EQ(module.GetTimeFrameRatio(), 0.0125f);
  // The reported dimension counts the 13 statics, not the 39 values of an output record.
  EXPECT_EQ(module.GetFeatureDimension(), kOrder);
  try {
    AddUnit(module, UnitImages{});
    ADD_FAILURE() << "second unit accepted";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->message, "Only one parameterizer unit currently supported");
  }

  Parameterizer empty(&engine, nullptr, nullptr, nullptr);
  try {
    // Called on the test's own thread; it raises before it needs the null buffers.
    empty.ThreadBody();
    ADD_FAILURE() << "ran without a unit";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->message, "No parameterizer unit");
  }
}

// ---------------------------------------------------------------------------
// Frames through the module thread

TEST(ParameterizerThreads, EachFrameOnceWithDeltasFromRepeatedEdgeFrames) {
  UnitImages images;
  images.unit.sdEnergyThreshold = kNoSpeech;
  Rig rig(images);
  rig.Start();

  // One second of audio, with a quiet part so that the energy varies within the utterance.
  const std::vector<int16_t> a = Join({Loud(4000, 1), Quiet(4000, 2), Loud(8000, 3)});
  const std::vector<int16_t> one = Loud(512, 4);  // exactly one analysis frame
  const std::vector<int16_t> c = Loud(4000, 5);
  rig.Utterance(a, "c:\\in\\a.wav", 7);
  rig.Utterance(one, "/in/one.wav", 8);
  // The last flag comes on a block without samples, so the 4000 samples before it must still give
  // all their frames.
  rig.Block(c.data(), kBlock, false, "/in/c.wav", 9);
  rig.Block(c.data(), 0, true, "/in/c.wav", 9);  // an empty last block ends it
  // Waits until all three utterances are out, so the message queued next can meet only the end of
  // the stream.
  const auto utterances = rig.Utterances(3);
  ASSERT_EQ(utterances.size(), 3u);

  // A message still queued when the stream ends is discarded, not acted on.
  rig.queue.Put(kWaveSaving, 0, reinterpret_cast<intptr_t>(TextCopy("never/")), true);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());
  const std::vector<Record> all = rig.Records();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().end);
  // -1 means that wave saving was never reported as changed, so the message had no effect.
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_WAVE_SAVING), -1);
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_PARAMETERIZER_FINISHED), 1);
  EXPECT_TRUE(rig.handler.Errors().empty());

  const struct {
    const std::vector<int16_t> &samples;
    const char *name;
    int32_t tag;
  } inputs[] = {{a, "c:\\in\\a.wav", 7}, {one, "/in/one.wav", 8}, {c, "/in/c.wav", 9}};
  for (size_t u = 0; u < 3; u++) {
    SCOPED_TRACE("utterance " + std::to_string(u));
    const Analysis analysis = Analyse(inputs[u].samples);
    ASSERT_EQ(analysis.types.size(), analysis.statics.size());  // no markers here
    const std::vector<Vector> expected = Complete(analysis.statics);
    ASSERT_EQ(utterances[u].size(), expected.size());
    for (size_t t = 0; t < expected.size(); t++) {
      const Record &r = utterances[u][t];
      EXPECT_EQ(r.count, kFloats);
      // Status 2 marks silence; the energy threshold rules out speech for the whole test.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.tag1, inputs[u].tag);
      EXPECT_EQ(r.tag2, -inputs[u].tag);
      EXPECT_EQ(r.name, inputs[u].name);
      ExpectVectorsEqual(r.data, expected[t], "frame " + std::to_string(t));
    }
  }
  EXPECT_EQ(utterances[0].size(), 97u);  // (16000 - 512) / 160 + 1
  // 512 samples fill one analysis window and leave nothing over.
  ASSERT_EQ(utterances[1].size(), 1u);
  // The one frame's deltas and accelerations come from copies of itself.
  for (int i = kOrder; i < kFloats; i++) EXPECT_EQ(utterances[1][0].data[i], 0.0f) << i;
  // (4000 - 512) / 160 is 21 whole steps, and the first window makes 22.
  EXPECT_EQ(utterances[2].size(), 22u);
}

TEST(ParameterizerThreads, RunningMeanOfDetectedSpeechOverFiveHundredFrames) {
  UnitImages images;
  // A threshold of 0 lets each loud frame count as speech, the opposite of kNoSpeech.
  images.unit.sdEnergyThreshold = 0.0f;
  images.unit.sdHalfWindow = 3;
  Rig rig(images);
  rig.Start();
  // Four seconds give 397 frames and three seconds 297. Without the first frame of each, 692 enter
  // the mean, so the history of 500 fills up during the second utterance.
  const std::vector<int16_t> first = Loud(4 * kFrequency, 11);
  const std::vector<int16_t> second = Loud(3 * kFrequency, 12);
  rig.Utterance(first, "/in/1.wav");
  rig.Utterance(second, "/in/2.wav");
  const auto utterances = rig.Utterances(2);
  ASSERT_EQ(utterances.size(), 2u);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  // Every loud frame is a speech decision; the first detector (4 of 5 to
  // enter speech) hands back the first frame of each utterance as silence and
  // all others as speech, and these enter the mean. A frame goes out when the
  // second detector (d = 3) hands it back, by then the mean holds the frames
  // up to three after it (or up to the utterance's last frame).
  MeanReference reference;
  const std::vector<int16_t> *inputs[] = {&first, &second};
  for (size_t u = 0; u < 2; u++) {
    SCOPED_TRACE("utterance " + std::to_string(u));
    const std::vector<Vector> raw = Complete(Analyse(*inputs[u]).statics);
    ASSERT_EQ(utterances[u].size(), raw.size());
    const int L = static_cast<int>(raw.size());
    int added = 0;  // frames of this utterance offered to the mean
    for (int t = 0; t < L; t++) {
      // For t = 0 this offers frames 0 to 3 and adds three of them; after that one more for each
      // t, until the last frame is in.
      for (; added <= std::min(t + 3, L - 1); added++) {
        if (added > 0) reference.Add(raw[added]);
      }
      Vector expected(kFloats);
      for (int i = 0; i < kFloats; i++) {
        expected[i] = static_cast<float>(raw[t][i] - reference.running[i]);
      }
      ExpectVectorsEqual(utterances[u][t].data, expected, "frame " + std::to_string(t));
      // This holds for frame 0 too: the first detector keeps it out of the mean, but the second
      // still hands it back as speech.
      EXPECT_EQ(utterances[u][t].status, 1) << t;
    }
  }
  EXPECT_GT(reference.stored, 500u);  // the history has wrapped
}

TEST(ParameterizerThreads, RunningMeanStartsFromTheImagesStartingMean) {
  const std::vector<int16_t> speech = Loud(3 * kFrequency, 21);
  const std::vector<Vector> raw = Complete(Analyse(speech).statics);
  Vector start(kFloats);
  // Each component gets a different offset, so a start applied to the wrong component would show.
  for (int i = 0; i < kFloats; i++) start[i] = 0.5f * raw[10][i] + 0.1f * static_cast<float>(i);
  const struct {
    uint32_t weight;
    bool speech;  // whether the detectors find speech (else the mean stays)
  } cases[] = {{1, true}, {37, true}, {450, true}, {500, true}, {100, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE("weight " + std::to_string(c.weight));
    UnitImages images;
    images.plp.startingMean = start;
    images.plp.startingMeanWeight = c.weight;
    images.unit.sdEnergyThreshold = c.speech ? 0.0f : kNoSpeech;
    images.unit.sdHalfWindow = 3;
    Rig rig(images);
    rig.Start();
    rig.Utterance(speech, "/in/s.wav");
    const auto utterances = rig.Utterances(1);
    ASSERT_EQ(utterances.size(), 1u);
    rig.EndOfStream();
    ASSERT_TRUE(rig.Ended());
    ASSERT_EQ(utterances[0].size(), raw.size());

    // As in the running mean test, a frame goes out once the mean holds the
    // frames up to three after it; without speech the mean is the start.
    MeanReference reference(start, c.weight);
    const int L = static_cast<int>(raw.size());
    int added = 0;
    for (int t = 0; t < L; t++) {
      // Without speech the loop does not run and the reference keeps its start.
      for (; c.speech && added <= std::min(t + 3, L - 1); added++) {
        if (added > 0) reference.Add(raw[added]);
      }
      Vector expected(kFloats);
      for (int i = 0; i < kFloats; i++) {
        expected[i] = static_cast<float>(raw[t][i] - reference.running[i]);
      }
      ExpectVectorsEqual(utterances[0][t].data, expected, "frame " + std::to_string(t));
    }
    if (!c.speech) {
      // With a mean that never moved, a single subtraction is left, so the first frame can be
      // compared exactly.
      for (int i = 0; i < kFloats; i++) {
        EXPECT_EQ(utterances[0][0].data[i], static_cast<float>(raw[0][i] - start[i])) << i;
      }
    }
  }
}

TEST(ParameterizerThreads, MarkersKeepTheirPlaceAmongDelayedFrames) {
  UnitImages images;
  images.unit.sdEnergyThreshold = kNoSpeech;
  Rig rig(images);
  rig.Start();
  // Stretches of digital silence make the PLP give markers in place of analysed frames.
  const std::vector<int16_t> samples =
      Join({Zeros(700), Loud(6000, 21), Zeros(1500), Loud(6000, 22), Zeros(900)});
  rig.Utterance(samples, "/in/m.wav");
  const auto utterances = rig.Utterances(1);
  ASSERT_EQ(utterances.size(), 1u);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  const Analysis analysis = Analyse(samples);
  // The statics leave the markers out, so deltas next to a gap use the analysed frames on its
  // other side as neighbours.
  const std::vector<Vector> frames = Complete(analysis.statics);
  // The fixture has markers at the start, in the middle and at the end.
  ASSERT_NE(analysis.types.front(), 1);
  ASSERT_NE(analysis.types.back(), 1);
  ASSERT_GT(std::count(analysis.types.begin(), analysis.types.end(), 3), 4);

  const std::vector<Record> &out = utterances[0];
  ASSERT_EQ(out.size(), analysis.types.size());
  // Counts analysed frames only, while i counts all records; the two drift apart by one with each
  // marker.
  size_t next = 0;
  for (size_t i = 0; i < out.size(); i++) {
    if (analysis.types[i] != 1) {
      EXPECT_EQ(out[i].status, 3) << "record " << i;
      // A marker still carries the full count, since a count of 0 would end the utterance.
      EXPECT_EQ(out[i].count, kFloats) << "record " << i;
    } else {
      ASSERT_LT(next, frames.size());
      EXPECT_EQ(out[i].status, 2) << "record " << i;
      ExpectVectorsEqual(out[i].data, frames[next++], "record " + std::to_string(i));
    }
  }
  // No analysed frame may be missing at the end.
  EXPECT_EQ(next, frames.size());
}

// ---------------------------------------------------------------------------
// Control messages

TEST(ParameterizerThreads, RecognitionOffReportsSignalQualityAndResumesAtTheNextUtterance) {
  Rig rig(UnitImages{});
  // Queued before the thread starts, so it already holds for the first block although it waits for
  // an utterance boundary.
  rig.queue.Put(kRecognition, 0, 0, true);
  rig.Start();
  const std::vector<int16_t> b1 = Loud(kBlock, 31), b2 = Quiet(kBlock, 32), b3 = Loud(kBlock, 33);
  SignalQualityNG<int16_t> reference(kBlock);

  rig.Block(b1.data(), kBlock, false, "/in/off.wav");
  // The first block must have been handled before the message to turn recognition on is queued,
  // otherwise that message could take effect before the utterance began.
  ASSERT_TRUE(rig.handler.WaitProgress(1));
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_RECOGNITION_OFF), 1);
  // Turning it on waits for the end of the utterance in progress.
  rig.queue.Put(kRecognition, 0, reinterpret_cast<intptr_t>(&rig.engine), true);
  rig.Block(b2.data(), kBlock, true, "/in/off.wav");
  // Three reports: one for each of the two blocks and a final one at the end of the utterance.
  ASSERT_TRUE(rig.handler.WaitProgress(3));
  rig.Block(b3.data(), kBlock, true, "/in/on.wav");
  const auto utterances = rig.Utterances(1);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  std::vector<Progress> expected;
  reference.Update(b1.data(), kBlock);
  expected.push_back({0, reference.ClippingQuality(), reference.LevelQuality(), 0});
  reference.Update(b2.data(), kBlock);
  expected.push_back({0, reference.ClippingQuality(), reference.LevelQuality(), 0});
  // The final report repeats the qualities of the last block and differs only in its flag.
  expected.push_back({0, reference.ClippingQuality(), reference.LevelQuality(), 1});
  const std::vector<Progress> progress = rig.handler.progress;
  ASSERT_EQ(progress.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(progress[i].frame, 0);
    EXPECT_FLOAT_EQ(progress[i].q1, expected[i].q1) << i;
    EXPECT_FLOAT_EQ(progress[i].q2, expected[i].q2) << i;
    EXPECT_EQ(progress[i].final, expected[i].final) << i;
  }
  EXPECT_GT(expected[0].q2, expected[1].q2);  // the quiet block lowers the level

  // Only the utterance after the boundary was recognised.
  ASSERT_EQ(utterances.size(), 1u);
  ASSERT_EQ(utterances[0].size(), 22u);
  // The reference goes on from b1 and b2 without a reset, as the stage measures across utterances.
  // All of b3 is one block, so its 22 records share one pair of qualities.
  reference.Update(b3.data(), kBlock);
  for (const Record &r : utterances[0]) {
    EXPECT_EQ(r.name, "/in/on.wav");
    EXPECT_FLOAT_EQ(r.clipping, reference.ClippingQuality());
    EXPECT_FLOAT_EQ(r.level, reference.LevelQuality());
  }
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_RECOGNITION_OFF), 0);
}

TEST(ParameterizerThreads, WaveSavingWritesOneCompleteFilePerUtterance) {
  // An address and a clock value go into the name to keep runs apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("zento-wave-" + std::to_string(reinterpret_cast<uintptr_t>(&dir)) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  // The stage joins prefix and file name as they are, so the slash has to be part of the prefix.
  const std::string prefix = dir.string() + "/";

  Rig rig(UnitImages{});
  rig.queue.Put(kWaveSaving, 0, reinterpret_cast<intptr_t>(TextCopy(prefix)), true);
  rig.Start();
  const std::vector<int16_t> first = Join({Loud(kBlock, 41), Quiet(1000, 42)});
  const std::vector<int16_t> second = Loud(kBlock, 43);
  // The directory part is dropped with backslashes as well as slashes, and ".wav" is added even to
  // a name that has it: the file becomes a.wav.wav.
  rig.Utterance(first, "c:\\x\\a.wav");
  rig.Block(second.data(), kBlock, false, "/data/b");
  rig.Block(second.data(), 0, true, "/data/b");
  // Both utterances must be out before saving is switched off.
  const auto saved = rig.Utterances(2);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_WAVE_SAVING), 1);

  // Off at the next block; the utterance after it is not saved.
  rig.queue.Put(kWaveSaving, 0, 0, false);
  rig.Utterance(second, "/data/c");
  const auto all = rig.Utterances(3);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_WAVE_SAVING), 0);

  const struct {
    const std::vector<int16_t> &samples;
    std::string file;
  } expected[] = {{first, prefix + "a.wav.wav"}, {second, prefix + "b.wav"}};
  for (size_t u = 0; u < 2; u++) {
    SCOPED_TRACE(expected[u].file);
    const std::vector<uint8_t> bytes = ReadFileBytes(expected[u].file);
    // The whole file is compared, so the lengths in its header must match the samples as well,
    // also for the utterance closed by an empty block.
    EXPECT_EQ(bytes, Pcm16Wave(expected[u].samples, kFrequency));
    ASSERT_FALSE(saved[u].empty());
    // While saving is on, the records carry the path of the saved file in place of the source
    // name.
    for (const Record &r : saved[u]) EXPECT_EQ(r.name, expected[u].file);
  }
  ASSERT_EQ(all.size(), 3u);
  ASSERT_FALSE(all[2].empty());
  EXPECT_EQ(all[2][0].name, "/data/c");
  EXPECT_FALSE(std::filesystem::exists(prefix + "c.wav"));
  std::filesystem::remove_all(dir);
}

TEST(ParameterizerThreads, FailuresEndTheThreadWithTheirMessage) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "zento-no-such-dir").string();
  // The file name itself, 251 + 4 = 255 characters, is within the Linux limit for one name; the
  // slash takes the path to 256.
  const std::string longName(251, 'n');  // with "/" and ".wav": 256 characters
  struct Case {
    const char *what;
    int32_t type;
    std::string prefix;
    std::string name;
    std::string message;
  };
  // Errors 2 and 36 are the Linux codes ENOENT and ENAMETOOLONG.
  const Case cases[] = {
      {"unknown message", 17, "", "/in/x.wav", "Unsupported message type 17"},
      {"wave file that cannot be opened", kWaveSaving, missing + "/", "/in/x.wav",
       "Cannot open wave file " + missing + "/x.wav.wav, error 2"},
      {"wave path beyond the name field", kWaveSaving, "/", longName,
       "Cannot open wave file /" + longName + ".wav, error 36"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(UnitImages{});
    // Only the wave saving message carries a text; the unknown type gets 0, so nothing is
    // allocated for it.
    const intptr_t value =
        c.type == kWaveSaving ? reinterpret_cast<intptr_t>(TextCopy(c.prefix)) : 0;
    rig.queue.Put(c.type, 0, value, false);
    rig.Start();
    const std::vector<int16_t> samples = Loud(kBlock, 51);
    rig.Block(samples.data(), kBlock, true, c.name);
    // No end of stream is sent: the thread has to stop because of the failure.
    ASSERT_TRUE(rig.Ended());
    EXPECT_EQ(rig.handler.Errors(), std::vector<std::string>{c.message});
    EXPECT_EQ(rig.handler.LastReport(ZENTO_STATUS_PARAMETERIZER_FINISHED), 1);
  }
}

// The callback is a plain function without a context argument, so what it records has to live in
// globals. It runs on the module thread, hence the lock.
std::mutex levelLock;
std::vector<std::pair<float, float>> levelCalls;
Engine *levelEngine = nullptr;

void RecordLevel(Engine *engine, float clipping, float level) {
  std::lock_guard<std::mutex> hold(levelLock);
  levelEngine = engine;
  levelCalls.push_back({clipping, level});
}

size_t LevelCalls() {
  std::lock_guard<std::mutex> hold(levelLock);
  return levelCalls.size();
}

TEST(ParameterizerThreads, LevelCallbackTakesTheBlocksUntilItIsRemoved) {
  levelCalls.clear();
  Rig rig(UnitImages{});
  // The address of the function is the message value; 0 later removes the callback.
  rig.queue.Put(kLevelCallback, 0, reinterpret_cast<intptr_t>(&RecordLevel), true);
  rig.Start();
  const std::vector<int16_t> b1 = Quiet(kBlock, 61), b2 = Loud(kBlock, 62), b3 = Loud(kBlock, 63);
  rig.Block(b1.data(), kBlock, false, "/in/v.wav");
  rig.Block(b2.data(), 0, false, "/in/v.wav");  // nothing to measure
  rig.Block(b2.data(), kBlock, true, "/in/v.wav");
  // Polls for up to 30 seconds until both measured blocks have been reported. Only then may the
  // removal be queued, or it could overtake them.
  for (int i = 0; i < 3000 && LevelCalls() < 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rig.queue.Put(kLevelCallback, 0, 0, true);
  rig.Block(b3.data(), kBlock, true, "/in/r.wav");
  const auto utterances = rig.Utterances(1);
  rig.EndOfStream();
  ASSERT_TRUE(rig.Ended());

  SignalQualityNG<int16_t> reference(kBlock);
  std::vector<std::pair<float, float>> expected;
  // The empty block is left out of the reference, and two expected calls mean that it must cause
  // none.
  for (const auto *b : {&b1, &b2}) {
    reference.Update(b->data(), kBlock);
    expected.push_back({reference.ClippingQuality(), reference.LevelQuality()});
  }
  {
    std::lock_guard<std::mutex> hold(levelLock);
    EXPECT_EQ(levelCalls, expected);
    EXPECT_EQ(levelEngine, &rig.engine);
  }
  // No record came while the callback was installed: the first utterance
  // recognised is the one after its removal.
  ASSERT_EQ(utterances.size(), 1u);
  ASSERT_EQ(utterances[0].size(), 22u);
  EXPECT_EQ(utterances[0][0].name, "/in/r.wav");
  // Unlike switching recognition off, an installed level callback leaves no progress reports.
  EXPECT_TRUE(rig.handler.progress.empty());
}

}  // namespace
}  // namespace zento
