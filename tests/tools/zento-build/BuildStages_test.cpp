// The stages of zento-build before set assembly, run with stand-in sibling
// tools (shell scripts that log their arguments and write the files they
// are asked for): order, arguments, outputs renamed into place, skipping on
// a second run, redoing what an input change makes stale, and a failing
// tool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/SetFixtures.h"
#include "zento-build/BuildTool.h"

namespace zento::build {
namespace {

using fixtures::TempDir;
namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is on disk when the
// function returns. An existing file is replaced, and the folder must already exist.
void PutText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a failed comparison.
std::string Text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The script first appends its own name and arguments to the file calls in its folder, then runs
// the body. Starting zento-lm with "estimate --order 2" adds the line "zento-lm estimate --order
// 2". Lines are only appended, so the file keeps the order of calls over several runs.
void PutTool(const std::string &path, const std::string &body) {
  PutText(path,
          "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$(dirname \"$0\")/calls\"\n" + body);
  // A newly written file has no execute permission, and without it the script could not be started
  // as a tool.
  fs::permissions(path, fs::perms::owner_all);
}

class BuildStages : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.File("tools"));
    // Writes every file named after -o, --bigram or --trigram.
    const std::string outputs =
        "prev=\nfor a in \"$@\"; do\n  case \"$prev\" in -o|--bigram|--trigram) echo x > \"$a\";; "
        "esac\n  prev=$a\ndone\n";
    // This script walks its arguments until it meets --out, takes the one after it as the model
    // folder, and writes five placeholder files there.
    PutTool(dir_.File("tools/zento-train"),
            "while [ $# -gt 0 ]; do [ \"$1\" = --out ] && out=$2; shift; done\nmkdir -p \"$out\"\n"
            "for f in labeler.img labeler-fast.img plp.img sd.img parameterizer.txt; do\n"
            "  echo x > \"$out/$f\"\ndone\n");
    // The shared body remembers the previous argument: on "-o a.tmp" it sees -o, then writes x to
    // a.tmp. The tools never read their inputs, so placeholder content is enough for the whole
    // chain.
    PutTool(dir_.File("tools/zento-lm"), outputs);
    PutTool(dir_.File("tools/zento-net"), outputs);
    // mat has no entry in the lexicon below. That leaves a vocabulary of three words and makes the
    // second sentence unusable for the phone text.
    PutText(dir_.File("text"), "the cat sat\nthe mat\n");
    PutText(dir_.File("lexicon.txt"), "the\tDx\ncat\tk@t\nsat\ts@t\n");
    fs::create_directories(dir_.File("corpus"));
  }

  // Both streams are emptied first, so a check after a run sees the output of that run alone. The
  // last argument points the build at the scripts instead of real tools.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return BuildTool::Run(args, out_, err_, dir_.File("tools"));
  }

  int Run() {
    out_.str("");
    err_.str("");
    // --train-option hands --quiet on to zento-train. The value of --prune reaches the estimate
    // for words but not the one for phones, as the expected calls show.
    const std::vector<std::string> args = {
        "--out",          dir_.File("out"),
        "--corpus",       dir_.File("corpus"),
        "--text",         dir_.File("text"),
        "--lexicon",      dir_.File("lexicon.txt"),
        "--phones",       dir_.File("phones.txt"),
        "--threads",      "3",
        "--train-option", "--quiet",
        "--prune",        "500",
        "--stage",        "model,vocab,lm,net,phone-lm,lm-compile"};
    return BuildTool::Run(args, out_, err_, dir_.File("tools"));
  }

  TempDir dir_;
  std::ostringstream out_, err_;
};

