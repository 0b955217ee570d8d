// zento-train: trains the acoustic model of a recognition set from a
// corpus folder, and measures the frame accuracy of a trained model.
//
// Exit codes: 0 done, 1 failure, 2 wrong usage.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "FrameAccuracy.h"
#include "Trainer.h"
#include "engine/Exception.h"

namespace {

// Printed on standard output when help is asked for, and on standard error after a wrong command
// line. It repeats by hand the option names that the chain in main compares, so an option added
// there has to be added here too.
const char kUsage[] =
    "usage: zento-train COMMAND OPTIONS\n"
    "  run --corpus DIR --lexicon FILE --phones FILE --out DIR [--questions FILE]\n"
    "      [--threads N] [--leaves N] [--max-gaussians N] [--gaussian-budget N] [--dev DIR]\n"
    "      [--mono-iterations N] [--tied-iterations N] [--split-iterations N]\n"
    "      [--tree-occupancy F] [--rasta] [--sin-lifter] [--no-starting-mean] [--hard-mixtures]\n"
    "      [--upper-frequency HZ] [--quiet]\n"
    "                 all training stages into the model folder DIR (resumable)\n"
    "  eval --model DIR --corpus DIR [--lexicon FILE] [--threads N] [--per-speaker]\n"
    "      [--per-utterance FILE]\n"
    "                 frame accuracy of the model's full labeler against the forced\n"
    "                 alignment, per voice with --per-speaker; one line per utterance\n"
    "                 (id, speaker, frames, accuracy, log-likelihood per frame) into\n"
    "                 FILE with --per-utterance\n";

// Marks mistakes in the command line, so that main can answer them with the usage text and code 2,
// while other runtime errors end with code 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses a whole decimal value and names the option in the error. strtoul stops at the first
// character it cannot use, so "12x" leaves end at the x and is refused. An empty value leaves end
// at the terminator, hence its own test. The leading minus is tested because strtoul accepts "-5"
// and returns it wrapped round to a huge value.
unsigned long Number(const std::string &option, const std::string &value) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || value[0] == '-') {
    throw UsageError(option + " needs a non-negative number");
  }
  return n;
}

}  // namespace

// Parses all options into one TrainOptions before looking at the command, so both commands accept
// the same options and leave unused those that don't concern them. A repeated option keeps its
// last value, and one not given keeps the default from TrainOptions.
int main(int argc, char **argv) {
  using namespace zento;
  using namespace zento::train;
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  // Help is recognised only in the place of the command; after a command, --help is an unknown
  // option and ends with code 2.
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    TrainOptions options;
    std::string model;
    bool perSpeaker = false;
    std::string perUtterance;
    for (int i = 2; i < argc; i++) {
      const std::string arg = argv[i];
      // Takes the argument after the option and moves i onto it, so that the loop's own increment
      // passes it. With --threads at argv[2] and 4 at argv[3], i becomes 3 here and the loop goes
      // on at 4.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw UsageError(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--corpus") {
        options.corpus = value();
      } else if (arg == "--lexicon") {
        options.lexicon = value();
      } else if (arg == "--phones") {
        options.phones = value();
      } else if (arg == "--questions") {
        options.questions = value();
      } else if (arg == "--out") {
        options.out = value();
      } else if (arg == "--dev") {
        options.dev = value();
      } else if (arg == "--model") {
        model = value();
      } else if (arg == "--threads") {
        options.threads = static_cast<unsigned>(Number(arg, value()));
      } else if (arg == "--leaves") {
        options.leaves = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--max-gaussians") {
        options.maxGaussians = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--gaussian-budget") {
        options.gaussianBudget = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--mono-iterations") {
        options.monoIterations = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--tied-iterations") {
        options.tiedIterations = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--split-iterations") {
        options.splitIterations = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--tree-occupancy") {
        options.treeOccupancy = static_cast<double>(Number(arg, value()));
      } else if (arg == "--upper-frequency") {
        options.upperFrequency = static_cast<uint32_t>(Number(arg, value()));
      } else if (arg == "--per-utterance") {
        perUtterance = value();
      } else if (arg == "--rasta") {
        options.rasta = true;
      } else if (arg == "--sin-lifter") {
        options.sinLifter = true;
      } else if (arg == "--hard-mixtures") {
        options.hardMixtures = true;
      } else if (arg == "--no-starting-mean") {
        options.startingMean = false;
      } else if (arg == "--quiet") {
        options.quiet = true;
      } else if (arg == "--per-speaker") {
        perSpeaker = true;
      } else {
        throw UsageError("unknown option " + arg);
      }
    }
    // Holds options by reference, so options must outlive it. It silences progress only: error
    // messages go straight to standard error, even with --quiet.
    const Logger progress = [&options](const std::string &s) {
      if (!options.quiet) std::cerr << "zento-train: " << s << '\n';
    };
    if (command == "run") {
      if (options.corpus.empty() || options.lexicon.empty() || options.phones.empty() ||
          options.out.empty()) {
        throw UsageError("run needs --corpus, --lexicon, --phones and --out");
      }
      // The trainer gets its own copy of the options.
      Trainer trainer(options);
      trainer.Run();
      // The evaluation works from the model folder, not from the model that Run returns, so it
      // must follow Run. It also takes place when Run found its stages already done.
      if (!options.dev.empty()) {
        const AccuracyReport report =
            EvaluateFrameAccuracy(options.out, options.dev, "", options.threads, progress);
        const std::string table = FormatAccuracy(report, true);
        trainer.Log("frame accuracy on " + options.dev + ":\n" + table);
        std::cout << table;
      }
      return 0;
    }
    if (command == "eval") {
      if (model.empty() || options.corpus.empty()) {
        throw UsageError("eval needs --model and --corpus");
      }
      const AccuracyReport report =
          EvaluateFrameAccuracy(model, options.corpus, options.lexicon, options.threads, progress);
      std::cout << FormatAccuracy(report, perSpeaker);
      if (!perUtterance.empty()) {
        std::ofstream out(perUtterance);
        out << FormatUtteranceAccuracy(report);
        // The flush forces buffered text out, so that a full disk shows here. A file that could
        // not be opened fails the same test, since the stream is then already in a failed state.
        if (!out.flush()) throw std::runtime_error("cannot write " + perUtterance);
      }
      // Goes to standard error, so that standard output holds the accuracy report alone.
      std::cerr << "zento-train: " << report.data.utterances.size() << " utterances evaluated, "
                << report.data.skippedUnknownWords << " skipped for unknown words\n";
      return 0;
    }
    throw UsageError("unknown command " + command);
  } catch (const UsageError &e) {
    std::cerr << "zento-train: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (Exception *e) {
    // The engine throws pointers, so the handler takes ownership and deletes the object once the
    // message is printed. A null pointer is reported as lack of memory.
    std::unique_ptr<Exception> held(e);
    std::cerr << "zento-train: " << (e != nullptr ? e->message : "not enough memory") << '\n';
  } catch (const std::bad_alloc &) {
    std::cerr << "zento-train: not enough memory\n";
  } catch (const std::exception &e) {
    std::cerr << "zento-train: " << e.what() << '\n';
  }
  // Reached only from the handlers above that don't return themselves.
  return 1;
}
