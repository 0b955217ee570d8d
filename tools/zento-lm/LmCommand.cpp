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
    "           -o lm.arpa\n"
    "      n-gram model of a normalised text (one sentence a line; FILE - is standard\n"
    "      input); --vocab: one word a line (first field), other words become <unk>;\n"
    "      --prune: relative-entropy pruning to at most N-GRAMS n-grams in all\n"
    "  ppl --arpa lm.arpa --text FILE\n"
    "      perplexity and out-of-vocabulary rate of a text\n"
    "  compile --arpa lm.arpa --network net.img --bigram out.bigram [--trigram out.trigram]\n"
    "          [--samples N]\n"
    "      bigram (and trigram) image for a network image, read back with the\n"
    "      engine's readers and compared with the model on N queries of each kind\n"
    "  info --arpa lm.arpa [--subtrees N]\n"
    "      orders, counts and the sizes of the images compiled for a network of the\n"
    "      model's words in N subtrees\n";

namespace {

struct Usage {
  std::string message;
};

// Options as name -> value, each option taking one value.
std::map<std::string, std::string> Options(const std::vector<std::string> &args,
                                           const std::set<std::string> &allowed) {
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &name = args[i];
    if (allowed.count(name) == 0) throw Usage{"unknown option " + name};
    if (i + 1 >= args.size()) throw Usage{"option " + name + " needs a value"};
    options[name] = args[++i];
  }
  return options;
}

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
  if (path == "-") return f(std::cin);
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "Cannot open " + path);
  return f(in);
}

int Estimate(const std::map<std::string, std::string> &o, std::ostream &out) {
  const std::string &text = Required(o, "--text");
  const std::string &output = Required(o, "-o");
  const uint64_t order = Count(o, "--order", 3);
  if (order < 1 || order > 3) throw Usage{"--order must be 1, 2 or 3"};
  const std::string method = o.count("--method") ? o.at("--method") : "kn";
  if (method != "kn" && method != "katz") throw Usage{"--method must be kn or katz"};
  const uint64_t target = Count(o, "--prune", 0);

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
    vocabulary.Close();
  }
  NgramCounts counts(vocabulary, static_cast<int>(order));
  WithText(text, [&](std::istream &in) { return counts.ReadText(in); });
  if (counts.Sentences() == 0) ZENTO_RAISE(Tools, "No sentence in " + text);
  out << "sentences " << counts.Sentences() << ", words " << counts.Tokens() << ", <unk> "
      << counts.UnknownTokens() << ", vocabulary " << vocabulary.Size() - 1 << "\n";
  for (int n = 1; n <= static_cast<int>(order); ++n) {
    out << "distinct " << n << "-grams " << counts.Counts(n).Size() << "\n";
  }
  ArpaModel model = method == "kn" ? KneserNey::Estimate(counts) : Katz::Estimate(counts);
  if (o.count("--prune")) {
    const size_t removed = EntropyPruner::Prune(model, target);
    out << "pruned " << removed << " n-grams\n";
  }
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
  std::vector<uint8_t> trigram;
  if (o.count("--trigram")) trigram = compiler.TrigramImage();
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

int Info(const std::map<std::string, std::string> &o, std::ostream &out) {
  const uint64_t subTrees = Count(o, "--subtrees", 1);
  ArpaModel::ReadReport read;
  const ArpaModel model = ArpaModel::ReadFile(Required(o, "--arpa"), &read);
  out << "order " << model.MaxOrder();
  if (read.fileOrder > model.MaxOrder()) out << " (file " << read.fileOrder << ")";
  out << "\n";
  for (int n = 1; n <= model.MaxOrder(); ++n) out << "ngram " << n << "=" << model.Count(n) << "\n";
  out << "total " << model.TotalCount() << "\n";
  // A network of the model's words: word 0 for <s> and </s>, no <unk>.
  uint64_t words = 1;
  for (uint32_t w = 3; w < model.Words().Size(); ++w) words += model.HasWord(w) ? 1 : 0;
  uint64_t searchBigrams = 0, predecessors = 0, allBigrams = 0;
  if (model.MaxOrder() >= 2) {
    std::set<uint32_t> withBigrams;
    const ArpaModel::Order &b = model.Grams(2);
    for (uint64_t key : b.keys) {
      const uint32_t a = NgramWord(key, 2, 0), c = NgramWord(key, 2, 1);
      if (a == Vocabulary::kUnknown || c == Vocabulary::kUnknown) continue;
      ++allBigrams;
      if (c == Vocabulary::kEnd) continue;
      ++searchBigrams;
      withBigrams.insert(a);
    }
    predecessors = withBigrams.size();
  }
  uint64_t trigrams = 0;
  if (model.MaxOrder() >= 3) {
    for (uint64_t key : model.Grams(3).keys) {
      bool unknown = false;
      for (int k = 0; k < 3; ++k) unknown |= NgramWord(key, 3, k) == Vocabulary::kUnknown;
      trigrams += unknown ? 0 : 1;
    }
  }
  const uint64_t bigramBytes =
      100 + 16 * words + 8 * (1 + searchBigrams + predecessors) + subTrees * (8 + 4 * words) + 16;
  const uint64_t trigramBytes = 104 + 16 * (words + 1) + 20 * allBigrams + 8 * trigrams + 16;
  out << "network words " << words << "\n";
  out << "bigram image about " << bigramBytes << " bytes (" << subTrees << " subtrees)\n";
  out << "trigram image about " << trigramBytes << " bytes\n";
  out << "together about " << bigramBytes + trigramBytes << " bytes\n";
  return 0;
}

}  // namespace

int LmCommand::Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string &command = args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    out << kUsage;
    return 0;
  }
  try {
    if (command == "estimate") {
      return Estimate(Options(args, {"--text", "--vocab", "--order", "--method", "--prune", "-o"}),
                      out);
    }
    if (command == "ppl") return Ppl(Options(args, {"--arpa", "--text"}), out);
    if (command == "compile") {
      return Compile(Options(args, {"--arpa", "--network", "--bigram", "--trigram", "--samples"}),
                     out);
    }
    if (command == "info") return Info(Options(args, {"--arpa", "--subtrees"}), out);
    throw Usage{"unknown command " + command};
  } catch (const Usage &u) {
    err << "zento-lm: " << u.message << "\n" << kUsage;
    return 2;
  } catch (Exception *e) {
    err << "zento-lm: " << e->message << "\n";
    delete e;
    return 1;
  } catch (const std::bad_alloc &) {
    err << "zento-lm: not enough memory\n";
    return 1;
  }
}

}  // namespace zento
