// The command line of zento-fastlab.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zento {

// A command line the tool cannot run: the message and the usage go to
// stderr, the exit code is 2.
struct FastLabUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FastLabOptions {
  std::string command;                  // build, compare or sweep
  std::vector<std::string> arguments;   // the command's images
  std::vector<std::string> frames;      // --frames: frames the tables are built from
  std::vector<std::string> testFrames;  // --test-frames: frames the labelers are compared on
  uint32_t every = 1;                   // --every: every n-th frame
  size_t limit = 200000;                // --limit: at most this many frames per sample
  std::vector<float> k{3.0f};           // --k
  std::vector<float> share{1.0f};       // --share
  std::vector<uint32_t> survey{0};      // --survey
  uint32_t fallback = 1;                // --fallback
  uint32_t neighbours = 50;             // --neighbours
  unsigned threads = 0;                 // --threads
  uint32_t classes = 0;                 // --classes: regression tree classes, 0 keeps the tree
  uint32_t outputCount = 50;            // --output-count
  std::vector<uint32_t> minimumEvaluations{500};  // --min-evaluations
};

// Parses argv[1..]. Lists are comma-separated ("2,3,4"); build and compare
// take one value of each. Raises FastLabUsageError.
FastLabOptions ParseFastLabOptions(int argc, char **argv);

extern const char kFastLabUsage[];

}  // namespace zento
