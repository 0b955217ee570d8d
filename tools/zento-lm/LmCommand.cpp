/*
 * Runs one subcommand: the arguments become a name-to-value map, the subcommand's function checks
 * the values, loads its inputs, works on the model in memory and writes a file only once its
 * result is complete. Wrong usage travels as a thrown Usage and failures as Exception pointers;
 * both end in the handlers of Run, which turn them into a message and an exit code. Pruning by
 * count or by bytes is shared by two subcommands through PruneTo, which changes the model it is
 * given.
 */
#include "zento-lm/LmCommand.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/Exception.h"
#include "zento-lm/ArpaModel.h"
#include "zento-lm/EntropyPruner.h"
#include "zento-lm/ImageCompiler.h"
#include "zento-lm/ImageSize.h"
#include "zento-lm/ImageVerifier.h"
#include "zento-lm/Katz.h"
#include "zento-lm/KneserNey.h"
#include "zento-lm/NgramCounts.h"
#include "zento-lm/NgramKey.h"
#include "zento-lm/Perplexity.h"

namespace zento {

const char LmCommand::kUsage[] =
    "usage: zento-lm COMMAND OPTIONS\n"
    "  estimate --text FILE [--vocab FILE] [--order 3] [--method kn|katz] [--prune N-GRAMS]\n"
    "           [--max-bytes BYTES [--subtrees 4]] -o lm.arpa\n"
    "      n-gram model of a normalised text (one sentence a line; FILE - is standard\n"
    "      input); --vocab: one word a line (first field), other words become <unk>;\n"
    "      --prune: relative-entropy pruning to at most N-GRAMS n-grams in all;\n"
    "      --max-bytes: to the largest model whose images fit in BYTES (see prune)\n"
    "  ppl --arpa lm.arpa --text FILE\n"
    "      perplexity and out-of-vocabulary rate of a text\n"
    "  compile --arpa lm.arpa --network net.img --bigram out.bigram [--trigram out.trigram]\n"
    "          [--samples N]\n"
    "      bigram (and trigram) image for a network image, read back with the\n"
    "      engine's readers and compared with the model on N queries of each kind\n"
    "  prune --arpa lm.arpa (--prune N-GRAMS | --max-bytes BYTES [--subtrees 4]) -o out.arpa\n"
    "      relative-entropy pruning to a number of n-grams, or to the largest model\n"
    "      whose compiled images together (for a network of its words in N subtrees)\n"
    "      fit in BYTES\n"
    "  info --arpa lm.arpa [--subtrees 4]\n"
    "      orders, counts and the sizes of the images compiled for a network of the\n"
    "      model's words in N subtrees\n";

namespace {

// Thrown for a mistake on the command line. Run catches it apart from Exception, so the caller
// gets exit code 2 and the usage text instead of 1.
struct Usage {
  std::string message;
};

// Options as name -> value, each option taking one value.
std::map<std::string, std::string> Options(const std::vector<std::string> &args,
                                           const std::set<std::string> &allowed) {
  std::map<std::string, std::string> options;
  // args[0] is the command, so the pairs start at 1: ppl --arpa m --text - gives --arpa = m and
  // --text = -.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &name = args[i];
    if (allowed.count(name) == 0) throw Usage{"unknown option " + name};
    if (i + 1 >= args.size()) throw Usage{"option " + name + " needs a value"};
    // The value is taken as it stands, even when it begins with a dash, and the increment steps
    // over it. A repeated option keeps its last value.
    options[name] = args[++i];
  }
  return options;
}

// The reference points into options, so it is valid only while that map lives. Run passes a
// temporary map, which lasts until the subcommand returns.
const std::string &Required(const std::map<std::string, std::string> &options,
                            const std::string &name) {
  auto it = options.find(name);
  if (it == options.end()) throw Usage{"missing " + name};
  return it->second;
}

uint64_t Count(const std::map<std::string, std::string> &options, const std::string &name,
               uint64_t fallback) {
  auto it = options.find(name);
  if (it == options.end()) return fallback;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
  // strtoull stops at the first character it cannot use, so 12k leaves end on k and is refused. It
  // would accept -1 and wrap it to a huge value, hence the test of the first character; an empty
  // text would convert to 0.
  if (it->second.empty() || *end != '\0' || it->second[0] == '-') {
    throw Usage{name + " needs a number, not " + it->second};
  }
  return v;
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "Cannot open " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  // The bytes go to a temporary name first, so a failed write leaves an existing file at path as
  // it was. The inner block closes the stream, flushing it, before the rename.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) ZENTO_RAISE(Tools, "Cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "Cannot rename " + temporary + " to " + path);
  }
}

