/*
 * Turns the command line into a FastLabOptions or throws FastLabUsageError. One pass over the
 * arguments sorts bare words into file lists and converts option values with strict number
 * readers; the checks after it compare the counts with what the command needs. The limits set here
 * are relied on later, where the command code narrows values to 16 and 8 bits and reads the first
 * entry of lists.
 */
#include "FastLabOptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace zento {

// The defaults in parentheses repeat the initialisers of FastLabOptions and have to be changed
// with them.
const char kFastLabUsage[] =
    "usage: zento-fastlab COMMAND IMAGES OPTIONS\n"
    "  build FULL OUT --frames FILE...      fast-labeler tables for the full labeler image FULL\n"
    "                                       from the frames, written to the image OUT\n"
    "  compare FULL FAST --test-frames FILE...\n"
    "                                       the fast labeler of FAST against the full labeler\n"
    "                                       of FULL on the frames\n"
    "  sweep FULL --frames FILE... --test-frames FILE...\n"
    "                                       build and compare for every combination of the\n"
    "                                       listed settings, one line each\n"
    "options:\n"
    "  --frames FILE...         feature chunks of a training run (ZTFEAT01) or float32 files\n"
    "  --test-frames FILE...    the same, for the comparison\n"
    "  --every N                take every N-th frame (1)\n"
    "  --limit N                at most N frames per sample (200000; 0: all)\n"
    "  --k LIST                 bin masks: Gaussians within k standard deviations (3)\n"
    "  --share LIST             restriction masks: heaviest slots up to this weight share (1)\n"
    "  --survey LIST            heaviest slots of every leaf selected in every bin (0)\n"
    "  --fallback N             fallback masks: heaviest slots per leaf (1)\n"
    "  --neighbours K           neighbours stored per Gaussian (50)\n"
    "  --threads N              neighbour search threads (0: the processor count)\n"
    "  --classes C              also build a regression tree of C classes (0: keep the tree)\n"
    "  --output-count N         leaves reported per frame in the comparison (50)\n"
    "  --min-evaluations LIST   the fast labeler's minimum evaluations (500)\n";

namespace {

// Accepts a string only if strtoul consumes all of it. errno is cleared first because strtoul sets
// it on overflow but does not reset it on success.
unsigned long Number(const std::string &option, const std::string &text, unsigned long max) {
  char *end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // An empty text leaves end at the terminator and needs its own test. The minus sign is refused
  // because strtoul would wrap "-1" to the largest value instead of failing. "12x" stops at the x
  // and is refused by the end test.
  if (text.empty() || *end != '\0' || errno != 0 || v > max || text[0] == '-') {
    throw FastLabUsageError(option + " needs a whole number up to " + std::to_string(max) +
                            ", not " + text);
  }
  return v;
}

float Real(const std::string &option, const std::string &text) {
  char *end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // Written as !(v >= 0) so that NaN, which fails every ordered comparison, is refused along with
  // negative numbers; the upper bound also refuses infinity.
  if (text.empty() || *end != '\0' || !(v >= 0.0f) || v > 1e6f) {
    throw FastLabUsageError(option + " needs a number, not " + text);
  }
  return v;
}

// Empty parts are kept for the number readers to refuse: "2,,4" gives "2", "" and "4". A trailing
// comma adds no part, so "2," is the same as "2".
std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  // An empty value yields one empty part, which is then refused, instead of an empty list that
  // would leave a setting without values.
  if (parts.empty()) parts.push_back("");
  return parts;
}

}  // namespace

FastLabOptions ParseFastLabOptions(int argc, char **argv) {
  FastLabOptions o;
  if (argc < 2) throw FastLabUsageError("no command");
  o.command = argv[1];
  if (o.command != "build" && o.command != "compare" && o.command != "sweep") {
    throw FastLabUsageError("unknown command " + o.command);
  }
  // Points to the list that takes the next bare word. In "build A B --frames x y" the first two go
  // to the images and x and y to the frames.
  std::vector<std::string> *files = &o.arguments;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames") {
      files = &o.frames;
      continue;
    }
    if (arg == "--test-frames") {
      files = &o.testFrames;
      continue;
    }
    // Only a double dash marks an option; a word such as "-x" is taken as a path.
    if (arg.rfind("--", 0) != 0) {
      files->push_back(arg);
      continue;
    }
    // All options from here on take a value, and the next argument is used as such even if it
    // starts with dashes.
    if (i + 1 >= argc) throw FastLabUsageError(arg + " needs a value");
    const std::string value = argv[++i];
    // An option with a value ends a file list, so images may also come later: "build --frames x
    // --every 2 A B" puts A and B with the images.
    files = &o.arguments;
    if (arg == "--every") {
      o.every = static_cast<uint32_t>(Number(arg, value, 1000000));
    } else if (arg == "--limit") {
      o.limit = Number(arg, value, 100000000);
    } else if (arg == "--k") {
      // A given list replaces the default and any earlier one, whereas repeated --frames options
      // add up.
      o.k.clear();
      for (const std::string &v : Split(value)) o.k.push_back(Real(arg, v));
    } else if (arg == "--share") {
      o.share.clear();
      for (const std::string &v : Split(value)) o.share.push_back(Real(arg, v));
    } else if (arg == "--survey") {
      o.survey.clear();
      for (const std::string &v : Split(value)) {
        o.survey.push_back(static_cast<uint32_t>(Number(arg, v, 32)));
      }
    } else if (arg == "--fallback") {
      o.fallback = static_cast<uint32_t>(Number(arg, value, 32));
    } else if (arg == "--neighbours") {
      o.neighbours = static_cast<uint32_t>(Number(arg, value, 65535));
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(Number(arg, value, 64));
    } else if (arg == "--classes") {
      o.classes = static_cast<uint32_t>(Number(arg, value, 16384));
    } else if (arg == "--output-count") {
      o.outputCount = static_cast<uint32_t>(Number(arg, value, 65535));
    } else if (arg == "--min-evaluations") {
      o.minimumEvaluations.clear();
      for (const std::string &v : Split(value)) {
        o.minimumEvaluations.push_back(static_cast<uint32_t>(Number(arg, v, 65535)));
      }
    } else {
      throw FastLabUsageError("unknown option " + arg);
    }
  }
  // Sweep takes only the full image because its fast images stay in memory.
  const size_t images = o.command == "build" || o.command == "compare" ? 2 : 1;
  if (o.arguments.size() != images) {
    throw FastLabUsageError(o.command + " takes " + std::to_string(images) + " image path" +
                            (images == 1 ? "" : "s"));
  }
  // Build needs only the frames, compare only the test frames, and sweep needs both.
  if (o.command != "compare" && o.frames.empty()) throw FastLabUsageError("no --frames");
  if (o.command != "build" && o.testFrames.empty()) throw FastLabUsageError("no --test-frames");
  // Untouched settings hold one default value and pass. The test is what lets build and compare
  // read element 0 of a list.
  if (o.command != "sweep" && (o.k.size() != 1 || o.share.size() != 1 || o.survey.size() != 1 ||
                               o.minimumEvaluations.size() != 1)) {
    throw FastLabUsageError(o.command + " takes one value of each setting");
  }
  return o;
}

}  // namespace zento
