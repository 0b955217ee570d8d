// The exported interface as a host sees it: the exports are called directly
// (the tests link the library's objects statically).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Interface/MyZENTOHandler.h"
#include "Interface/ZENTOInterface.h"
#include "engine/Exception.h"
#include "support/FakeModules.h"
#include "writers/SetFileWriter.h"
#include "zento.h"

namespace zento {
namespace {

// What the host's callbacks received.
std::mutex gLock;
// Errors are kept apart from the other events so that a test can compare either list alone. Both
// are globals because the callbacks are plain function pointers without a context argument, and
// both are accessed under gLock.
std::vector<std::string> gErrors;
std::vector<std::string> gEvents;

void RecordError(const char *message) {
  std::lock_guard<std::mutex> hold(gLock);
  gErrors.emplace_back(message);
}

void RecordEvent(const std::string &event) {
  std::lock_guard<std::mutex> hold(gLock);
  gEvents.push_back(event);
}

void RecordStatus(uint32_t status, uint32_t changed) {
  char text[64];
  // Both values are printed in hexadecimal without a prefix, so 6 and 4 give "status 6 4". The
  // longest text has 24 characters and fits the buffer.
  std::snprintf(text, sizeof text, "status %x %x", status, changed);
  RecordEvent(text);
}

std::vector<std::string> TakeErrors() {
  std::lock_guard<std::mutex> hold(gLock);
  std::vector<std::string> errors;
  // Swapping under the lock returns the list and empties it in one step, so a check sees just what
  // was reported since the previous one and no message is lost between reading and clearing.
  errors.swap(gErrors);
  return errors;
}

std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> hold(gLock);
  std::vector<std::string> events;
  events.swap(gEvents);
  return events;
}

using Strings = std::vector<std::string>;

// Gives each test a temporary folder with a set file that has no units, a callback table with the
// error and status slots filled, and usable settings. The exports work on one engine for the whole
// process, so the fixture also has to leave none behind.
class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "interface-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a NUL at its
    // end.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
    set_ = dir_ + "/empty.set";
    SetDescription empty;
    empty.name = "empty";
    empty.description = "a set without units";
    WriteSetFile(set_, empty);
    callbacks_.ErrorCallback = RecordError;
    callbacks_.StatusCallback = RecordStatus;
    settings_ = testing::GoodSettings();
    // The lists outlive a test, so what an earlier one left is dropped here.
    TakeErrors();
    TakeEvents();
  }

  void TearDown() override {
    // The engine goes before its module factory is reset. Calling this without an engine reports
    // nothing, so tests may already have ended theirs. The set file is removed before the folder,
    // because a folder must be empty to be removed.
    DeInitialize();
    SetInterfaceModuleFactory(nullptr);
    std::remove(set_.c_str());
    std::remove(dir_.c_str());
  }

  // The set without units loads, and the engine's decoder then refuses it
  // for want of a unit (the fake decoder does not); the engine stays
  // initialised with what was loaded.
  void InitializeEmpty(int16_t source = ZENTO_SOURCE_HOST_DATA, bool refused = true) {
    Initialize(set_.c_str(), source, &callbacks_, &settings_, false, false);
    // Taking the errors also clears them for the test that follows. Pass false for refused with
    // the fake decoder, and also when the error callback is null, since the refusal then reaches
    // no list.
    EXPECT_EQ(TakeErrors(), refused ? Strings{"No decoder unit"} : Strings{});
  }

  std::string dir_;
  std::string set_;
  // Value initialisation leaves the slots that SetUp does not fill at null.
  ClientCallbacks callbacks_{};
  RunSettings settings_{};
};

