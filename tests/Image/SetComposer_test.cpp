/*
 * Checks the set composer against set files that separate test writers encode. Many cases start
 * from SmallSet, encode it, then damage, cut or patch bytes at the spans that SetLayout reports,
 * store the result in a temporary directory and run Load on it. Load reads the units in container
 * order through one composer and records the message and the step of the first failure. Image
 * blocks handed out by the reads belong to the caller and are released with free. Step numbers in
 * the expectations rely on SmallSet holding one parameterizer, two labeler and two decoder units,
 * so changing that fixture means changing them too.
 */
#include "Image/SetComposer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Exception.h"
#include "support/SetFixtures.h"
#include "writers/DigestTrailer.h"
#include "writers/SetFileReader.h"
#include "writers/SetFileWriter.h"

namespace zento {
namespace {

using namespace fixtures;

// The read methods hand out blocks that must go back through free, so the default delete of
// unique_ptr would be the wrong release.
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// Runs f and returns the message of the Exception it raises ("" if none),
// checking that the composer raised it.
template <typename F>
std::string ErrorOf(F &&f) {
  try {
    f();
  } catch (Exception *e) {
    // The exception is thrown as a pointer, so the catcher owns it. Taking it here frees it on
    // each return path, after the message has been copied into the result.
    std::unique_ptr<Exception> held(e);
    if (e == nullptr) return "<null record>";
    // A wrong module code is reported without stopping, so the caller still gets the message to
    // compare.
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::SetComposer));
    return e->message;
  }
  return "";
}

template <typename Record>
Bytes BytesOf(const Record &r) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
  return Bytes(p, p + sizeof r);
}

// A null block gives empty bytes whatever the size says, so an absent image compares equal to an
// empty one.
Bytes BytesOf(const Block &b, size_t size) { return b ? Bytes(b.get(), b.get() + size) : Bytes(); }

// What set loading does: every unit in container order, then Close.
// Returns what was read; on failure error holds the message and step the
// number of the operation that failed (0 open, then one per unit).
struct Loaded {
  SetDescription set;
  std::string error;
  int step = 0;
};

// Runs the whole load inside ErrorOf, so the first exception ends it and the units read before
// that stay in the result.
Loaded Load(const std::string &path) {
  Loaded out;
  SetComposer composer;
  out.error = ErrorOf([&] {
    SetInfo header;
    composer.OpenForReading(path.c_str(), &header);
    out.set.name = header.name;
    out.set.description = header.description;
    for (int n = 0; n < header.parameterizerUnits; ++n) {
      // Counted before the read, so a read that raises leaves its own number in step. With
      // SmallSet, 1 is the parameterizer unit, 2 and 3 the labelers, 4 and 5 the decoders.
      ++out.step;
      SetDescription::ParameterizerUnit unit;
      // Left unset on purpose of order: if the read raises, control leaves before the Block owners
      // below look at these pointers.
      uint8_t *a, *b;
      composer.ReadParameterizerUnit(&unit.record, &a, &b);
      Block ha(a), hb(b);
      // Going through uint32_t keeps the widening to size_t free of sign extension, whichever
      // signedness the record field has.
      unit.plpImage = BytesOf(ha, static_cast<uint32_t>(unit.record.plpImageSize));
      unit.sdImage = BytesOf(hb, static_cast<uint32_t>(unit.record.sdImageSize));
      out.set.parameterizerUnits.push_back(unit);
    }
    for (int n = 0; n < header.labelerUnits; ++n) {
      ++out.step;
      SetDescription::LabelerUnit unit;
      uint8_t *image;
      composer.ReadLabelerUnit(&unit.record, &image);
      Block h(image);
      unit.image = BytesOf(h, unit.record.imageSize);
      out.set.labelerUnits.push_back(unit);
    }
    for (int n = 0; n < header.decoderUnits; ++n) {
      ++out.step;
      SetDescription::DecoderUnit unit;
      uint8_t *net, *blm, *tlm;
      composer.ReadDecoderUnit(&unit.record, &net, &blm, &tlm);
      Block hn(net), hb(blm), ht(tlm);
      // The trigram model is optional: its pointer has to be null exactly when the record gives
      // size 0.
      EXPECT_EQ(ht == nullptr, unit.record.trigramImageSize == 0);
      unit.network = BytesOf(hn, unit.record.networkImageSize);
      unit.bigram = BytesOf(hb, unit.record.bigramImageSize);
      unit.trigram = BytesOf(ht, unit.record.trigramImageSize);
      out.set.decoderUnits.push_back(unit);
    }
    // Close counts as a step of its own, number 6 for SmallSet, because it can also report a
    // damaged stream.
    ++out.step;
    composer.Close();
  });
  return out;
}

