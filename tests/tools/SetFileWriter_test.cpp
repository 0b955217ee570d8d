/*
 * Encodes a small set in memory and checks the bytes, then cuts, alters or extends such bytes and
 * checks how reading them turns out. EncodeSet and DecodeSet work on buffers and fill a SetLayout,
 * whose spans tell the tests where each piece starts and how long it is, while WriteSetFile,
 * ReadSetFile and ReadSetBytes go through files in a temporary directory. Errors arrive as thrown
 * Exception pointers, which ErrorOf turns into plain text so that whole messages can be compared.
 */
#include "writers/SetFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/Exception.h"
#include "support/SetFixtures.h"
#include "writers/SetFileReader.h"

namespace zento {
namespace {

using namespace fixtures;

// Gives the message of the Exception that f throws, or an empty string if f returns normally.
// Other exception types are not caught here and reach the test framework.
template <typename F>
std::string ErrorOf(F &&f) {
  try {
    f();
  } catch (Exception *e) {
    // The exception is thrown as an owning pointer, so the catcher must delete it; the unique_ptr
    // does so on both returns.
    std::unique_ptr<Exception> held(e);
    if (e == nullptr) return "<null record>";
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    return e->message;
  }
  return "";
}

// Copies the record out with memcpy because the offset need not be aligned for Record. There is no
// bounds check: offset plus sizeof(Record) must lie within bytes.
template <typename Record>
Record At(const Bytes &bytes, uint64_t offset) {
  Record r;
  memcpy(&r, bytes.data() + offset, sizeof r);
  return r;
}

TEST(SetFileWriter, FillsMagicCountsAndSizesAndLaysUnitsOutInOrder) {
  SetDescription set = SmallSet();
  set.endByte = true;
  SetLayout layout;
  Bytes bytes = EncodeSet(set, &layout);

  SetInfo header = At<SetInfo>(bytes, 0);
  // The text has 15 characters, so comparing 16 bytes also checks the terminating NUL.
  EXPECT_EQ(memcmp(header.magic, "ZENTO_SET_002.0", 16), 0);
  EXPECT_STREQ(header.name, "small");
  EXPECT_EQ(header.parameterizerUnits, 1);
  EXPECT_EQ(header.labelerUnits, 2);
  EXPECT_EQ(header.decoderUnits, 2);

  // Spans follow each other without gaps, in container order.
  uint64_t at = 0;
  for (const SetSpan &span : layout.spans) {
    EXPECT_EQ(span.offset, at) << SetSpanName(span);
    at += span.size;
  }
  EXPECT_EQ(at, bytes.size());
  // The spans add up to the whole buffer, end byte included, while layout.end stops in front of
  // that byte.
  EXPECT_EQ(layout.end + 1, bytes.size());
  EXPECT_EQ(bytes.back(), 0);

  // The records' size fields come from the images, whatever they held.
  for (const SetSpan &span : layout.spans) {
    if (span.part == SetPart::ParameterizerRecord) {
      // The first 1040 bytes end where the PLP image size begins, so the byte compare below leaves
      // out the size fields that the writer fills in.
      auto r = At<ParameterizerUnitInfo>(bytes, span.offset);
      EXPECT_EQ(r.plpImageSize, 300);
      EXPECT_EQ(r.sdImageSize, 77);
      // Every other byte is kept.
      EXPECT_EQ(memcmp(&r, &set.parameterizerUnits[0].record, 1040), 0);
    } else if (span.part == SetPart::LabelerRecord) {
      auto r = At<LabelerUnitInfo>(bytes, span.offset);
      // span.unit counts within its own kind of unit, so it indexes labelerUnits here and
      // decoderUnits in the next branch.
      EXPECT_EQ(r.imageSize, set.labelerUnits[span.unit].image.size());
    } else if (span.part == SetPart::DecoderRecord) {
      auto r = At<DecoderUnitInfo>(bytes, span.offset);
      const auto &u = set.decoderUnits[span.unit];
      EXPECT_EQ(r.networkImageSize, u.network.size());
      EXPECT_EQ(r.bigramImageSize, u.bigram.size());
      EXPECT_EQ(r.trigramImageSize, u.trigram.size());
    }
  }
}

TEST(SetFileWriter, FilesRoundTripByteForByte) {
  TempDir dir;
  for (SetCompression compression : {SetCompression::Level1, SetCompression::None}) {
    for (bool endByte : {false, true}) {
      SetDescription set = SmallSet();
      set.endByte = endByte;
      // Both names are reused in all four rounds, so each write has to replace what the round
      // before left there.
      const std::string first = dir.File("first.set"), second = dir.File("second.set");
      WriteSetFile(first, set, compression);
      SetDescription read = ReadSetFile(first);
      EXPECT_EQ(read.endByte, endByte);
      EXPECT_EQ(read.name, set.name);
      EXPECT_EQ(read.description, set.description);
      WriteSetFile(second, read, compression);
      // Compares the stored files, so writing equal content with the same compression must give
      // identical bytes. The next check compares the encoded sets without the file layer.
      EXPECT_EQ(FileBytes(second), FileBytes(first));
      EXPECT_EQ(EncodeSet(read), EncodeSet(set));
    }
  }
}

// The limits leave one byte for the terminator in fields of 32 and 1024 bytes. The name goes back
// to 31 before the description is tried, so each message has a single cause; the last call has
// both at their limit and must pass, even with no units in the set.
TEST(SetFileWriter, RefusesWhatTheHeaderCannotHold) {
  SetDescription set;
  set.name = std::string(32, 'n');
  EXPECT_EQ(ErrorOf([&] { EncodeSet(set); }), "Set name longer than 31 bytes: " + set.name);
  set.name = std::string(31, 'n');
  set.description = std::string(1024, 'd');
  EXPECT_EQ(ErrorOf([&] { EncodeSet(set); }), "Set description longer than 1023 bytes");
  set.description = std::string(1023, 'd');
  EXPECT_EQ(ErrorOf([&] { EncodeSet(set); }), "");
}

TEST(SetFileReader, NamesThePieceWhereTheFileEnds) {
  SetLayout layout;
  const Bytes good = EncodeSet(SmallSet(), &layout);
  for (const SetSpan &span : layout.spans) {
    // An empty piece has no inside to cut, so the reader could not be expected to name it.
    if (span.size == 0) continue;
    // Half the size rounds down and stays below the size, so the cut falls before the end of the
    // piece. A piece of 300 bytes at offset 1000 is cut at 1150 and the message must report 150
    // left.
    const uint64_t cut = span.offset + span.size / 2;
    Bytes bytes(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_EQ(ErrorOf([&] { DecodeSet(bytes, "x.set"); }),
              "Set file x.set ends inside the " + SetSpanName(span) + ": " +
                  std::to_string(span.size) + " bytes at offset " + std::to_string(span.offset) +
                  ", only " + std::to_string(cut - span.offset) + " left");
  }
}

TEST(SetFileReader, RefusesAForeignMagicAndCountsTrailingBytes) {
  Bytes bytes = EncodeSet(SmallSet());
  Bytes foreign = bytes;
  // The sixteenth byte, normally the NUL, becomes 1, so the message has to show all 16 bytes and
  // escape the unprintable one.
  memcpy(foreign.data(), "ZENTO_SET_001.0\x01", 16);
  EXPECT_EQ(ErrorOf([&] { DecodeSet(foreign, "old.set"); }),
            "Set file old.set is not a set of version ZENTO_SET_002.0 (its magic reads "
            "\"ZENTO_SET_001.0\\x01\")");

  // A size field that claims more than the file holds.
  Bytes lying = bytes;
  // Read as a signed 32-bit number this is -16, and added to an offset in 32 bits it would wrap
  // round to a smaller one. The message must give it as 4294967280.
  const uint32_t huge = 0xFFFFFFF0u;
  // The first parameterizer record directly follows SetInfo, and its PLP image size sits at offset
  // 1040.
  memcpy(lying.data() + sizeof(SetInfo) + 1040, &huge, 4);
  EXPECT_NE(ErrorOf([&] {
              DecodeSet(lying, "lie.set");
            }).find("ends inside the parameterizer unit 0 PLP image: 4294967280 bytes"),
            std::string::npos);

  SetLayout layout;
  Bytes extra = bytes;
  // The first extra byte is 0 like an end byte, but with more bytes behind it it must not be taken
  // for one: all three count as trailing.
  extra.insert(extra.end(), {0, 7, 7});
  SetDescription set = DecodeSet(extra, "extra.set", &layout);
  EXPECT_FALSE(set.endByte);
  EXPECT_EQ(layout.trailing, 3u);
  EXPECT_EQ(layout.end, bytes.size());
}

TEST(SetFileReader, DamagedStreamIsReported) {
  TempDir dir;
  const std::string path = dir.File("cut.set");
  SetDescription set = SmallSet();
  // Noise hardly compresses, so the stored file is much longer than the 3000 bytes kept below and
  // the cut falls inside the stream.
  set.decoderUnits[0].network = Noise(20000);
  WriteSetFile(path, set);
  Bytes compressed = FileBytes(path);
  PutFile(path, Bytes(compressed.begin(), compressed.begin() + 3000));
  EXPECT_EQ(ErrorOf([&] { ReadSetBytes(path); }),
            "Cannot read set file " + path + ": unexpected end of file");
  std::string problem;
  // With a problem string passed in, the damage is reported there and the bytes read so far are
  // returned, where the call above throws.
  Bytes partial = ReadSetBytes(path, &problem);
  EXPECT_EQ(problem, "unexpected end of file");
  const Bytes full = EncodeSet(set);
  ASSERT_GT(partial.size(), sizeof(SetInfo));
  // Besides proving that data is missing, this keeps std::equal from running past the end of full.
  ASSERT_LT(partial.size(), full.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), full.begin()));
  EXPECT_EQ(ErrorOf([&] { ReadSetBytes(dir.File("missing.set")); }),
            "Cannot open set file " + dir.File("missing.set") + ": No such file or directory");
}

}  // namespace
}  // namespace zento
