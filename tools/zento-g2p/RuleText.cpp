/*
 * Turns rule text into a TranscriptionDescription, one line at a time. Tokens splits a line, and
 * Parser::Line dispatches on the first token: a keyword changes the parser's state or adds a
 * class, and anything else is taken as a rule. A rule goes to the latest pass or to the context
 * rules, whichever section was opened last. Class names are resolved to indices as soon as they
 * are read, so a class must be defined on a line before its first use. The first error ends the
 * parse with an exception, so no partial description is returned.
 */
#include "RuleText.h"

#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "engine/Exception.h"

namespace zento::g2p {

namespace {

constexpr size_t kMaxText = 7;
// With at most 128 classes the highest index is 127, which still fits the int8_t of the stop and
// vclass lists.
constexpr size_t kMaxClasses = 128;

// quoted stays with the text because a quoted token is plain text even when it looks like a
// keyword, an operator or a class.
struct Token {
  std::string text;
  bool quoted = false;
};

[[noreturn]] void Fail(size_t line, const std::string &what) {
  ZENTO_RAISE(Tools, "rule text line " + std::to_string(line) + ": " + what);
}

// Splits a line into tokens: blanks separate them, "..." is one literal
// (\" and \\ inside), ';' at the start of a token begins a comment.
std::vector<Token> Tokens(const std::string &line, size_t number) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == ';') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      for (;; ++i) {
        if (i >= line.size()) Fail(number, "quoted text without its closing quote");
        if (line[i] == '"') break;
        // A backslash makes the next character literal, whichever it is: \" gives a quote and \n
        // gives the letter n.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        t.text += line[i];
      }
      ++i;
      // A blank or the line end must follow the closing quote, so "a"b is refused instead of being
      // read as two tokens.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        Fail(number, "text right after a closing quote");
      }
    } else {
      // Inside a bare token ';' and '"' are ordinary characters: a;b is one token, while a ;b is
      // the token a and a comment.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        t.text += line[i++];
      }
    }
    tokens.push_back(t);
  }
  return tokens;
}

