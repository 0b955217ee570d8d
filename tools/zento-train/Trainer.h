// The acoustic-model trainer: all stages from a corpus folder to the
// images of a labeler unit and a parameterizer unit, each stage writing
// its outputs atomically into the model folder and skipped when they
// exist, so that an interrupted run resumes where it stopped.
//
// 1. Front end: plp.img (with the training data's mean as the starting
//    mean), sd.img (silence and speech mixtures of the raw statics, frames
//    labelled by their energy below each utterance's peak) and
//    parameterizer.txt (the second silence detector's settings).
// 2. Features: the engine's parameterizer over every utterance (a fresh
//    module each), the labeler's frames cached in features/.
// 3. Monophones: flat start (global mean and variance, uniform
//    segmentation), then Viterbi re-estimation over the transcript graphs
//    (optional silence between words and at the ends, every
//    pronunciation): mono.model.
// 4. Triphones: cross-word triphone statistics from the monophone
//    alignment, decision trees per centre phone and state: tree.model.
// 5. Tied states: Viterbi re-estimation with the triphone model's own
//    alignment, then mixture splitting up to the per-leaf targets that the
//    Gaussian budget gives by occupancy: tied-NN.model, final.model.
// 6. Export: labeler.img (full labeler), labeler-fast.img (with the fast
//    labeler's tables), model.txt.
//
// train.log receives every stage's figures (the log-likelihood per frame
// of each iteration); progress goes to standard error as well.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AcousticModel.h"
#include "DecisionTree.h"
#include "TrainCorpus.h"
#include "TrainingData.h"

namespace zento::train {

struct TrainOptions {
  std::string corpus;
  std::string lexicon;
  std::string phones;
  std::string questions;  // empty: questions.txt beside the phones file
  std::string out;
  std::string dev;       // optional: evaluated after training
  unsigned threads = 0;  // 0: the processor count
  uint32_t leaves = 2500;
  uint32_t maxGaussians = 32;
  uint32_t gaussianBudget = 30000;
  uint32_t monoIterations = 6;
  uint32_t tiedIterations = 3;
  uint32_t splitIterations = 3;
  double treeOccupancy = 100.0;     // frames per tree leaf at least
  double framesPerGaussian = 20.0;  // a leaf's target is at most its frames / this
  uint32_t silenceSample = 1000;    // utterances for the silence detector
  uint32_t silenceComponents = 8;
  bool rasta = false;
  bool sinLifter = false;
  // Above 0: the critical bands span 0 Hz to this frequency only (the same
  // number of bands per Bark as over the full band), so that the features of
  // wideband and band-limited recordings (telephone, 11 kHz game speech)
  // agree; 0: the bands span the whole band up to the Nyquist frequency.
  uint32_t upperFrequency = 0;
  bool startingMean = true;
  // Mixtures re-estimated with hard assignments to their best component,
  // so that the fast labeler's best-component scores match the mixture.
  bool hardMixtures = false;
  uint32_t chunkSize = 500;
  double beam = 600.0;
  std::string identifier = "zento";
  bool quiet = false;  // no progress on standard error
};

class Trainer {
 public:
  explicit Trainer(TrainOptions options);
  ~Trainer();

  // Runs every stage that has not run yet; returns the final model.
  AcousticModel Run();

  void Log(const std::string &line);

 private:
  void FrontEndStage();
  void FeatureStage();
  AcousticModel MonophoneStage();
  AcousticModel TreeStage(const AcousticModel &mono);
  AcousticModel TiedStage(AcousticModel model);
  void ExportStage(const AcousticModel &model);

  std::string Path(const std::string &name) const { return options_.out + "/" + name; }
  double Iterate(AcousticModel &model, const std::string &name, bool uniform);

  TrainOptions options_;
  std::unique_ptr<std::ofstream> log_;
  PhoneSet phones_;
  Lexicon lexicon_;
  TrainingData data_;
  std::vector<float> floor_;  // variance floor
  std::vector<float> globalMean_, globalVariance_;
};

}  // namespace zento::train