class SetComposerRead : public ::testing::TestWithParam<SetCompression> {};

TEST_P(SetComposerRead, ReadsEveryUnitAsWritten) {
  TempDir dir;
  // The second set has no units at all, so the load goes straight from the header to Close.
  for (const SetDescription &set : {SmallSet(), SetDescription{"empty", "", {}, {}, {}, false}}) {
    std::string path = dir.File(set.name + ".set");
    WriteSetFile(path, set, GetParam());
    Loaded loaded = Load(path);
    ASSERT_EQ(loaded.error, "") << set.name;
    // Re-encoding what the composer read gives the same bytes, records whole.
    EXPECT_EQ(EncodeSet(loaded.set), EncodeSet(set)) << set.name;
    EXPECT_EQ(loaded.set.decoderUnits.size(), set.decoderUnits.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Compression, SetComposerRead,
                         ::testing::Values(SetCompression::Level1, SetCompression::None));

TEST(SetComposer, CopiesASetByteForByteAtLevel1) {
  TempDir dir;
  // This changes an image byte after the description was built, so the copy has to carry a body
  // that no longer fits its digest. Reading the unit with ReadDecoderUnit would raise here;
  // CopyDecoderUnit must not.
  SetDescription set = SmallSet();
  // The copy passes damaged trailers on as they are.
  set.decoderUnits[1].network[3] ^= 0x40;
  std::string from = dir.File("from.set"), to = dir.File("to.set");
  WriteSetFile(from, set, SetCompression::None);

  ASSERT_EQ(ErrorOf([&] {
              SetComposer source, target;
              SetInfo header;
              source.OpenForReading(from.c_str(), &header);
              target.OpenForWriting(to.c_str(), &header);
              // Both composers work on sequential streams, so the calls follow the container
              // order: the parameterizer unit, then the labelers, then the decoders. Skipping or
              // swapping one would make the source read a record from the wrong place.
              target.CopyParameterizerUnit(source);
              for (int n = 0; n < header.labelerUnits; ++n) {
                LabelerUnitInfo record;
                uint8_t *image;
                source.ReadLabelerUnit(&record, &image);
                // Owns the block until the end of the iteration, which is after the target has
                // written it.
                Block held(image);
                target.WriteLabelerUnit(&record, image);
              }
              target.CopyDecoderUnit(source);
              target.CopyDecoderUnit(source);
              target.WriteEnd();
              target.Close();
              source.Close();
            }),
            "");
  // WriteEnd adds to the stream what the encoder emits only when endByte is set, so the expected
  // bytes need the flag.
  set.endByte = true;
  EXPECT_EQ(ReadSetBytes(to), EncodeSet(set));
  // These are the raw file bytes, not the unpacked ones: 1f 8b is the gzip signature and byte 8
  // the extra-flags field, where 4 stands for the fastest method.
  Bytes written = FileBytes(to);
  ASSERT_GE(written.size(), 10u);
  EXPECT_EQ(written[0], 0x1f);
  EXPECT_EQ(written[1], 0x8b);
  EXPECT_EQ(written[8], 4) << "gzip header flags the fastest compression";
}

// The PLP image is three bytes longer than a copy chunk, so the copy needs a second, partial
// round. The labeler image has 17 * 1048576 + 5 = 17825797 bytes, which makes the read go on past
// its first block and end on an uneven remainder.
TEST(SetComposer, ImagesLargerThanTheFirstBlockAndTheCopyChunk) {
  TempDir dir;
  SetDescription set;
  set.parameterizerUnits.push_back(
      {Filled<ParameterizerUnitInfo>(1), Pattern(SetComposer::kCopyChunk + 3, 1), Pattern(9, 2)});
  set.labelerUnits.push_back(
      {Filled<LabelerUnitInfo>(3), LabelerPattern((size_t{17} << 20) + 5, 4)});
  std::string from = dir.File("big.set"), to = dir.File("copy.set");
  WriteSetFile(from, set);
  Loaded loaded = Load(from);
  ASSERT_EQ(loaded.error, "");
  EXPECT_TRUE(loaded.set.labelerUnits[0].image == set.labelerUnits[0].image);

  ASSERT_EQ(ErrorOf([&] {
              SetComposer source, target;
              SetInfo header;
              source.OpenForReading(from.c_str(), &header);
              target.OpenForWriting(to.c_str(), &header);
              target.CopyParameterizerUnit(source);
              // Closing after the parameterizer unit alone is accepted: the composer does not hold
              // the writer to the unit counts in the header.
              target.Close();
            }),
            "");
  SetDescription front = set;
  front.labelerUnits.clear();
  Bytes expected = EncodeSet(front);
  Bytes copied = ReadSetBytes(to);
  // The header still counts the labeler unit that was not copied.
  ASSERT_EQ(copied.size(), expected.size());
  // The comparison starts behind the header, since the two headers differ in their labeler count,
  // 1 in the copy and 0 in the expected set.
  EXPECT_TRUE(std::equal(copied.begin() + sizeof(SetInfo), copied.end(),
                         expected.begin() + sizeof(SetInfo)));
}

TEST(SetComposer, FlippedByteInADecoderImageNamesThatImage) {
  TempDir dir;
  SetLayout layout;
  // Filling the layout along with the bytes gives the offset of each piece, so the damage below
  // can be aimed at one image.
  const Bytes good = EncodeSet(SmallSet(), &layout);
  const std::string path = dir.File("flip.set");
  int cases = 0;
  for (const SetSpan &span : layout.spans) {
    const char *kind = span.part == SetPart::NetworkImage   ? "network"
                       : span.part == SetPart::BigramImage  ? "bigram language model"
                       : span.part == SetPart::TrigramImage ? "trigram language model"
                                                            : nullptr;
    // Pieces without a digest are passed over, and so is the empty trigram image, which has no
    // byte to flip.
    if (kind == nullptr || span.size == 0) continue;
    // First body byte, last body byte, first and last trailer byte.
    for (uint64_t at : {uint64_t{0}, span.size - 17, span.size - 16, span.size - 1}) {
      // An image of exactly 16 bytes is all trailer. Then size - 17 wraps round to the largest
      // uint64_t and would index far outside the file, so that position is dropped.
      if (span.size == 16 && at == span.size - 17) continue;
      Bytes bad = good;
      bad[span.offset + at] ^= 0x01;
      WriteSetBytes(path, bad);
      Loaded loaded = Load(path);
      EXPECT_EQ(loaded.error, std::string("Corrupted ") + kind + " image in set file " + path)
          << SetSpanName(span) << " byte " << at;
      ++cases;
    }
  }
  // Guards against the loop silently testing too little: five non-empty decoder images at four
  // positions each, less the one position dropped for the image that is only a trailer, make 19.
  EXPECT_EQ(cases, 4 * 5 - 1);
}

TEST(SetComposer, DecoderImageShorterThanItsTrailerIsCorrupted) {
  TempDir dir;
  SetDescription set = SmallSet();
  // One byte less than the 16-byte trailer. A size check that subtracted 16 first would wrap, so
  // this must be refused before the digest is looked at.
  set.decoderUnits[0].trigram = Bytes(15, 0);
  std::string path = dir.File("short.set");
  WriteSetFile(path, set);
  EXPECT_EQ(Load(path).error, "Corrupted trigram language model image in set file " + path);
}

// The piece that a load reading `part` names when the file ends in it.
std::string PieceOf(SetPart part) {
  switch (part) {
    case SetPart::Header:
      return "the set header";
    case SetPart::ParameterizerRecord:
      return "a parameterizer unit record";
    case SetPart::PlpImage:
      return "the PLP image";
    case SetPart::SdImage:
      return "the silence detector image";
    case SetPart::LabelerRecord:
      return "a labeler unit record";
    case SetPart::LabelerImage:
      return "the labeler image";
    case SetPart::DecoderRecord:
      return "a decoder unit record";
    case SetPart::NetworkImage:
      return "the network image";
    case SetPart::BigramImage:
      return "the bigram language model image";
    case SetPart::TrigramImage:
      return "the trigram language model image";
    default:
      // A span of a part without a case would expect "?" and so fail the comparison, rather than
      // go by unnoticed.
      return "?";
  }
}

// Cuts the file inside each piece in turn and expects both the piece and the step to be named, in
// compressed and in plain form alike.
TEST(SetComposer, TruncationFailsAtTheUnitWhereTheFileEnds) {
  TempDir dir;
  SetLayout layout;
  const Bytes good = EncodeSet(SmallSet(), &layout);
  const std::string path = dir.File("cut.set");
  // Step of the operation that reads a piece: 0 the header, then one per unit.
  auto stepOf = [](const SetSpan &span) {
    // span.unit counts from 0 within its kind, so the bases are the steps before that kind. The
    // second decoder unit, for example, gives 4 + 1 = 5.
    switch (span.part) {
      case SetPart::Header:
        return 0;
      case SetPart::ParameterizerRecord:
      case SetPart::PlpImage:
      case SetPart::SdImage:
        return 1 + span.unit;
      case SetPart::LabelerRecord:
      case SetPart::LabelerImage:
        return 2 + span.unit;
      default:
        return 4 + span.unit;
    }
  };
  for (const SetSpan &span : layout.spans) {
    // No read can stop inside an empty piece, and its size - 1 would wrap.
    if (span.size == 0) continue;
    // The first cut leaves nothing of the piece and the second all but its last byte. For the
    // header the first cut is an empty file.
    for (uint64_t cut : {span.offset, span.offset + span.size - 1}) {
      for (SetCompression compression : {SetCompression::Level1, SetCompression::None}) {
        WriteSetBytes(path, Bytes(good.begin(), good.begin() + static_cast<long>(cut)),
                      compression);
        Loaded loaded = Load(path);
        EXPECT_EQ(loaded.error, "Set file " + path + " ends in " + PieceOf(span.part))
            << SetSpanName(span) << " cut at " << cut;
        EXPECT_EQ(loaded.step, stepOf(span)) << SetSpanName(span) << " cut at " << cut;
      }
    }
  }
  // A compressed stream cut short of its end, inside the deflate data.
  WriteSetBytes(path, good);
  Bytes compressed = FileBytes(path);
  const std::string readFailure = "Set file " + path + " ends in ";
  struct Cut {
    size_t keep;
    std::string message;
  };
  const Cut cuts[] = {
      {5, readFailure},
      {20, readFailure},
      {compressed.size() / 2, readFailure},
      // Every unit is there but the gzip trailer is not; zlib notices while
      // reading the last image and Close says what is short.
      {compressed.size() - 9, "Set file " + path + " ends before the end of its gzip stream"},
  };
  for (const Cut &c : cuts) {
    // Cuts the file as stored, unlike WriteSetBytes above, which makes a complete stream of
    // shortened content. Keeping 5 bytes ends inside the 10-byte gzip header; dropping 9 loses the
    // 8-byte gzip trailer and the last byte before it.
    PutFile(path, Bytes(compressed.begin(), compressed.begin() + static_cast<long>(c.keep)));
    // The piece being read where the deflate data stops is not known here.
    const std::string error = Load(path).error;
    // Compares only as many characters as the case gives, so the first three leave the name of the
    // piece open.
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.keep;
  }
}

TEST(SetComposer, SizeFieldLargerThanTheFileFailsAsTruncation) {
  TempDir dir;
  SetLayout layout;
  Bytes bytes = EncodeSet(SmallSet(), &layout);
  const std::string path = dir.File("lie.set");
  struct Case {
    SetPart record;
    size_t offset;  // of the size field within the record
    int step;
  };
  // The step is that of the first unit of each kind, as the patch below goes into the first
  // matching record.
  for (Case c : {Case{SetPart::ParameterizerRecord, 1040, 1}, Case{SetPart::LabelerRecord, 1048, 2},
                 Case{SetPart::DecoderRecord, 1050, 4}, Case{SetPart::DecoderRecord, 1058, 4}}) {
    // Beyond the largest image: refused before anything is read; below it,
    // read as far as the file goes.
    for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, SetComposer::kMaxImageSize + 1, 0x01000001u}) {
      Bytes bad = bytes;
      const SetSpan &span = *std::find_if(layout.spans.begin(), layout.spans.end(),
                                          [&](const SetSpan &s) { return s.part == c.record; });
      // Copied bytewise because offsets such as 1050 and 1058 are not multiples of 4, so a
      // uint32_t store there could be misaligned.
      memcpy(&bad[span.offset + c.offset], &size, 4);
      WriteSetBytes(path, bad);
      Loaded loaded = Load(path);
      if (size > SetComposer::kMaxImageSize) {
        // The size is printed unsigned: 0xFFFFFFFF has to appear as 4294967295 and not as -1.
        EXPECT_EQ(loaded.error,
                  "Image too large in set file " + path + " (" + std::to_string(size) + ")");
      } else if (c.record == SetPart::LabelerRecord) {
        // The labeler image's own size field disagrees first.
        EXPECT_EQ(loaded.error, "Labeler image size differs from its record in set file " + path +
                                    " (500 against " + std::to_string(size) + ")");
      } else {
        // The prefix ends in "the", which fits the image pieces but not the unit records, whose
        // names begin with "a". So the failure must come from reading an image.
        EXPECT_EQ(loaded.error.rfind("Set file " + path + " ends in the ", 0), 0u) << loaded.error;
      }
      EXPECT_EQ(loaded.step, c.step);
    }
  }
}

