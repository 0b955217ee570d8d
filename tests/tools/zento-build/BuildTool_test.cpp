// Set assembly from tiny inputs made by the writers (no training): the
// set and verify stages of zento-build over a model folder, networks and
// language model images, and the failures of the builder.
#include "zento-build/BuildTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Image/Md5.h"
#include "engine/LabelerUnit.h"
#include "support/DecoderFixtures.h"
#include "support/SetFixtures.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetworkBuilder.h"
#include "writers/PlpImageWriter.h"
#include "writers/SetFileReader.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "zento-build/SetAssembler.h"

namespace zento::build {
namespace {

using fixtures::PutFile;
using fixtures::TempDir;

// The folder of the built tools, beside the library.
std::string ToolFolder() {
  // The slash is kept, so "/b/libx.so" gives "/b/tools". Without a slash, rfind returns the
  // largest value, adding 1 wraps it to 0, and the result is plain "tools".
  const std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools";
}

void PutText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// A model folder as the trainer leaves it, networks and language model
// images where the earlier stages put them.
class SetStages : public testing::Test {
 protected:
  // The damage test also calls this by hand before each case. It writes every input again, so
  // whatever the case before changed or deleted is restored, and folders that already exist are
  // accepted.
  void SetUp() override {
    const std::string model = dir_.File("model");
    std::filesystem::create_directories(model);
    std::filesystem::create_directories(dir_.File("out/net"));
    std::filesystem::create_directories(dir_.File("out/lm"));
    PutFile(model + "/plp.img", WritePlpImage(PlpSettings{}));
    PutFile(model + "/sd.img", WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(13, 2)));
    PutText(model + "/parameterizer.txt",
            "sdStay 5\nsdEnter 3\nsdHalfWindow 2\nsdEnergyThreshold 1.5\ndescription 16 kHz PLP\n");
    // 18 is the number of leaves. The 12 fast outputs in Args stay within it, and the damage case
    // with 19 goes past it.
    LabelerModel labeler = MakeSmallLabelerModel(18, 2, 13);
    PutFile(model + "/labeler.img", WriteLabelerImage(labeler));
    // The full image is written before the fast data is added to the same model. Both images
    // therefore share one tied triphone table, which the set stage insists on.
    AddFastData(labeler, LabelerUnit::kNeighbourCount);
    PutFile(model + "/labeler-fast.img", WriteLabelerImage(labeler));

    // Network, bigram and trigram come from one build and must stay together, because the set
    // stage refuses a bigram made for another network.
    const SetDescription::DecoderUnit words = MakeTinyDecoderUnit({"aia aia", "eo eo eu"});
    PutFile(dir_.File("out/net/words.net"), words.network);
    PutFile(dir_.File("out/lm/words.bigram"), words.bigram);
    PutFile(dir_.File("out/lm/words.trigram"), words.trigram);
    NetworkSettings phoneLoop;
    phoneLoop.loopPhones = "#aeiou";  // one loop model per phone: phone mode
    const NetworkDescription phones = MakeTinyNetwork({"a a", "e e", "i i"}, phoneLoop);
    // The null pointer stands for no trigram, so no phones.trigram is written and the second
    // decoder of the set is expected without one.
    const SetDescription::DecoderUnit phoneUnit =
        MakeDecoderUnit(phones, MakeUniformBigramModel(phones), nullptr);
    PutFile(dir_.File("out/net/phones.net"), phoneUnit.network);
    PutFile(dir_.File("out/lm/phones.bigram"), phoneUnit.bigram);
    PutText(dir_.File("lexicon.txt"), "aia\taia\neo\teo\n");
  }

  // The values can be traced into the set: -18 becomes the beam of the word decoder, 3 the final
  // hypotheses of the phone decoder, and 12 the output count of the fast labeler.
  std::vector<std::string> Args(const std::string &stages) const {
    return {"--out",
            dir_.File("out"),
            "--from-model",
            dir_.File("model"),
            "--stage",
            stages,
            "--lexicon",
            dir_.File("lexicon.txt"),
            "--beam",
            "-18",
            "--phone-hypotheses",
            "3",
            "--fast-outputs",
            "12"};
  }