// Reads text from path ("-": standard input) with f.
template <typename F>
auto WithText(const std::string &path, F &&f) {
  // Both calls of f must return the same type, because the auto return type is deduced from them;
  // a lambda that takes std::istream & fits standard input and a file alike.
  if (path == "-") return f(std::cin);
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "Cannot open " + path);
  return f(in);
}

void PruneTo(ArpaModel &model, uint64_t target, uint64_t maxBytes, uint64_t subTrees,
             std::ostream &out);

int Estimate(const std::map<std::string, std::string> &o, std::ostream &out) {
  const std::string &text = Required(o, "--text");
  const std::string &output = Required(o, "-o");
  // The numbers and the method are checked before the text is read, so a usage mistake does not
  // surface after a long count. A limit of 0 stands for not given.
  const uint64_t order = Count(o, "--order", 3);
  if (order < 1 || order > 3) throw Usage{"--order must be 1, 2 or 3"};
  const std::string method = o.count("--method") ? o.at("--method") : "kn";
  if (method != "kn" && method != "katz") throw Usage{"--method must be kn or katz"};
  const uint64_t target = Count(o, "--prune", 0);
  const uint64_t maxBytes = Count(o, "--max-bytes", 0);
  const uint64_t subTrees = Count(o, "--subtrees", 4);

  Vocabulary vocabulary;
  if (o.count("--vocab")) {
    std::ifstream in(o.at("--vocab"));
    if (!in) ZENTO_RAISE(Tools, "Cannot open " + o.at("--vocab"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string word;
      if (fields >> word && word != "<s>" && word != "</s>") vocabulary.Add(word);
    }
    // Must follow the loop: from here on Id maps unlisted words to <unk>. Without --vocab the
    // vocabulary stays open and grows with the text.
    vocabulary.Close();
  }
  // counts keeps a reference to vocabulary, which must outlive it and, when open, is filled by
  // ReadText.
  NgramCounts counts(vocabulary, static_cast<int>(order));
  WithText(text, [&](std::istream &in) { return counts.ReadText(in); });
  if (counts.Sentences() == 0) ZENTO_RAISE(Tools, "No sentence in " + text);
  // Size includes the three reserved entries, so a list of 100 ordinary words shows as 102.
  out << "sentences " << counts.Sentences() << ", words " << counts.Tokens() << ", <unk> "
      << counts.UnknownTokens() << ", vocabulary " << vocabulary.Size() - 1 << "\n";
  for (int n = 1; n <= static_cast<int>(order); ++n) {
    out << "distinct " << n << "-grams " << counts.Counts(n).Size() << "\n";
  }
  ArpaModel model = method == "kn" ? KneserNey::Estimate(counts) : Katz::Estimate(counts);
  if (target != 0 || maxBytes != 0) PruneTo(model, target, maxBytes, subTrees, out);
  for (int n = 1; n <= model.MaxOrder(); ++n) out << "ngram " << n << "=" << model.Count(n) << "\n";
  model.WriteFile(output);
  return 0;
}

int Ppl(const std::map<std::string, std::string> &o, std::ostream &out) {
  const std::string &text = Required(o, "--text");
  const ArpaModel model = ArpaModel::ReadFile(Required(o, "--arpa"));
  const PerplexityReport r =
      WithText(text, [&](std::istream &in) { return Perplexity::Measure(model, in); });
  char line[256];
  std::snprintf(
      line, sizeof line, "sentences %llu, words %llu, OOVs %llu (%.2f%%), logprob %.2f, ppl %.2f\n",
      static_cast<unsigned long long>(r.sentences), static_cast<unsigned long long>(r.words),
      static_cast<unsigned long long>(r.outOfVocabulary), 100.0 * r.OutOfVocabularyRate(),
      r.logProbability, r.Perplexity());
  out << line;
  return 0;
}

int Compile(const std::map<std::string, std::string> &o, std::ostream &out) {
  const std::string &bigramPath = Required(o, "--bigram");
  const uint32_t samples = static_cast<uint32_t>(Count(o, "--samples", 2000));
  const std::string &networkPath = Required(o, "--network");
  ArpaModel::ReadReport read;
  const ArpaModel model = ArpaModel::ReadFile(Required(o, "--arpa"), &read);
  const std::vector<uint8_t> network = ReadBytes(networkPath);
  ImageCompiler compiler(model, network);
  const std::vector<uint8_t> bigram = compiler.BigramImage();
  // Stays empty unless --trigram was given; the steps below test for emptiness instead of the
  // option.
  std::vector<uint8_t> trigram;
  if (o.count("--trigram")) trigram = compiler.TrigramImage();
  // The images are checked while still in memory, so a disagreement raises before either output
  // file is touched.
  const VerifyReport v = ImageVerifier::Verify(model, compiler, network, bigram, trigram, samples);
  if (!v.firstFailure.empty()) {
    ZENTO_RAISE(Tools, "Compiled image disagrees with the model: " + v.firstFailure);
  }
  WriteBytes(bigramPath, bigram);
  if (!trigram.empty()) WriteBytes(o.at("--trigram"), trigram);

  const CompileReport &r = compiler.Report();
  out << "model: order " << read.fileOrder
      << (read.fileOrder > 3 ? " (orders above 3 skipped: " : "")
      << (read.fileOrder > 3 ? std::to_string(read.skippedNgrams) + " n-grams)" : "") << ", "
      << read.unknownWordNgrams << " n-grams with words without unigram ignored\n";
  out << "network: " << r.networkWords << " words, " << r.subTrees << " subtrees, M "
      << r.multiplier << "; " << r.missingWords << " words not in the model (given the "
      << (model.HasWord(Vocabulary::kUnknown) ? "<unk>" : "smallest unigram") << " probability)\n";
  out << "left out: " << r.outsideWords << " model words outside the network (<unk> included), "
      << r.leftOutNgrams << " of their n-grams, " << r.leftOutBigramsOfSearch
      << " bigrams into words outside the subtrees\n";
  out << "bigram image: " << bigram.size() << " bytes, " << r.bigrams << " bigrams\n";
  if (!trigram.empty()) {
    out << "trigram image: " << trigram.size() << " bytes, " << r.trigramBigrams << " bigrams, "
        << r.trigrams << " trigrams\n";
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "checked: %llu bigram queries (largest difference %.5f), %llu trigram queries "
                "(largest difference %.6f)\n",
                static_cast<unsigned long long>(v.bigramQueries), v.largestBigramError,
                static_cast<unsigned long long>(v.trigramQueries), v.largestTrigramError);
  out << line;
  return 0;
}

// Prunes model to target n-grams, or, with a byte budget, to the largest
// model whose images fit in it (a few rounds, each pruning a copy of the
// whole model).
void PruneTo(ArpaModel &model, uint64_t target, uint64_t maxBytes, uint64_t subTrees,
             std::ostream &out) {
  if (maxBytes == 0) {
    out << "pruned " << EntropyPruner::Prune(model, target) << " n-grams\n";
    return;
  }
  ImageSize size = ImageSize::Of(model, subTrees);
  out << "images of the whole model about " << size.Total() << " bytes\n";
  // A model that already meets both limits is left as it is; a target of 0 sets no limit on the
  // number of n-grams.
  if (size.Total() <= maxBytes && (target == 0 || model.TotalCount() <= target)) return;
  // The part that does not shrink with pruning: the words. The prices:
  // a bigram's bytes in both images, a trigram's in the trigram image (a
  // predecessor's terminator is left to the rounds).
  ArpaModel unigrams = model;
  EntropyPruner::Prune(unigrams, 0);
  // The size of a copy pruned with target 0 is the floor for every round. A maxBytes at or below
  // it is refused, since nothing would be left to spend on longer n-grams.
  const uint64_t fixed = ImageSize::Of(unigrams, subTrees).Total();
  if (fixed >= maxBytes) {
    ZENTO_RAISE(Tools, "The words alone need about " + std::to_string(fixed) + " bytes");
  }
  // What the longer n-grams may cost. With maxBytes 1,000,000 and fixed 400,000 the budget is
  // 600,000, which at 28 bytes a bigram and 8 a trigram pays for 10,000 bigrams (280,000) and
  // 40,000 trigrams (320,000).
  double budget = double(maxBytes - fixed);
  for (int round = 0; round < 8; ++round) {
    // Pruning changes its argument, so each round starts again from the whole model, which is
    // replaced only when a copy fits. The count limit is applied before the byte budget so that
    // both hold.
    ArpaModel pruned = model;
    if (target != 0) EntropyPruner::Prune(pruned, target);
    EntropyPruner::Prune(pruned, budget, {0.0, 28.0, 8.0});
    size = ImageSize::Of(pruned, subTrees);
    out << "pruned to " << pruned.TotalCount() << " n-grams: images about " << size.Total()
        << " bytes\n";
    if (size.Total() <= maxBytes) {
      model = std::move(pruned);
      return;
    }
    // The prices are approximate, so the budget drops by the measured excess and one percent more:
    // images 50,000 bytes too large lower a budget of 600,000 to 549,500 for the next round.
    budget -= 1.01 * double(size.Total() - maxBytes);
  }
  // Eight rounds without a fit end in an error with model unchanged. The callers write their file
  // only after PruneTo returns, so no output appears.
  ZENTO_RAISE(Tools, "Pruning did not reach " + std::to_string(maxBytes) + " bytes");
}

int Prune(const std::map<std::string, std::string> &o, std::ostream &out) {
  const std::string &output = Required(o, "-o");
  const uint64_t target = Count(o, "--prune", 0);
  const uint64_t maxBytes = Count(o, "--max-bytes", 0);
  const uint64_t subTrees = Count(o, "--subtrees", 4);
  // Since 0 means not given, an explicit --prune 0 without a byte budget is refused here too,
  // before the model is read.
  if (target == 0 && maxBytes == 0) throw Usage{"prune needs --prune or --max-bytes"};
  ArpaModel model = ArpaModel::ReadFile(Required(o, "--arpa"));
  PruneTo(model, target, maxBytes, subTrees, out);
  for (int n = 1; n <= model.MaxOrder(); ++n) out << "ngram " << n << "=" << model.Count(n) << "\n";
  model.WriteFile(output);
  return 0;
}

int Info(const std::map<std::string, std::string> &o, std::ostream &out) {
  const uint64_t subTrees = Count(o, "--subtrees", 4);
  ArpaModel::ReadReport read;
  const ArpaModel model = ArpaModel::ReadFile(Required(o, "--arpa"), &read);
  out << "order " << model.MaxOrder();
  if (read.fileOrder > model.MaxOrder()) out << " (file " << read.fileOrder << ")";
  out << "\n";
  for (int n = 1; n <= model.MaxOrder(); ++n) out << "ngram " << n << "=" << model.Count(n) << "\n";
  out << "total " << model.TotalCount() << "\n";
  const ImageSize size = ImageSize::Of(model, subTrees);
  out << "network words " << size.words << "\n";
  out << "bigram image about " << size.bigramBytes << " bytes (" << subTrees << " subtrees)\n";
  out << "trigram image about " << size.trigramBytes << " bytes\n";
  out << "together about " << size.Total() << " bytes\n";
  return 0;
}

}  // namespace

