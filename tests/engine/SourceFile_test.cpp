/*
 * Tests how wave files become sound blocks, first with a SourceFile module alone and then through
 * a whole engine. In the first kind a test queues file names as requests, the module's thread
 * reads them into blocks in a ring, and a collector thread copies the blocks for checking. The
 * ring must be drained or the reader stalls, and the collector can be joined only after an end
 * marker. The request and length tests start no module thread and read the request buffer
 * themselves. The engine tests follow tags and names through fake later stages to the results.
 */
#include "engine/SourceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "support/FakeModules.h"
#include "support/SetFixtures.h"
#include "writers/WaveWriter.h"

namespace zento {
namespace {

using fixtures::TempDir;
using testing::FakeModules;
using testing::GoodSettings;
using testing::RecordingHandler;
using Strings = std::vector<std::string>;

// Exceptions arrive as pointers, so the catcher owns the object; the unique_ptr deletes it after
// the message has been copied into the return value. An empty string means that f threw nothing,
// so success and failure can be checked with the same comparison.
std::string MessageOf(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    return e->message;
  }
  return "";
}

// Speech-like samples: two tones and a slow swell.
std::vector<int16_t> Samples(size_t n, double phase = 0.0) {
  // The peak is at most (9000 + 6000) + 2500 = 17500, so the cast to 16 bits cannot overflow. The
  // same arguments give the same samples, so a test can call this again for its expected values.
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; i++) {
    const double t = static_cast<double>(i) + phase;
    s[i] = static_cast<int16_t>(
        std::lround((9000.0 + 6000.0 * std::sin(t * 0.0007)) * std::sin(t * 0.05) +
                    2500.0 * std::sin(t * 0.31)));
  }
  return s;
}

// The 44-byte header of a 16-bit file without samples.
std::vector<uint8_t> HeaderOnly(bool finished) {
  std::vector<uint8_t> header(WaveHeader::kSize);
  WaveHeader::Build(header.data(), 16000, 0, finished);
  return header;
}

// G.711 loses precision, so samples read from an A-law or mu-law file are compared with this
// encoded and decoded copy, not with the input. The writer library's functions do the work, which
// keeps the expectation independent of SourceFile's own expansion.
std::vector<int16_t> Companded(const std::vector<int16_t> &s, bool aLaw) {
  std::vector<int16_t> out;
  for (int16_t v : s)
    out.push_back(aLaw ? ALawToLinear(LinearToALaw(v)) : MuLawToLinear(LinearToMuLaw(v)));
  return out;
}

// Records warnings as "kind: text" beside what the base handler records. The lock is needed
// because the module's thread reports while the test may be reading, and Warnings returns a copy
// for the same reason.
class Handler : public RecordingHandler {
 public:
  void OnWarning(int32_t kind, const char *text) override {
    std::lock_guard<std::mutex> hold(lock_);
    warnings_.push_back(std::to_string(kind) + ": " + text);
  }
  Strings Warnings() {
    std::lock_guard<std::mutex> hold(lock_);
    return warnings_;
  }

 private:
  std::mutex lock_;
  Strings warnings_;
};

// A copy of a sound block that stays valid after its slot has gone back to the ring. The vector
// holds count samples, so it is empty for an empty last block.
struct Block {
  int32_t count;
  bool last;
  int32_t tag1;
  int32_t tag2;
  std::string name;
  std::vector<int16_t> samples;
};

// A SourceFile module between buffers of the test's own: requests go in,
// sound blocks are collected by a thread of the test. The engine exists
// only for the handler and the status word.
class SourceFileRun {
 public:
  // At 16000 Hz a block holds 16000 / 4 = 4000 samples, the size that the expected shapes in the
  // tests rely on. The engine is initialized but not started. Setup gets pointers to the buffers
  // and the queue, which are declared before module and so are destroyed after it.
  explicit SourceFileRun(int32_t frequency = 16000, float timeFrameRatio = 0.01f)
      : modules_(testing::FakeSettings{.frequency = frequency, .timeFrameRatio = timeFrameRatio}),
        engine_(modules_) {
    engine_.Initialize(ZENTO_SOURCE_HOST_DATA, &handler, GoodSettings(), false, false);
    requests.Prepare(256);
    sound.Prepare(frequency / 4);
    module = std::make_unique<SourceFile>(&engine_);
    module->Setup(&requests, &sound, &queue, frequency, timeFrameRatio);
  }

  // Covers tests that leave early, for example through a failed ASSERT. The module's thread must
  // be gone first, since only then is the test the sole producer and may put the end marker into
  // the sound ring. The collector has to be joined because destroying a joinable std::thread
  // terminates the program.
  ~SourceFileRun() {
    if (thread_ != nullptr && !thread_->Ended()) {
      thread_->Terminate();
      thread_->Wait();
    }
    if (collector_.joinable()) {
      if (!CollectorDone()) DeliverEnd();
      collector_.join();
    }
    Thread::Close(thread_);
  }

  // The thread gets a bare pointer to the module, so the module must outlive it; the destructor
  // waits for the thread before the members go. With collect false nothing empties the sound ring
  // until StartCollector is called.
  void Begin(bool collect = true) {
    int error = 0;
    thread_ = Thread::Begin(&ZENTOModule::ThreadEntry, module.get(), &error);
    ASSERT_NE(thread_, nullptr) << error;
    if (collect) StartCollector();
  }

