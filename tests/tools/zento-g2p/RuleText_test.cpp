/*
 * Checks the parser that turns rule text into a transcription description, once for what it
 * accepts and once for what it refuses. The accepting test parses one text that mixes classes,
 * passes, context rules and class lists, then reads the result back, where a class reference has
 * become the index of that class. The refusing test runs a table of short texts, each of which
 * must raise an error that gives the line, counted from 1, and the fault.
 */
#include "zento-g2p/RuleText.h"

#include <gtest/gtest.h>

#include <string>

#include "support/DecoderFixtures.h"

namespace zento::g2p {
namespace {

// Classes are numbered in the order of their lines: vowel 0, VOWEL 1, voiced 2. The first two
// differ by case alone and still count as separate classes.
TEST(RuleText, ParsesClassesPassesContextRulesAndClassLists) {
  const TranscriptionDescription d = RuleText::Parse(
      "; a comment\n"
      "class vowel a e i\n"
      "class VOWEL A E I   ; after a member\n"
      "class voiced b \"d d\" \"\"\n"
      "pass F\n"
      "ch -> x\n"
      "alt ch -> k / # _\n"
      "<vowel> -> <VOWEL> / _ <voiced>\n"
      "pass I\n"
      "h -> 0 / <vowel> _ p\n"
      "\";\" -> \"\"\n"
      "context\n"
      "s -> z / _ <voiced>\n"
      "stop voiced vowel\n"
      "vclass voiced\n");
  ASSERT_EQ(d.classes.size(), 3u);
  EXPECT_EQ(d.classes[2].name, "voiced");
  // Quotes let a member hold a space or be empty. The empty member is accepted here because no
  // rule consumes voiced; it stands in contexts and class lists.
  EXPECT_EQ(d.classes[2].members, (std::vector<std::string>{"b", "d d", ""}));
  ASSERT_EQ(d.passes.size(), 2u);
  EXPECT_EQ(d.passes[0].kind, 'F');
  EXPECT_EQ(d.passes[1].kind, 'I');
  ASSERT_EQ(d.passes[0].rules.size(), 3u);
  const PhonTranRuleSpec &alt = d.passes[0].rules[1];
  EXPECT_TRUE(alt.alternative);
  EXPECT_EQ(alt.consumed, "ch");
  EXPECT_EQ(alt.output, "k");
  EXPECT_EQ(alt.left, "#");
  EXPECT_EQ(alt.leftClass, PhonTranRule::kLiteral);
  const PhonTranRuleSpec &vowel = d.passes[0].rules[2];
  EXPECT_EQ(vowel.consumedClass, 0);
  EXPECT_EQ(vowel.outputClass, 1);
  EXPECT_EQ(vowel.rightClass, 2);
  EXPECT_FALSE(d.passes[0].rules[0].alternative);
  const PhonTranRuleSpec &h = d.passes[1].rules[0];
  // An unquoted 0 is kept as the text "0". The empty output of the next rule is written as a pair
  // of quotes.
  EXPECT_EQ(h.output, "0");
  EXPECT_EQ(h.leftClass, 0);
  EXPECT_EQ(h.right, "p");
  // A quoted semicolon is text to consume, where an unquoted one would start a comment.
  EXPECT_EQ(d.passes[1].rules[1].consumed, ";");
  EXPECT_EQ(d.passes[1].rules[1].output, "");
  ASSERT_EQ(d.contextRules.size(), 1u);
  EXPECT_EQ(d.contextRules[0].rightClass, 2);
  // The list keeps the order of the stop line, voiced before vowel, and not the order of
  // definition.
  EXPECT_EQ(d.stopClasses, (std::vector<int8_t>{2, 0}));
  EXPECT_EQ(d.vClasses, (std::vector<int8_t>{2}));
}

TEST(RuleText, NamesTheLineAndTheFault) {
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"a -> b\n", "line 1: a rule before the first pass or context"},
      {"pass\n", "line 1: pass wants one kind character"},
      {"pass FF\n", "line 1: pass wants one kind character"},
      {"pass F\na b\n", "line 2: a rule is CONSUMED -> OUTPUT"},
      {"pass F\n -> b\n", "line 2: a rule is CONSUMED -> OUTPUT"},
      {"pass F\n\"\" -> b\n", "line 2: a rule must consume at least one character"},
      {"pass F\nabcdefgh -> b\n", "line 2: consumed text \"abcdefgh\" longer than 7 characters"},
      {"pass F\na -> <v>\n", "line 2: unknown class \"v\""},
      {"class v a\npass F\na -> <v>\n", "line 3: a class output wants a class as consumed part"},
      {"class v a\npass F\n<v> -> b\n", "line 3: a consumed class wants a class as output"},
      {"class v a b\nclass w a\npass F\n<v> -> <w>\n",
       "line 4: the output class has fewer members than the consumed class"},
      {"class v a \"\"\npass F\n<v> -> <v>\n", "line 3: a consumed class with an empty member"},
      {"pass F\na -> b / c\n", "line 2: a context wants '_' for the consumed part"},
      {"pass F\na -> b / c d _\n", "line 2: one left and one right context at most"},
      {"pass F\na -> b c\n", "line 2: unexpected \"c\" after the output"},
      {"context\nalt a -> b\n", "line 2: alt is for the rules of a pass"},
      {"class v a\nclass v b\n", "line 2: class \"v\" defined twice"},
      {"class v-w a\n", "line 1: class name \"v-w\" not of letters"},
      {"class\n", "line 1: class wants a name and its members"},
      {"stop\n", "line 1: stop wants at least one class name"},
      {"vclass x\n", "line 1: unknown class \"x\""},
      {"pass F\n\"ab -> c\n", "line 2: quoted text without its closing quote"},
      {"pass F\n\"ab\"c -> c\n", "line 2: text right after a closing quote"},
      {"context x\n", "line 1: context takes no arguments"},
  };
  for (const auto &c : cases) {
    const std::string message = fixtures::RaisedBy([&] { RuleText::Parse(c.text); }).message;
    // Only a part of the message is compared, so other text may surround it, but the line number
    // belongs to that part and has to be right.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
  std::string many;
  // c0 to c128 make 129 classes, one over the limit. With 128 classes the highest index is 127,
  // which is also the largest value the int8_t class lists can hold.
  for (int i = 0; i < 129; ++i) many += "class c" + std::to_string(i) + " a\n";
  EXPECT_NE(fixtures::RaisedBy([&] { RuleText::Parse(many); }).message.find("more than 128"),
            std::string::npos);
}

}  // namespace
}  // namespace zento::g2p
