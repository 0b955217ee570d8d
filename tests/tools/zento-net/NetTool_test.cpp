/*
 * Runs the network compiler's command line inside the test process and checks its exit code, its
 * messages and the files it leaves. A fixture gives each test a fresh folder with a small labeler
 * image, a lexicon and a vocabulary that contain deliberate flaws. Successful runs are checked by
 * reading the written image back, failing ones by their message and by the absence of output. The
 * last test exercises the text parsers directly, without the fixture.
 */
#include "zento-net/NetTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Image/NetImage.h"
#include "support/DecoderFixtures.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetImageWriter.h"
#include "writers/TranscriptionImageWriter.h"
#include "zento-net/Lexicon.h"

namespace zento::net {
namespace {

namespace fs = std::filesystem;

// Each test works in its own folder, named after the process and the test, so tests running in
// parallel do not overwrite each other's files. Run keeps the output of the latest call only.
class NetToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("zento-net-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    const std::vector<uint8_t> labeler = WriteLabelerImage(MakeSmallLabelerModel(18, 1, 2));
    std::ofstream(Path("labeler.img"), std::ios::binary)
        .write(reinterpret_cast<const char *>(labeler.data()),
               static_cast<std::streamsize>(labeler.size()));
    // The phone x has no model in the labeler, so "bad" cannot be compiled at all, while "half"
    // survives through its second pronunciation "ou". "ae" repeats one pronunciation, and
    // "<noise>" consists of a loop phone only.
    Write("lexicon.txt",
          "ae\tae\nae\tea\nae\tae\nio\tio\n<noise>\t~\nbad\tax\nhalf\tax\nhalf\tou\no\to\n");
    // Covers the boundary word, a word the lexicon lacks, a repeated word, a blank line and a line
    // with a second field, of which only "o" counts.
    Write("vocab.txt", "<s>\nae\nio\nmissing\nio\n<noise>\nbad\nhalf\n\no extra\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }
  void Write(const std::string &name, const std::string &text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool reads it.
    std::ofstream(Path(name)) << text;
  }
  int Run(std::vector<std::string> args) {
    // Both streams are emptied first, so a message from an earlier call cannot satisfy a later
    // check.
    out_.str("");
    err_.str("");
    return NetTool::Run(args, out_, err_);
  }

  fs::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(NetToolTest, CompilesTheVocabularyAndSaysWhatItSkipped) {
  ASSERT_EQ(Run({"compile", "--vocab", Path("vocab.txt"), "--lexicon", Path("lexicon.txt"),
                 "--labeler", Path("labeler.img"), "--subtrees", "2", "-o", Path("net.img")}),
            0)
      << err_.str();
  std::ifstream in(Path("net.img"), std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // The returned object is not needed; the call is there so that an image the engine's reader
  // rejects fails the test.
  NetImage::Open(image.data(), image.size(), ModuleCode::Tools);
  const NetworkDescription n = ReadNetImage(image);
  std::set<std::string> names;
  for (const NetWord &w : n.words) names.insert(w.name);
  // A set would hide a word compiled twice; the count of 5 in the printed summary, checked at the
  // end, covers that.
  EXPECT_EQ(names, (std::set<std::string>{"<s>", "ae", "io", "half", "o"}));
  EXPECT_EQ(n.subTrees.size(), 2u);
  // The tool writes to a name ending in .tmp, and a successful run must not leave that file
  // behind.
  EXPECT_FALSE(fs::exists(Path("net.img.tmp")));
  const std::string err = err_.str();
  // "bad" counts as having no pronunciation, because its only one uses a phone without a model. It
  // is reported together with "missing", which the lexicon does not contain.
  EXPECT_NE(err.find("2 words without a pronunciation skipped: missing bad"), std::string::npos)
      << err;
  EXPECT_NE(err.find("1 words given twice skipped: io"), std::string::npos) << err;
  EXPECT_NE(err.find("1 words spelled only with loop phones skipped"), std::string::npos) << err;
  // A single unusable pronunciation is reported as word/phones, although the word itself stays in
  // the network.
  EXPECT_NE(err.find("half/ax"), std::string::npos) << err;
  EXPECT_NE(err.find("no model for loop phones \"~\""), std::string::npos) << err;
  EXPECT_NE(out_.str().find("words 5 (word 0 <s> included)"), std::string::npos) << out_.str();
}

TEST_F(NetToolTest, EmbedsACheckedTranscriptionImage) {
  const std::vector<uint8_t> g2p = WriteTranscriptionImage(fixtures::SampleTranscription());
  std::ofstream(Path("g2p.img"), std::ios::binary)
      .write(reinterpret_cast<const char *>(g2p.data()), static_cast<std::streamsize>(g2p.size()));
  // The list ends with an option that still lacks its value, so each run below appends the image
  // path it wants to try.
  const std::vector<std::string> compile = {"compile",           "--vocab",
                                            Path("vocab.txt"),   "--lexicon",
                                            Path("lexicon.txt"), "--labeler",
                                            Path("labeler.img"), "-o",
                                            Path("net.img"),     "--transcription-image"};
  std::vector<std::string> args = compile;
  args.push_back(Path("g2p.img"));
  ASSERT_EQ(Run(args), 0) << err_.str();
  std::ifstream in(Path("net.img"), std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const NetImage net = NetImage::Open(image.data(), image.size(), ModuleCode::Tools);
  // An assertion and not an expectation, because the next check reads through this pointer.
  ASSERT_NE(net.TranscriptionImage(), nullptr);
  // The accessor gives only a start, so the length comes from the image that was embedded. The
  // bytes must come back unchanged.
  EXPECT_EQ(std::vector<uint8_t>(net.TranscriptionImage(), net.TranscriptionImage() + g2p.size()),
            g2p);
  // A file that is no transcription image is refused before anything is written.
  fs::remove(Path("net.img"));
  Write("bad.img", "not an image");
  args = compile;
  args.push_back(Path("bad.img"));
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(err_.str().find("phonetic transcription image"), std::string::npos) << err_.str();
  // The first run's image was deleted above, so a file found here could only come from the refused
  // run.
  EXPECT_FALSE(fs::exists(Path("net.img")));
}

TEST_F(NetToolTest, CompilesAPhoneLoop) {
  ASSERT_EQ(Run({"phone-loop", "--labeler", Path("labeler.img"), "-o", Path("phones.img")}), 0)
      << err_.str();
  std::ifstream in(Path("phones.img"), std::ios::binary);
  const NetworkDescription n = ReadNetImage(
      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  // Each phone gets one loop model and one word; the extra word is the boundary, word 0.
  EXPECT_EQ(n.loopModels.size(), n.phoneSet.size());
  EXPECT_EQ(n.words.size(), n.phoneSet.size() + 1);
}

TEST_F(NetToolTest, ReportsUsageAndFailures) {
  const std::string vocab = Path("vocab.txt"), lexicon = Path("lexicon.txt"),
                    labeler = Path("labeler.img"), out = Path("net.img");
  Write("broken.txt", "word\n");
  // The lexicon lacks this word, so the vocabulary is valid but nothing remains to compile.
  Write("none.txt", "missing\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 2 stands for a wrong command line, code 1 for a well-formed command whose input or output
  // fails. The malformed lexicon is the vocabulary file, whose first line has no phones, and the
  // malformed labeler image is the lexicon.
  const std::vector<Case> cases = {
      {{}, 2, "zento-net: no command"},
      {{"link"}, 2, "zento-net: unknown command link"},
      {{"compile", "--lexicon", lexicon, "--labeler", labeler, "-o", out},
       2,
       "zento-net: --vocab is required"},
      {{"compile", "--vocab", vocab, "--lexicon", lexicon, "--labeler", labeler, "-o", out,
        "--subtrees", "0"},
       2,
       "zento-net: --subtrees wants a positive number, not 0"},
      {{"compile", "--vocab", vocab, "--lexicon", lexicon, "--labeler", labeler, "-o"},
       2,
       "zento-net: -o wants a value"},
      {{"phone-loop", "--labeler", labeler, "-o", out, "--vocab", vocab},
       2,
       "zento-net: unknown argument --vocab"},
      {{"compile", "--vocab", vocab, "--lexicon", lexicon, "--labeler", Path("nothing"), "-o", out},
       1,
       "zento-net: cannot read " + Path("nothing")},
      {{"compile", "--vocab", vocab, "--lexicon", vocab, "--labeler", labeler, "-o", out},
       1,
       "zento-net: " + vocab + " line 1: expected a word, a TAB and its phones without separators"},
      {{"compile", "--vocab", vocab, "--lexicon", lexicon, "--labeler", lexicon, "-o", out},
       1,
       "zento-net: Invalid labeler image"},
      {{"compile", "--vocab", Path("none.txt"), "--lexicon", lexicon, "--labeler", labeler, "-o",
        out},
       1,
       "zento-net: no words to compile"},
      {{"phone-loop", "--labeler", labeler, "-o", Path("no/such/folder/x.img")},
       1,
       "zento-net: cannot write " + Path("no/such/folder/x.img.tmp")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.message;
    const std::string err = err_.str();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The folder is new for this test, so this single check covers each failing case that names this
  // output path.
  EXPECT_FALSE(fs::exists(out));
}

// The input mixes a CRLF line end, a space in place of the TAB, a blank line and a repeated entry.
// The repeat of "ae" is dropped, which leaves two pronunciations for "a" and one for "b", 3 in
// all. Phones are not checked against a model at this stage, so "x" is accepted. Word lists keep
// the first field of a line and skip leading spaces.
TEST(Lexicon, KeepsPronunciationsInOrderOnce) {
  const Lexicon lexicon = Lexicon::Parse("a\tae\r\na ea\n\nb\tx\na\tae\n");
  ASSERT_NE(lexicon.Find("a"), nullptr);
  EXPECT_EQ(*lexicon.Find("a"), (std::vector<std::string>{"ae", "ea"}));
  EXPECT_EQ(lexicon.Find("c"), nullptr);
  EXPECT_EQ(lexicon.WordCount(), 2u);
  EXPECT_EQ(lexicon.PronunciationCount(), 3u);
  EXPECT_EQ(ParseWordList("a\n  b c\n\n"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zento::net