  // Takes blocks until one has its end flag set; that marker itself is not recorded. The flag and
  // the contents are read before ReleaseSlot, because afterwards the producer may fill the slot
  // again. Setting collectorDone_ tells the destructor that no further marker is needed.
  void StartCollector() {
    collector_ = std::thread([this] {
      for (;;) {
        SoundBlock *b = sound.TakeFilled();
        const bool end = b->end;
        if (!end) {
          std::lock_guard<std::mutex> hold(lock_);
          blocks_.push_back(Block{b->count, b->last, b->tag1, b->tag2, b->name,
                                  std::vector<int16_t>(b->samples, b->samples + b->count)});
        }
        sound.ReleaseSlot();
        if (end) break;
      }
      std::lock_guard<std::mutex> hold(lock_);
      collectorDone_ = true;
    });
  }

  // The marker queues behind the files already added, so those are read first. A run that is meant
  // to end normally needs it before Finish, which waits for the module's thread to end.
  void EndRequest() {
    InputFileRequest *r = requests.TakeFree();
    r->end = true;
    requests.Deliver();
  }

  // Waits for the module thread and the collector. The module delivers the
  // end marker only when it ends normally (finished, nothing reported);
  // otherwise the test, now the only producer, ends the collection.
  void Finish() {
    // Both conditions are needed: a thread that failed sets the finished bit too but has reported
    // an error, while a stopped thread reports nothing and leaves the bit clear. In both cases the
    // collector would go on waiting for a marker, and the join below would not return.
    thread_->Wait();
    const bool normalEnd =
        (engine_.GetStatus() & ZENTO_STATUS_SOURCE_FILE_FINISHED) != 0 && handler.Errors().empty();
    if (!normalEnd) DeliverEnd();
    endedByModule = normalEnd;
    if (collector_.joinable()) collector_.join();
  }

  bool Finished() { return (engine_.GetStatus() & ZENTO_STATUS_SOURCE_FILE_FINISHED) != 0; }

  // Returns a copy, so a test can go through the blocks while the collector is still adding to
  // them.
  std::vector<Block> Blocks() {
    std::lock_guard<std::mutex> hold(lock_);
    return blocks_;
  }