TEST(VolumeTransformLevels, FollowsTheLinesThroughTheLevels) {
  // Levels 0.2 and 0.6 shown at 0.3 and 0.7: slopes 1.5, 1 and 0.75.
  const struct {
    float level;
    float shown;
  } cases[] = {{0.0f, 0.0f}, {0.1f, 0.15f}, {0.2f, 0.3f}, {0.4f, 0.5f},
               {0.6f, 0.7f}, {0.8f, 0.85f}, {1.0f, 1.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_NEAR(VolumeTransformLevels(c.level, 0.3f, 0.7f, 0.2f, 0.6f), c.shown, 1e-6);
    // The arguments are ordered differently here: the inverse takes the two shown levels first and
    // the value to convert third. As an example, 0.8 lies above 0.6 and is shown at 0.7 + 0.2 *
    // 0.75 = 0.85, which must lead back to 0.8.
    EXPECT_NEAR(VolumeTransformInverseLevels(0.3f, 0.7f, c.shown, 0.2f, 0.6f), c.level, 1e-6);
  }
}

TEST(VolumeTransformLevels, HitsTheLevelsAndInvertsUpToRounding) {
  // Each row holds the two shown levels and then the two levels they stand for. The rows differ in
  // the slope of the middle line: 1 in the first, 0.1 / 0.8 = 0.125 in the second and 0.55 / 0.1 =
  // 5.5 in the third. A flat line is the harder one to invert, as its inverse enlarges rounding
  // errors eightfold.
  const float levels[][4] = {
      {0.3f, 0.7f, 0.2f, 0.6f}, {0.5f, 0.6f, 0.1f, 0.9f}, {0.25f, 0.8f, 0.45f, 0.55f}};
  for (const auto &l : levels) {
    const float y = l[0], z = l[1], p = l[2], q = l[3];
    EXPECT_FLOAT_EQ(VolumeTransformLevels(p, y, z, p, q), y);
    EXPECT_FLOAT_EQ(VolumeTransformLevels(q, y, z, p, q), z);
    for (int i = 0; i <= 100; i++) {
      const float x = static_cast<float>(i) / 100.0f;
      const float shown = VolumeTransformLevels(x, y, z, p, q);
      EXPECT_NEAR(VolumeTransformInverseLevels(y, z, shown, p, q), x, 1e-6) << x;
    }
  }
}

TEST(MyZENTOHandler, ForwardsEachEventToItsSlot) {
  ClientCallbacks table{};
  // These lambdas capture nothing, which is what lets them convert to the function pointers of the
  // table.
  table.ResultCallback = [](ResultRecord *r) { RecordEvent("result " + std::to_string(r->unit)); };
  table.ErrorCallback = RecordError;
  table.WarningCallback = [](int32_t kind, const char *text) {
    RecordEvent("warning " + std::to_string(kind) + " " + text);
  };
  table.StatusCallback = RecordStatus;
  table.ProgressCallback = [](int32_t frame, float q1, float q2, int32_t final) {
    std::ostringstream s;
    s << "progress " << frame << " " << q1 << " " << q2 << " " << final;
    RecordEvent(s.str());
  };
  table.PlaybackCallback = [](float seconds, const char *file) {
    std::ostringstream s;
    s << "playback " << seconds << " " << file;
    RecordEvent(s.str());
  };
  table.VolumeCallback = [](int32_t event, float volume) {
    std::ostringstream s;
    s << "volume " << event << " " << volume;
    RecordEvent(s.str());
  };
  table.SoundDataCallback = [](int16_t *samples, int32_t count, int32_t last) {
    RecordEvent("sound " + std::to_string(samples[0]) + " " + std::to_string(count) + " " +
                std::to_string(last));
  };
  TakeErrors();
  TakeEvents();

  MyZENTOHandler handler(&table);
  // The handler has to copy the table when it is constructed; if it kept the pointer, the events
  // below would find null slots and the lists would stay empty.
  table = ClientCallbacks{};  // later changes of the host's table have no effect
  ResultRecord record{};
  record.unit = 3;
  int16_t samples[2] = {-7, 8};
  Exception error{"unit", 1, 0, "broken"};
  handler.OnResult(&record);
  handler.OnError(&error);
  handler.OnWarning(2, "missing.wav");
  handler.OnStatus(0x6, 0x4);
  // Fractions such as 0.5 and 0.25 are exact in binary, so the stream prints them in the short
  // form compared below.
  handler.OnProgress(12, 0.5f, 0.25f, 1);
  handler.OnPlayback(1.5f, "a.wav");
  handler.OnVolume(3, 0.75f);
  handler.OnSoundData(samples, 2, 1);
  // Of the exception just the message reaches the host; its other fields have no place in the
  // callback.
  EXPECT_EQ(TakeErrors(), Strings{"broken"});
  EXPECT_EQ(TakeEvents(),
            (Strings{"result 3", "warning 2 missing.wav", "status 6 4", "progress 12 0.5 0.25 1",
                     "playback 1.5 a.wav", "volume 3 0.75", "sound -7 2 1"}));

  // A table of nulls drops every event.
  MyZENTOHandler silent(nullptr);
  // A null table must behave like one with null slots: the events are dropped without a call
  // through a null pointer.
  silent.OnResult(&record);
  silent.OnError(&error);
  silent.OnStatus(1, 1);
  silent.OnSoundData(samples, 2, 0);
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(InterfaceTest, InitializeReportsThroughTheHostTable) {
  const std::string missing = dir_ + "/missing.set";
  const struct {
    const char *set;
    int16_t source;
    int32_t processors;
    std::string error;
    uint32_t status;
  } cases[] = {
      {set_.c_str(), 4, 1, "Invalid source", 0},
      {set_.c_str(), ZENTO_SOURCE_HOST_DATA, 0, "Positive processor number expected (0)", 0},
      {missing.c_str(), ZENTO_SOURCE_HOST_DATA, 1, "Cannot open set file " + missing + ", error 2",
       ZENTO_STATUS_INITIALIZED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    settings_.processorCount = c.processors;
    Initialize(c.set, c.source, &callbacks_, &settings_, false, false);
    // Exactly one error is expected for each case. "error 2" in the last is the system's code for
    // a file that does not exist.
    EXPECT_EQ(TakeErrors(), Strings{c.error});
    // Refused arguments leave a status of 0, whereas a set that cannot be opened still leaves the
    // initialised flag. Neither is 0xFFFFFFFF, the value for no engine at all, so the engine has
    // to be ended before the next case.
    EXPECT_EQ(GetStatus(), c.status);
    DeInitialize();
  }
}

TEST_F(InterfaceTest, NullErrorCallbackFailsSilently) {
  callbacks_.ErrorCallback = nullptr;
  // Source 4 is refused, but with no error callback the only sign of it is the status of 0. Start
  // on this engine must be silent as well.
  Initialize(set_.c_str(), 4, &callbacks_, &settings_, false, false);
  EXPECT_EQ(GetStatus(), 0u);
  Start();
  DeInitialize();
  EXPECT_TRUE(TakeEvents().empty());

  // The status callback works after a successful Initialize.
  InitializeEmpty(ZENTO_SOURCE_HOST_DATA, false);
  EXPECT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED);
  // The first number is the new status and the second the bits that changed; from 0 to 2 they are
  // the same.
  EXPECT_EQ(TakeEvents(), Strings{"status 2 2"});
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(InterfaceTest, SecondInitializeKeepsTheFirstEngine) {
  InitializeEmpty();
  SetInfo *first = nullptr;
  GetSetInfo(&first);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "empty");
  EXPECT_STREQ(first->description, "a set without units");
  // The source is invalid too, yet the error names the running engine, so that check comes before
  // the arguments are looked at.
  Initialize(set_.c_str(), 4, &callbacks_, &settings_, false, false);
  EXPECT_EQ(TakeErrors(), Strings{"ZENTO system already initialized"});
  SetInfo *again = nullptr;
  GetSetInfo(&again);
  // The same pointer as before shows that the first engine and its set information were not
  // replaced.
  EXPECT_EQ(again, first);
  EXPECT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED);
}

TEST_F(InterfaceTest, CallsWithoutAnEngineReturnTheirFailureValues) {
  auto check = [] {
    EXPECT_EQ(GetStatus(), 0xFFFFFFFFu);
    // A pointer that is not null, and must never be followed, shows that the call really writes
    // null. The sizes of -1 below serve the same purpose.
    SetInfo *header = reinterpret_cast<SetInfo *>(1);
    GetSetInfo(&header);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(GetFrequency(), 0);
    EXPECT_EQ(VolumeTransform(0.5f, 0.3f, 0.7f), 0.0f);
    EXPECT_EQ(GetSoundVolume(), -1.0f);
    EXPECT_EQ(GetEmptyDataPointer(), nullptr);
    int32_t sizes[5] = {-1, -1, -1, -1, -1};
    GetBufferSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);
    for (int32_t size : sizes) EXPECT_EQ(size, 0);
    // Without an engine these three do nothing and report nothing, as there is no callback table
    // to report through. That is checked by the empty lists at the end of the test.
    Start();
    Stop(true);
    DeInitialize();
  };
  check();  // before the first Initialize
  InitializeEmpty();
  DeInitialize();
  // Initialize and DeInitialize may have reported status changes; dropping them lets the final
  // check cover the second round alone.
  TakeEvents();
  check();  // after DeInitialize
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(InterfaceTest, ExportsReportStateChecksAndMissingParts) {
  InitializeEmpty();
  ASSERT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED);
  TakeEvents();
  const char *notStarted = "ZENTO system not started";
  WordGraph graph{};
  // The engine is initialised but not started. A call that returns something checks its failure
  // value inside the lambda, so each row covers both the value and the error. WordGraphRead is not
  // tied to a started engine and gets as far as opening the file.
  const struct {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[] { Stop(true); }, notStarted},
      {[] { WaitForCompletion(); }, notStarted},
      {[] { AddFile("a.wav", 1, 2); }, notStarted},
      {[] { EXPECT_EQ(GetFrequency(), 0); }, notStarted},
      {[] { EXPECT_EQ(VolumeTransformInverse(0.3f, 0.7f, 0.5f), 0.0f); }, notStarted},
      {[] { AddListFile("list.txt"); }, notStarted},
      {[] { EXPECT_FALSE(GetInputFileLength("a.wav", nullptr)); }, notStarted},
      {[] { EXPECT_EQ(GetBigramProbability(0, 1, 2), 0.0f); }, notStarted},
      {[] { WordGraphs(0, true, false); }, notStarted},
      {[] { EXPECT_EQ(WordGraphRead("no such folder/a.wgr"), nullptr); },
       "Cannot open WGR file no such folder/a.wgr, error 2"},
      {[] {
         // Starts as a non-null value so that the null written on failure can be told from an
         // untouched argument.
         ParameterizerUnitInfo *record = reinterpret_cast<ParameterizerUnitInfo *>(1);
         GetParameterizerUnitInfo(0, &record);
         EXPECT_EQ(record, nullptr);
       },
       "Invalid unit number (0)"},
      {[] { EXPECT_EQ(GetTrigramProbability(-1, 1, 2, 3), 0.0f); }, "Invalid unit number (-1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    c.call();
    EXPECT_EQ(TakeErrors(), Strings{c.error});
  }
  // Null and empty graphs need nothing.
  int32_t count = 5;
  // The count is set to 0 even though there is nothing to return, so a caller can loop over it
  // without testing the pointer first. The same holds for the null graph below.
  EXPECT_EQ(WordGraphAlternativesGet(&graph, 0, 10, &count), nullptr);
  EXPECT_EQ(count, 0);
  WordGraphWrite(nullptr, "a.wgr");
  count = 3;
  EXPECT_EQ(WordGraphAlternativesGet(nullptr, 0, 1, &count), nullptr);
  EXPECT_EQ(count, 0);
  CheckCPU();  // every x86-64 processor has SSE2
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED);
}