class Parser {
 public:
  TranscriptionDescription Run(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Blank and comment lines are counted too, so the number in a message is the line's place in
      // the text, from 1.
      ++number_;
      if (line.find('\0') != std::string::npos) Fail(number_, "a NUL character");
      Line(Tokens(line, number_));
    }
    return d_;
  }

 private:
  enum class Section { kNone, kPass, kContext };

  void Line(const std::vector<Token> &t) {
    if (t.empty()) return;
    // A quoted first token gives an empty head, so a rule can consume the text "pass" or "class"
    // when it is written in quotes.
    const std::string &head = t[0].quoted ? std::string() : t[0].text;
    if (head == "class") return Class(t);
    if (head == "pass") {
      if (t.size() != 2 || t[1].quoted || t[1].text.size() != 1) {
        Fail(number_, "pass wants one kind character (F or B: right context in the output)");
      }
      d_.passes.push_back(PhonTranPassSpec{t[1].text[0], {}});
      section_ = Section::kPass;
      return;
    }
    if (head == "context") {
      if (t.size() != 1) Fail(number_, "context takes no arguments");
      section_ = Section::kContext;
      return;
    }
    if (head == "stop" || head == "vclass") {
      if (t.size() < 2) Fail(number_, head + " wants at least one class name");
      // Class names stand here without angle brackets, and repeated stop or vclass lines add to
      // the same list.
      for (size_t i = 1; i < t.size(); ++i) {
        int8_t c = static_cast<int8_t>(ClassIndex(t[i].text));
        (head == "stop" ? d_.stopClasses : d_.vClasses).push_back(c);
      }
      return;
    }
    Rule(t);
  }

  void Class(const std::vector<Token> &t) {
    if (t.size() < 2 || t[1].quoted) Fail(number_, "class wants a name and its members");
    const std::string &name = t[1].text;
    if (name.empty() || name.size() > kMaxText) Fail(number_, "class name of 1 to 7 characters");
    for (char c : name) {
      if (!isalnum(static_cast<unsigned char>(c)) && c != '_') {
        Fail(number_, "class name \"" + name + "\" not of letters, digits and '_'");
      }
    }
    if (classes_.count(name) != 0) Fail(number_, "class \"" + name + "\" defined twice");
    if (d_.classes.size() >= kMaxClasses) Fail(number_, "more than 128 classes");
    PhonTranClassSpec c;
    c.name = name;
    for (size_t i = 2; i < t.size(); ++i) c.members.push_back(Text(t[i].text, "class member"));
    // The size before the push is the index the new class gets: 0 for the first one.
    classes_[name] = static_cast<uint8_t>(d_.classes.size());
    d_.classes.push_back(c);
  }

  // The length is counted in bytes, so a letter that takes two bytes in UTF-8 uses two of the
  // seven.
  std::string Text(const std::string &text, const char *what) {
    if (text.size() > kMaxText) {
      Fail(number_, std::string(what) + " \"" + text + "\" longer than 7 characters");
    }
    return text;
  }

  uint8_t ClassIndex(const std::string &name) {
    auto hit = classes_.find(name);
    if (hit == classes_.end()) Fail(number_, "unknown class \"" + name + "\"");
    return hit->second;
  }

  // A literal, or <name> for a class.
  void Part(const Token &t, std::string &text, uint8_t &klass, const char *what) {
    const std::string &s = t.text;
    // A single < is too short to be a class and stays literal, and so does "<vowel>" in quotes; <>
    // looks up an empty name and fails as unknown.
    if (!t.quoted && s.size() >= 2 && s.front() == '<' && s.back() == '>') {
      klass = ClassIndex(s.substr(1, s.size() - 2));
      return;
    }
    text = Text(s, what);
    klass = PhonTranRule::kLiteral;
  }

  static bool Is(const Token &t, const char *word) { return !t.quoted && t.text == word; }

  void Rule(const std::vector<Token> &t) {
    if (section_ == Section::kNone) Fail(number_, "a rule before the first pass or context");
    PhonTranRuleSpec r;
    size_t i = 0;
    if (Is(t[0], "alt")) {
      if (section_ != Section::kPass) Fail(number_, "alt is for the rules of a pass");
      r.alternative = true;
      ++i;
    }
    // After alt the rule starts at token 1, so alt -> b has too few tokens; to consume the text
    // alt itself, quote it.
    if (t.size() < i + 3 || !Is(t[i + 1], "->")) {
      Fail(number_, "a rule is CONSUMED -> OUTPUT [/ LEFT _ RIGHT]");
    }
    Part(t[i], r.consumed, r.consumedClass, "consumed text");
    Part(t[i + 2], r.output, r.outputClass, "output text");
    if (r.consumedClass == PhonTranRule::kLiteral) {
      if (r.consumed.empty()) Fail(number_, "a rule must consume at least one character");
      if (r.outputClass != PhonTranRule::kLiteral) {
        Fail(number_, "a class output wants a class as consumed part");
      }
    } else {
      if (r.outputClass == PhonTranRule::kLiteral) {
        Fail(number_, "a consumed class wants a class as output");
      }
      const auto &consumed = d_.classes[r.consumedClass].members;
      for (const std::string &m : consumed) {
        // An empty member would let the rule match without consuming anything, which the literal
        // case above refuses as well.
        if (m.empty()) Fail(number_, "a consumed class with an empty member");
      }
      // Each member index of the consumed class must exist in the output class; surplus output
      // members are allowed.
      if (d_.classes[r.outputClass].members.size() < consumed.size()) {
        Fail(number_, "the output class has fewer members than the consumed class");
      }
      r.output.clear();
    }
    i += 3;
    if (i < t.size()) {
      if (!Is(t[i], "/")) Fail(number_, "unexpected \"" + t[i].text + "\" after the output");
      ++i;
      // For s -> z / _ <voiced> there are 6 tokens and i is 4 here; bar is 4 too, so there are 0
      // left contexts and 6 - 4 - 1 = 1 right context.
      size_t bar = i;
      while (bar < t.size() && !Is(t[bar], "_")) ++bar;
      if (bar == t.size()) Fail(number_, "a context wants '_' for the consumed part");
      if (bar - i > 1 || t.size() - bar - 1 > 1) {
        Fail(number_, "one left and one right context at most");
      }
      if (bar - i == 1) Part(t[i], r.left, r.leftClass, "left context");
      if (bar + 1 < t.size()) Part(t[bar + 1], r.right, r.rightClass, "right context");
    }
    if (section_ == Section::kPass) {
      d_.passes.back().rules.push_back(r);
    } else {
      d_.contextRules.push_back(r);
    }
  }

  TranscriptionDescription d_;
  std::map<std::string, uint8_t> classes_;
  Section section_ = Section::kNone;
  size_t number_ = 0;
};

}  // namespace

// Each call gets a fresh Parser, so classes, section and line number do not carry over between
// texts.
TranscriptionDescription RuleText::Parse(const std::string &text) { return Parser().Run(text); }

}  // namespace zento::g2p
