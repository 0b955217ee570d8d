/*
 * Runs the zento-lm command line inside the test process and checks exit codes, messages and the
 * files it leaves behind. Wrong usage must exit with 2 and print the usage text, while a failure
 * during the work exits with 1 and a single line. The long test is a chain: estimate writes the
 * model that ppl, compile, prune and info then read, so a step that fails stops the test.
 */
#include "zento-lm/LmCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "writers/NetworkBuilder.h"

namespace zento {
namespace {

namespace fs = std::filesystem;

struct LmRun {
  int code;
  std::string out, err;
};

// The command writes to the two streams it is given, which lets a test inspect its output without
// starting a process.
LmRun Lm(const std::vector<std::string> &args) {
  std::ostringstream out, err;
  const int code = LmCommand::Run(args, out, err);
  return {code, out.str(), err.str()};
}

struct Folder {
  // The process id keeps test processes that run at the same time apart. Within one process the
  // path is the same for each Folder, so two must not be alive together: the first to go would
  // delete the files of the other.
  fs::path path = fs::temp_directory_path() / ("zento-lm-test-" + std::to_string(getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  std::string File(const std::string &name, const std::string &text) const {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is returned. Binary mode keeps image bytes unchanged.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
  std::string operator/(const std::string &name) const { return (path / name).string(); }
};

TEST(LmCommand, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"estimate", "--text"},
      {"estimate", "--text", "t.txt"},  // no -o
      {"estimate", "--text", "t.txt", "-o", "x", "--order", "4"},
      {"estimate", "--text", "t.txt", "-o", "x", "--method", "witten-bell"},
      {"estimate", "--text", "t.txt", "-o", "x", "--prune", "many"},
      {"ppl", "--arpa", "lm.arpa"},
      {"compile", "--arpa", "lm.arpa", "--network", "n.img", "--colour", "red"},
  };
  for (const auto &args : cases) {
    const LmRun r = Lm(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: zento-lm"), std::string::npos);
  }
  EXPECT_EQ(Lm({"--help"}).code, 0);
}

TEST(LmCommand, FailuresAreOneLine) {
  const Folder f;
  // Neither file exists, and the message names the model, so that is the one opened first.
  const LmRun r = Lm({"ppl", "--arpa", f / "missing.arpa", "--text", f / "t.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "zento-lm: Cannot open " + (f / "missing.arpa") + "\n");
  // Blank lines do not count as sentences, so this text has none.
  const std::string empty = f.File("empty.txt", "\n\n");
  EXPECT_EQ(Lm({"estimate", "--text", empty, "-o", f / "lm.arpa"}).err,
            "zento-lm: No sentence in " + empty + "\n");
}

TEST(LmCommand, EstimatePerplexityCompileInfo) {
  const Folder f;
  std::string text;
  // Every fourth line, starting with the first, is the longer one: 10 of the 40. Each holds one
  // ae, which the vocabulary lacks, hence the 10 unknown words expected below.
  for (int i = 0; i < 40; ++i) text += i % 4 ? "aia eo\n" : "eo ui aia ae\n";
  const std::string train = f.File("train.txt", text);
  const std::string vocab = f.File("vocab.txt", "aia 10\neo 8\nui 2\n");
  const std::string dev = f.File("dev.txt", "aia eo\neo ae aia\n");
  LmRun r =
      Lm({"estimate", "--text", train, "--vocab", vocab, "--prune", "12", "-o", f / "lm.arpa"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("<unk> 10"), std::string::npos) << r.out;  // ae
  r = Lm({"ppl", "--arpa", f / "lm.arpa", "--text", dev});
  ASSERT_EQ(r.code, 0) << r.err;
  // The two lines have 2 + 3 = 5 words, and ae is the one outside the vocabulary: 1 / 5 = 20%.
  EXPECT_NE(r.out.find("sentences 2, words 5, OOVs 1 (20.00%)"), std::string::npos) << r.out;

  NetworkSettings settings;
  settings.subTreeCount = 2;
  const std::vector<uint8_t> net =
      WriteNetImage(MakeTinyNetwork({"aia aia", "eo eo", "ui ui", "oe oe"}, settings));
  f.File("net.img", std::string(net.begin(), net.end()));
  r = Lm({"compile", "--arpa", f / "lm.arpa", "--network", f / "net.img", "--bigram",
          f / "lm.bigram", "--trigram", f / "lm.trigram", "--samples", "50"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Four words are spelled out above and the network adds the sentence start, which makes 5. The
  // model does not know oe.
  EXPECT_NE(r.out.find("network: 5 words, 2 subtrees, M 1000; 1 words not in the model"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(f / "lm.bigram"));
  EXPECT_GT(fs::file_size(f / "lm.trigram"), 104u);
  // Pruned to fit a byte budget, measured on the compiled images.
  r = Lm({"prune", "--arpa", f / "lm.arpa", "--max-bytes", "700", "--subtrees", "2", "-o",
          f / "small.arpa"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Lm({"compile", "--arpa", f / "small.arpa", "--network", f / "net.img", "--bigram",
          f / "small.bigram", "--trigram", f / "small.trigram"});
  ASSERT_EQ(r.code, 0) << r.err;
  // prune is given no network, and this one holds oe besides the words of the model, so the check
  // allows 40 bytes above the budget.
  EXPECT_LE(fs::file_size(f / "small.bigram") + fs::file_size(f / "small.trigram"), 700u + 40u);
  // Four words in four subtrees: 100 + 4 x 16 + 8 + 4 x (8 + 4 x 4) + 16
  // bytes of bigram image, 104 + 5 x 16 + 16 of trigram image.
  EXPECT_EQ(Lm({"prune", "--arpa", f / "lm.arpa", "--max-bytes", "300", "-o", f / "x.arpa"}).err,
            "zento-lm: The words alone need about 484 bytes\n");
  r = Lm({"info", "--arpa", f / "lm.arpa", "--subtrees", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // This is the target given to --prune at the start: the six unigrams <s>, </s>, <unk>, aia, eo
  // and ui, which pruning never removes, and six longer n-grams.
  EXPECT_NE(r.out.find("total 12"), std::string::npos) << r.out;
  // The size estimate of info is that of the compiled bigram image for a
  // network of exactly the model's words.
  const std::vector<uint8_t> own =
      WriteNetImage(MakeTinyNetwork({"aia aia", "eo eo", "ui ui"}, settings));
  f.File("own.img", std::string(own.begin(), own.end()));
  // The result is not stored in r, because r still holds the output of info that is compared with
  // the file sizes below.
  ASSERT_EQ(Lm({"compile", "--arpa", f / "lm.arpa", "--network", f / "own.img", "--bigram",
                f / "own.bigram", "--trigram", f / "own.trigram"})
                .code,
            0);
  // The size is compared as printed text, so the estimate must match the file to the byte.
  EXPECT_NE(r.out.find("bigram image about " + std::to_string(fs::file_size(f / "own.bigram")) +
                       " bytes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("trigram image about " + std::to_string(fs::file_size(f / "own.trigram")) +
                       " bytes"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace zento