// The labeler image gives its own size (offset 0x74): a record that
// disagrees is refused when that field is read, before the rest of what
// the record claims (here 100 MiB, backed by 2 MiB of zeros) is read.
TEST(SetComposer, LabelerImageSizeFieldAgainstTheRecord) {
  TempDir dir;
  SetLayout layout;
  const Bytes good = EncodeSet(SmallSet(), &layout);
  auto spanOf = [&](SetPart part) {
    return *std::find_if(layout.spans.begin(), layout.spans.end(),
                         [&](const SetSpan &s) { return s.part == part; });
  };
  const SetSpan record = spanOf(SetPart::LabelerRecord);
  const SetSpan image = spanOf(SetPart::LabelerImage);
  const std::string path = dir.File("sized.set");
  // 500 + 104857600 = 104858100 bytes, a size the composer would accept on its own, so only the
  // disagreement with the image's own field can refuse it.
  const uint32_t claimed = 500 + (100u << 20);
  struct Case {
    uint32_t recordSize, imageField;
    size_t zeros;  // inserted after the image
    std::string message;
  };
  const Case cases[] = {
      {500, 500, 0, ""},
      {claimed, 500, size_t{2} << 20,
       "Labeler image size differs from its record in set file " + path + " (500 against " +
           std::to_string(claimed) + ")"},
      {500, 499, 0,
       "Labeler image size differs from its record in set file " + path + " (499 against 500)"},
  };
  for (const Case &c : cases) {
    Bytes bad = good;
    memcpy(&bad[record.offset + 1048], &c.recordSize, 4);
    memcpy(&bad[image.offset + 0x74], &c.imageField, 4);
    // The zeros push the later units back, which does not matter here: the case that inserts them
    // fails at step 2, before those units are reached.
    bad.insert(bad.begin() + static_cast<long>(image.offset + image.size), c.zeros, 0);
    WriteSetBytes(path, bad);
    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.error, c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.step, 2);
    }
  }
  // An image too short to hold the field is left to the labeler's reader.
  SetDescription tiny = SmallSet();
  // The field takes bytes 0x74 to 0x77, so an image needs 0x78 bytes to hold it. At 0x77 this is
  // the longest image for which the size check has to be left out.
  tiny.labelerUnits[0].image = Pattern(0x77, 5);
  WriteSetFile(path, tiny);
  EXPECT_EQ(Load(path).error, "");
}