// With the fake modules an engine really starts.
class InterfaceThreadsTest : public InterfaceTest {};

TEST_F(InterfaceThreadsTest, EngineRunsThroughTheExports) {
  testing::FakeModules fakes;
  // The factory has to be in place before Initialize for the engine to be built with the fake
  // modules.
  SetInterfaceModuleFactory(&fakes);
  InitializeEmpty(ZENTO_SOURCE_HOST_DATA, false);
  // The levels of the transform are not available until Start, so the call gives 0 and an error.
  EXPECT_EQ(VolumeTransform(0.4f, 0.3f, 0.7f), 0.0f);
  EXPECT_EQ(TakeErrors(), Strings{"ZENTO system not started"});
  Start();
  ASSERT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED | ZENTO_STATUS_STARTED);
  // The fake labeler's levels are 0.2 and 0.6.
  EXPECT_NEAR(VolumeTransform(0.4f, 0.3f, 0.7f), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(VolumeTransform(0.2f, 0.3f, 0.7f), 0.3f);
  // The shown value 0.85 lies above 0.7, where the slope is 0.75: 0.6 + 0.15 / 0.75 = 0.8.
  EXPECT_NEAR(VolumeTransformInverse(0.3f, 0.7f, 0.85f), 0.8f, 1e-6);
  int32_t sizes[5] = {-1, -1, -1, -1, -1};
  GetBufferSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);
  // No file requests with host data; 80 blocks of 4000 samples at 16 kHz
  // and 100 frames a second are 2000 frames.
  EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 5),
            (std::vector<int32_t>{0, 2000, 2000, 2000, 10}));
  // From here three calls come at the wrong time: a second Start, a wait before Stop and a second
  // Stop. They give the three errors below in that order, while the wait after Stop is in order
  // and adds none.
  Start();
  WaitForCompletion();
  Stop(true);
  Stop(true);
  PartialWordGraphs(0, true, false);
  WaitForCompletion();
  EXPECT_EQ(GetFrequency(), 16000);
  EXPECT_EQ(TakeErrors(), (Strings{"ZENTO system already started", "ZENTO system not stopped",
                                   "ZENTO system already stopped"}));
}