int LmCommand::Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string &command = args[0];
  // Help that was asked for is a success and goes to out; the same text after a mistake goes to
  // err with code 2.
  if (command == "-h" || command == "--help" || command == "help") {
    out << kUsage;
    return 0;
  }
  try {
    if (command == "estimate") {
      return Estimate(Options(args, {"--text", "--vocab", "--order", "--method", "--prune",
                                     "--max-bytes", "--subtrees", "-o"}),
                      out);
    }
    if (command == "ppl") return Ppl(Options(args, {"--arpa", "--text"}), out);
    if (command == "compile") {
      return Compile(Options(args, {"--arpa", "--network", "--bigram", "--trigram", "--samples"}),
                     out);
    }
    if (command == "prune") {
      return Prune(Options(args, {"--arpa", "--prune", "--max-bytes", "--subtrees", "-o"}), out);
    }
    if (command == "info") return Info(Options(args, {"--arpa", "--subtrees"}), out);
    // Thrown inside the try block so that it takes the same path as the other usage mistakes.
    throw Usage{"unknown command " + command};
  } catch (const Usage &u) {
    err << "zento-lm: " << u.message << "\n" << kUsage;
    return 2;
  } catch (Exception *e) {
    // Exceptions of the engine arrive as pointers, so this handler owns the object and must delete
    // it, after its message has been printed.
    err << "zento-lm: " << e->message << "\n";
    delete e;
    return 1;
  } catch (const std::bad_alloc &) {
    err << "zento-lm: not enough memory\n";
    return 1;
  }
}

}  // namespace zento