TEST(SetComposer, HeaderChecks) {
  TempDir dir;
  const std::string path = dir.File("header.set");
  Bytes good = EncodeSet(SmallSet());
  struct Case {
    std::string magic;  // replaces the first bytes
    std::string message;
  };
  // The case with an embedded NUL is built with an explicit length, as a plain literal would end
  // at "ZENTO". Its message does end there, because the magic is printed as a C string.
  const Case cases[] = {
      {"ZENTO_SET_001.0", "Set version mismatch (ZENTO_SET_001.0)"},
      {"ZENTO_SET_002.1", "Set version mismatch (ZENTO_SET_002.1)"},
      {"zENTO_SET_002.0", "Set version mismatch (zENTO_SET_002.0)"},
      {std::string("ZENTO\0SET_002.0", 15), "Set version mismatch (ZENTO)"},
      // Only the first 15 bytes count: byte 15 need not be NUL.
      {"ZENTO_SET_002.0X", ""},
  };
  for (const Case &c : cases) {
    Bytes bytes = good;
    // Fifteen characters leave byte 15 of the good header alone; the 16-character case overwrites
    // it as well.
    memcpy(bytes.data(), c.magic.data(), c.magic.size());
    WriteSetBytes(path, bytes);
    SetComposer composer;
    SetInfo header;
    EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(path.c_str(), &header); }), c.message)
        << c.magic;
  }
  // Not a set at all, with no NUL anywhere in the header's bytes.
  std::string text(2000, 'x');
  PutFile(path, Bytes(text.begin(), text.end()));
  SetComposer composer;
  SetInfo header;
  EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(path.c_str(), &header); }),
            "Set version mismatch (" + text.substr(0, sizeof(SetInfo)) + ")");
}

