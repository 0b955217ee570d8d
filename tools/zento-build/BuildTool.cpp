/*
 * Builds a recognition set by running a fixed chain of stages, some in this process and some
 * through sibling programs. The command line is parsed and checked in full first, then each
 * selected stage compares its outputs with its inputs and either skips or rebuilds them. Stages
 * hand results on through files in the output folder, so a later run can start in the middle as
 * long as the earlier files exist. The set stage joins the images into one file with a manifest
 * beside it, and the verify stage checks that file. Failures travel as exceptions up to
 * BuildTool::Run, which turns them into messages and exit codes.
 */
#include "BuildTool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "BuildManifest.h"
#include "FileTools.h"
#include "PronunciationTable.h"
#include "SetAssembler.h"
#include "SiblingTools.h"
#include "TextStages.h"
#include "engine/Exception.h"

namespace zento::build {

// The defaults named here are repeated as literals in Parse and the stages, or come from the
// settings structs, so a changed default has to be changed in both places.
const char BuildTool::kUsage[] =
    "usage: zento-build --out DIR [--corpus DIR] --text FILE --lexicon FILE --phones FILE\n"
    "         [--from-model DIR] [--arpa FILE] [--vocab FILE] [--vocab-size N]\n"
    "         [--threads N] [--train-option ARG]... [--stage LIST]\n"
    "         [--order N] [--prune N] [--phone-order N] [--phone-sentences N]\n"
    "         [--subtrees N] [--multiplier M] [--transcription-image FILE] [--no-phones]\n"
    "         [--name NAME] [--description TEXT] [--fast-outputs N] [--fast-evaluations N]\n"
    "         [--lm-weight S] [--insertion-penalty Q] [--beam B] [--bandwidth W]\n"
    "         [--tree-copies N] [--final-hypotheses N] [--silence-frames N]\n"
    "         [--normalisation N] [--floor F] [--phone-lm-weight S] [--phone-hypotheses N]\n"
    "  stages: model, vocab, lm, net, phone-lm, lm-compile, set, verify (default: all)\n"
    "  defaults: --vocab-size 60000 --order 3 --prune 0 (none) --phone-order 2\n"
    "    --phone-sentences 200000 --subtrees 4 --multiplier 1000 --name en\n"
    "    --fast-outputs 64 --fast-evaluations 500 --lm-weight 16 --insertion-penalty 0\n"
    "    --beam -70 --bandwidth -60 (log10 units) --tree-copies 10 --final-hypotheses 1\n"
    "    --silence-frames 0 (no silence break) --normalisation 100 --floor -10\n"
    "    --phone-lm-weight 16 --phone-hypotheses 5\n";

namespace {

// Kept apart from Exception so that Run can answer it with the usage text and exit code 2.
// Required throws it too, so it can still arrive after some stages have finished.
struct UsageError {
  std::string text;
};

// The order is the order of execution, whatever order --stage names them in: net reads the
// vocabulary, and lm-compile reads the networks and the ARPA files. RunStage has to know every
// name listed here.
const std::vector<std::string> kStages = {"model",    "vocab",      "lm",  "net",
                                          "phone-lm", "lm-compile", "set", "verify"};
// Options that take the next argument as their value. An option missing here is refused as
// unknown; --no-phones takes no value and is handled before this set is consulted.
const std::set<std::string> kValued = {"--out",
                                       "--corpus",
                                       "--text",
                                       "--lexicon",
                                       "--phones",
                                       "--from-model",
                                       "--arpa",
                                       "--vocab",
                                       "--vocab-size",
                                       "--threads",
                                       "--train-option",
                                       "--stage",
                                       "--order",
                                       "--prune",
                                       "--phone-order",
                                       "--phone-sentences",
                                       "--subtrees",
                                       "--multiplier",
                                       "--transcription-image",
                                       "--name",
                                       "--description",
                                       "--fast-outputs",
                                       "--fast-evaluations",
                                       "--lm-weight",
                                       "--insertion-penalty",
                                       "--beam",
                                       "--bandwidth",
                                       "--tree-copies",
                                       "--final-hypotheses",
                                       "--silence-frames",
                                       "--normalisation",
                                       "--floor",
                                       "--phone-lm-weight",
                                       "--phone-hypotheses"};

// Comparing used with the text's length refuses trailing characters, so "12x" fails although stoll
// reads 12 from it. Text that is no number, or too large for 64 bits, makes stoll throw, which
// ends in the same message through used = 0.
int64_t Integer(const std::string &option, const std::string &text, int64_t low, int64_t high) {
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw UsageError{option + " wants a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not " + text};
  }
  return value;
}

float Real(const std::string &option, const std::string &text) {
  size_t used = 0;
  float value = 0;
  try {
    value = std::stof(text, &used);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError{option + " wants a number, not " + text};
  return value;
}

// One run of the tool: the constructor settles what to do, and Run does it. Problems with single
// arguments surface in the constructor, before a stage has touched the disk.
class Build {
 public:
  Build(const std::vector<std::string> &args, std::ostream &out, const std::string &tools)
      : out_(out), tools_(tools) {
    Parse(args);
  }

  // Walks kStages rather than the selection, so "--stage lm,vocab" runs vocab as [1/2] and lm as
  // [2/2]. A stage that fails throws, which ends the loop and leaves the later stages unrun. An
  // empty selection does nothing.
  void Run() {
    const size_t count = selected_.size();
    size_t k = 0;
    for (const std::string &stage : kStages) {
      if (selected_.count(stage) == 0) continue;
      ++k;
      out_ << "zento-build: [" << k << "/" << count << "] " << stage << " ...\n" << std::flush;
      const auto start = std::chrono::steady_clock::now();
      const std::string done = RunStage(stage);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      out_ << "zento-build: [" << k << "/" << count << "] " << stage << ": " << done << " ("
           << std::fixed << std::setprecision(1) << seconds << " s)\n"
           << std::flush;
    }
  }

 private:
  // Paths of the build folder.
  std::string Out(const std::string &name) const { return option("--out") + "/" + name; }
  std::string Model(const std::string &name) const { return modelFolder_ + "/" + name; }
  std::string SetPath() const { return Out(option("--name", "en") + ".set"); }

  // The fallback applies only to an option that was not given; one given with an empty value
  // returns that empty value.
  std::string option(const std::string &name, const std::string &fallback = {}) const {
    auto hit = options_.find(name);
    return hit == options_.end() ? fallback : hit->second;
  }
  bool has(const std::string &name) const { return options_.count(name) != 0; }
  // Called when a stage really needs the option, so a run whose stages are skipped or unselected
  // does not have to give it.
  std::string Required(const std::string &name) const {
    if (!has(name)) throw UsageError{"the stages to run need " + name};
    return option(name);
  }

  // Works in three steps whose order matters: collect the options, settle the stages and the model
  // folder, then check the numbers and fill settings_.
  void Parse(const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string &a = args[i];
      if (a == "--no-phones") {
        noPhones_ = true;
        continue;
      }
      if (kValued.count(a) == 0) throw UsageError{"unknown argument " + a};
      if (i + 1 >= args.size()) throw UsageError{a + " wants a value"};
      // The value is taken whatever it looks like, so an argument starting with "--" can be passed
      // on to the trainer. These values pile up in order, while for the other options the last one
      // given wins.
      if (a == "--train-option") {
        trainOptions_.push_back(args[++i]);
      } else {
        options_[a] = args[++i];
      }
    }
    if (!has("--out")) throw UsageError{"--out is required"};
    if (has("--stage")) {
      std::istringstream list(option("--stage"));
      for (std::string s; std::getline(list, s, ',');) {
        // An empty item, as in "net,,set", matches no stage and is refused here as well.
        if (std::find(kStages.begin(), kStages.end(), s) == kStages.end()) {
          throw UsageError{"unknown stage " + s};
        }
        selected_.insert(s);
      }
    } else {
      selected_.insert(kStages.begin(), kStages.end());
    }
    // A file or folder given by the user replaces the stage that would make it, even when --stage
    // names that stage. The path helpers below then point the other stages to the given one.
    if (has("--from-model")) {
      selected_.erase("model");
      modelFolder_ = option("--from-model");
    } else {
      modelFolder_ = Out("model");
    }
    if (noPhones_) selected_.erase("phone-lm");
    if (has("--arpa")) selected_.erase("lm");
    if (has("--vocab")) selected_.erase("vocab");
    // Check every number now, before any stage runs.
    vocabSize_ =
        static_cast<uint32_t>(Integer("--vocab-size", option("--vocab-size", "60000"), 0, 2000000));
    // The result is dropped on purpose: only the range matters here, as the stages hand the
    // option's text on to the tools unchanged.
    Integer("--order", option("--order", "3"), 1, 3);
    Integer("--prune", option("--prune", "0"), 0, INT64_MAX);
    Integer("--phone-order", option("--phone-order", "2"), 1, 3);
    phoneSentences_ = static_cast<uint64_t>(
        Integer("--phone-sentences", option("--phone-sentences", "200000"), 0, INT64_MAX));
    Integer("--subtrees", option("--subtrees", "4"), 1, 1000);
    Integer("--multiplier", option("--multiplier", "1000"), 1, 100000);
    if (has("--threads")) Integer("--threads", option("--threads"), 1, 1024);
    settings_.name = option("--name", "en");
    // The name becomes the file name of the set inside the output folder, so a '/' would point to
    // another folder.
    if (settings_.name.empty() || settings_.name.size() > 31 ||
        settings_.name.find('/') != std::string::npos) {
      throw UsageError{"--name wants 1 to 31 characters without '/'"};
    }
    settings_.description = option("--description", "ZENTO recognition set " + settings_.name);
    if (settings_.description.size() > 1023) throw UsageError{"--description over 1023 bytes"};
    settings_.fastOutputs =
        static_cast<uint16_t>(Integer("--fast-outputs", option("--fast-outputs", "64"), 1, 65535));
    settings_.fastEvaluations = static_cast<uint16_t>(
        Integer("--fast-evaluations", option("--fast-evaluations", "500"), 0, 65535));
    // The values already in w serve as the fallbacks below, so the defaults of the word decoder
    // live in DecoderUnitSettings.
    DecoderUnitSettings &w = settings_.words;
    // The upper limit of 65535 makes the narrowing cast exact; low is 1 where a count of zero is
    // to be refused.
    auto u16 = [&](const std::string &name, uint16_t fallback, int64_t low) {
      return static_cast<uint16_t>(
          Integer(name, option(name, std::to_string(fallback)), low, 65535));
    };
    // Passing -1 as high, as for --beam and --bandwidth, admits negative values only.
    auto i16 = [&](const std::string &name, int16_t fallback, int64_t high) {
      return static_cast<int16_t>(
          Integer(name, option(name, std::to_string(fallback)), -32768, high));
    };
    w.languageModelWeight = u16("--lm-weight", w.languageModelWeight, 0);
    w.insertionPenalty = i16("--insertion-penalty", w.insertionPenalty, 32767);
    w.beam = i16("--beam", w.beam, -1);
    w.treePruningBandwidth = i16("--bandwidth", w.treePruningBandwidth, -1);
    w.treeCopies = u16("--tree-copies", w.treeCopies, 1);
    w.finalHypotheses = u16("--final-hypotheses", w.finalHypotheses, 1);
    w.silenceFrameThreshold = u16("--silence-frames", w.silenceFrameThreshold, 0);
    w.normalisationPeriod = static_cast<uint32_t>(
        Integer("--normalisation", option("--normalisation", std::to_string(w.normalisationPeriod)),
                1, 0xFFFFFFFFll));
    if (has("--floor")) w.emissionFloor = Real("--floor", option("--floor"));
    // Tested outside the has() branch, so it covers the default as well as a given value.
    if (w.emissionFloor >= 0) throw UsageError{"--floor wants a negative number"};
    DecoderUnitSettings &p = settings_.phones;
    // The phone decoder takes over the word decoder's settings but keeps its own text. This must
    // come after all the word options: with "--beam -80 --lm-weight 20" both decoders get beam
    // -80, and the phones get weight 20 unless --phone-lm-weight says otherwise.
    const std::string phoneText = p.text;
    p = w;
    p.text = phoneText;
    p.languageModelWeight = u16("--phone-lm-weight", w.languageModelWeight, 0);
    p.finalHypotheses = u16("--phone-hypotheses", 5, 1);
  }

  // Runs tool, writing outputs under temporary names that are renamed
  // when it succeeded.
  void RunWritingTo(const std::string &tool, std::vector<std::string> args,
                    const std::vector<std::string> &outputs) {
    // An argument is replaced only when it equals an output path exactly, so callers must pass the
    // same string in args and in outputs. For "lm/words.arpa" the tool is told to write
    // "lm/words.arpa.tmp".
    for (const std::string &o : outputs) {
      for (std::string &a : args) {
        if (a == o) a = o + ".tmp";
      }
    }
    SiblingTools(tools_).Run(tool, args);
    for (const std::string &o : outputs) {
      // A failed rename is taken to mean that the tool left no temporary file.
      if (std::rename((o + ".tmp").c_str(), o.c_str()) != 0) {
        ZENTO_RAISE(Tools, tool + " did not write " + o);
      }
    }
  }

  static bool AllExist(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
      if (!FileTools::Exists(p)) return false;
    }
    return true;
  }