  // Waits (up to 10 s) until the blocks hold at least n samples.
  bool WaitForSamples(size_t n) {
    for (int i = 0; i < 1000; i++) {
      size_t total = 0;
      for (const Block &b : Blocks()) total += b.samples.size();
      if (total >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A reader that stalls makes the caller's ASSERT fail instead of hanging the test.
    return false;
  }

  Handler handler;
  Buffer<InputFileRequest> requests;
  Buffer<SoundBlock> sound;
  ControlQueue queue;
  std::unique_ptr<SourceFile> module;
  bool endedByModule = false;

 private:
  bool CollectorDone() {
    std::lock_guard<std::mutex> hold(lock_);
    return collectorDone_;
  }
  // Needs a free slot, so the collector has to be running if the ring may be full.
  void DeliverEnd() {
    SoundBlock *b = sound.TakeFree();
    b->end = true;
    sound.Deliver();
  }

  // Declared before engine_, which is built on it and therefore has to be destroyed first.
  FakeModules modules_;
  Engine engine_;
  Thread *thread_ = nullptr;
  std::thread collector_;
  std::mutex lock_;
  std::vector<Block> blocks_;
  bool collectorDone_ = false;
};

// The samples of every block of one file, joined.
std::vector<int16_t> SamplesOf(const std::vector<Block> &blocks, const std::string &name) {
  std::vector<int16_t> all;
  for (const Block &b : blocks) {
    if (b.name == name) all.insert(all.end(), b.samples.begin(), b.samples.end());
  }
  return all;
}

struct Shape {
  std::string name;
  int32_t count;
  bool last;
};

// Cuts off the directory and the slash after it, so expectations can use plain file names. Each
// block's name must therefore start with the path of dir. Tags and samples are left out; the tests
// compare those separately.
std::vector<Shape> ShapesOf(const std::vector<Block> &blocks, const TempDir &dir) {
  std::vector<Shape> shapes;
  for (const Block &b : blocks) {
    shapes.push_back(Shape{b.name.substr(dir.Path().size() + 1), b.count, b.last});
  }
  return shapes;
}

// EXPECT_EQ on vectors of shapes needs this operator, and GoogleTest prints a mismatch through
// PrintTo below.
bool operator==(const Shape &a, const Shape &b) {
  return a.name == b.name && a.count == b.count && a.last == b.last;
}

void PrintTo(const Shape &s, std::ostream *os) {
  *os << "{" << s.name << ", " << s.count << (s.last ? ", last}" : "}");
}

// ---------------------------------------------------------------------------
// G.711

TEST(G711Expansion, MatchesTheStandardsDecodingRule) {
  // Ends, smallest steps and segment starts of both scales, as 16-bit
  // outputs of the standard's decoders (A-law scaled by 8, mu-law by 4).
  const std::pair<uint8_t, int16_t> aLaw[] = {{0xD5, 8},      {0x55, -8},   {0xAA, 32256},
                                              {0x2A, -32256}, {0x80, 5504}, {0x00, -5504},
                                              {0xC5, 264},    {0xF5, 528}};
  // Mu-law codes are stored inverted: 0xEF becomes 0x10, segment 1 with step 0, which decodes to
  // (132 << 1) - 132 = 132. 0xDF is segment 2, (132 << 2) - 132 = 396.
  const std::pair<uint8_t, int16_t> muLaw[] = {{0xFF, 0},   {0x7F, 0},     {0xFE, 8},
                                               {0x7E, -8},  {0x80, 32124}, {0x00, -32124},
                                               {0xEF, 132}, {0xDF, 396}};
  for (auto [code, value] : aLaw) EXPECT_EQ(SourceFile::ExpandALaw(code), value) << int(code);
  for (auto [code, value] : muLaw) EXPECT_EQ(SourceFile::ExpandMuLaw(code), value) << int(code);
  for (int c = 0; c < 256; c++) {
    const uint8_t code = static_cast<uint8_t>(c);
    // Against the classic shift-and-bias decoders of the writer library.
    EXPECT_EQ(SourceFile::ExpandALaw(code), ALawToLinear(code)) << c;
    EXPECT_EQ(SourceFile::ExpandMuLaw(code), MuLawToLinear(code)) << c;
    // Each decoded value encodes back to a code of the same value.
    EXPECT_EQ(SourceFile::ExpandALaw(LinearToALaw(SourceFile::ExpandALaw(code))),
              SourceFile::ExpandALaw(code));
    // The codes themselves are not compared, because 0xFF and 0x7F both decode to 0 and the
    // encoder can return just one of them.
    EXPECT_EQ(SourceFile::ExpandMuLaw(LinearToMuLaw(SourceFile::ExpandMuLaw(code))),
              SourceFile::ExpandMuLaw(code));
  }
}

// ---------------------------------------------------------------------------
// Reading files

TEST(SourceFileThreads, PcmALawAndMuLawFilesOfTheSameSamplesGiveTheSameBlocks) {
  // Declared before the run, so the directory is removed only after the run's destructor has ended
  // the thread that reads from it.
  TempDir dir;
  const std::vector<int16_t> samples = Samples(9000);
  const std::string pcm = dir.File("pcm.wav"), alaw = dir.File("alaw.wav"),
                    mulaw = dir.File("mulaw.wav");
  WriteFileBytes(pcm, Pcm16Wave(samples, 16000));
  WriteFileBytes(alaw, ALawWave(samples, 16000));
  WriteFileBytes(mulaw, MuLawWave(samples, 16000));

  SourceFileRun run;
  run.Begin();
  run.module->AddFile(pcm.c_str(), 1, 2);
  run.module->AddFile(alaw.c_str(), 3, 4);
  run.module->AddFile(mulaw.c_str(), 5, 6);
  run.EndRequest();
  run.Finish();

  EXPECT_TRUE(run.endedByModule);
  EXPECT_TRUE(run.Finished());
  EXPECT_TRUE(run.handler.Errors().empty());
  const std::vector<Block> blocks = run.Blocks();
  EXPECT_EQ(ShapesOf(blocks, dir), (std::vector<Shape>{{"pcm.wav", 4000, false},
                                                       {"pcm.wav", 4000, false},
                                                       {"pcm.wav", 1000, true},
                                                       {"alaw.wav", 4000, false},
                                                       {"alaw.wav", 4000, false},
                                                       {"alaw.wav", 1000, true},
                                                       {"mulaw.wav", 4000, false},
                                                       {"mulaw.wav", 4000, false},
                                                       {"mulaw.wav", 1000, true}}));
  // Three blocks belong to each file, so i / 3 is the file's index: blocks 3 to 5 give 1 and must
  // carry the tags 3 and 4 of the A-law file.
  for (size_t i = 0; i < blocks.size(); i++) {
    EXPECT_EQ(blocks[i].tag1, static_cast<int32_t>(2 * (i / 3) + 1));
    EXPECT_EQ(blocks[i].tag2, static_cast<int32_t>(2 * (i / 3) + 2));
  }
  EXPECT_EQ(SamplesOf(blocks, pcm), samples);
  EXPECT_EQ(SamplesOf(blocks, alaw), Companded(samples, true));
  EXPECT_EQ(SamplesOf(blocks, mulaw), Companded(samples, false));
}

// The file with a pad byte after every odd-sized chunk before the data
// chunk (the writer lays chunks end to end), the RIFF size corrected.
std::vector<uint8_t> WithPadBytes(const std::vector<uint8_t> &bytes) {
  // The first 12 bytes are "RIFF", the size and "WAVE"; the chunks start after them.
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 12);
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = static_cast<uint32_t>(bytes[at + 4]) | bytes[at + 5] << 8 |
                          bytes[at + 6] << 16 | static_cast<uint32_t>(bytes[at + 7]) << 24;
    const bool data = std::memcmp(&bytes[at], "data", 4) == 0;
    // The data chunk takes everything that is left, whatever its size field says, and ends the
    // walk. Other chunks are their 8-byte head plus size bytes, so a "LIST" of 3 bytes ends 11
    // bytes after its start.
    const size_t end = data ? bytes.size() : at + 8 + size;
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(end));
    if (data) break;
    // The pad byte is not counted in the chunk's own size. Its value is not zero, so a reader that
    // fails to skip it sees a wrong chunk name next.
    if (size % 2 == 1) out.push_back(0xEE);
    at = end;
  }
  // The RIFF size leaves out the first 8 bytes, the name and the size field itself, and is stored
  // with the low byte first.
  const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return out;
}

