// The utterances of a corpus ready for training or evaluation: transcripts
// resolved to the pronunciations of the lexicon, and the labeler-input
// features of every recording (computed in parallel through the engine's
// parameterizer, or read from the feature cache of a model folder).
//
// Utterances are skipped, and counted, when a word has no pronunciation,
// when the recording is too long for the front end's buffers or when the
// front end keeps no frame of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FrontEnd.h"
#include "TrainCorpus.h"

namespace zento::train {

struct TrainingUtterance {
  std::string id;
  std::string speaker;
  std::vector<const std::vector<std::string> *> words;  // pronunciations, into the lexicon
  uint32_t frames = 0;
  std::vector<float> features;  // frames × dimension
};

struct TrainingData {
  uint32_t dimension = 0;
  std::vector<TrainingUtterance> utterances;
  uint32_t corpusUtterances = 0;
  uint32_t skippedUnknownWords = 0;
  uint32_t skippedTooLong = 0;
  uint32_t skippedNoFrames = 0;           // unreadable recordings included
  uint32_t unreadable = 0;                // recordings that could not be read (this run)
  std::vector<std::string> unknownWords;  // distinct, in order of appearance
  uint64_t frames = 0;
};

using Logger = std::function<void(const std::string &)>;

// cacheFolder empty: no cache. Chunks of chunkSize utterances.
TrainingData LoadTrainingData(const std::string &corpusFolder, const Lexicon &lexicon,
                              const FrontEndImages &images, const std::string &cacheFolder,
                              unsigned threads, uint32_t chunkSize, const Logger &log);

}  // namespace zento::train