TEST_F(InterfaceThreadsTest, DeInitializeEndsARunningEngine) {
  testing::FakeModules fakes;
  SetInterfaceModuleFactory(&fakes);
  InitializeEmpty(ZENTO_SOURCE_HOST_DATA, false);
  Start();
  ASSERT_EQ(GetStatus(), ZENTO_STATUS_INITIALIZED | ZENTO_STATUS_STARTED);
  SoundBlock *block = GetEmptyDataPointer();
  ASSERT_NE(block, nullptr);
  // A block without samples is handed over and the engine is neither stopped nor waited for, so
  // DeInitialize has to end it while it runs.
  block->count = 0;
  AddData(true);
  DeInitialize();
  EXPECT_EQ(GetStatus(), 0xFFFFFFFFu);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(NVIItem, TextsAndTranscriptions) {
  // One function does both jobs: null creates an item, and an item is deleted with null returned.
  NVIItem *item = NVICreateDelete(nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->first, nullptr);
  EXPECT_EQ(item->second, nullptr);
  EXPECT_EQ(item->transcriptions.count, 0);
  EXPECT_EQ(item->transcriptions.step, 1);

  // The address itself does not matter. It only has to differ from null, so that a null result
  // proves the call wrote to out.
  char *const sentinel = reinterpret_cast<char *>(&item);
  char *out = sentinel;
  // Index -1 is the first text, -2 the second, and indices from 0 are transcriptions. A null value
  // reads the entry and another value replaces it; out receives the stored text, or null if there
  // is none.
  NVIGetSetItem(item, nullptr, -1, &out);
  EXPECT_EQ(out, nullptr);
  out = sentinel;
  NVIGetSetItem(item, nullptr, 0, &out);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(item->transcriptions.count, 0);

  const char word[] = "word";
  NVIGetSetItem(item, word, -1, &out);
  ASSERT_NE(out, nullptr);
  // The item keeps its own copy, so the caller's buffer may change or go away afterwards.
  EXPECT_NE(out, word);
  EXPECT_STREQ(out, "word");
  NVIGetSetItem(item, "second", -2, &out);
  EXPECT_STREQ(out, "second");
  // The new value is the old entry's own memory, so it must be copied before the old text is
  // released.
  NVIGetSetItem(item, item->first, -1, &out);  // a value that is the entry itself
  EXPECT_STREQ(out, "word");
  NVIGetSetItem(item, nullptr, -2, &out);
  EXPECT_STREQ(out, "second");
  out = sentinel;
  NVIGetSetItem(item, "x", -3, &out);
  EXPECT_EQ(out, nullptr);

  for (const char *t : {"a", "b", "c"}) {
    out = nullptr;
    // A text is appended whatever the index says; 99 would otherwise be far out of range. A null
    // text removes the entry at the index instead.
    NVIAddRemoveItem(item, t, 99, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, t);
    EXPECT_NE(out, t);
  }
  EXPECT_EQ(item->transcriptions.count, 3);
  EXPECT_EQ(item->transcriptions.capacity, 3);  // grown by one at a time

  // With three entries the valid indices are 0 to 2. The values 3 and -1 sit just outside both
  // ends and must leave the list as it is.
  for (int32_t index : {3, -1}) {
    out = sentinel;
    NVIAddRemoveItem(item, nullptr, index, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(item->transcriptions.count, 3);
  }
  out = sentinel;
  NVIAddRemoveItem(item, nullptr, 0, &out);
  EXPECT_EQ(out, nullptr);
  // Removal closes the gap, so later entries move down by one and an index kept from before no
  // longer names the same text.
  ASSERT_EQ(item->transcriptions.count, 2);
  EXPECT_STREQ(item->transcriptions.data[0], "b");
  EXPECT_STREQ(item->transcriptions.data[1], "c");

  NVIGetSetItem(item, "d", 1, &out);
  EXPECT_STREQ(out, "d");
  NVIGetSetItem(item, nullptr, 0, &out);
  EXPECT_STREQ(out, "b");
  out = sentinel;
  // Index 2 equals the count, one past the end. Setting there neither writes nor appends.
  NVIGetSetItem(item, "e", 2, &out);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(item->transcriptions.count, 2);

  EXPECT_EQ(NVICreateDelete(item), nullptr);
}

TEST(WordGraphExtract, DeepCopyOwnedByTheHost) {
  EXPECT_EQ(WordGraphExtract(nullptr), nullptr);
  WordGraphDelete(nullptr);
  // Both names are one function, so a graph may be released through either.
  EXPECT_EQ(&WordGraphExtractedDelete, &WordGraphDelete);

  // WordGraphDelete releases this graph and its two arrays further down, so they are allocated on
  // the C heap and not on the stack or with new.
  WordGraph *graph = static_cast<WordGraph *>(std::calloc(1, sizeof(WordGraph)));
  std::strcpy(graph->name, "utterance");
  graph->languageModelWeight = 12.5;
  graph->slots = 4;
  graph->nodeCount = 3;
  graph->arcCount = 2;
  graph->arcOrder = 3;
  graph->nodeFrames = static_cast<uint32_t *>(std::malloc(3 * sizeof(uint32_t)));
  graph->arcs = static_cast<WordGraphArc *>(std::malloc(2 * sizeof(WordGraphArc)));
  for (uint32_t n = 0; n < 3; n++) graph->nodeFrames[n] = 10 * n;
  graph->arcs[0] = WordGraphArc{0, 1, 7, -3.5f, 1.0};
  graph->arcs[1] = WordGraphArc{1, 2, -1, 0.0f, 0.5};

  WordGraph *copy = WordGraphExtract(graph);
  ASSERT_NE(copy, nullptr);
  // Equal contents at different addresses are what make the copy a deep one.
  EXPECT_NE(copy->nodeFrames, graph->nodeFrames);
  EXPECT_NE(copy->arcs, graph->arcs);
  EXPECT_EQ(std::memcmp(copy->nodeFrames, graph->nodeFrames, 3 * sizeof(uint32_t)), 0);
  EXPECT_EQ(std::memcmp(copy->arcs, graph->arcs, 2 * sizeof(WordGraphArc)), 0);
  // The original goes first, so the checks that follow read memory that belongs to the copy alone.
  WordGraphDelete(graph);
  EXPECT_STREQ(copy->name, "utterance");
  EXPECT_EQ(copy->languageModelWeight, 12.5);
  EXPECT_EQ(copy->slots, 4);
  EXPECT_EQ(copy->arcOrder, 3u);
  EXPECT_EQ(copy->nodeFrames[2], 20u);
  EXPECT_EQ(copy->arcs[1].weight, 0.5);

  // Without its array a count stands for nothing.
  WordGraph bare{};
  bare.nodeCount = 5;
  WordGraph *empty = WordGraphExtract(&bare);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->nodeFrames, nullptr);
  EXPECT_EQ(empty->arcs, nullptr);
  // The count of 5 is not carried over, so code that walks the copy does not follow a null array.
  EXPECT_EQ(empty->nodeCount, 0u);
  WordGraphExtractedDelete(empty);
  WordGraphExtractedDelete(copy);
}

TEST(GetVersion, ReportsTheLibraryVersion) {
  // The expected numbers are read from the build file, so a new version needs no change here. The
  // key must match the text of the project line exactly.
  std::ifstream cmake(std::string(ZENTO_TEST_SOURCE_DIR) + "/../CMakeLists.txt");
  std::stringstream text;
  text << cmake.rdbuf();
  const std::string contents = text.str();
  const std::string key = "project(zento VERSION ";
  const size_t at = contents.find(key);
  ASSERT_NE(at, std::string::npos);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(contents.c_str() + at + key.size(), "%u.%u.%u", &major, &minor, &patch), 3);
  // Each part takes 16 bits, with the major number highest and the lowest 16 bits left at 0:
  // version 1.2.3 would be 0x0001000200030000.
  const uint64_t expected =
      (uint64_t{major} << 48) | (uint64_t{minor} << 32) | (uint64_t{patch} << 16);
  // The starting values differ from the expected ones, so an argument that is not written shows
  // up.
  uint64_t version = 1, second = 0, third = 1;
  GetVersion(&version, &second, &third);
  EXPECT_EQ(version, expected);
  EXPECT_EQ(second, 4355u);
  EXPECT_EQ(third, 0u);
  EXPECT_EQ(FileVersion(1, 2, 3, 4), 0x0001000200030004u);
  // Parts at their largest value must not spill into their neighbours.
  EXPECT_EQ(FileVersion(0xFFFF, 0, 0, 0xFFFF), 0xFFFF00000000FFFFu);
}

TEST(CheckCPU, NeedsEdxBit26) {
  EXPECT_NO_THROW(CheckSse2(1u << 26));
  try {
    // All bits but 26 are set, so no other bit can stand in for it.
    CheckSse2(~(1u << 26));
    ADD_FAILURE() << "no exception";
  } catch (Exception *e) {
    EXPECT_EQ(e->message, "No SSE2 extensions");
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Interface));
    // The exception is thrown as a pointer, which leaves whoever catches it to delete it.
    delete e;
  }
}

}  // namespace
}  // namespace zento