TEST(SourceFileThreads, FollowsTheChunkRulesAndBlockBoundaries) {
  TempDir dir;
  // An odd-sized chunk with its pad byte before a format chunk of 18
  // bytes, an odd-sized chunk with its pad byte between format and data,
  // and an odd data size: the last byte is dropped.
  WaveFileSpec chunky;
  chunky.extraFormatBytes = 2;
  chunky.chunksBeforeFormat.push_back(WaveChunk{"LIST", {1, 2, 3}});
  chunky.chunksBeforeData.push_back(WaveChunk{"note", {'a', 'b', 'c', 'd', 'e'}});
  const std::vector<int16_t> five = Samples(5000);
  // 10001 bytes: the copy below overwrites the first 10000 with the 5000 samples, and the final
  // 0x7F stays as the half sample to be dropped.
  chunky.data.resize(2 * five.size() + 1, 0x7F);
  std::memcpy(chunky.data.data(), five.data(), 2 * five.size());
  WriteFileBytes(dir.File("chunky.wav"), WithPadBytes(BuildWaveFile(chunky)));
  // Data chunk of size 0: no block outside follow mode.
  WriteFileBytes(dir.File("empty.wav"), HeaderOnly(true));
  // Exactly two blocks: the second full one is the last.
  WriteFileBytes(dir.File("exact.wav"), Pcm16Wave(Samples(8000), 16000));
  WriteFileBytes(dir.File("tiny.wav"), MuLawWave(Samples(3), 16000));

  SourceFileRun run;
  run.Begin();
  for (const char *name : {"chunky.wav", "empty.wav", "exact.wav", "tiny.wav"}) {
    run.module->AddFile(dir.File(name).c_str(), 0, 0);
  }
  run.EndRequest();
  run.Finish();

  EXPECT_TRUE(run.endedByModule);
  EXPECT_TRUE(run.handler.Errors().empty());
  // empty.wav has no entry at all. The second block of exact.wav is full and still flagged, so the
  // reader has to tell from the data size, not from a short read, that nothing follows.
  EXPECT_EQ(ShapesOf(run.Blocks(), dir), (std::vector<Shape>{{"chunky.wav", 4000, false},
                                                             {"chunky.wav", 1000, true},
                                                             {"exact.wav", 4000, false},
                                                             {"exact.wav", 4000, true},
                                                             {"tiny.wav", 3, true}}));
  EXPECT_EQ(SamplesOf(run.Blocks(), dir.File("chunky.wav")), five);
}

TEST(SourceFileThreads, MissingFileGivesAWarningAndTheNextFileIsRead) {
  TempDir dir;
  const std::string missing = dir.File("missing.wav"), good = dir.File("good.wav");
  WriteFileBytes(good, Pcm16Wave(Samples(100), 16000));
  SourceFileRun run;
  run.Begin();
  run.module->AddFile(missing.c_str(), 1, 2);
  run.module->AddFile(good.c_str(), 3, 4);
  run.EndRequest();
  run.Finish();

  // The leading 1 is the warning's kind, added by Handler; error 2 is ENOENT. A missing file is a
  // warning only, so the thread goes on to the next request and still ends normally.
  EXPECT_EQ(run.handler.Warnings(), Strings{"1: Cannot open input file " + missing + ", error 2"});
  EXPECT_TRUE(run.handler.Errors().empty());
  ASSERT_EQ(run.Blocks().size(), 1u);
  EXPECT_EQ(run.Blocks()[0].name, good);
  EXPECT_EQ(run.Blocks()[0].tag1, 3);
  EXPECT_EQ(run.Blocks()[0].tag2, 4);
  EXPECT_TRUE(run.Blocks()[0].last);
  EXPECT_TRUE(run.endedByModule);
}

// Each case: the thread's error, and GetInputFileLength's on the same file.
struct BadFile {
  const char *label;
  std::function<std::vector<uint8_t>()> bytes;  // empty function: a folder
  const char *threadMessage;
  const char *lengthMessage;  // "" when the header is fine
  int32_t blocks;             // delivered before the error
};

// Takes the bytes by value, so the caller's good file stays intact for the other cases. Only the
// characters of text are written, without the closing zero; "\x0e" therefore changes one byte.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, const char *text) {
  std::memcpy(bytes.data() + offset, text, std::strlen(text));
  return bytes;
}

// Gives a mono or other header with 400 zero bytes of data, so a refusal comes from the format
// fields and not from missing sound.
WaveFileSpec Spec(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFileSpec s;
  s.tag = tag;
  s.channels = channels;
  s.samplesPerSecond = rate;
  s.bitsPerSample = bits;
  s.data.resize(400);
  return s;
}