TEST(SetComposer, OpenAndStateFailures) {
  TempDir dir;
  const std::string path = dir.File("state.set");
  WriteSetFile(path, SmallSet());
  const std::string missing = dir.File("missing/none.set");
  // Shared by the blocks below: the successful open fills it, and the unclosed file is later
  // written from it and compared with it.
  SetInfo header;
  {
    SetComposer composer;
    EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(missing.c_str(), &header); }),
              "Cannot open set file " + missing + ", error 2");
    EXPECT_EQ(ErrorOf([&] { composer.OpenForWriting(missing.c_str(), &header); }),
              "Cannot open set file " + missing + ", error 2");
    // A directory can be opened for reading, and only the first read fails, with EISDIR (21). The
    // message therefore says "read", while the missing path fails at open with ENOENT (2).
    EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(dir.File("").c_str(), &header); }),
              "Cannot read from set file " + dir.File("") + ", error 21");
    // After failed opens Close must raise nothing and leave the composer ready for another file.
    composer.Close();
    EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(path.c_str(), &header); }), "");
    // A second open is refused in either direction while a file is open, and the first file stays
    // open until Close.
    EXPECT_EQ(ErrorOf([&] { composer.OpenForReading(path.c_str(), &header); }),
              "Set file already opened");
    EXPECT_EQ(ErrorOf([&] { composer.OpenForWriting(path.c_str(), &header); }),
              "Set file already opened");
    composer.Close();
    // Closing twice is allowed; the second call has nothing left to do.
    composer.Close();
    EXPECT_FALSE(composer.IsOpen());
  }
  // A composer destroyed while writing still leaves a complete stream.
  const std::string unclosed = dir.File("unclosed.set");
  {
    SetComposer composer;
    // No Close follows: the destructor at the end of the block has to finish the gzip stream.
    composer.OpenForWriting(unclosed.c_str(), &header);
  }
  SetInfo again;
  // Succeeds although the header counts units that were not written, since only the header is
  // looked at.
  EXPECT_TRUE(SetComposer::GetNewSetInfo(unclosed.c_str(), &again));
  EXPECT_EQ(memcmp(&again, &header, sizeof header), 0);
}