  // The streams are emptied so that each check sees the latest run alone. Unlike the earlier
  // stages' tests, this one uses the real built tools.
  int Run(const std::vector<std::string> &args) {
    out_.str("");
    err_.str("");
    return BuildTool::Run(args, out_, err_, ToolFolder());
  }

  TempDir dir_;
  std::ostringstream out_, err_;
  // Arguments that a damage case adds to the usual ones. They are cleared before each case, or one
  // case's option would leak into the next.
  std::vector<std::string> extra_;
};

TEST_F(SetStages, AssembleAVerifiedSetWithItsManifest) {
  // The test needs the real zento-set program, so it is skipped, not failed, in a build that lacks
  // it.
  if (!std::filesystem::exists(ToolFolder() + "/zento-set")) {
    GTEST_SKIP() << "zento-set is not built in " << ToolFolder();
  }
  ASSERT_EQ(Run(Args("set,verify")), 0) << out_.str() << err_.str();
  EXPECT_NE(out_.str().find("[2/2] verify: passed"), std::string::npos) << out_.str();

  const SetDescription set = ReadSetFile(dir_.File("out/en.set"));
  ASSERT_EQ(set.parameterizerUnits.size(), 1u);
  EXPECT_EQ(set.parameterizerUnits[0].record.sdStay, 5);
  // 1.5 has an exact binary form, so comparing for equality is sound after the trip through text
  // and file.
  EXPECT_EQ(set.parameterizerUnits[0].record.sdEnergyThreshold, 1.5f);
  ASSERT_EQ(set.labelerUnits.size(), 2u);
  // The fast labeler comes first in the set and the full one second.
  EXPECT_EQ(set.labelerUnits[0].record.fullLabeler, 0);
  EXPECT_EQ(set.labelerUnits[0].record.outputCount, 12);
  EXPECT_EQ(set.labelerUnits[0].record.adaptationType, 3);
  EXPECT_EQ(set.labelerUnits[1].record.fullLabeler, 1);
  EXPECT_EQ(set.labelerUnits[1].record.adaptationType, 3);
  ASSERT_EQ(set.decoderUnits.size(), 2u);
  EXPECT_EQ(set.decoderUnits[0].record.beam, -18);
  // No argument in Args sets this weight, so 16 is the value used by default. The run at the end
  // of the test changes it to 9.
  EXPECT_EQ(set.decoderUnits[0].record.languageModelWeight, 16);
  EXPECT_FALSE(set.decoderUnits[0].trigram.empty());
  EXPECT_EQ(set.decoderUnits[1].record.finalHypotheses, 3);
  EXPECT_TRUE(set.decoderUnits[1].trigram.empty());

  std::ifstream manifest(dir_.File("out/en.set.manifest"));
  std::stringstream text;
  text << manifest.rdbuf();
  const std::string m = text.str();
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // manifest begins with that line.
  EXPECT_EQ(m.rfind("zento-build manifest\n", 0), 0u);
  const std::string lexiconText = "aia\taia\neo\teo\n";
  std::string hex;
  // Each byte becomes two lower-case hex digits, high half first: 0xa7 gives a7.
  for (uint8_t b : Md5(lexiconText.data(), lexiconText.size())) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  // A manifest line for an input holds the path, the size in bytes and the MD5. The size is 14:
  // eight bytes for the line of aia and six for that of eo.
  const std::string lexicon = "input lexicon " + dir_.File("lexicon.txt") + " 14 " + hex + "\n";
  EXPECT_NE(m.find(lexicon), std::string::npos) << m;
  // The path ends with a space and the search stops there, so size and checksum of this file are
  // not checked.
  EXPECT_NE(m.find("input model " + dir_.File("model") + "/labeler.img "), std::string::npos);
  EXPECT_NE(m.find("tool zento-set "), std::string::npos);
  EXPECT_NE(m.find("setting decoder0.beam -18\n"), std::string::npos);
  EXPECT_NE(m.find("output set " + dir_.File("out/en.set") + " "), std::string::npos);

  // A second run finds the set and leaves it; a changed setting makes it
  // anew.
  ASSERT_EQ(Run(Args("set")), 0) << err_.str();
  EXPECT_NE(out_.str().find("set: skipped"), std::string::npos) << out_.str();
  std::vector<std::string> args = Args("set");
  // No input file is touched here, so the changed weight alone has to make the existing set stale.
  args.insert(args.end(), {"--lm-weight", "9"});
  ASSERT_EQ(Run(args), 0) << err_.str();
  EXPECT_EQ(out_.str().find("set: skipped"), std::string::npos) << out_.str();
  EXPECT_EQ(ReadSetFile(dir_.File("out/en.set")).decoderUnits[0].record.languageModelWeight, 9);
}

TEST_F(SetStages, RefusesImagesThatDoNotBelongTogether) {
  // Each case pairs a change to good inputs with the start of the error message it must cause.
  struct Case {
    std::function<void()> damage;
    std::string message;
  };
  // The lambdas reach the fixture through the captured this pointer. The folder stays the same for
  // all cases, so paths built into the messages here remain right.
  const std::vector<Case> cases = {
      {[&] {
         LabelerModel other = MakeSmallLabelerModel(18, 2, 13);
         // Only labeler.img is rewritten with the altered table. The fast image keeps the
         // original, and the two then disagree.
         other.tiedTable[1].probabilities[0] = 0.5f;
         PutFile(dir_.File("model/labeler.img"), WriteLabelerImage(other));
       },
       "labeler.img and labeler-fast.img carry different tied triphone tables"},
      {[&] { PutFile(dir_.File("out/lm/words.bigram"), MakeTinyDecoderUnit({"ui ui"}).bigram); },
       dir_.File("out/lm/words.bigram") + " was not built for " + dir_.File("out/net/words.net")},
      {[&] { std::filesystem::remove(dir_.File("out/lm/phones.bigram")); },
       "missing " + dir_.File("out/lm/phones.bigram") + " (made by the stage lm-compile)"},
      {[&] { PutText(dir_.File("model/parameterizer.txt"), "sdStay 5\n"); },
       dir_.File("model/parameterizer.txt") +
           ": sdStay, sdEnter, sdHalfWindow and sdEnergyThreshold are needed"},
      {[&] {
         extra_ = {"--fast-outputs", "19"};
       },
       "--fast-outputs 19 exceeds the 18 leaves of " + dir_.File("model/labeler-fast.img")},
      {[&] { PutText(dir_.File("model/labeler-fast.img"), "not an image"); },
       dir_.File("model/labeler-fast.img") + ": Invalid labeler image"},
  };
  for (const Case &c : cases) {
    SetUp();
    extra_.clear();
    c.damage();
    std::vector<std::string> args = Args("set");
    // The extra arguments go after the usual ones, so --fast-outputs is given twice, first 12 and
    // then 19. The expected message shows that the later one counts.
    args.insert(args.end(), extra_.begin(), extra_.end());
    EXPECT_EQ(Run(args), 1) << c.message;
    EXPECT_NE(err_.str().find("zento-build: " + c.message), std::string::npos) << err_.str();
    // The cases share one output folder, so this also shows that none of the earlier cases left a
    // set behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out/en.set")));
  }
}

TEST(BuildTool, ReportsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The bad values lie just or clearly outside the limits that the messages quote, such as order 4
  // where 3 is the highest.
  const std::vector<Case> cases = {
      {{}, "--out is required"},
      {{"--out", "x", "--stage", "net,link"}, "unknown stage link"},
      {{"--out", "x", "--beam", "20"}, "--beam wants a whole number from -32768 to -1, not 20"},
      {{"--out", "x", "--order", "4"}, "--order wants a whole number from 1 to 3, not 4"},
      {{"--out", "x", "--floor", "2"}, "--floor wants a negative number"},
      {{"--out", "x", "--name", ""}, "--name wants 1 to 31 characters without '/'"},
      {{"--out", "x", "--frobnicate"}, "unknown argument --frobnicate"},
      {{"--out"}, "--out wants a value"},
      {{"--out", "x", "--stage", "vocab"}, "the stages to run need --lexicon"},
  };
  for (const Case &c : cases) {
    std::ostringstream out, err;
    // Mistakes on the command line return 2, while a stage that fails returns 1. The message must
    // open the error output and fill its first line.
    EXPECT_EQ(BuildTool::Run(c.args, out, err, "."), 2) << c.message;
    EXPECT_EQ(err.str().rfind("zento-build: " + c.message + "\n", 0), 0u) << err.str();
  }
}

}  // namespace
}  // namespace zento::build