TEST(SourceFileThreads, RefusesFilesItCannotReadWithTheirMessages) {
  const std::vector<uint8_t> good = Pcm16Wave(Samples(1000), 16000);
  // Tags 1, 3 and 6 are PCM, float and A-law. The patches hit fixed places in the 44-byte header:
  // 0 is the RIFF name, 8 the form type, 16 the size of the format chunk (16 becomes 14), and 36
  // the name of the data chunk.
  const BadFile cases[] = {
      {"stereo", [] { return BuildWaveFile(Spec(1, 2, 16000, 16)); },
       "Invalid format of input file ", "Invalid format of input file ", 0},
      {"pcm8", [] { return BuildWaveFile(Spec(1, 1, 16000, 8)); }, "Invalid format of input file ",
       "Invalid format of input file ", 0},
      {"alaw16", [] { return BuildWaveFile(Spec(6, 1, 16000, 16)); },
       "Invalid format of input file ", "Invalid format of input file ", 0},
      {"float", [] { return BuildWaveFile(Spec(3, 1, 16000, 32)); },
       "Invalid format of input file ", "Invalid format of input file ", 0},
      {"rate8000", [] { return BuildWaveFile(Spec(1, 1, 8000, 16)); },
       "Unsupported frequency in input file ", "Unsupported frequency in wave file ", 0},
      {"shortformat", [&] { return Patched(good, 16, "\x0e"); }, "Invalid format of input file ",
       "Invalid format of input file ", 0},
      {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 30); },
       "Invalid input file ", "Invalid input file ", 0},
      {"empty", [] { return std::vector<uint8_t>(); }, "Invalid input file ", "Invalid input file ",
       0},
      {"notriff", [&] { return Patched(good, 0, "RIFX"); }, "Invalid input file ",
       "Invalid input file ", 0},
      {"notwave", [&] { return Patched(good, 8, "AVI "); }, "Invalid input file ",
       "Invalid input file ", 0},
      {"nodata", [&] { return Patched(good, 36, "LIST"); }, "Invalid input file ",
       "Invalid input file ", 0},
      {"shortdata",
       [] {
         // The header promises 20000 bytes but 10000 follow. The first block takes 8000 of them
         // and is delivered; the second finds only 2000 and fails. The length query succeeds,
         // since the header alone is consistent.
         WaveFileSpec s = Spec(1, 1, 16000, 16);
         s.data.resize(2 * 5000);
         s.dataSizeField = 2 * 10000;
         return BuildWaveFile(s);
       },
       "Invalid input file ", "", 1},
      {"folder", nullptr, "Cannot read from input file ", "Cannot read from input file ", 0},
  };
  for (const BadFile &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File(c.label);
    if (c.bytes) {
      const std::vector<uint8_t> bytes = c.bytes();
      if (bytes.empty()) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fclose(f), 0);
      } else {
        WriteFileBytes(path, bytes);
      }
    } else {
      // A folder can be opened for reading on Linux, and the failure comes with the first read, as
      // error 21 (EISDIR). This tests the read error apart from the open error.
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    const std::string tail = c.bytes ? "" : ", error 21";
    SourceFileRun run;
    run.Begin();
    run.module->AddFile(path.c_str(), 0, 0);
    // No end request was queued: the error alone has to end the thread, or this would wait without
    // end.
    run.Finish();
    EXPECT_EQ(run.handler.Errors(), Strings{c.threadMessage + path + tail});
    EXPECT_FALSE(run.endedByModule);
    EXPECT_TRUE(run.Finished());  // a failed thread still counts as finished
    EXPECT_EQ(static_cast<int32_t>(run.Blocks().size()), c.blocks);
    for (const Block &b : run.Blocks()) EXPECT_FALSE(b.last);

    int32_t frames = -7;
    const std::string lengthMessage =
        MessageOf([&] { run.module->GetInputFileLength(path.c_str(), &frames); });
    // The first character decides: an empty lengthMessage expects no exception, and then neither
    // path nor tail is added.
    EXPECT_EQ(lengthMessage, *c.lengthMessage ? c.lengthMessage + path + tail : "");
  }
}

TEST(SourceFileThreads, FollowModeReadsAGrowingFileUntilItsSizeIsWritten) {
  TempDir dir;
  const std::string growing = dir.File("growing.wav"), after = dir.File("after.wav");
  const std::vector<int16_t> samples = Samples(11000);
  WriteFileBytes(after, Pcm16Wave(Samples(10), 16000));
  std::vector<uint8_t> header = HeaderOnly(false);  // both sizes 0: being written
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(samples.data());
  std::FILE *writer = std::fopen(growing.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  // Takes byte offsets, not sample numbers, so a cut can fall inside a sample. The flush is needed
  // for the reader to see the bytes, which would otherwise stay in the stdio buffer.
  auto append = [&](size_t from, size_t to) {
    ASSERT_EQ(std::fwrite(bytes + from, 1, to - from, writer), to - from);
    ASSERT_EQ(std::fflush(writer), 0);
  };
  ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), writer), header.size());
  // 3000 samples and the first byte of the next one.
  append(0, 6001);

  SourceFileRun run;
  // Queued before the thread begins, so follow mode is already requested when the first file is
  // opened.
  run.queue.Put(kToggleFollowMode, 0, 0, true);
  run.Begin();
  run.module->AddFile(growing.c_str(), 8, 9);
  run.module->AddFile(after.c_str(), 0, 0);
  // 3000 samples are less than a block, so in follow mode the reader must hand on what it has.
  // Block sizes thus depend on timing, and the checks below compare joined samples instead of
  // shapes.
  ASSERT_TRUE(run.WaitForSamples(3000));
  // The half sample is completed and the file grows past a block.
  append(6001, 2 * 9000);
  ASSERT_TRUE(run.WaitForSamples(9000));
  // All data must be in the file before the header gets its sizes, because the size tells the
  // reader where the file ends.
  append(2 * 9000, 2 * samples.size());
  // The writer finishes the file: sizes into the header.
  WaveHeader::Build(header.data(), 16000, static_cast<uint32_t>(2 * samples.size()));
  ASSERT_EQ(std::fseek(writer, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), writer), header.size());
  ASSERT_EQ(std::fclose(writer), 0);
  run.EndRequest();
  run.Finish();

  EXPECT_TRUE(run.handler.Errors().empty());
  EXPECT_TRUE(run.endedByModule);
  const std::vector<Block> blocks = run.Blocks();
  EXPECT_EQ(SamplesOf(blocks, growing), samples);
  ASSERT_GE(blocks.size(), 2u);
  // Only the file's final block is flagged; the next file follows, and
  // being finished it is read as usual.
  for (size_t i = 0; i + 2 < blocks.size(); i++) EXPECT_FALSE(blocks[i].last) << i;
  // Counted from the back, as the number of blocks for the growing file is not fixed; after.wav
  // fills exactly one block, so the one before it must be the growing file's last.
  EXPECT_EQ(blocks[blocks.size() - 2].name, growing);
  EXPECT_TRUE(blocks[blocks.size() - 2].last);
  EXPECT_EQ(blocks[blocks.size() - 2].tag1, 8);
  EXPECT_EQ(blocks.back().name, after);
  EXPECT_EQ(blocks.back().count, 10);
  EXPECT_TRUE(blocks.back().last);
}