TEST(SetComposer, WriteFailuresReportTheSystemError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SetInfo header{};
  // Sixteen bytes take in the terminating NUL after the 15 characters.
  memcpy(header.magic, "ZENTO_SET_002.0", 16);
  {
    // The header fits the compressor's buffer; the error appears on Close.
    SetComposer composer;
    composer.OpenForWriting("/dev/full", &header);
    // Error 28 is ENOSPC, which this device returns for each write.
    EXPECT_EQ(ErrorOf([&] { composer.Close(); }), "Cannot close set file /dev/full, error 28");
    // The composer counts as closed even when Close raises, so a failed file does not block the
    // next open.
    EXPECT_FALSE(composer.IsOpen());
  }
  {
    SetComposer composer;
    composer.OpenForWriting("/dev/full", &header);
    LabelerUnitInfo record{};
    // The data must be large and hard to compress. If it shrank into the compressor's buffer, the
    // error would wait until Close instead of appearing in this write.
    Bytes image = Noise(size_t{4} << 20);
    record.imageSize = static_cast<uint32_t>(image.size());
    EXPECT_EQ(ErrorOf([&] { composer.WriteLabelerUnit(&record, image.data()); }),
              "Cannot write to set file /dev/full, error 28");
  }
}

TEST(SetComposer, GetNewSetInfo) {
  TempDir dir;
  const std::string good = dir.File("good.set"), damaged = dir.File("damaged.set"),
                    shortFile = dir.File("short.set");
  SetDescription set = SmallSet();
  WriteSetFile(good, set);
  Bytes bytes = EncodeSet(set);
  // Index 12 is the last digit of "002" in the magic, so the version becomes 001.0.
  bytes[12] = '1';
  WriteSetBytes(damaged, bytes);
  WriteSetBytes(shortFile, Bytes(bytes.begin(), bytes.begin() + 1000));

  SetInfo header;
  ASSERT_TRUE(SetComposer::GetNewSetInfo(good.c_str(), &header));
  EXPECT_STREQ(header.name, "small");
  EXPECT_STREQ(header.description, set.description.c_str());
  EXPECT_EQ(header.parameterizerUnits, 1);
  EXPECT_EQ(header.labelerUnits, 2);
  EXPECT_EQ(header.decoderUnits, 2);
  // Unlike OpenForReading, this query answers a missing or unusable file with false and raises
  // nothing.
  EXPECT_FALSE(SetComposer::GetNewSetInfo(dir.File("missing.set").c_str(), &header));
  EXPECT_FALSE(SetComposer::GetNewSetInfo(damaged.c_str(), &header));
  EXPECT_FALSE(SetComposer::GetNewSetInfo(shortFile.c_str(), &header));
  // A null target is refused even when the file is good.
  EXPECT_FALSE(SetComposer::GetNewSetInfo(good.c_str(), nullptr));
}

}  // namespace
}  // namespace zento
