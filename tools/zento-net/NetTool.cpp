/*
 * Runs the zento-net command line: it parses options, loads the labeler image and text inputs, has
 * a compiler build a NetworkDescription, and writes that out as an image with statistics. Run
 * picks the command and is the one place where failures become messages and exit codes, so the
 * helpers simply throw. Compile additionally filters the vocabulary against the lexicon and the
 * inventory first, because WordNetworkCompiler raises on words that Compile can skip with a
 * warning. Both commands end in PrintImage.
 */
#include "NetTool.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <unordered_set>

#include "AcousticInventory.h"
#include "Image/TranscriptionImage.h"
#include "Lexicon.h"
#include "PhoneAlphabet.h"
#include "PhoneLoopCompiler.h"
#include "WordNetworkCompiler.h"
#include "engine/Exception.h"
#include "writers/NetImageWriter.h"
#include "writers/WaveWriter.h"

namespace zento::net {

namespace {

const char kUsage[] =
    "usage: zento-net compile --vocab FILE --lexicon FILE --labeler IMAGE -o NET\n"
    "                 [--subtrees N] [--multiplier M] [--phones FILE]\n"
    "                 [--loop-phones CHARS] [--transcription-image FILE]\n"
    "       zento-net phone-loop --labeler IMAGE -o NET [--phones FILE] [--multiplier M]\n";

// Thrown for a bad command line and caught in Run, which prints the text with the usage and
// returns 2. It is separate from Exception so that failures while working don't print the usage.
struct UsageError {
  std::string text;
};

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + path);
  // Stream buffer iterators take the bytes unformatted, so whitespace values in the image aren't
  // skipped.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + path);
  return bytes;
}

// Converts a whole option value to a number from 1 to 0xFFFFFFFF. For "12x" the conversion stops
// after two of three characters, so used differs from the size and the value is refused.
uint32_t Number(const std::string &option, const std::string &text) {
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used);
  } catch (...) {
    used = 0;
  }
  // The test for a leading minus is needed because stoul accepts one and wraps the value round to
  // a large unsigned number instead of failing.
  if (used != text.size() || text.empty() || text[0] == '-' || value == 0 || value > 0xFFFFFFFFu) {
    throw UsageError{option + " wants a positive number, not " + text};
  }
  return static_cast<uint32_t>(value);
}

// Options "--name value" (and "-o value"); every option takes a value.
std::map<std::string, std::string> Options(const std::vector<std::string> &args,
                                           const std::unordered_set<std::string> &known) {
  // Starts at 1 because args[0] is the command. The argument after an option is taken as its value
  // whatever it looks like, so "-o --vocab" names an output file "--vocab". A repeated option
  // keeps its last value.
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (known.count(args[i]) == 0) throw UsageError{"unknown argument " + args[i]};
    if (i + 1 >= args.size()) throw UsageError{args[i] + " wants a value"};
    options[args[i]] = args[i + 1];
    ++i;
  }
  return options;
}

std::string Required(const std::map<std::string, std::string> &options, const std::string &name) {
  auto hit = options.find(name);
  if (hit == options.end()) throw UsageError{name + " is required"};
  return hit->second;
}

std::string Optional(const std::map<std::string, std::string> &options, const std::string &name,
                     const std::string &fallback = {}) {
  auto hit = options.find(name);
  return hit == options.end() ? fallback : hit->second;
}

// Prints the full count but at most ten names: twelve names give "12", the first ten and " ...".
// An empty list prints nothing.
void Warn(std::ostream &err, const std::string &what, const std::vector<std::string> &names) {
  if (names.empty()) return;
  err << "zento-net: warning: " << names.size() << ' ' << what << ':';
  for (size_t i = 0; i < names.size() && i < 10; ++i) err << ' ' << names[i];
  if (names.size() > 10) err << " ...";
  err << '\n';
}

void PrintImage(std::ostream &out, const NetworkDescription &n, size_t bytes, double seconds) {
  // Both ends of the range are inclusive, hence the + 1: states 100 .. 102 are 3.
  out << "merged states " << n.firstMergedState << " .. " << n.lastMergedState << " ("
      << (n.lastMergedState + 1 - n.firstMergedState) << "), merge pairs " << n.mergePairs.size()
      << ", loop models \"";
  // The cast makes the stream print the phone's character instead of a number.
  for (const LoopModel &l : n.loopModels) out << static_cast<char>(l.phone);
  out << "\", phone set \"" << n.phoneSet << "\"\n";
  // The precision stays set on the stream, and Compile prints costs with precision 0, so it is set
  // again here.
  out << "image " << bytes << " bytes, " << std::fixed << std::setprecision(2) << seconds << " s\n";
}