TEST(SourceFileThreads, FollowModeEndsAFileOfWholeBlocksWithAnEmptyLastBlock) {
  TempDir dir;
  const std::string path = dir.File("whole.wav");
  std::vector<uint8_t> bytes = Pcm16Wave(Samples(8000), 16000);
  // Still being written when the reader opens it.
  WaveHeader::Build(bytes.data(), 16000, 0, false);
  WriteFileBytes(path, bytes);

  SourceFileRun run;
  run.queue.Put(kToggleFollowMode, 0, 0, true);
  run.Begin();
  run.module->AddFile(path.c_str(), 0, 0);
  ASSERT_TRUE(run.WaitForSamples(8000));
  // Gives the reader time to reach the end of the data while the header still has no size, so both
  // full blocks have gone out unflagged.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The writer finishes it: the header is rewritten in place.
  WaveHeader::Build(bytes.data(), 16000, 2 * 8000);
  // "r+b" keeps the samples in place; "wb" would cut the file to nothing before the header is
  // written.
  std::FILE *writer = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, WaveHeader::kSize, writer), WaveHeader::kSize);
  ASSERT_EQ(std::fclose(writer), 0);
  run.EndRequest();
  run.Finish();

  EXPECT_TRUE(run.handler.Errors().empty());
  // Outside follow mode the second of two full blocks carries the flag. Here it was sent before
  // the size was known, so an extra block with 0 samples has to carry it.
  EXPECT_EQ(ShapesOf(run.Blocks(), dir),
            (std::vector<Shape>{
                {"whole.wav", 4000, false}, {"whole.wav", 4000, false}, {"whole.wav", 0, true}}));
}

TEST(SourceFileThreads, StopMessageEndsAtOnceWithoutAFinishedBit) {
  TempDir dir;
  const std::string big = dir.File("big.wav");
  WriteFileBytes(big, Pcm16Wave(Samples(150 * 4000), 16000));
  SourceFileRun run;
  run.Begin(false);  // nothing takes the blocks: the reader fills the ring
  run.module->AddFile(big.c_str(), 0, 0);
  // The stop is queued before the collector starts, so the reader meets it long before it could
  // deliver all 150 blocks.
  run.queue.Put(kStopSourceFile, 0, 0, false);
  run.StartCollector();
  run.Finish();

  // Neither the finished bit nor an end marker comes from a stopped module, so Finish had to
  // deliver the marker itself.
  EXPECT_FALSE(run.endedByModule);
  EXPECT_FALSE(run.Finished());
  EXPECT_TRUE(run.handler.Errors().empty());
  EXPECT_LT(run.Blocks().size(), 150u);
  for (const Block &b : run.Blocks()) EXPECT_FALSE(b.last);
  // The request taken last went back: all ten slots are free.
  for (int i = 0; i < 10; i++) {
    // If the module had kept the slot of the request it was working on, one of the ten calls would
    // find no free slot.
    run.requests.TakeFree();
    run.requests.Deliver();
  }
}

TEST(SourceFileThreads, UnsupportedMessageEndsTheThread) {
  TempDir dir;
  const std::string path = dir.File("a.wav");
  WriteFileBytes(path, Pcm16Wave(Samples(10), 16000));
  SourceFileRun run;
  // Queued before the thread begins, so it is handled before any sound of a.wav is delivered.
  run.queue.Put(kWaveSaving, 0, 0, true);
  run.Begin();
  run.module->AddFile(path.c_str(), 0, 0);
  run.Finish();
  EXPECT_EQ(run.handler.Errors(), Strings{"Unsupported message type 2"});
  EXPECT_TRUE(run.Blocks().empty());
  EXPECT_TRUE(run.Finished());
}

// ---------------------------------------------------------------------------
// Requests and lengths (no module thread: the request buffer is read here)

std::vector<std::string> QueuedNames(SourceFileRun &run, size_t n) {
  // Plays the module's part as the reader of the requests, so no module thread may run and at
  // least n requests must be queued. The name is copied into a string before the slot is released,
  // in the form "name|tag1,tag2", with "|end" added for an end marker.
  std::vector<std::string> names;
  for (size_t i = 0; i < n; i++) {
    InputFileRequest *r = run.requests.TakeFilled();
    names.push_back(std::string(r->name) + "|" + std::to_string(r->tag1) + "," +
                    std::to_string(r->tag2) + (r->end ? "|end" : ""));
    run.requests.ReleaseSlot();
  }
  return names;
}

TEST(SourceFileRequests, AddFileRefusesNamesThatDoNotFit) {
  SourceFileRun run;
  // 255 characters is the longest name accepted, and 256 the shortest one refused.
  const std::string fits(255, 'f'), tooLong(256, 'x');
  run.module->AddFile(fits.c_str(), -1, 7);
  EXPECT_EQ(MessageOf([&] { run.module->AddFile(tooLong.c_str(), 0, 0); }),
            "Input file name too long (256)");
  EXPECT_EQ(MessageOf([&] { run.module->AddFile(nullptr, 0, 0); }),
            "Invalid input file name (NULL)");
  // Shows that the refused calls queued nothing: "last" must come straight after the first name.
  run.module->AddFile("last", 0, 0);
  EXPECT_EQ(QueuedNames(run, 2), (Strings{fits + "|-1,7", "last|0,0"}));
}