TEST_F(BuildStages, RunOnceInOrderAndAreSkippedWhenDone) {
  ASSERT_EQ(Run(), 0) << out_.str() << err_.str();
  const std::string o = dir_.File("out"), l = dir_.File("lexicon.txt"), p = dir_.File("phones.txt");
  // Tools are told to write names ending in .tmp, while later calls read the same files without
  // that ending. words.arpa.tmp is written by the estimate and words.arpa is read by the compile,
  // so the rename must happen between the two.
  const std::string expected =
      "zento-train run --corpus " + dir_.File("corpus") + " --lexicon " + l + " --phones " + p +
      " --out " + o + "/model --threads 3 --quiet\n" + "zento-lm estimate --text " +
      dir_.File("text") + " --vocab " + o + "/lang/vocab.txt --order 3 -o " + o +
      "/lm/words.arpa.tmp --prune 500\n" + "zento-net compile --vocab " + o +
      "/lang/vocab.txt --lexicon " + l + " --labeler " + o + "/model/labeler.img --phones " + p +
      " --subtrees 4 --multiplier 1000 -o " + o + "/net/words.net.tmp\n" +
      "zento-net phone-loop --labeler " + o + "/model/labeler.img --phones " + p +
      " --multiplier 1000 -o " + o + "/net/phones.net.tmp\n" + "zento-lm estimate --text " + o +
      "/lm/phones.txt --order 2 -o " + o + "/lm/phones.arpa.tmp\n" + "zento-lm compile --arpa " +
      o + "/lm/words.arpa --network " + o + "/net/words.net --bigram " + o +
      "/lm/words.bigram.tmp --trigram " + o + "/lm/words.trigram.tmp\n" +
      "zento-lm compile --arpa " + o + "/lm/phones.arpa --network " + o +
      "/net/phones.net --bigram " + o + "/lm/phones.bigram.tmp\n";
  EXPECT_EQ(Text(dir_.File("tools/calls")), expected);
  // the occurs twice and comes first, cat and sat occur once each, and mat is dropped for want of
  // a pronunciation.
  EXPECT_EQ(Text(o + "/lang/vocab.txt"), "the\ncat\nsat\n");
  // "the cat sat" is spelled out phone by phone. "the mat" gives no line at all, not a shortened
  // one.
  EXPECT_EQ(Text(o + "/lm/phones.txt"), "D x k @ t s @ t\n");
  for (const char *f : {"lm/words.arpa", "net/words.net", "net/phones.net", "lm/phones.arpa",
                        "lm/words.bigram", "lm/words.trigram", "lm/phones.bigram"}) {
    EXPECT_TRUE(fs::exists(o + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(o + "/" + f + ".tmp")) << f;
  }
  EXPECT_NE(out_.str().find("[6/6] lm-compile: done"), std::string::npos) << out_.str();

  ASSERT_EQ(Run(), 0) << err_.str();
  // A tool started again would have added a line to the log, so an unchanged log shows that none
  // was.
  EXPECT_EQ(Text(dir_.File("tools/calls")), expected);
  for (const char *stage : {"model", "vocab", "lm", "net", "phone-lm", "lm-compile"}) {
    EXPECT_NE(out_.str().find(std::string(stage) + ": skipped"), std::string::npos) << out_.str();
  }
}

TEST_F(BuildStages, AnInputNewerThanAStageOutputRedoesThatStageAndWhatFollows) {
  ASSERT_EQ(Run(), 0) << err_.str();
  // Everything made an hour ago, the inputs before that, then the lexicon
  // changes: the stages that read it and those after them run again; the
  // model and the phone loop (which do not depend on it) do not.
  const auto now = fs::file_time_type::clock::now();
  // Outputs become one hour old, the text two hours and the lexicon 30 minutes, which leaves the
  // lexicon newer than the outputs and the text older. The changes must follow the first run,
  // which creates the outputs.
  for (const auto &e : fs::recursive_directory_iterator(dir_.File("out"))) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), now - std::chrono::hours(1));
  }
  fs::last_write_time(dir_.File("text"), now - std::chrono::hours(2));
  fs::last_write_time(dir_.File("lexicon.txt"), now - std::chrono::minutes(30));
  const std::string before = Text(dir_.File("tools/calls"));
  ASSERT_EQ(Run(), 0) << err_.str();
  // The log still holds the calls of the first run, so its old length is cut off the front.
  const std::string again = Text(dir_.File("tools/calls")).substr(before.size());
  std::vector<std::string> calls;
  std::istringstream lines(again);
  // Cutting at the first " --" reduces a line such as "zento-net compile --vocab ..." to tool and
  // command. A line without options is kept whole.
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line.substr(0, line.find(" --")));
  // The estimates are for words and then phones, and so are the two compiles. The vocabulary does
  // not appear because no tool is started for it; its message is checked below instead.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"zento-lm estimate", "zento-net compile", "zento-lm estimate",
                                      "zento-lm compile", "zento-lm compile"}))
      << again;
  EXPECT_NE(out_.str().find("model: skipped"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("vocab: 3 words"), std::string::npos) << out_.str();
}

// A language model given from outside leaves the lm folder unmade by
// earlier stages; compiling it must still find a folder to write into.
TEST_F(BuildStages, CompilesAGivenLanguageModelWithoutPhones) {
  PutText(dir_.File("words.arpa"),
          "\\data\\\nngram 1=3\n\n\\1-grams:\n-1 the\n-1 cat\n-1 sat\n\n\\end\\\n");
  // The stages lm and phone-lm are left out, and --arpa supplies the file that lm would have made.
  ASSERT_EQ(
      Run({"--out", dir_.File("out"), "--corpus", dir_.File("corpus"), "--text", dir_.File("text"),
           "--lexicon", dir_.File("lexicon.txt"), "--phones", dir_.File("phones.txt"), "--arpa",
           dir_.File("words.arpa"), "--no-phones", "--stage", "model,vocab,net,lm-compile"}),
      0)
      << out_.str() << err_.str();
  EXPECT_TRUE(fs::exists(dir_.File("out/lm/words.bigram")));
  EXPECT_TRUE(fs::exists(dir_.File("out/lm/words.trigram")));
}

TEST_F(BuildStages, AFailingToolLeavesNoOutput) {
  // The script from SetUp is replaced by one that still logs its call but then exits with 4 and
  // writes nothing.
  PutTool(dir_.File("tools/zento-lm"), "exit 4\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(err_.str().find("zento-build: zento-lm failed (exit code 4)"), std::string::npos)
      << err_.str();
  EXPECT_TRUE(fs::exists(dir_.File("out/lang/vocab.txt")));
  EXPECT_FALSE(fs::exists(dir_.File("out/lm/words.arpa")));
  // The vocabulary was finished before the failure and stays. The network stage comes after lm, so
  // a missing net folder shows that the build stopped at the first failing tool.
  EXPECT_FALSE(fs::exists(dir_.File("out/net")));
}

}  // namespace
}  // namespace zento::build