// Builds the word network in three stages: check the options and load the inputs, sort the
// vocabulary into usable words and four lists of skipped entries, then compile, write and report.
// Options are checked before a file is opened, so a usage error costs no loading time.
int Compile(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  const auto options =
      Options(args, {"--vocab", "--lexicon", "--labeler", "-o", "--subtrees", "--multiplier",
                     "--phones", "--loop-phones", "--transcription-image"});
  const std::string vocabPath = Required(options, "--vocab");
  const std::string lexiconPath = Required(options, "--lexicon");
  const std::string labelerPath = Required(options, "--labeler");
  const std::string outPath = Required(options, "-o");
  WordNetworkCompiler::Settings settings;
  // The defaults are given as text so that they pass through the same check as a value from the
  // command line.
  settings.subTreeCount = Number("--subtrees", Optional(options, "--subtrees", "4"));
  const uint32_t multiplier = Number("--multiplier", Optional(options, "--multiplier", "1000"));
  settings.loopPhones = Optional(options, "--loop-phones", "#~");
  // WordNetworkCompiler takes the first character of this string as the silence phone, so it can't
  // be empty.
  if (settings.loopPhones.empty()) throw UsageError{"--loop-phones wants at least silence"};
  const auto start = std::chrono::steady_clock::now();

  std::unique_ptr<PhoneAlphabet> alphabet;
  if (options.count("--phones") != 0) {
    alphabet = std::make_unique<PhoneAlphabet>(PhoneAlphabet::Read(options.at("--phones")));
  }
  // Open is called only for its check; its result is dropped, and the bytes themselves go into the
  // network through the settings.
  if (options.count("--transcription-image") != 0) {
    settings.transcriptionImage = ReadBytes(options.at("--transcription-image"));
    // The decoder would refuse a malformed image only when a word is added.
    TranscriptionImage::Open(settings.transcriptionImage.data(), settings.transcriptionImage.size(),
                             ModuleCode::Tools);
  }
  // Without --phones the inventory gets an empty string in place of the alphabet's characters.
  const AcousticInventory inventory = AcousticInventory::FromLabelerImage(
      ReadBytes(labelerPath), multiplier, alphabet ? alphabet->Characters() : std::string());
  const Lexicon lexicon = Lexicon::Read(lexiconPath);
  const std::vector<std::string> list = ReadWordList(vocabPath);

  std::vector<VocabularyWord> words;
  std::vector<std::string> missing, twice, loopOnly, unmodelled;
  std::unordered_set<std::string> seen;
  for (const std::string &name : list) {
    if (name == "<s>" || name == "</s>") continue;
    // Repeats are caught before the lookup, so a word that is listed twice and has no
    // pronunciation appears once in each warning. The compiler would raise on a repeated name.
    if (!seen.insert(name).second) {
      twice.push_back(name);
      continue;
    }
    const std::vector<std::string> *found = lexicon.Find(name);
    if (found == nullptr) {
      missing.push_back(name);
      continue;
    }
    VocabularyWord w;
    w.name = name;
    // Starting from true is sound because a word found in the lexicon has at least one
    // pronunciation: Add creates the entry and fills it in the same call.
    bool onlyLoops = true;
    for (const std::string &p : *found) {
      bool modelled = true, loops = true;
      for (char c : p) {
        modelled = modelled && inventory.HasPhone(c);
        loops = loops && settings.loopPhones.find(c) != std::string::npos;
      }
      onlyLoops = onlyLoops && loops;
      // Tested before modelled, so a pronunciation of loop phones alone is dropped without a
      // warning of its own, even when the table lacks those phones. With loop phones "#~" and the
      // pronunciations "~" and "a~", the first is dropped and the second is kept if both its
      // phones are modelled.
      if (loops) continue;
      if (!modelled) {
        unmodelled.push_back(name + "/" + p);
        continue;
      }
      w.pronunciations.push_back(p);
    }
    if (onlyLoops) {
      loopOnly.push_back(name);
    } else if (w.pronunciations.empty()) {
      // Reached when at least one pronunciation had an ordinary phone but none was fully modelled.
      // Such a word is counted here, and its refused pronunciations are listed as unmodelled too.
      missing.push_back(name);
    } else {
      words.push_back(std::move(w));
    }
  }
  Warn(err, "words without a pronunciation skipped", missing);
  Warn(err, "words given twice skipped", twice);
  Warn(err, "words spelled only with loop phones skipped (the loop models stand for them)",
       loopOnly);
  Warn(err, "pronunciations with phones the tied triphone table lacks skipped", unmodelled);

  // The compiler keeps a reference to the inventory, so the inventory must stay alive until
  // Compile has returned.
  WordNetworkCompiler compiler(inventory, settings);
  const NetworkDescription n = compiler.Compile(words);
  // Asked only after Compile, which fills this string.
  if (!compiler.MissingLoopPhones().empty()) {
    err << "zento-net: warning: no model for loop phones \"" << compiler.MissingLoopPhones()
        << "\"; left out\n";
  }
  const std::vector<uint8_t> image = WriteNetImage(n);
  // The image is written only once it is complete in memory, so a failure while compiling leaves
  // the output path untouched.
  WriteFileAtomically(outPath, image);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  size_t pronunciations = 0;
  for (const VocabularyWord &w : words) pronunciations += w.pronunciations.size();
  out << "words " << n.words.size() << " (word 0 <s> included), pronunciations " << pronunciations
      << ", subtrees " << n.subTrees.size() << '\n';
  uint64_t nodes = 0;
  for (size_t t = 0; t < compiler.Report().size(); ++t) {
    // Reports are in subtree order, so index t here is the position of the subtree in n.subTrees.
    const SubTreeReport &r = compiler.Report()[t];
    nodes += r.nodes;
    out << "subtree " << t << ": words " << r.words << ", nodes " << r.nodes << ", roots "
        << r.roots << ", cost " << std::fixed << std::setprecision(0) << r.cost
        << ", word ends out of order " << r.wordEndsOutOfOrder << '\n';
  }
  out << "nodes " << nodes << '\n';
  PrintImage(out, n, image.size(), seconds);
  return 0;
}