TEST(SourceFileRequests, ListFileQueuesTrimmedNonEmptyLines) {
  TempDir dir;
  const std::string list = dir.File("files.lst");
  // Seven lines give five names. Blank lines are skipped, the blank inside "two words.wav" stays,
  // the carriage return goes with the trimmed blanks, bytes above 0x7F pass unchanged, and the
  // last line needs no newline.
  const std::string text = std::string("  one.wav  \n") + "\n" + "\t two words.wav\r\n" + "   \n" +
                           "caf\xC3\xA9.wav\n" + std::string(255, 'n') + "\n" + "last.wav";
  WriteFileBytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  SourceFileRun run;
  run.module->AddListFile(list.c_str());
  EXPECT_EQ(QueuedNames(run, 5), (Strings{"one.wav|0,0", "two words.wav|0,0", "caf\xC3\xA9.wav|0,0",
                                          std::string(255, 'n') + "|0,0", "last.wav|0,0"}));
}

TEST(SourceFileRequests, ListFileErrorsCarryTheListName) {
  TempDir dir;
  const std::string missing = dir.File("missing.lst"), folder = dir.File("folder.lst"),
                    longLine = dir.File("long.lst");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The second line is 256 characters even after trimming, so it is refused with its line number.
  // Reading stops there, and never.wav is not queued.
  const std::string text = "first.wav\n" + std::string(256, 'x') + "  \nnever.wav\n";
  WriteFileBytes(longLine, std::vector<uint8_t>(text.begin(), text.end()));
  SourceFileRun run;
  EXPECT_EQ(MessageOf([&] { run.module->AddListFile(missing.c_str()); }),
            "Cannot open list file " + missing + ", error 2");
  EXPECT_EQ(MessageOf([&] { run.module->AddListFile(folder.c_str()); }),
            "Cannot read from list file " + folder + ", error 21");
  EXPECT_EQ(MessageOf([&] { run.module->AddListFile(longLine.c_str()); }),
            "Input file name too long in list file " + longLine + " (line 2)");
  EXPECT_EQ(MessageOf([&] { run.module->AddListFile(nullptr); }), "Invalid list file name (NULL)");
  // The lines before the refused one stay queued.
  run.module->AddFile("marker", 0, 0);
  EXPECT_EQ(QueuedNames(run, 2), (Strings{"first.wav|0,0", "marker|0,0"}));
}

TEST(SourceFileRequests, InputFileLengthInFrames) {
  struct Case {
    const char *label;
    std::vector<uint8_t> bytes;
    int32_t frames;
    bool result;
  };
  WaveFileSpec odd = Spec(1, 1, 16000, 16);
  // 32001 bytes hold 16000 whole samples; the odd byte does not count.
  odd.data.resize(32001);
  std::vector<uint8_t> unfinished = Pcm16Wave(Samples(16000), 16000);
  WaveHeader::Build(unfinished.data(), 16000, 0, false);
  // A frame is 16000 * 0.01 = 160 samples, and the expected number is one less than the whole
  // frames: 16000 / 160 = 100 gives 99, and 160 samples give 0 with true. Too short a file also
  // gives 0, but with false, so the return value is what tells the two apart.
  const Case cases[] = {
      {"pcm 1.0 s", Pcm16Wave(Samples(16000), 16000), 99, true},
      {"a-law 1.0 s", ALawWave(Samples(16000), 16000), 99, true},
      {"mu-law 0.5 s", MuLawWave(Samples(8000), 16000), 49, true},
      {"odd size", BuildWaveFile(odd), 99, true},
      {"one frame", Pcm16Wave(Samples(160), 16000), 0, true},
      {"under a frame", Pcm16Wave(Samples(100), 16000), 0, false},
      {"being written", unfinished, 0, false},
  };
  TempDir dir;
  SourceFileRun run;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.File("length.wav");
    // The same path is rewritten for each case, so the answer has to come from the file's present
    // contents.
    WriteFileBytes(path, c.bytes);
    int32_t frames = -7;
    // Starts as the opposite of the expected result, so a call that assigns nothing is noticed.
    bool result = !c.result;
    EXPECT_EQ(MessageOf([&] { result = run.module->GetInputFileLength(path.c_str(), &frames); }),
              "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(frames, c.frames);
  }
  int32_t frames = -7;
  const std::string missing = dir.File("missing.wav");
  EXPECT_EQ(MessageOf([&] { run.module->GetInputFileLength(missing.c_str(), &frames); }),
            "Cannot open input file " + missing + ", error 2");
  // On an exception the output keeps its old value, unlike the false results above, which set it
  // to 0.
  EXPECT_EQ(frames, -7);
}

// ---------------------------------------------------------------------------
// Through the engine, with the fake parameterizer, labeler and decoder: one
// result per sound block, its word the block's first tag.

class SourceFileEngineThreads : public ::testing::Test {
 protected:
  void Make(int32_t source) {
    engine = std::make_unique<Engine>(modules);
    engine->Initialize(source, &handler, GoodSettings(), false, false);
    engine->Start();
  }
  // Delivers one complete block as the host would. The samples are left unset, since the checks
  // look only at tag and name, and snprintf cuts a name that is too long for the field.
  void Feed(int32_t tag, const char *name) {
    SoundBlock *block = engine->GetEmptyDataPointer();
    block->count = 10;
    block->last = true;
    block->tag1 = tag;
    std::snprintf(block->name, sizeof block->name, "%s", name);
    block->end = false;
    engine->AddData(true);
  }
  Strings Results() {
    Strings out;
    for (const auto &w : handler.Results()) {
      // For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so "host" is kept
      // whole.
      const size_t slash = w.name.rfind('/');
      out.push_back(std::to_string(w.word) + " " + w.name.substr(slash + 1));
    }
    return out;
  }

  TempDir dir;
  Handler handler;
  FakeModules modules;
  // Declared last, so it is destroyed before the handler and the modules it was given.
  std::unique_ptr<Engine> engine;
};