  // Names the first output only, so the list must not be empty.
  std::string Skipped(const std::vector<std::string> &outputs) const {
    return "skipped (" + outputs.front() + (outputs.size() > 1 ? " and the others" : "") +
           " up to date)";
  }
  // The option's file, when given, as an input to compare with.
  std::vector<std::string> Given(std::initializer_list<const char *> names) const {
    // Options that were not given are left out. Whether a given file exists is not checked here.
    std::vector<std::string> files;
    for (const char *n : names) {
      if (has(n)) files.push_back(option(n));
    }
    return files;
  }
  static std::vector<std::string> Join(std::vector<std::string> a,
                                       const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // A file an earlier stage makes.
  std::string Need(const std::string &path, const std::string &stage) const {
    // Returns the path so that the check can sit inside an argument list. It names the stage to
    // run, which helps when --stage left that one out.
    if (!FileTools::Exists(path)) {
      ZENTO_RAISE(Tools, "missing " + path + " (made by the stage " + stage + ")");
    }
    return path;
  }

  // The files that the training must leave behind and that the set stage reads. ModelStage,
  // SetStage and Manifest share this list.
  std::vector<std::string> ModelFiles() const {
    return {Model("labeler.img"), Model("labeler-fast.img"), Model("plp.img"), Model("sd.img"),
            Model("parameterizer.txt")};
  }
  // The vocabulary the later stages read: the user's file when given, else the one VocabStage
  // writes. ArpaPath chooses the word language model in the same way.
  std::string VocabPath() const {
    return has("--vocab") ? option("--vocab") : Out("lang/vocab.txt");
  }
  std::string ArpaPath() const { return has("--arpa") ? option("--arpa") : Out("lm/words.arpa"); }
  const PronunciationTable &Lexicon() {
    // Read on first use and then kept, so the vocab and phone-lm stages share one table, and a run
    // that needs neither never opens the file.
    if (!lexicon_) {
      lexicon_ =
          std::make_unique<PronunciationTable>(PronunciationTable::Read(Required("--lexicon")));
    }
    return *lexicon_;
  }

  // Whatever is not matched above the last line is verify; that holds because Run passes names
  // from kStages only.
  std::string RunStage(const std::string &stage) {
    if (stage == "model") return ModelStage();
    if (stage == "vocab") return VocabStage();
    if (stage == "lm") return LmStage();
    if (stage == "net") return NetStage();
    if (stage == "phone-lm") return PhoneLmStage();
    if (stage == "lm-compile") return LmCompileStage();
    if (stage == "set") return SetStage();
    return VerifyStage();
  }

  std::string ModelStage() {
    const std::vector<std::string> outputs = ModelFiles();
    // Presence alone decides here, unlike in the other stages: a finished model is kept even if
    // the corpus or the training options change. Removing one of the files makes the stage run
    // again.
    if (AllExist(outputs)) return Skipped(outputs);
    std::vector<std::string> args = {"run",
                                     "--corpus",
                                     Required("--corpus"),
                                     "--lexicon",
                                     Required("--lexicon"),
                                     "--phones",
                                     Required("--phones"),
                                     "--out",
                                     modelFolder_};
    if (has("--threads")) args.insert(args.end(), {"--threads", option("--threads")});
    args.insert(args.end(), trainOptions_.begin(), trainOptions_.end());
    SiblingTools(tools_).Run("zento-train", args);
    // Confirms that the trainer left every file, so that a gap is reported here and not in a later
    // stage.
    for (const std::string &o : outputs) Need(o, "model");
    return "done";
  }

  // Writes one word per line. With --arpa the words come from the language model and --text is not
  // needed; otherwise they come from the text.
  std::string VocabStage() {
    const std::string path = Out("lang/vocab.txt");
    if (FileTools::UpToDate({path}, Given({"--text", "--arpa", "--lexicon"}))) {
      return Skipped({path});
    }
    const std::vector<std::string> words =
        has("--arpa") ? TextStages::VocabularyFromArpa(option("--arpa"), Lexicon(), vocabSize_)
                      : TextStages::VocabularyFromText(Required("--text"), Lexicon(), vocabSize_);
    // Raised before anything is written, so an empty vocabulary never replaces an earlier one.
    if (words.empty()) ZENTO_RAISE(Tools, "no word of the text has a pronunciation");
    std::string text;
    for (const std::string &w : words) text += w + '\n';
    FileTools::MakeFolders(Out("lang"));
    FileTools::WriteTextAtomically(path, text);
    return std::to_string(words.size()) + " words";
  }

  std::string LmStage() {
    const std::string path = Out("lm/words.arpa");
    // The vocabulary counts as an input next to the text, so a rebuilt word list leads to a new
    // estimate.
    if (FileTools::UpToDate({path}, Join(Given({"--text"}), {VocabPath()}))) return Skipped({path});
    FileTools::MakeFolders(Out("lm"));
    std::vector<std::string> args = {"estimate",
                                     "--text",
                                     Required("--text"),
                                     "--vocab",
                                     Need(VocabPath(), "vocab"),
                                     "--order",
                                     option("--order", "3"),
                                     "-o",
                                     path};
    // 0 stands for no pruning and is expressed by leaving the option out.
    if (option("--prune", "0") != "0") args.insert(args.end(), {"--prune", option("--prune")});
    RunWritingTo("zento-lm", args, {path});
    return "done";
  }

  // Makes the word network and the phone loop, each checked on its own. Both depend on the labeler
  // image and the phone list, but only the words depend on the lexicon, the transcription image
  // and the vocabulary, so a changed lexicon rebuilds words.net alone.
  std::string NetStage() {
    const std::string words = Out("net/words.net"), phones = Out("net/phones.net");
    const std::vector<std::string> phoneInputs = Join(Given({"--phones"}), {Model("labeler.img")});
    const bool wordsDone = FileTools::UpToDate(
        {words},
        Join(phoneInputs, Join(Given({"--lexicon", "--transcription-image"}), {VocabPath()})));
    // With --no-phones the phone loop counts as done, so it is neither built nor able to prevent
    // the skip.
    const bool phonesDone = noPhones_ || FileTools::UpToDate({phones}, phoneInputs);
    if (wordsDone && phonesDone) return Skipped({words});
    FileTools::MakeFolders(Out("net"));
    const std::string labeler = Need(Model("labeler.img"), "model");
    if (!wordsDone) {
      std::vector<std::string> args = {"compile",
                                       "--vocab",
                                       Need(VocabPath(), "vocab"),
                                       "--lexicon",
                                       Required("--lexicon"),
                                       "--labeler",
                                       labeler,
                                       "--phones",
                                       Required("--phones"),
                                       "--subtrees",
                                       option("--subtrees", "4"),
                                       "--multiplier",
                                       option("--multiplier", "1000"),
                                       "-o",
                                       words};
      if (has("--transcription-image")) {
        args.insert(args.end(), {"--transcription-image", option("--transcription-image")});
      }
      RunWritingTo("zento-net", args, {words});
    }
    if (!phonesDone) {
      RunWritingTo("zento-net",
                   {"phone-loop", "--labeler", labeler, "--phones", Required("--phones"),
                    "--multiplier", option("--multiplier", "1000"), "-o", phones},
                   {phones});
    }
    return "done";
  }

  // Works in two steps through lm/phones.txt: the text is spelled as phones, then a language model
  // is estimated from that. If only the ARPA file is out of date, the spelled text is reused and
  // the lexicon is not read.
  std::string PhoneLmStage() {
    const std::string text = Out("lm/phones.txt"), arpa = Out("lm/phones.arpa");
    const bool textDone = FileTools::UpToDate({text}, Given({"--text", "--lexicon"}));
    if (textDone && FileTools::UpToDate({arpa}, {text})) return Skipped({arpa});
    FileTools::MakeFolders(Out("lm"));
    // Stays empty when the phone text is reused, as there are no new counts to report then.
    std::string note;
    if (!textDone) {
      TextStages::PhoneTextReport report;
      const std::string lines =
          TextStages::PhoneText(Required("--text"), Lexicon(), phoneSentences_, &report);
      // Checked before writing, so a text without one usable sentence leaves no empty phones.txt
      // for the next run to take as finished.
      if (report.sentences == 0) ZENTO_RAISE(Tools, "no sentence of the text could be spelled");
      FileTools::WriteTextAtomically(text, lines);
      note = std::to_string(report.sentences) + " sentences, " + std::to_string(report.phones) +
             " phones (" + std::to_string(report.skipped) +
             " sentences with words without pronunciation left out); ";
    }
    RunWritingTo("zento-lm",
                 {"estimate", "--text", text, "--order", option("--phone-order", "2"), "-o", arpa},
                 {arpa});
    return note + "done";
  }

  // Turns the ARPA models into images for the networks. The words give a bigram and a trigram
  // image, which are remade together if either is out of date; the phones give a bigram image
  // only. A changed network is reason enough to compile again, even with the same ARPA file.
  std::string LmCompileStage() {
    const std::string bigram = Out("lm/words.bigram"), trigram = Out("lm/words.trigram"),
                      phones = Out("lm/phones.bigram");
    const bool wordsDone =
        FileTools::UpToDate({bigram, trigram}, {ArpaPath(), Out("net/words.net")});
    const bool phonesDone =
        noPhones_ || FileTools::UpToDate({phones}, {Out("lm/phones.arpa"), Out("net/phones.net")});
    if (wordsDone && phonesDone) return Skipped({bigram});
    // A language model given with --arpa leaves lm/ unmade by the stages before.
    FileTools::MakeFolders(Out("lm"));
    if (!wordsDone) {
      RunWritingTo("zento-lm",
                   {"compile", "--arpa", Need(ArpaPath(), "lm"), "--network",
                    Need(Out("net/words.net"), "net"), "--bigram", bigram, "--trigram", trigram},
                   {bigram, trigram});
    }
    if (!phonesDone) {
      RunWritingTo("zento-lm",
                   {"compile", "--arpa", Need(Out("lm/phones.arpa"), "phone-lm"), "--network",
                    Need(Out("net/phones.net"), "net"), "--bigram", phones},
                   {phones});
    }
    return "done";
  }

  // Collects the inputs, works out the manifest they would give, and assembles the set only if
  // that differs from the manifest on disk or a file is out of date.
  std::string SetStage() {
    const std::string set = SetPath(), manifest = set + ".manifest";
    SetInputs in;
    in.modelFolder = modelFolder_;
    for (const std::string &f : ModelFiles()) Need(f, "model");
    in.wordNetwork = Need(Out("net/words.net"), "net");
    in.wordBigram = Need(Out("lm/words.bigram"), "lm-compile");
    in.wordTrigram = Need(Out("lm/words.trigram"), "lm-compile");
    if (!noPhones_) {
      in.phoneNetwork = Need(Out("net/phones.net"), "net");
      in.phoneBigram = Need(Out("lm/phones.bigram"), "lm-compile");
    }
    const std::vector<std::string> images = {in.wordNetwork, in.wordBigram, in.wordTrigram,
                                             in.phoneNetwork, in.phoneBigram};
    // The manifest names the inputs by digest and every setting, so an
    // unchanged manifest means an unchanged set.
    const std::string text = Manifest(in);
    // Reads the set as it is on disk at the time of the call: first the existing set for the
    // comparison, later the new one for the manifest.
    auto setLine = [&] {
      return "output set " + set + " " + std::to_string(FileTools::Size(set)) + " " +
             FileTools::Md5Hex(set) + "\n";
    };
    // The order of the tests matters: only once the set and its manifest are known to be up to
    // date are the two files read. Including the set's own digest means that a set changed by hand
    // is rebuilt too.
    if (FileTools::UpToDate({set, manifest}, Join(ModelFiles(), images)) &&
        FileTools::ReadText(manifest) == text + setLine()) {
      return Skipped({set, manifest});
    }
    {
      const SetDescription description = SetAssembler::Assemble(in, settings_);
      // Written under another name first, so an interrupted write leaves the previous set in
      // place.
      const std::string temporary = set + ".tmp";
      WriteSetFile(temporary, description);
      if (std::rename(temporary.c_str(), set.c_str()) != 0) {
        ZENTO_RAISE(Tools, "cannot rename " + temporary + " to " + set);
      }
    }
    // Comes last because its closing line needs the size and digest of the finished set. If the
    // run stops before this, the old manifest no longer fits a changed set, and the next run
    // assembles it again.
    FileTools::WriteTextAtomically(manifest, text + setLine());
    return set + " (" + std::to_string(FileTools::Size(set)) + " bytes) and " + manifest;
  }

  // Lists what determines the set, without times or anything else that varies between equal runs,
  // because SetStage compares this text with the stored one. Adding an entry here makes existing
  // sets count as changed once.
  std::string Manifest(const SetInputs &in) const {
    BuildManifest m;
    const std::string corpus = option("--corpus");
    if (!corpus.empty()) {
      for (const char *f : {"wav.scp", "text", "utt2spk"}) {
        // Each corpus file is optional here, since the corpus may be absent when a finished model
        // is used.
        if (FileTools::Exists(corpus + "/" + f))
          m.Input(std::string("corpus-") + f, corpus + "/" + f);
      }
      m.Note("the corpus is identified by its wav.scp, text and utt2spk, not by its waves");
    }
    for (const char *o :
         {"--text", "--lexicon", "--phones", "--arpa", "--vocab", "--transcription-image"}) {
      if (has(o) && FileTools::Exists(option(o))) m.Input(std::string(o).substr(2), option(o));
    }
    for (const std::string &f : ModelFiles()) {
      // The same files are inputs when they came from elsewhere and outputs when this build
      // trained them.
      if (has("--from-model")) {
        m.Input("model", f);
      } else {
        m.Output("model", f);
      }
    }
    const SiblingTools tools(tools_);
    // On Linux this path names the running executable, so the build tool records its own digest.
    m.Tool("zento-build", "/proc/self/exe");
    for (const char *t : {"zento-train", "zento-lm", "zento-net", "zento-set"}) {
      const std::string path = tools.Folder() + "/" + t;
      // A sibling that is not installed is left out, since a run with ready-made files may not
      // need it.
      if (FileTools::Exists(path)) m.Tool(t, path);
    }
    // The map is sorted by name, so the order of the arguments does not alter the text. --stage is
    // left out so that a run of single stages and a full run give the same manifest.
    for (const auto &[name, value] : options_) {
      if (name != "--stage") m.Setting(name.substr(2), value);
    }
    for (const std::string &t : trainOptions_) m.Setting("train-option", t);
    if (noPhones_) m.Setting("no-phones", "1");
    // Records the values in effect, including defaults the user never gave, so that a changed
    // default also shows up as a changed manifest.
    auto unit = [&](const std::string &prefix, const DecoderUnitSettings &s) {
      m.Setting(prefix + ".lm-weight", std::to_string(s.languageModelWeight));
      m.Setting(prefix + ".insertion-penalty", std::to_string(s.insertionPenalty));
      m.Setting(prefix + ".final-hypotheses", std::to_string(s.finalHypotheses));
      m.Setting(prefix + ".tree-copies", std::to_string(s.treeCopies));
      m.Setting(prefix + ".beam", std::to_string(s.beam));
      m.Setting(prefix + ".bandwidth", std::to_string(s.treePruningBandwidth));
      m.Setting(prefix + ".silence-frames", std::to_string(s.silenceFrameThreshold));
      m.Setting(prefix + ".normalisation", std::to_string(s.normalisationPeriod));
      // A stream prints the float briefly, as "-10", where std::to_string would give "-10.000000".
      std::ostringstream floor;
      floor << s.emissionFloor;
      m.Setting(prefix + ".floor", floor.str());
    };
    m.Setting("labeler0", "fast, outputs " + std::to_string(settings_.fastOutputs) +
                              ", minimum evaluations " + std::to_string(settings_.fastEvaluations));
    m.Setting("labeler1", "full");
    unit("decoder0", settings_.words);
    if (!noPhones_) unit("decoder1", settings_.phones);
    for (const std::string *f :
         {&in.wordNetwork, &in.wordBigram, &in.wordTrigram, &in.phoneNetwork, &in.phoneBigram}) {
      // The phone images have no path with --no-phones and are passed over.
      if (!f->empty()) m.Output("image", *f);
    }
    // Only files this build made are outputs; a given vocabulary or ARPA file was recorded as an
    // input above.
    if (!has("--vocab") && FileTools::Exists(VocabPath())) m.Output("vocab", VocabPath());
    if (!has("--arpa") && FileTools::Exists(ArpaPath())) m.Output("arpa", ArpaPath());
    return m.Text();  // the set's own line follows when it is written
  }

  std::string VerifyStage() {
    // Reaching the return means that the tool reported no failure, since otherwise Run raises.
    SiblingTools(tools_).Run("zento-set", {"verify", Need(SetPath(), "set")});
    return "passed";
  }

  // Held by reference, so the stream must outlive this object.
  std::ostream &out_;
  std::string tools_;
  // Keyed by the full option with its dashes, as in "--out".
  std::map<std::string, std::string> options_;
  std::vector<std::string> trainOptions_;
  std::set<std::string> selected_;
  // Either the --from-model folder or "model" in the output folder; set once in Parse.
  std::string modelFolder_;
  bool noPhones_ = false;
  uint32_t vocabSize_ = 60000;
  uint64_t phoneSentences_ = 200000;
  SetSettings settings_;
  std::unique_ptr<PronunciationTable> lexicon_;
};

}  // namespace

// Returns 0 on success or help, 2 for a wrong command line, and 1 for a failure during the build.
int BuildTool::Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                   const std::string &tools) {
  try {
    // Help is recognised only as the first argument; further back it is an unknown argument.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
      out << kUsage;
      return 0;
    }
    Build build(args, out, tools);
    build.Run();
    return 0;
  } catch (const UsageError &e) {
    err << "zento-build: " << e.text << '\n' << kUsage;
    return 2;
  } catch (Exception *e) {
    // These exceptions are thrown by pointer, so the handler owns the object and frees it. A null
    // pointer stands for a lack of memory.
    std::unique_ptr<Exception> held(e);
    // Brings the progress lines out before the error message when both streams go to the same
    // terminal.
    out << std::flush;
    err << "zento-build: " << (e != nullptr ? e->message : "not enough memory") << '\n';
  } catch (const std::bad_alloc &) {
    err << "zento-build: not enough memory\n";
  } catch (const std::exception &e) {
    err << "zento-build: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace zento::build
