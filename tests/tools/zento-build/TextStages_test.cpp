/*
 * Checks how the build turns text and language model files into a vocabulary and phone strings,
 * and how it starts the tools beside it. One shared pronunciation table decides which words can be
 * spelled, and so which words and sentences survive. Each test writes its inputs to its own
 * temporary folder, and failures are checked by the message of the exception raised.
 */
#include "zento-build/TextStages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/DecoderFixtures.h"
#include "support/SetFixtures.h"
#include "zento-build/SiblingTools.h"

namespace zento::build {
namespace {

using fixtures::TempDir;

void PutText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// dog is missing on purpose for the tests below, and the has two pronunciations, of which the
// phone text uses the first. <unk> has an entry too, yet must stay out of the vocabulary.
const PronunciationTable kLexicon =
    PronunciationTable::Parse("the\tDx\nthe\tDi\ncat\tk@t\nsat\ts@t\non\tan\nmat\tm@t\n<unk>\tx\n");

TEST(TextStages, VocabularyIsTheMostFrequentSpelledWords) {
  TempDir dir;
  PutText(dir.File("text"), "the cat sat on the mat\nthe dog sat <noise>\n<unk> <unk> <unk> on\n");
  // the occurs three times, on and sat twice, cat and mat once. Ties are in alphabetical order,
  // since on precedes sat although sat is met first. A limit of 0 means no limit.
  EXPECT_EQ(TextStages::VocabularyFromText(dir.File("text"), kLexicon, 0),
            (std::vector<std::string>{"the", "on", "sat", "cat", "mat"}));
  EXPECT_EQ(TextStages::VocabularyFromText(dir.File("text"), kLexicon, 2),
            (std::vector<std::string>{"the", "on"}));
  PutText(dir.File("lm.arpa"),
          "\\data\\\nngram 1=4\n\n\\1-grams:\n-1.5\t<s>\t-0.3\n-0.9\tmat\t-0.2\n-2.0\tcat\n"
          "-0.5\tdog\n-1.0\tsat\n\n\\2-grams:\n-0.1\tcat sat\n\\end\\\n");
  // Words are ordered by falling log probability: mat -0.9, sat -1.0, cat -2.0. dog would lead
  // with -0.5 but cannot be spelled.
  EXPECT_EQ(TextStages::VocabularyFromArpa(dir.File("lm.arpa"), kLexicon, 0),
            (std::vector<std::string>{"mat", "sat", "cat"}));
  EXPECT_EQ(fixtures::RaisedBy([&] {
              TextStages::VocabularyFromText(dir.File("none"), kLexicon, 0);
            }).message,
            "cannot read " + dir.File("none"));
}

TEST(TextStages, PhoneTextSpellsWholeSentences) {
  TempDir dir;
  PutText(dir.File("text"), "the cat sat\nthe dog sat\n\non <noise> mat\ncat\n");
  TextStages::PhoneTextReport report;
  // The sentence with dog is dropped whole and counted as skipped, while the empty line counts as
  // neither. <noise> becomes ~ although the table has no entry for it.
  EXPECT_EQ(TextStages::PhoneText(dir.File("text"), kLexicon, 0, &report),
            "D x k @ t s @ t\na n ~ m @ t\nk @ t\n");
  EXPECT_EQ(report.sentences, 3u);
  EXPECT_EQ(report.skipped, 1u);
  // The three lines hold 8, 6 and 3 phones.
  EXPECT_EQ(report.phones, 17u);
  EXPECT_EQ(TextStages::PhoneText(dir.File("text"), kLexicon, 1, nullptr), "D x k @ t s @ t\n");
}

TEST(SiblingTools, RunsToolsBesideItAndReportsTheirFailure) {
  TempDir dir;
  PutText(dir.File("fine"), "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  PutText(dir.File("failing"), "#!/bin/sh\nexit 3\n");
  PutText(dir.File("plain"), "not executable\n");
  // The file plain gets no execute permission, so it is reported in the same words as a tool that
  // does not exist.
  for (const char *tool : {"fine", "failing"}) {
    std::filesystem::permissions(dir.File(tool), std::filesystem::perms::owner_all);
  }
  const SiblingTools tools(dir.Path());
  tools.Run("fine", {"hello", dir.File("said")});
  std::ifstream said(dir.File("said"));
  std::string word;
  said >> word;
  EXPECT_EQ(word, "hello");
  EXPECT_EQ(fixtures::RaisedBy([&] { tools.Run("failing", {}); }).message,
            "failing failed (exit code 3)");
  EXPECT_EQ(fixtures::RaisedBy([&] { tools.Run("plain", {}); }).message,
            "the tool plain is not beside zento-build (in " + dir.Path() + ")");
  EXPECT_EQ(fixtures::RaisedBy([&] { tools.Run("absent", {}); }).message,
            "the tool absent is not beside zento-build (in " + dir.Path() + ")");
}

}  // namespace
}  // namespace zento::build