TEST_F(SourceFileEngineThreads, FilesAndListFilesReachTheResults) {
  const std::string a = dir.File("a.wav"), b = dir.File("b.wav"), list = dir.File("list.lst");
  WriteFileBytes(a, Pcm16Wave(Samples(16000), 16000));
  WriteFileBytes(b, ALawWave(Samples(5000), 16000));
  const std::string text = " " + b + "\n\n" + a + "\n";
  WriteFileBytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  Make(ZENTO_SOURCE_FILES);

  int32_t frames = 0;
  EXPECT_TRUE(engine->GetInputFileLength(a.c_str(), &frames));
  EXPECT_EQ(frames, 99);
  engine->AddFile(a.c_str(), 5, 6);
  engine->AddListFile(list.c_str());
  // The files already queued are still read to their end after this call; new ones are refused
  // from here on.
  engine->Stop(true);
  EXPECT_EQ(MessageOf([&] { engine->AddFile(a.c_str(), 0, 0); }), "ZENTO system already stopped");
  EXPECT_EQ(MessageOf([&] { engine->AddListFile(list.c_str()); }), "ZENTO system already stopped");
  engine->WaitForCompletion();
  // Lengths need only a started engine.
  frames = 0;
  EXPECT_TRUE(engine->GetInputFileLength(b.c_str(), &frames));
  EXPECT_EQ(frames, 30);  // 5000 / 16000 / 0.01 = 31.25

  // 16000 samples make four blocks and 5000 make two. The direct call gives its tag 5 to all
  // blocks of a.wav, while the files from the list get tag 0 and follow in the order of its lines.
  EXPECT_EQ(Results(), (Strings{"5 a.wav", "5 a.wav", "5 a.wav", "5 a.wav", "0 b.wav", "0 b.wav",
                                "0 a.wav", "0 a.wav", "0 a.wav", "0 a.wav"}));
  EXPECT_TRUE(handler.Errors().empty());
  EXPECT_NE(engine->GetStatus() & ZENTO_STATUS_SOURCE_FILE_FINISHED, 0u);
}

TEST_F(SourceFileEngineThreads, FileOperationsNeedTheFileSource) {
  const std::string a = dir.File("a.wav");
  WriteFileBytes(a, Pcm16Wave(Samples(16000), 16000));
  Make(ZENTO_SOURCE_HOST_DATA);
  int32_t frames = -7;
  // Without the file source the length query returns false and leaves frames alone, while adding
  // files throws.
  EXPECT_FALSE(engine->GetInputFileLength(a.c_str(), &frames));
  EXPECT_EQ(frames, -7);
  EXPECT_EQ(MessageOf([&] { engine->AddFile(a.c_str(), 0, 0); }),
            "Input files need the file source");
  EXPECT_EQ(MessageOf([&] { engine->AddListFile(a.c_str()); }), "Input files need the file source");
  engine->Stop(true);
  engine->WaitForCompletion();
}

// ---------------------------------------------------------------------------
// Host-supplied audio

TEST_F(SourceFileEngineThreads, HostLendsOneBlockAtATime) {
  Make(ZENTO_SOURCE_HOST_DATA);
  EXPECT_EQ(MessageOf([&] { engine->AddData(true); }), "No data block taken");
  SoundBlock *first = engine->GetEmptyDataPointer();
  EXPECT_EQ(first->capacity, 4000);
  // With false the block goes back unused, so it must not show up in the results.
  engine->AddData(false);
  SoundBlock *again = engine->GetEmptyDataPointer();
  EXPECT_EQ(again, first);  // given back: the same slot is lent again
  EXPECT_EQ(MessageOf([&] { engine->GetEmptyDataPointer(); }), "Data block already taken");
  // A block without samples is still valid and gives a result of its own.
  again->count = 0;
  again->last = true;
  again->tag1 = 4;
  std::snprintf(again->name, sizeof again->name, "%s", "host");
  again->end = false;
  engine->AddData(true);
  // A block still lent at the stop carries the end marker.
  engine->GetEmptyDataPointer();
  engine->Stop(true);
  engine->WaitForCompletion();
  // Only the delivered block counts: neither the one given back nor the one turned into the end
  // marker gives a result.
  EXPECT_EQ(Results(), Strings{"4 host"});
  EXPECT_TRUE(handler.Errors().empty());
}

TEST_F(SourceFileEngineThreads, ChangeSourceGivesALentBlockBack) {
  const std::string a = dir.File("a.wav");
  WriteFileBytes(a, Pcm16Wave(Samples(6000), 16000));
  Make(ZENTO_SOURCE_HOST_DATA);
  Feed(3, "host");
  // Taken but not delivered, so the change of source has to deal with a block that is still lent.
  engine->GetEmptyDataPointer();
  engine->ChangeSource(ZENTO_SOURCE_FILES, false);
  EXPECT_EQ(MessageOf([&] { engine->GetEmptyDataPointer(); }),
            "Host data needs the host data source");
  EXPECT_EQ(MessageOf([&] { engine->AddData(false); }), "Host data needs the host data source");
  engine->AddFile(a.c_str(), 9, 0);
  engine->Stop(true);
  engine->WaitForCompletion();
  // The host block delivered before the change comes first; the 6000 samples of a.wav then give
  // two blocks, 4000 and 2000, both with tag 9. The block that was given back leaves no trace.
  EXPECT_EQ(Results(), (Strings{"3 host", "9 a.wav", "9 a.wav"}));
  EXPECT_TRUE(handler.Errors().empty());
}

}  // namespace
}  // namespace zento