// Builds the phone-loop network from the inventory alone; neither vocabulary nor lexicon is
// needed, because the phones themselves are the words.
int PhoneLoop(const std::vector<std::string> &args, std::ostream &out) {
  const auto options = Options(args, {"--labeler", "-o", "--phones", "--multiplier"});
  const std::string labelerPath = Required(options, "--labeler");
  const std::string outPath = Required(options, "-o");
  const uint32_t multiplier = Number("--multiplier", Optional(options, "--multiplier", "1000"));
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<PhoneAlphabet> alphabet;
  if (options.count("--phones") != 0) {
    alphabet = std::make_unique<PhoneAlphabet>(PhoneAlphabet::Read(options.at("--phones")));
  }
  const AcousticInventory inventory = AcousticInventory::FromLabelerImage(
      ReadBytes(labelerPath), multiplier, alphabet ? alphabet->Characters() : std::string());
  // Passes null when no --phones file was given; the words then have no second text.
  const NetworkDescription n = PhoneLoopCompiler::Compile(inventory, alphabet.get());
  const std::vector<uint8_t> image = WriteNetImage(n);
  WriteFileAtomically(outPath, image);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out << "phone loop: words " << n.words.size() << " (word 0 <s> included)\n";
  PrintImage(out, n, image.size(), seconds);
  return 0;
}

}  // namespace

// Returns 0 or 2 directly, or falls out of the last three handlers to return 1. UsageError derives
// from nothing, so it needs its own handler.
int NetTool::Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  try {
    if (args.empty()) throw UsageError{"no command"};
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
      out << kUsage;
      return 0;
    }
    if (args[0] == "compile") return Compile(args, out, err);
    if (args[0] == "phone-loop") return PhoneLoop(args, out);
    throw UsageError{"unknown command " + args[0]};
  } catch (const UsageError &e) {
    err << "zento-net: " << e.text << '\n' << kUsage;
    return 2;
  } catch (Exception *e) {
    // Exceptions of the engine arrive as pointers; held deletes the object after its message is
    // printed. A null pointer is reported as lack of memory.
    std::unique_ptr<Exception> held(e);
    err << "zento-net: " << (e != nullptr ? e->message : "not enough memory") << '\n';
  } catch (const std::bad_alloc &) {
    err << "zento-net: not enough memory\n";
  } catch (const std::exception &e) {
    err << "zento-net: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace zento::net
