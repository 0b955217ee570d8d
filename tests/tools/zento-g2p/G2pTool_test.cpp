/*
 * Runs the pronunciation tool in-process through its command line and checks the exit codes and
 * printed text, together with the scoring arithmetic it reports. The main test compiles rules and
 * a dictionary into an image, then transcribes and evaluates with it. The images are files in a
 * temporary folder, so the compile commands must succeed before the commands that read them.
 */
#include "zento-g2p/G2pTool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/SetFixtures.h"
#include "writers/TranscriptionImageWriter.h"
#include "zento-g2p/G2pEvaluation.h"

namespace zento::g2p {
namespace {

void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

struct ToolRun {
  // The command runs inside the constructor. Both streams are already built when the body starts,
  // so they can be handed over, and the results are ready as soon as the object exists.
  explicit ToolRun(const std::vector<std::string> &args) { code = G2pTool::Run(args, out, err); }
  int code;
  std::ostringstream out, err;
};

TEST(G2pEvaluation, EditDistanceAndRates) {
  EXPECT_EQ(G2pEvaluation::EditDistance("kat", "kat"), 0u);
  EXPECT_EQ(G2pEvaluation::EditDistance("kat", "kast"), 1u);
  EXPECT_EQ(G2pEvaluation::EditDistance("", "abc"), 3u);
  // Dropping the leading a and adding one at the end takes two edits; changing letters in place
  // would take three.
  EXPECT_EQ(G2pEvaluation::EditDistance("abc", "bca"), 2u);
  G2pScore s;
  G2pEvaluation::Add(s, "kat", {"kast", "kat"});    // right: one of its pronunciations
  G2pEvaluation::Add(s, "kata", {"kast", "kota"});  // closest: one of four phones wrong
  EXPECT_EQ(s.words, 2u);
  EXPECT_EQ(s.wrongWords, 1u);
  // The closest pronunciations have 3 and 4 phones, which makes 7. kota is one change away from
  // kata and kast is two, so one error is counted.
  EXPECT_EQ(s.phones, 7u);
  EXPECT_EQ(s.phoneErrors, 1u);
}

TEST(G2pTool, CompilesTranscribesAndScores) {
  fixtures::TempDir dir;
  // c gives k, or also s before e, and h is silent. ache therefore yields ake but never ak, so it
  // still needs its dictionary entry.
  Write(dir.File("rules"),
        "class vowel a e i o u\n"
        "pass I\n"
        "c -> k\n"
        "alt c -> s / _ e\n"
        "h -> 0\n");
  // The rules give cat and chi as the lexicon does, not ache, one and
  // ice-cream, which go into the dictionary.
  Write(dir.File("lexicon"),
        "<noise>\t~\ncat\tkat\nache\tak\nache\take\nChi\tki\none\twxn\nice-cream\tiskrim\n");
  ToolRun compile({"compile", dir.File("rules"), "--dictionary", dir.File("lexicon"),
                   "--exceptions-only", "-o", dir.File("image")});
  ASSERT_EQ(compile.code, 0) << compile.err.str();
  // The noise entry is not counted as a word, and the two lines of ache count as one, which leaves
  // five.
  EXPECT_NE(compile.out.str().find("dictionary 3 of 5 words"), std::string::npos)
      << compile.out.str();

  ToolRun t({"transcribe", dir.File("image"), "cat", "CHI", "ice_cream", "cece"});
  ASSERT_EQ(t.code, 0) << t.err.str();
  // Case does not matter for CHI, and ice_cream finds the entry written ice-cream. cece is in no
  // dictionary: each c stands before e and can be k or s, giving four results.
  EXPECT_EQ(t.out.str(),
            "cat\tkat\nCHI\tki\nice_cream\tiskrim\ncece\tkeke\ncece\tkese\ncece\tseke\n"
            "cece\tsese\n");

  // The rules alone against the lexicon.
  ToolRun rulesOnly({"compile", dir.File("rules"), "-o", dir.File("rules.image")});
  ASSERT_EQ(rulesOnly.code, 0) << rulesOnly.err.str();
  ToolRun e({"eval", dir.File("rules.image"), dir.File("lexicon")});
  ASSERT_EQ(e.code, 0) << e.err.str();
  // cat, ache (ake, one of its two) and chi right; one and icecream
  // (ikekream) wrong.
  EXPECT_NE(e.out.str().find("words 5, word error rate 40.00 %"), std::string::npos) << e.out.str();
  // The same lexicon is used for scoring, but this image carries the exceptions, so the words the
  // rules get wrong are now right.
  ToolRun withDictionary({"eval", dir.File("image"), dir.File("lexicon")});
  EXPECT_NE(withDictionary.out.str().find("word error rate 0.00 %"), std::string::npos)
      << withDictionary.out.str();
}

TEST(G2pTool, UsageAndFailures) {
  fixtures::TempDir dir;
  Write(dir.File("bad"), "pass F\nx\n");
  Write(dir.File("lexicon"), "word-without-phones\n");
  Write(dir.File("rules"), "pass I\n");
  // Code 2 marks a wrong command line and 1 a file that cannot be read or used. The transcribe
  // cases show the difference: without words it is 2, with a word the bad image gives 1.
  const struct {
    std::vector<std::string> args;
    int code;
    const char *message;
  } cases[] = {
      {{}, 2, "a command is required"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"compile", dir.File("rules")}, 2, "-o is required"},
      {{"compile", dir.File("rules"), "-o", dir.File("x"), "--exceptions-only"},
       2,
       "--exceptions-only wants --dictionary"},
      {{"compile", dir.File("rules"), "--bogus", "-o", dir.File("x")}, 2, "unknown option --bogus"},
      {{"compile", dir.File("bad"), "-o", dir.File("x")}, 1, "rule text line 2"},
      {{"compile", dir.File("missing"), "-o", dir.File("x")}, 1, "cannot read"},
      {{"compile", dir.File("rules"), "--dictionary", dir.File("lexicon"), "-o", dir.File("x")},
       1,
       "line 1: not word<TAB>phones"},
      {{"transcribe", dir.File("bad")}, 2, "transcribe wants an image and words"},
      {{"transcribe", dir.File("bad"), "word"}, 1, "TavoPhonTranAlg::Create() error 112"},
      {{"eval", dir.File("bad")}, 2, "eval wants an image and a dictionary"},
  };
  for (const auto &c : cases) {
    ToolRun r(c.args);
    EXPECT_EQ(r.code, c.code) << r.err.str();
    // The message is looked for anywhere in the error output, so text around it, such as a path,
    // does not matter.
    EXPECT_NE(r.err.str().find(c.message), std::string::npos) << r.err.str();
  }
}

}  // namespace
}  // namespace zento::g2p
