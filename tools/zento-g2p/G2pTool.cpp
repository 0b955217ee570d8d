/*
 * Compiles letter-to-sound rules into an image, transcribes words with an image and measures an
 * image against a lexicon. Run picks the command from the first argument and turns exceptions into
 * exit codes. Words from lexicons and from the command line go through the same normalisation
 * before they reach the transcriber, so the spellings stored in an image match those looked up
 * later. Compile can add a lexicon to the rules, either whole or only where the rules alone give
 * something else.
 */
#include "G2pTool.h"

#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "G2pEvaluation.h"
#include "RuleText.h"
#include "WordTranscriber.h"
#include "engine/Exception.h"
#include "writers/WaveWriter.h"

namespace zento::g2p {

namespace {

// Thrown for mistakes on the command line and caught in Run, which adds the usage text and returns
// 2.
struct UsageError {
  std::string text;
};

constexpr const char *kUsage =
    "usage: zento-g2p compile RULES [--dictionary LEXICON] [--exceptions-only] [--buckets N] -o "
    "IMAGE\n"
    "       zento-g2p transcribe IMAGE WORD...\n"
    "       zento-g2p eval IMAGE LEXICON\n";

std::string ReadText(const std::string &path) {
  // Binary mode keeps the bytes as they are, which ReadBytes needs for images; ReadLexicon strips
  // carriage returns itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + path);
  return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  const std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The word as the vocabulary extension hands it over.
std::string Prepared(const std::string &word) {
  // "E-Mail" becomes "email". Only ASCII capitals are lowered and other bytes pass unchanged. A
  // word of nothing but dashes and underscores becomes empty, which callers have to check.
  std::string w;
  for (char c : word) {
    if (c == '_' || c == '-') continue;
    w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return w;
}

// Words in order of first appearance with their distinct pronunciations.
struct Lexicon {
  // Kept beside the map because the map iterates in sorted order and would lose the order of the
  // file.
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> pronunciations;
};

Lexicon ReadLexicon(const std::string &path) {
  std::istringstream in(ReadText(path));
  Lexicon lexicon;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the number in an error message is the real line
    // of the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    // Refuses a line without a tab, with nothing before it or with nothing after it. This also
    // ensures that raw below is not empty when front() is called.
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      ZENTO_RAISE(Tools, path + " line " + std::to_string(number) + ": not word<TAB>phones");
    }
    const std::string raw = line.substr(0, tab);
    if (raw.front() == '<') continue;
    const std::string word = Prepared(raw);
    if (word.empty()) continue;
    auto &list = lexicon.pronunciations[word];
    // The list is empty only on the first sight of a word, since each pass leaves at least one
    // pronunciation in it. "E-mail" and "email" share one entry here.
    if (list.empty()) lexicon.words.push_back(word);
    const std::string phones = line.substr(tab + 1);
    bool known = false;
    // A linear search keeps the pronunciations distinct and in file order.
    for (const std::string &p : list) known = known || p == phones;
    if (!known) list.push_back(phones);
  }
  return lexicon;
}

// Splits the arguments from first on into options and positional words. Flags are stored with an
// empty value, so callers test them with count(). A repeated option keeps its last value, and a
// lone "-" counts as positional.
std::map<std::string, std::string> Options(const std::vector<std::string> &args, size_t first,
                                           std::vector<std::string> &positional,
                                           const std::set<std::string> &valued,
                                           const std::set<std::string> &flags) {
  std::map<std::string, std::string> options;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (flags.count(a) != 0) {
      options[a] = "";
    } else if (valued.count(a) != 0) {
      if (i + 1 >= args.size()) throw UsageError{a + " wants a value"};
      // The next argument is taken as the value whatever it looks like, even another option name.
      options[a] = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else {
      positional.push_back(a);
    }
  }
  return options;
}

int Compile(const std::vector<std::string> &args, std::ostream &out) {
  std::vector<std::string> positional;
  auto options =
      Options(args, 1, positional, {"--dictionary", "--buckets", "-o"}, {"--exceptions-only"});
  if (positional.size() != 1) throw UsageError{"compile wants one rule file"};
  if (options.count("-o") == 0) throw UsageError{"-o is required"};
  if (options.count("--exceptions-only") != 0 && options.count("--dictionary") == 0) {
    throw UsageError{"--exceptions-only wants --dictionary"};
  }
  TranscriptionDescription d = RuleText::Parse(ReadText(positional[0]));
  size_t ruleCount = 0;
  for (const PhonTranPassSpec &p : d.passes) ruleCount += p.rules.size();
  out << "rules " << ruleCount << " in " << d.passes.size() << " passes, classes "
      << d.classes.size() << ", context rules " << d.contextRules.size() << '\n';
  if (options.count("--dictionary") != 0) {
    const Lexicon lexicon = ReadLexicon(options.at("--dictionary"));
    PhonTranDictionarySpec dictionary;
    std::vector<uint8_t> rulesOnly;
    std::unique_ptr<WordTranscriber> rules;
    if (options.count("--exceptions-only") != 0) {
      // This image is written before the lexicon is put into the description, so the comparison
      // shows what is produced without the lexicon. rulesOnly is declared ahead of rules and
      // therefore outlives the transcriber made from it.
      rulesOnly = WriteTranscriptionImage(d);
      rules = std::make_unique<WordTranscriber>(rulesOnly);
    }
    for (const std::string &word : lexicon.words) {
      const std::vector<std::string> &prons = lexicon.pronunciations.at(word);
      if (rules) {
        std::vector<std::string> mine = rules->Transcribe(word);
        // Compared as sets, so order and repeats do not matter: "a", "b" equals "b", "a" and the
        // word is left out. A partial match is not enough; the word then goes into the dictionary
        // with all its pronunciations.
        if (std::set<std::string>(mine.begin(), mine.end()) ==
            std::set<std::string>(prons.begin(), prons.end())) {
          continue;
        }
      }
      dictionary.entries.push_back({word, prons, {}});
    }
    // Setting the lowest bit makes the default count odd and at least 1: 1000 entries give 1001
    // buckets, 7 give 7 and an empty dictionary gives 1.
    uint32_t buckets = static_cast<uint32_t>(dictionary.entries.size() | 1);
    if (options.count("--buckets") != 0) {
      try {
        size_t used = 0;
        unsigned long n = std::stoul(options.at("--buckets"), &used);
        // stoul stops quietly at the x of "12x", so the consumed length is compared too. The
        // thrown 0 only leads to the handler below, which also takes stoul's own exceptions, so
        // all bad values get the same message.
        if (used != options.at("--buckets").size() || n == 0 || n > 0xFFFFFFu) throw 0;
        buckets = static_cast<uint32_t>(n);
      } catch (...) {
        throw UsageError{"--buckets wants a number from 1 to 16777215"};
      }
    }
    dictionary.bucketCount = buckets;
    out << "dictionary " << dictionary.entries.size() << " of " << lexicon.words.size()
        << " words, " << buckets << " buckets\n";
    // Moved only after the entry count has been printed, since the move gives up the entries.
    d.dictionaries[0] = std::move(dictionary);
  }
  const std::vector<uint8_t> image = WriteTranscriptionImage(d);
  // The transcriber must accept what was written.
  WordTranscriber check(image);
  // Comes after the check, so an image that the transcriber refuses with an exception does not
  // replace an existing output file.
  WriteFileAtomically(options.at("-o"), image);
  out << "image " << image.size() << " bytes\n";
  return 0;
}

int Transcribe(const std::vector<std::string> &args, std::ostream &out) {
  if (args.size() < 3) throw UsageError{"transcribe wants an image and words"};
  const std::vector<uint8_t> image = ReadBytes(args[1]);
  WordTranscriber transcriber(image);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string word = Prepared(args[i]);
    if (word.empty()) ZENTO_RAISE(Tools, "empty word \"" + args[i] + "\"");
    // Prints the word as it was typed, not its normalised form, with one line for each
    // transcription.
    for (const std::string &t : transcriber.Transcribe(word)) out << args[i] << '\t' << t << '\n';
  }
  return 0;
}

int Eval(const std::vector<std::string> &args, std::ostream &out) {
  if (args.size() != 3) throw UsageError{"eval wants an image and a dictionary"};
  const std::vector<uint8_t> image = ReadBytes(args[1]);
  WordTranscriber transcriber(image);
  const Lexicon lexicon = ReadLexicon(args[2]);
  G2pScore score;
  for (const std::string &word : lexicon.words) {
    std::vector<std::string> mine = transcriber.Transcribe(word);
    // Without a transcription the empty string is scored: the word counts as wrong and each phone
    // of its shortest pronunciation as an error.
    G2pEvaluation::Add(score, mine.empty() ? std::string() : mine[0],
                       lexicon.pronunciations.at(word));
  }
  out << std::fixed << std::setprecision(2) << "words " << score.words << ", word error rate "
      << score.WordErrorRate() << " %, phones " << score.phones << ", phone error rate "
      << score.PhoneErrorRate() << " %\n";
  return 0;
}

}  // namespace

int G2pTool::Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  try {
    if (args.empty()) throw UsageError{"a command is required"};
    if (args[0] == "compile") return Compile(args, out);
    if (args[0] == "transcribe") return Transcribe(args, out);
    if (args[0] == "eval") return Eval(args, out);
    if (args[0] == "--help" || args[0] == "-h") {
      out << kUsage;
      return 0;
    }
    throw UsageError{"unknown command " + args[0]};
  } catch (const UsageError &e) {
    err << "zento-g2p: " << e.text << '\n' << kUsage;
    return 2;
  } catch (Exception *e) {
    // Engine exceptions are thrown as pointers, so this handler owns the object and deletes it
    // after using its message.
    err << "zento-g2p: " << e->message << '\n';
    delete e;
    return 1;
  }
}

}  // namespace zento::g2p
