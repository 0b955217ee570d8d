// Frame accuracy of a trained model on a corpus, per voice (utt2spk).
//
// Every utterance goes through the front end as in training (the model
// folder's images, a fresh parameterizer per utterance, the labeler's
// frames only) and is force-aligned to its transcript with the trained
// model (optional silences, every pronunciation). A frame counts as
// correct when the best-scoring leaf of the full labeler (the engine's
// scorer on the written labeler.img, no search, no context) belongs to the
// same centre phone as the state the alignment put the frame in. The
// log-likelihood is that of the forced alignment per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TrainingData.h"

namespace zento::train {

struct VoiceAccuracy {
  std::string speaker;
  uint32_t utterances = 0;
  uint32_t failed = 0;  // not aligned
  uint64_t frames = 0;
  uint64_t correct = 0;
  double logLikelihood = 0.0;

  double Accuracy() const { return frames == 0 ? 0.0 : 100.0 * correct / frames; }
  double LogLikelihoodPerFrame() const { return frames == 0 ? 0.0 : logLikelihood / frames; }
};

struct AccuracyReport {
  std::vector<VoiceAccuracy> voices;  // sorted by speaker
  // One per evaluated utterance, in the order of data.utterances (speaker
  // holds the utterance's id).
  std::vector<VoiceAccuracy> utterances;
  VoiceAccuracy total;
  TrainingData data;  // what was used (features dropped)
};

// model: a folder written by the trainer (plp.img, sd.img,
// parameterizer.txt, phones.txt, final.model, labeler.img and, unless
// lexicon is given, lexicon.txt).
AccuracyReport EvaluateFrameAccuracy(const std::string &model, const std::string &corpus,
                                     const std::string &lexicon, unsigned threads,
                                     const Logger &log);

// One line per utterance: id, speaker, frames, accuracy %, log-likelihood
// per frame ("failed" for both when it could not be aligned), tab-separated.
std::string FormatUtteranceAccuracy(const AccuracyReport &report);

// The table: one line per voice (when perVoice), then the total.
std::string FormatAccuracy(const AccuracyReport &report, bool perVoice);

}  // namespace zento::train
