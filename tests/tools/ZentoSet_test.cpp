// zento-set, run as the built executable. Its path is taken from the
// environment variable ZENTO_SET_TOOL, else from the build folder of the
// library (tools/zento-set beside it); when it is not built the tests are
// skipped with a note.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "Image/Md5.h"
#include "support/SetFixtures.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetworkBuilder.h"
#include "writers/PlpImageWriter.h"
#include "writers/SetFileReader.h"
#include "writers/SetFileWriter.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"

namespace zento {
namespace {

using namespace fixtures;

// ZENTO_SET_TOOL is used as it stands, without a check here; SetUp tests that the result is
// executable.
std::string ToolPath() {
  if (const char *path = getenv("ZENTO_SET_TOOL")) return path;
  std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools/zento-set";
}

struct ToolRun {
  int code;            // exit code, or 128 + signal
  std::string output;  // standard output and standard error
};

// Runs the tool through the shell and waits for it. The tool's path is quoted but the arguments
// are not, so the shell splits them at blanks. Both output streams arrive in one string, in which
// the tests search for messages without caring which stream carried them.
ToolRun RunTool(const std::string &arguments) {
  std::string command = "'" + ToolPath() + "' " + arguments + " 2>&1";
  ToolRun run{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  // When no pipe can be made the code stays -1, which no test expects as an exit code.
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // Closed only after reading to the end of the output; closing earlier could end a tool that is
  // still writing with SIGPIPE and change its status.
  int status = pclose(pipe);
  // A crash must not look like an ordinary exit code: a segmentation fault (signal 11) becomes
  // 139, well above the 0, 1 and 2 that the tests expect.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A front end and an acoustic model built by the writers.
SetDescription AcousticSet() {
  SetDescription set;
  set.name = "acoustic";
  set.description = "front end and model";
  // The images are written before the unit is put together because their sizes go into its record.
  Bytes plp = WritePlpImage(PlpSettings{});
  Bytes sd = WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(13, 2));
  set.parameterizerUnits.push_back(
      {MakeParameterizerUnitInfo({"16 kHz"}, static_cast<int32_t>(plp.size()),
                                 static_cast<int32_t>(sd.size())),
       plp, sd});
  // 18 leaves with 2 Gaussians each in 13 dimensions. The info and dump tests rely on these
  // numbers, for example on 18 * 2 = 36 Gaussians, so a change here must be followed there.
  Bytes labeler = WriteLabelerImage(MakeSmallLabelerModel(18, 2, 13));
  set.labelerUnits.push_back(
      {MakeLabelerUnitInfo({"full"}, static_cast<uint32_t>(labeler.size())), labeler});
  return set;
}

// Two labeler units sharing one tied table and two decoder units built for
// it, the second without trigram.
SetDescription FullSet() {
  SetDescription set = AcousticSet();
  // A plain copy of unit 0, so the two tied tables are equal byte for byte, as verify demands of
  // labeler units in one set.
  set.labelerUnits.push_back(set.labelerUnits[0]);
  set.decoderUnits.push_back(MakeTinyDecoderUnit({"aia aia", "eo eo eu"}));
  set.decoderUnits.push_back(MakeTinyDecoderUnit({"ui ui", "ea ea ie"}, {}, false));
  return set;
}

// The names of the checks that verify reports as failed, with the detail
// of the engine's line.
std::set<std::string> FailedChecks(const std::string &output) {
  std::set<std::string> failed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the start of the line, so a FAIL further along does
    // not count.
    if (line.rfind("FAIL  ", 0) != 0) continue;
    // Drops the six characters of the prefix, the word FAIL and two blanks.
    line.erase(0, 6);
    // Other checks lose what follows the colon, so their detail may change freely. The engine's
    // line keeps it, since the message is the only sign of which fault stopped the engine. A line
    // without a colon stays whole, because find then gives npos.
    if (line.rfind("engine reads the set", 0) != 0) line = line.substr(0, line.find(':'));
    failed.insert(line);
  }
  return failed;
}

// The acoustic model of AcousticSet with one transition of its tied table
// changed.
Bytes LabelerOfAnotherTiedTable() {
  // Uses the same sizes as AcousticSet, so the tied table is the only difference and a failed
  // check can be put down to it alone.
  LabelerModel model = MakeSmallLabelerModel(18, 2, 13);
  model.tiedTable[1].probabilities[0] = 0.5f;
  return WriteLabelerImage(model);
}

// Copies the bytes because the offset need not be aligned for a uint32_t. There is no bounds
// check: the caller must make sure that offset + 4 lies within the image.
uint32_t U32At(const Bytes &image, size_t offset) {
  uint32_t v;
  memcpy(&v, image.data() + offset, 4);
  return v;
}

class ZentoSet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(ToolPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "zento-set is not built at " << ToolPath()
                   << " (build the zento-set target or set ZENTO_SET_TOOL)";
  }
  TempDir dir_;
};

TEST_F(ZentoSet, UsageAndExitCodes) {
  const std::string set = dir_.File("small.set");
  WriteSetFile(set, SmallSet());
  struct Case {
    std::string arguments;
    int code;
    std::string says;
  };
  // Exit code 2 stands for a wrong command line, including a unit or image that the set does not
  // have, and 1 for files that cannot be opened. Units count from 0, so decoder:2 is already past
  // the end of a set with 2 decoder units.
  const Case cases[] = {
      {"", 2, "usage: zento-set"},
      {"--help", 0, "usage: zento-set"},
      {"frobnicate " + set, 2, "unknown command frobnicate"},
      {"info", 2, "info takes one set file"},
      {"info " + set + " " + set, 2, "info takes one set file"},
      {"info " + set + " --plain", 2, "option not accepted by info"},
      {"info " + set + " --bogus", 2, "unknown option --bogus"},
      {"dump " + set + " bogus:0", 2, "unknown unit kind 'bogus'"},
      {"dump " + set + " decoder:2", 2, "the set has 2 decoder units, no unit 2"},
      {"dump " + set + " labeler:0:network", 2, "unknown image 'network' of a labeler unit"},
      {"extract " + set + " " + dir_.File("x") + " header", 2, "the header holds no images"},
      {"info " + dir_.File("missing.set"), 1,
       "zento-set: Cannot open set file " + dir_.File("missing.set")},
      {"compose " + dir_.File("missing.txt") + " " + dir_.File("out.set"), 1,
       "Cannot open manifest " + dir_.File("missing.txt")},
      {"info " + set, 0, "name: small"},
  };
  for (const Case &c : cases) {
    ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments << "\n" << run.output;
    // Looks for a fragment only, so the rest of the message may change without breaking the table.
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

TEST_F(ZentoSet, InfoShowsRecordsAndModelSizes) {
  const std::string path = dir_.File("acoustic.set");
  WriteSetFile(path, AcousticSet());
  ToolRun run = RunTool("info " + path);
  // Stops here on failure, since every search below would fail too and bury the tool's own
  // message.
  ASSERT_EQ(run.code, 0) << run.output;
  for (const char *line :
       {"format: gzip stream", "parameterizer units: 1", "labeler units: 1", "decoder units: 0",
        "description: 16 kHz", "sdStay: 4", "sampling frequency: 16000", "order: 13",
        "components per model: 2", "text: full", "adaptationType: 3", "leaves: 18", "dimension: 13",
        "Gaussians: 36", "tied triphones: 6", "regression classes: 1"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

  // Images the readers refuse are shown with the readers' message.
  WriteSetFile(path, SmallSet(), SetCompression::None);
  run = RunTool("info " + path + " --json");
  // An image that cannot be read does not make info fail: it exits with 0 and puts the message
  // into the JSON as the image's problem.
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("\"format\": \"plain\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"problem\": \"Invalid PLP image: "), std::string::npos) << run.output;
}

TEST_F(ZentoSet, DumpShowsAnImageFieldByField) {
  const std::string path = dir_.File("acoustic.set");
  WriteSetFile(path, AcousticSet());
  ToolRun run = RunTool("dump " + path + " labeler:0:image");
  ASSERT_EQ(run.code, 0) << run.output;
  for (const char *line : {"identifier: small", "tied triphones:", "triphone: #\n",
                           "mixture records:", "... 16 more (dump --all shows them)"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  // With --all the dump must be complete, so the note about left-out records has to be gone.
  run = RunTool("dump " + path + " labeler:0:image --all --json");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output.find("more (dump --all"), std::string::npos);
  // Counts the quoted key, one per Gaussian: 18 leaves * 2 = 36. Each search starts one character
  // after the last hit, or it would find the same one forever.
  size_t records = 0;
  for (size_t at = run.output.find("\"cost constant\""); at != std::string::npos;
       at = run.output.find("\"cost constant\"", at + 1))
    ++records;
  EXPECT_EQ(records, 36u) << run.output;
  run = RunTool("dump " + path + " parameterizer:0:plp --json");
  ASSERT_EQ(run.code, 0) << run.output;
  // 0.97 has no exact float; the nearest one, written with nine significant digits, is
  // 0.970000029. Nine digits are enough to read back the same float.
  EXPECT_NE(run.output.find("\"pre-emphasis\": 0.970000029"), std::string::npos) << run.output;
}

TEST_F(ZentoSet, ExtractAndComposeGiveBackTheSameFile) {
  // The set goes through extract and then compose, and the result must equal the first file byte
  // for byte. Whatever the manifest cannot carry therefore has to be removed from the set
  // beforehand.
  SetDescription set = SmallSet();
  set.endByte = true;
  // Texts that need escapes in the manifest.
  set.description = " leading blank, \\ backslash,\nline feed, tab\t, byte \x7f, trailing ";
  // Seven bytes: a tab, four letters, the control byte 1 and the literal's terminating zero, which
  // ends the text inside the record.
  memcpy(set.labelerUnits[0].record.text, "\ttext\x01", 7);
  // Bytes after a record text's terminator are not carried by manifests.
  auto clean = [](char *text, size_t size) {
    // strnlen stops at the end of the field, so a text that fills it without a terminator gives
    // length == size and nothing is cleared.
    size_t length = strnlen(text, size);
    memset(text + length, 0, size - length);
  };
  // Every record text of all three unit kinds has to be cleaned: one leftover byte behind a
  // terminator would be lost in the manifest and make the two files differ.
  for (auto &u : set.parameterizerUnits) clean(u.record.description, sizeof u.record.description);
  for (auto &u : set.labelerUnits) clean(u.record.text, sizeof u.record.text);
  for (auto &u : set.decoderUnits) clean(u.record.text, sizeof u.record.text);
  // compose is given no option for Level1 and --plain for None, so the first pass also pins down
  // its default compression: with any other, the files would not match.
  for (SetCompression compression : {SetCompression::Level1, SetCompression::None}) {
    const std::string original = dir_.File("original.set"), copy = dir_.File("copy.set");
    const std::string folder = dir_.File("parts");
    WriteSetFile(original, set, compression);
    ToolRun run = RunTool("extract " + original + " " + folder);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("wrote 9 files"), std::string::npos) << run.output;
    run = RunTool("compose " + folder + "/manifest.txt " + copy +
                  (compression == SetCompression::None ? " --plain" : ""));
    ASSERT_EQ(run.code, 0) << run.output;
    // Compares the files as stored, so the compressed stream must be the same too, not just its
    // content.
    EXPECT_EQ(FileBytes(copy), FileBytes(original));
  }
  // One unit's images only.
  const std::string original = dir_.File("original.set"), folder = dir_.File("one");
  // original.set is still there from the last pass of the loop, so this reads the plain form. The
  // new folder keeps the files of the full extraction out of the checks below.
  ToolRun run = RunTool("extract " + original + " " + folder + " decoder:0");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("wrote 3 files"), std::string::npos) << run.output;
  EXPECT_EQ(FileBytes(folder + "/decoder0.network"), set.decoderUnits[0].network);
  // Extracting a single unit writes no manifest, as its images alone do not describe a whole set.
  EXPECT_EQ(access((folder + "/manifest.txt").c_str(), F_OK), -1);
}

TEST_F(ZentoSet, ComposeNamesTheWrongManifestLine) {
  const std::string manifest = dir_.File("manifest.txt"), out = dir_.File("out.set");
  // Lies in the manifest's folder, so that the manifest at the end can name it without a path.
  PutFile(dir_.File("image.bin"), Bytes{1, 2, 3});
  struct Case {
    std::string text;
    std::string says;
  };
  // Each expected text starts with the number of the faulty line, counted from 1; the check below
  // puts the manifest's path in front. Limits are tried just past the edge where that is cheap: a
  // name of 32 bytes against the 31 allowed.
  const Case cases[] = {
      {"name = x\n", ":1: 'name' before the first section"},
      {"set\nname = a\nname = b\n", ":3: 'name' given twice"},
      {"set\nlabel = x\n", ":2: unknown key 'label' (name, description, endByte)"},
      {"set\nendByte = maybe\n", ":2: endByte is yes or no"},
      {"set\nname = " + std::string(32, 'n') + "\n", ":2: name longer than 31 bytes"},
      {"speaker\n", ":1: unknown section 'speaker'"},
      {"decoder\nlabeler\n", ":2: labeler units come before decoder units"},
      {"labeler\nparameterizer\n", ":2: parameterizer units come before labeler"},
      {"labeler\nfullLabeler = 70000\n", ":2: fullLabeler: value 70000 outside 0 to 65535"},
      {"decoder\nbeam = -40000\n", ":2: beam: value -40000 outside -32768 to 32767"},
      {"decoder\nbeam = 010x\n", ":2: beam: not an integer: 010x"},
      {"labeler\nvolumeOkLow = high\n", ":2: volumeOkLow: not a float: high"},
      {"labeler\nimageSize = 3\n", ":2: imageSize is computed from the image file"},
      {"labeler\nvoices = 3\n", ":2: unknown field 'voices' of a labeler record"},
      {"labeler\ntext = a\\qb\n", ":2: bad escape in text"},
      {"labeler\nimage = nothing.bin\n", ":2: cannot read image file"},
  };
  for (const Case &c : cases) {
    PutFile(manifest, Bytes(c.text.begin(), c.text.end()));
    ToolRun run = RunTool("compose " + manifest + " " + out);
    // A bad manifest gives 1 and not 2, because the command line itself was right.
    EXPECT_EQ(run.code, 1) << c.text << run.output;
    EXPECT_NE(run.output.find(manifest + c.says), std::string::npos) << c.text << run.output;
  }
  // Hexadecimal integers, decimal with a leading zero, and a relative image.
  const std::string good =
      "labeler\n  outputCount = 0x10\n  minimumEvaluations = 010\n  image = image.bin\n";
  PutFile(manifest, Bytes(good.begin(), good.end()));
  ToolRun run = RunTool("compose " + manifest + " " + out);
  ASSERT_EQ(run.code, 0) << run.output;
  SetDescription read = ReadSetFile(out);
  // Guards the indexing of unit 0 below.
  ASSERT_EQ(read.labelerUnits.size(), 1u);
  EXPECT_EQ(read.labelerUnits[0].record.outputCount, 16);
  // A leading zero does not mean octal: 010 is read as 10, where octal would give 8. Only 0x
  // changes the base, as with 0x10 giving 16 above.
  EXPECT_EQ(read.labelerUnits[0].record.minimumEvaluations, 10);
  // The manifest names the image without a folder, so compose must look for it beside the manifest
  // and not in the directory the test runs in.
  EXPECT_EQ(read.labelerUnits[0].image, (Bytes{1, 2, 3}));
}

TEST_F(ZentoSet, DamagedFilesAreReportedNotTrusted) {
  SetDescription set = AcousticSet();
  // These decoder units were not built for this labeler. The files below are thus refused by the
  // engine even where the damage alone would not be noticed, which the last check of this test
  // allows for.
  set.decoderUnits = SmallSet().decoderUnits;
  SetLayout layout;
  // The layout gives offset and size of every piece in the encoded bytes, so the damage can be
  // aimed at each piece in turn.
  const Bytes good = EncodeSet(set, &layout);
  const std::string path = dir_.File("damaged.set");
  // Cut inside every piece, and flip a byte in the middle of each image.
  for (const SetSpan &span : layout.spans) {
    // An empty piece has no inside: a cut there would fall on a border between pieces, and the
    // flipped byte would belong to its neighbour.
    if (span.size == 0) continue;
    for (int damage = 0; damage < 2; ++damage) {
      // Starts from the good bytes each time, so that damage never adds up. A piece at offset 100
      // of size 10 is cut to 105 bytes in all, or has byte 105 flipped.
      Bytes bytes = good;
      if (damage == 0)
        bytes.resize(span.offset + span.size / 2);
      else
        bytes[span.offset + span.size / 2] ^= 0x5a;
      WriteSetBytes(path, bytes);
      for (const char *command : {"info ", "verify ", "dump "}) {
        ToolRun run = RunTool(command + path);
        // Rules out both a usage error (2) and a crash (128 or more). A flipped byte may go
        // unnoticed by a command, so 0 and 1 are both accepted in that case.
        EXPECT_LT(run.code, 2) << command << SetSpanName(span) << "\n" << run.output;
        // A cut, unlike a flipped byte, must be noticed by all three commands, and the message has
        // to name the very piece in which the file ends.
        if (damage == 0) {
          EXPECT_EQ(run.code, 1) << command << SetSpanName(span) << "\n" << run.output;
          EXPECT_NE(run.output.find("ends inside the " + SetSpanName(span)), std::string::npos)
              << command << SetSpanName(span) << "\n"
              << run.output;
        }
      }
      if (damage == 0) {
        // Looks this time at the engine's own line, which has a different wording from the tool's
        // message checked above.
        ToolRun run = RunTool("verify " + path);
        // The engine creates each unit as it reads it: the cut, or an
        // earlier unit that it refuses (this set's decoder units do not
        // belong to its labeler).
        const bool cut = run.output.find("FAIL  engine reads the set: Set file " + path +
                                         " ends in ") != std::string::npos;
        // An earlier unit can stop the engine before it gets as far as the cut.
        const bool refused =
            run.output.find("FAIL  engine reads the set: Network image version mismatch") !=
            std::string::npos;
        EXPECT_TRUE(cut || refused) << SetSpanName(span) << "\n" << run.output;
      }
    }
  }
}

// A set followed by many bytes (zeros compress to almost nothing) is
// refused by its size before the tool holds it in memory.
TEST_F(ZentoSet, ASetFollowedByMuchMoreIsRefusedBeforeItIsInflated) {
  Bytes bytes = EncodeSet(FullSet());
  // Adds 3 * 1048576 zero bytes, three times what the tool tolerates after the last unit, so the
  // exact size of the set does not matter.
  bytes.resize(bytes.size() + 3 * (size_t{1} << 20), 0);
  const std::string path = dir_.File("long.set");
  WriteSetBytes(path, bytes);
  for (const char *command : {"info ", "verify "}) {
    ToolRun run = RunTool(command + path);
    EXPECT_EQ(run.code, 1) << command << run.output;
    EXPECT_NE(
        run.output.find("Set file " + path + " holds more than 1048576 bytes after its last unit"),
        std::string::npos)
        << command << run.output;
  }
}

// Each case breaks one thing in a fresh FullSet and lists exactly which checks must fail. One
// change can rightly fail several checks, because the digests tie the units together: a new
// trailer on network 1 also parts it from its bigram.
TEST_F(ZentoSet, VerifyReportsEachBrokenCrossCheck) {
  const std::string path = dir_.File("full.set");
  const std::string engine = "engine reads the set: ";
  struct Case {
    const char *what;
    // Works on the set in memory before it is written, so the file itself is well formed and only
    // the relations between or within the images are wrong.
    std::function<void(SetDescription &)> damage;
    // Names as FailedChecks returns them; an empty set means that verify must exit with 0.
    std::set<std::string> failed;
  };
  const Case cases[] = {
      {"nothing", [](SetDescription &) {}, {}},
      {"a letter of a word name in network 0",
       [](SetDescription &s) {
         Bytes &net = s.decoderUnits[0].network;
         // The value at 356 is used as an offset into the image, and the 4 added to it step over
         // the three characters of <s> and its terminator. The flip turns the letter a (0x61) into
         // c (0x63), so the name remains readable text and only the trailer gives the change away.
         net[U32At(net, 356) + 4] ^= 0x02;  // after "<s>", the first letter of "aia"
       },
       {"decoder unit 0 network trailer", engine + "Corrupted network image in set file " + path}},
      {"the trailer of network 1",
       [](SetDescription &s) { s.decoderUnits[1].network.back() ^= 0x80; },
       {"decoder unit 1 network trailer", "decoder unit 1 bigram belongs to the network",
        engine + "Corrupted network image in set file " + path}},
      {"the trailer of bigram 0",
       [](SetDescription &s) { s.decoderUnits[0].bigram.back() ^= 1; },
       {"decoder unit 0 bigram trailer",
        engine + "Corrupted bigram language model image in set file " + path}},
      {"a unigram of trigram 0",
       [](SetDescription &s) {
         Bytes &tlm = s.decoderUnits[0].trigram;
         // The value at 92 is again used as an offset. So small a change leaves a believable
         // probability, which means that only the trailer can reveal it.
         tlm[U32At(tlm, 92)] ^= 0x01;  // lowest mantissa bit of a log10 probability
       },
       {"decoder unit 0 trigram trailer",
        engine + "Corrupted trigram language model image in set file " + path}},
      {"bigram 0 built for network 1",
       [](SetDescription &s) { s.decoderUnits[0].bigram = s.decoderUnits[1].bigram; },
       {"decoder unit 0 bigram belongs to the network",
        engine + "Network image and bigram language model image do not match"}},
      {"labeler units of another tied table",
       [](SetDescription &s) {
         Bytes other = LabelerOfAnotherTiedTable();
         // Both units get the same image, so they still share one tied table; what fails is the
         // link from each network to that table.
         for (auto &u : s.labelerUnits) u.image = other;
       },
       {"decoder unit 0 network built for the tied table",
        "decoder unit 1 network built for the tied table",
        engine + "Labeler image and network image do not match"}},
      {"labeler unit 1 of another tied table",
       [](SetDescription &s) { s.labelerUnits[1].image = LabelerOfAnotherTiedTable(); },
       {"labeler unit 1 shares the tied table of labeler unit 0",
        engine + "Different tiedlist for labeler units not supported"}},
      // Refused only by the engine's unit creation, which verify runs.
      {"a silence detector image marked as a mismatch",
       [](SetDescription &s) { memcpy(s.parameterizerUnits[0].sdImage.data(), "mismatch", 8); },
       {engine + "Silence detector image mismatch"}},
      {"a PLP image of parameterization type 2",
       [](SetDescription &s) { s.parameterizerUnits[0].plpImage[0] = '2'; },
       {engine + "Unsupported parameterization type 2"}},
      {"a network that names the tied table but uses more states than there are leaves",
       [](SetDescription &s) {
         // 12 leaves instead of 18, while the network made below still uses the states of the
         // larger model.
         LabelerModel small = MakeSmallLabelerModel(12, 2, 13);
         for (auto &u : s.labelerUnits) u.image = WriteLabelerImage(small);
         NetworkDescription net = MakeTinyNetwork({"aia aia", "eo eo eu"});
         // Without this digest the check on the tied table would fail first. Naming the smaller
         // table lets that check pass, so the one on the states stands alone.
         net.tiedListDigest =
             Md5(small.tiedTable.data(), small.tiedTable.size() * sizeof(TiedlistRecord));
         // Replaces both decoder units, as the second would otherwise still name the old tied
         // table and add a failure of its own. The null pointer stands for no trigram.
         s.decoderUnits = {MakeDecoderUnit(net, MakeUniformBigramModel(net), nullptr)};
       },
       {"decoder unit 0 network states are leaves of labeler unit 0"}},
  };
  for (const Case &c : cases) {
    // Built anew for every case, so that the damage of one does not reach the next.
    SetDescription set = FullSet();
    c.damage(set);
    WriteSetFile(path, set);
    ToolRun run = RunTool("verify " + path);
    EXPECT_EQ(run.code, c.failed.empty() ? 0 : 1) << c.what << "\n" << run.output;
    // Compares whole sets: a check that fails beyond those listed is as much an error as one that
    // stays silent.
    EXPECT_EQ(FailedChecks(run.output), c.failed) << c.what << "\n" << run.output;
  }
}

TEST_F(ZentoSet, InfoAndDumpOfDecoderUnits) {
  const std::string path = dir_.File("full.set");
  WriteSetFile(path, FullSet());
  ToolRun run = RunTool("info " + path);
  ASSERT_EQ(run.code, 0) << run.output;
  // The set has decoder units with and without a trigram; the zero bytes come from unit 1. Its
  // sentences use ui, ea and ie, which makes the 3 words.
  for (const char *line : {"decoder unit 1:", "words: 3", "phone set: #aeiou", "subtrees: 1",
                           "bigram entries:", "unigrams: 4", "trigram image:\n      bytes: 0"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  run = RunTool("dump " + path + " decoder:0:network");
  ASSERT_EQ(run.code, 0) << run.output;
  for (const char *line : {"name: aia", "- eo", "- eu", "loop models:"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  run = RunTool("dump " + path + " decoder:0:bigram --json");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("\"word entries\": ["), std::string::npos) << run.output;
  // Unit 1 was built without a trigram. Asking for that image is no error: the dump succeeds and
  // shows a size of 0.
  run = RunTool("dump " + path + " decoder:1:trigram");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("bytes: 0"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace zento
