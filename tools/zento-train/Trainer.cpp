/*
 * Trains a tied-state triphone model from a corpus and writes it as labeler images, in stages that
 * Run calls in a fixed order. The front-end images come first, because the features are made with
 * them; the features give data_, the global statistics and the variance floor that later stages
 * share. Monophones then supply the alignment for the decision trees, the tied states are
 * re-estimated and their mixtures grown, and the result is exported. Apart from the feature stage,
 * each stage leaves files in the output folder and reuses them when they exist, so an interrupted
 * run resumes. Reused files are not compared with the options: after changing one, delete the
 * files of the stages it affects and of those after them.
 */
#include "Trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "FrontEnd.h"
#include "GmmFit.h"
#include "ModelExporter.h"
#include "ModelFolder.h"
#include "Parallel.h"
#include "Reestimation.h"
#include "engine/Exception.h"
#include "writers/FastLabelerBuilder.h"
#include "writers/LabelerImageWriter.h"
#include "writers/PlpImageWriter.h"
#include "writers/RegressionTreeBuilder.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"
#include "writers/WaveWriter.h"

namespace zento::train {

namespace {

constexpr int32_t kOrder = 13;
// A vector of 39 values: statics at 0 to 12, deltas at 13 to 25, accelerations at 26 to 38.
constexpr uint32_t kDimension = 3 * kOrder;
// Energy labels of the silence detector's material: ln of the power ratio
// for 35 dB (silence below the peak by more) and 25 dB (speech above).
constexpr double kSilenceBelowPeak = 35.0 * 0.2302585093;
// The factor is ln 10 / 10, so 35 dB becomes 8.059 and 25 dB becomes 5.756 in natural log units.
constexpr double kSpeechBelowPeak = 25.0 * 0.2302585093;
constexpr size_t kMaximumClassFrames = 60000;
constexpr size_t kFastSampleFrames = 60000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Fixed(double v, int digits = 3) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << v;
  return out.str();
}

// The engine's delta formula over a sequence whose ends repeat.
void Differences(const std::vector<float> &in, size_t frames, size_t stride, size_t from, size_t to,
                 std::vector<float> &out) {
  // in and out may be the same vector, as in FrontEndStage, as long as the blocks at from and to
  // do not overlap: otherwise later frames would read values already replaced.
  for (size_t t = 0; t < frames; t++) {
    auto at = [&](long k) {
      // Beyond either end the first or last frame is read again; at t = 0 both k = −1 and k = −2
      // give frame 0. A single frame therefore has differences of 0.
      const long s = std::clamp<long>(static_cast<long>(t) + k, 0, static_cast<long>(frames) - 1);
      return &in[static_cast<size_t>(s) * stride];
    };
    for (size_t i = 0; i < kOrder; i++) {
      // A regression slope over five frames: for a value rising by 1 per frame it is (2 + 2 × 4) /
      // 10 = 1.
      out[t * stride + to + i] = static_cast<float>(
          ((at(1)[from + i] - at(-1)[from + i]) + 2.0 * (at(2)[from + i] - at(-2)[from + i])) /
          10.0);
    }
  }
}

SilenceDetectorMixture DetectorMixture(const GaussianMixture &m) {
  SilenceDetectorMixture mixture;
  for (uint32_t k = 0; k < m.Components(); k++) {
    SilenceDetectorComponent c;
    c.mean.assign(m.Mean(k), m.Mean(k) + m.Dimension());
    for (uint32_t d = 0; d < m.Dimension(); d++) c.precision.push_back(1.0f / m.Variance(k)[d]);
    // The constant is computed from the precisions, so they must be complete by now.
    c.constant = SilenceDetectorConstant(c.precision);
    c.weight = m.Weight(k);
    mixture.push_back(std::move(c));
  }
  return mixture;
}

// Every step-th vector up to at most `limit` of them.
std::vector<float> Thin(const std::vector<float> &data, uint32_t dimension, size_t limit) {
  const size_t count = data.size() / dimension;
  if (count <= limit) return data;
  std::vector<float> out;
  out.reserve(limit * dimension);
  for (size_t i = 0; i < limit; i++) {
    // Spreads the picks over the whole set instead of taking its beginning. With 150000 vectors
    // and a limit of 60000, t runs 0, 2, 5, 7, 10. As count exceeds limit here, no vector is taken
    // twice.
    const size_t t = i * count / limit;
    out.insert(out.end(), data.begin() + t * dimension, data.begin() + (t + 1) * dimension);
  }
  return out;
}

}  // namespace

Trainer::Trainer(TrainOptions options) : options_(std::move(options)) {
  if (options_.threads == 0) options_.threads = std::max(1u, std::thread::hardware_concurrency());
  if (options_.questions.empty()) {
    options_.questions =
        (std::filesystem::path(options_.phones).parent_path() / "questions.txt").string();
  }
  // Six leaves belong to silence and non-speech, so 7 leaves at least one for the trees. The upper
  // bound comes from the leaf numbers, which are stored as uint16_t.
  if (options_.leaves < 7 || options_.leaves > 65535) ZENTO_RAISE(Tools, "--leaves out of range");
  if (options_.maxGaussians < 1 || options_.maxGaussians > 255) {
    ZENTO_RAISE(Tools, "--max-gaussians out of range");
  }
  // The folder has to exist before the log inside it is opened. The log is appended to, so a
  // resumed run keeps the lines of the earlier ones.
  std::filesystem::create_directories(options_.out);
  log_ = std::make_unique<std::ofstream>(Path("train.log"), std::ios::app);
  if (!*log_) ZENTO_RAISE(Tools, "cannot write " + Path("train.log"));
}

Trainer::~Trainer() = default;

// One lock shared by all Trainer objects keeps lines whole when several threads log. std::endl
// flushes each line, so the log is current up to the point where a run breaks off.
void Trainer::Log(const std::string &line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  *log_ << line << std::endl;
  if (!options_.quiet) std::cerr << "zento-train: " << line << std::endl;
}

AcousticModel Trainer::Run() {
  const Clock::time_point start = Clock::now();
  Log("run: corpus " + options_.corpus + ", " + std::to_string(options_.threads) + " threads");
  phones_ = ReadPhoneSet(options_.phones);
  lexicon_ = ReadLexicon(options_.lexicon, phones_);
  // The folder gets its own phones and lexicon because the evaluation of a model reads them from
  // there.
  if (!FileExists(Path("phones.txt"))) {
    WriteFileAtomically(Path("phones.txt"), ReadFileBytes(options_.phones));
  }
  if (!FileExists(Path("lexicon.txt"))) {
    WriteFileAtomically(Path("lexicon.txt"), ReadFileBytes(options_.lexicon));
  }
  ReadQuestions(options_.questions);  // a bad file fails before the long stages

  Clock::time_point t = Clock::now();
  FrontEndStage();
  Log("stage front end: " + Fixed(Seconds(t), 1) + " s");
  t = Clock::now();
  FeatureStage();
  Log("stage features: " + Fixed(Seconds(t), 1) + " s");
  t = Clock::now();
  AcousticModel mono = MonophoneStage();
  Log("stage monophones: " + Fixed(Seconds(t), 1) + " s");
  t = Clock::now();
  AcousticModel tree = TreeStage(mono);
  Log("stage triphone trees: " + Fixed(Seconds(t), 1) + " s");
  t = Clock::now();
  AcousticModel final = TiedStage(std::move(tree));
  Log("stage tied states: " + Fixed(Seconds(t), 1) + " s");
  t = Clock::now();
  ExportStage(final);
  Log("stage export: " + Fixed(Seconds(t), 1) + " s");
  Log("run: done in " + Fixed(Seconds(start), 1) + " s");
  return final;
}

// Makes the PLP settings, the silence detector and its energy threshold. No detector exists yet to
// tell speech from silence, so frames of sampled utterances are labelled by their energy relative
// to the utterance's peak, and one mixture is fitted to each class.
void Trainer::FrontEndStage() {
  if (FileExists(Path("parameterizer.txt")) && FileExists(Path("plp.img")) &&
      FileExists(Path("sd.img"))) {
    Log("front end: kept from an earlier run");
    return;
  }
  PlpSettings plp;
  plp.frequency = 16000;
  plp.frameShift = 160;
  plp.frameLength = 512;
  plp.fftLength = 512;
  plp.order = kOrder;
  plp.useEnergy = true;
  plp.useRasta = options_.rasta;
  plp.useSinLifter = options_.sinLifter;
  // With 0 the band count and spacing keep the defaults of PlpSettings.
  if (options_.upperFrequency > 0) {
    const PlpBands bands = PlpBandsUpTo(options_.upperFrequency, plp.frequency);
    plp.bandCount = bands.count;
    plp.bandSpacing = bands.spacing;
  }
  // The sampling image is written before startingMean is set, because that mean is one of the
  // results of the sampling.
  const std::vector<uint8_t> plainImage = WritePlpImage(plp);

  const std::vector<CorpusUtterance> corpus = ReadCorpus(options_.corpus);
  if (corpus.empty()) ZENTO_RAISE(Tools, options_.corpus + ": no utterances");
  const size_t sample = std::min<size_t>(corpus.size(), std::max(1u, options_.silenceSample));
  // What one worker gathers. silence and speech hold 13 statics per frame, while sum and frames
  // cover the full 39 values of the speech frames, for the starting mean.
  struct Material {
    std::vector<float> silence, speech;  // statics
    std::vector<double> sum = std::vector<double>(kDimension, 0.0);
    double frames = 0.0;
    std::vector<float> silenceEnergy, speechEnergy;
  };
  std::vector<Material> material(options_.threads);
  ParallelFor(sample, options_.threads, [&](size_t i, unsigned worker) {
    // Takes utterances evenly across the corpus: 300 out of 1000 gives the indices 0, 3, 6, 10 and
    // so on. sample is at least 1 and at most the corpus size, so no index repeats.
    const CorpusUtterance &u = corpus[i * corpus.size() / sample];
    std::vector<float> statics;
    std::vector<uint8_t> analysed;
    FrontEnd::Statics(plainImage, ReadSamples(u.wave, plp.frequency), statics, analysed);
    // The analysed frames only, as the detectors and the mean see them.
    std::vector<float> full;
    for (size_t t = 0; t < analysed.size(); t++) {
      // Frames are dropped before the differences are taken, so the neighbours of a frame are the
      // nearest analysed ones.
      if (analysed[t] == 0) continue;
      full.insert(full.end(), statics.begin() + t * kOrder, statics.begin() + (t + 1) * kOrder);
      full.resize(full.size() + 2 * kOrder, 0.0f);
    }
    const size_t frames = full.size() / kDimension;
    // Nothing analysed means there is no full[0] to start the peak from.
    if (frames == 0) return;
    // Statics are at 0, deltas at P, accelerations at 2P of each vector.
    Differences(full, frames, kDimension, 0, kOrder, full);
    // Must follow the call above, since accelerations are the differences of the deltas it has
    // just written.
    Differences(full, frames, kDimension, kOrder, 2 * kOrder, full);
    float peak = full[0];
    for (size_t t = 0; t < frames; t++) peak = std::max(peak, full[t * kDimension]);
    Material &m = material[worker];
    for (size_t t = 0; t < frames; t++) {
      const float *x = &full[t * kDimension];
      // Coefficient 0 is the log energy. With a peak of 20, frames below 11.94 are silence and
      // frames above 14.24 speech; those in between are ambiguous and go to neither class. A peak
      // per utterance makes the limits independent of the recording level.
      if (x[0] < peak - kSilenceBelowPeak) {
        m.silence.insert(m.silence.end(), x, x + kOrder);
        m.silenceEnergy.push_back(x[0]);
      } else if (x[0] > peak - kSpeechBelowPeak) {
        m.speech.insert(m.speech.end(), x, x + kOrder);
        m.speechEnergy.push_back(x[0]);
        for (uint32_t d = 0; d < kDimension; d++) m.sum[d] += x[d];
        m.frames += 1.0;
      }
    }
  });
  // Runs after the workers have joined. The order of the merged frames follows which worker took
  // which utterance, so with several threads the vectors Thin picks can differ between runs.
  for (unsigned w = 1; w < material.size(); w++) {
    Material &a = material[0];
    const Material &b = material[w];
    a.silence.insert(a.silence.end(), b.silence.begin(), b.silence.end());
    a.speech.insert(a.speech.end(), b.speech.begin(), b.speech.end());
    a.silenceEnergy.insert(a.silenceEnergy.end(), b.silenceEnergy.begin(), b.silenceEnergy.end());
    a.speechEnergy.insert(a.speechEnergy.end(), b.speechEnergy.begin(), b.speechEnergy.end());
    for (uint32_t d = 0; d < kDimension; d++) a.sum[d] += b.sum[d];
    a.frames += b.frames;
  }
  Material &m = material[0];
  const size_t silenceFrames = m.silenceEnergy.size();
  const size_t speechFrames = m.speechEnergy.size();
  Log("front end: " + std::to_string(sample) + " utterances sampled, " +
      std::to_string(silenceFrames) + " silence and " + std::to_string(speechFrames) +
      " speech frames by energy");
  const uint32_t k = options_.silenceComponents;
  // Asks for 20 frames per component in each class, for example 320 for 16 components. With k of
  // at least 1 this also keeps the frame counts that are divided by below from being zero.
  if (silenceFrames < 20 * k || speechFrames < 20 * k) {
    ZENTO_RAISE(Tools, "too little silence or speech for the silence detector (" +
                           std::to_string(silenceFrames) + " and " + std::to_string(speechFrames) +
                           " frames)");
  }
  const GaussianMixture silence =
      FitGaussianMixture(Thin(m.silence, kOrder, kMaximumClassFrames), kOrder, k, 8);
  const GaussianMixture speech =
      FitGaussianMixture(Thin(m.speech, kOrder, kMaximumClassFrames), kOrder, k, 8);
  SilenceDetectorModel sd;
  sd.header = "zento-train";
  sd.modelType = 2;
  sd.models = {DetectorMixture(silence), DetectorMixture(speech)};

  // The energy threshold: a quarter of the way from the silence energy to
  // the speech energy, but at most two standard deviations above the
  // silence energy, so that quiet speech sounds still count as speech.
  auto moments = [](const std::vector<float> &v) {
    double s = 0.0, q = 0.0;
    for (float x : v) {
      s += x;
      q += static_cast<double>(x) * x;
    }
    const double mean = s / v.size();
    // Rounding can make the difference slightly negative when the energies are nearly equal; the
    // limit at 0 keeps the square root defined.
    return std::pair<double, double>{mean, std::sqrt(std::max(q / v.size() - mean * mean, 0.0))};
  };
  const auto [silenceMean, silenceDeviation] = moments(m.silenceEnergy);
  const auto [speechMean, speechDeviation] = moments(m.speechEnergy);
  ParameterizerUnitSettings unit;
  unit.description = "zento-train front end: 16 kHz PLP, 13 coefficients with log energy";
  if (options_.upperFrequency > 0) {
    unit.description += ", bands up to " + std::to_string(options_.upperFrequency) + " Hz";
  }
  unit.sdStay = 2;
  unit.sdEnter = 5;
  unit.sdHalfWindow = 5;
  // With silence at 8 and speech at 18, a silence deviation of 1 gives min(10, 10.5) = 10, and a
  // deviation of 2 gives min(12, 10.5) = 10.5.
  unit.sdEnergyThreshold = static_cast<float>(std::min(
      silenceMean + 2.0 * silenceDeviation, silenceMean + 0.25 * (speechMean - silenceMean)));
  Log("front end: log energy silence " + Fixed(silenceMean) + " ± " + Fixed(silenceDeviation) +
      ", speech " + Fixed(speechMean) + " ± " + Fixed(speechDeviation) + ", energy threshold " +
      Fixed(unit.sdEnergyThreshold));

  if (options_.startingMean) {
    plp.startingMean.resize(kDimension);
    for (uint32_t d = 0; d < kDimension; d++) {
      plp.startingMean[d] = static_cast<float>(m.sum[d] / m.frames);
    }
  }
  // The stage is skipped only if the three files exist, so a run that stops between these writes
  // repeats it.
  WriteFileAtomically(Path("plp.img"), WritePlpImage(plp));
  WriteFileAtomically(Path("sd.img"), WriteSilenceDetectorImage(sd));
  WriteTextAtomically(Path("parameterizer.txt"), ParameterizerSettingsText(unit));
}

// Has no early return: data_, the global statistics and floor_ live in memory and are needed on a
// resumed run too. The images are read back from the folder, so new and reused ones take the same
// path.
void Trainer::FeatureStage() {
  const FrontEndImages images = ReadFrontEndImages(options_.out);
  data_ = LoadTrainingData(options_.corpus, lexicon_, images, Path("features"), options_.threads,
                           options_.chunkSize, [this](const std::string &s) {
                             // Progress messages go to the console alone and stay out of
                             // train.log.
                             if (!options_.quiet) std::cerr << "zento-train: " << s << '\n';
                           });
  std::string unknown;
  for (size_t i = 0; i < data_.unknownWords.size() && i < 20; i++) {
    unknown += " " + data_.unknownWords[i];
  }
  // A frame shift of 160 samples at 16 kHz makes 100 frames per second, hence 360000 per hour.
  Log("features: " + std::to_string(data_.corpusUtterances) + " utterances in the corpus, " +
      std::to_string(data_.utterances.size()) + " used, " + std::to_string(data_.frames) +
      " frames (" + Fixed(data_.frames / 360000.0, 2) + " h of speech frames); skipped: " +
      std::to_string(data_.skippedUnknownWords) + " with words without pronunciation, " +
      std::to_string(data_.skippedTooLong) + " too long, " + std::to_string(data_.skippedNoFrames) +
      " without speech frames (" + std::to_string(data_.unreadable) + " unreadable)");
  if (!unknown.empty()) {
    Log("features: " + std::to_string(data_.unknownWords.size()) +
        " words without pronunciation, first:" + unknown);
  }
  if (data_.utterances.empty()) ZENTO_RAISE(Tools, "no usable utterance");

  std::vector<double> sum(kDimension, 0.0), square(kDimension, 0.0);
  for (const TrainingUtterance &u : data_.utterances) {
    for (size_t i = 0; i < u.features.size(); i++) {
      // features holds whole vectors one after another, so i % kDimension is the component.
      sum[i % kDimension] += u.features[i];
      square[i % kDimension] += static_cast<double>(u.features[i]) * u.features[i];
    }
  }
  globalMean_.resize(kDimension);
  globalVariance_.resize(kDimension);
  floor_.resize(kDimension);
  for (uint32_t d = 0; d < kDimension; d++) {
    const double mean = sum[d] / data_.frames;
    globalMean_[d] = static_cast<float>(mean);
    // The lower limit keeps a component that never varies from getting variance 0, whose inverse
    // would be infinite.
    globalVariance_[d] = static_cast<float>(std::max(square[d] / data_.frames - mean * mean, 1e-6));
    // One percent of the global variance is the least variance for re-estimated mixtures, the tree
    // growth and the new leaves of TreeStage.
    floor_[d] = 0.01f * globalVariance_[d];
  }
}

// Runs one pass and updates model in place. The log-likelihood it logs and returns was measured
// before the update, so the effect of an update shows in the next iteration.
double Trainer::Iterate(AcousticModel &model, const std::string &name, bool uniform) {
  const Clock::time_point t = Clock::now();
  PassSettings settings;
  settings.uniform = uniform;
  settings.beam = options_.beam;
  settings.threads = options_.threads;
  settings.hardMixtures = options_.hardMixtures;
  const PassStatistics stats = RunPass(model, data_, settings);
  // Stops before the division by alignedFrames, which would be zero.
  if (stats.aligned == 0) ZENTO_RAISE(Tools, name + ": no utterance could be aligned");
  UpdateModel(model, stats, floor_);
  const double perFrame = stats.logLikelihood / static_cast<double>(stats.alignedFrames);
  Log(name + ": " + std::to_string(stats.aligned) + " aligned, " + std::to_string(stats.failed) +
      " failed, log-likelihood per frame " + Fixed(perFrame) + ", " +
      std::to_string(model.LeafCount()) + " leaves, " + std::to_string(model.GaussianCount()) +
      " Gaussians, " + Fixed(Seconds(t), 1) + " s");
  return perFrame;
}

AcousticModel Trainer::MonophoneStage() {
  if (FileExists(Path("mono.model"))) {
    Log("monophones: kept from an earlier run");
    return AcousticModel::Load(Path("mono.model"), phones_);
  }
  AcousticModel model(phones_, globalMean_, globalVariance_);
  // The model starts from the global mean and variance alone, so the first pass cuts the
  // utterances uniformly instead of relying on an alignment; the iterations after it align with
  // the model just updated.
  Iterate(model, "monophones flat start", true);
  for (uint32_t i = 1; i <= options_.monoIterations; i++) {
    Iterate(model, "monophones iteration " + std::to_string(i), false);
  }
  // Saved once, after the last iteration, so an interrupted stage starts again from the flat
  // start.
  model.Save(Path("mono.model"));
  return model;
}

AcousticModel Trainer::TreeStage(const AcousticModel &mono) {
  if (FileExists(Path("tree.model"))) {
    Log("triphone trees: kept from an earlier run");
    return AcousticModel::Load(Path("tree.model"), phones_);
  }
  const std::vector<PhoneQuestion> questions = ReadQuestions(options_.questions);
  PassSettings settings;
  settings.collectTriphones = true;
  settings.beam = options_.beam;
  settings.threads = options_.threads;
  // mono is not updated from this pass: the stage uses its triphone statistics, and the frame
  // count and log-likelihood for the log.
  const PassStatistics stats = RunPass(mono, data_, settings);
  Log("triphone trees: " + std::to_string(stats.triphones.size()) +
      " triphone states seen, monophone log-likelihood per frame " +
      Fixed(stats.logLikelihood / std::max<double>(1.0, stats.alignedFrames)));

  const int n = phones_.Count();
  // Trees of phones 2 .. n − 1 (silence and non-speech stay context-free).
  const int speechPhones = n - 2;
  std::vector<std::vector<TreeItem>> items(static_cast<size_t>(speechPhones) * 3);
  for (const auto &[key, s] : stats.triphones) {
    // Undoes the key of RunPass, last factor first. With n = 40, key 24262 gives position 1 and
    // rest 8087, then right 7, left 2 and centre 5.
    const uint32_t position = key % 3;
    const uint32_t rest = key / 3;
    const uint32_t right = rest % n;
    const uint32_t left = (rest / n) % n;
    const uint32_t centre = rest / n / n;
    // RunPass collects no context-free phones; the test also guards the unsigned centre − 2 below
    // from wrapping round.
    if (centre < 2) continue;
    items[(centre - 2) * 3 + position].push_back({phones_.phones[left], phones_.phones[right], s});
  }
  // A deterministic order of the items, whatever the hash map's.
  for (std::vector<TreeItem> &list : items) {
    std::sort(list.begin(), list.end(), [](const TreeItem &a, const TreeItem &b) {
      return a.left != b.left ? a.left < b.left : a.right < b.right;
    });
  }
  TreeGrowth growth;
  growth.floor = floor_;
  growth.minimumOccupancy = options_.treeOccupancy;
  // Silence and non-speech take six of the wanted leaves, so 3000 leaves leave a target of 2994
  // for the trees.
  growth.targetLeaves = options_.leaves > 6 ? options_.leaves - 6 : 1;
  std::vector<PhoneticTree> trees;
  const double gain = GrowTrees(items, questions, growth, trees);

  // Leaves: silence 0 .. 2 and non-speech 3 .. 5 from the monophones, then
  // the trees' leaves in tree order.
  std::vector<uint32_t> offsets(trees.size());
  // Trees with 4, 1 and 7 leaves get the offsets 6, 10 and 11, and next ends at 18, the total
  // number of leaves.
  uint32_t next = 6;
  for (size_t t = 0; t < trees.size(); t++) {
    offsets[t] = next;
    next += trees[t].LeafCount();
  }
  std::vector<GaussianStats> leafStats(next, GaussianStats(kDimension));
  for (size_t t = 0; t < trees.size(); t++) {
    for (const TreeItem &item : items[t]) {
      // Sorting the items through Find uses the same leaf numbers as the triphone table below, so
      // statistics and table agree.
      leafStats[offsets[t] + trees[t].Find(item.left, item.right, questions)].Add(item.stats);
    }
  }
  std::vector<GaussianMixture> leaves;
  std::vector<char> leafPhones;
  std::vector<float> loops;
  // leaves, leafPhones and loops are parallel lists indexed by leaf number, so each must grow by
  // one entry per leaf, in the same order.
  for (uint32_t l = 0; l < 6; l++) {
    leaves.push_back(mono.Leaf(l));
    leafPhones.push_back(mono.LeafPhone(l));
    loops.push_back(mono.SelfLoop(l));
  }
  uint32_t fromMonophones = 0;
  for (size_t t = 0; t < trees.size(); t++) {
    // Monophone leaves are numbered 3 × phone + position. Tree 7 is position 1 of phone 7 / 3 + 2
    // = 4, which gives leaf 13.
    const uint32_t monoLeaf = static_cast<uint32_t>(3 * (t / 3 + 2) + t % 3);
    for (uint32_t k = 0; k < trees[t].LeafCount(); k++) {
      const GaussianStats &s = leafStats[offsets[t] + k];
      // A phone state that was not seen in the pass has nothing to estimate from, and dividing by
      // its occupancy would fail.
      if (s.occupancy < 1.0) {
        leaves.push_back(mono.Leaf(monoLeaf));
        fromMonophones++;
      } else {
        std::vector<float> mean(kDimension), variance(kDimension);
        for (uint32_t d = 0; d < kDimension; d++) {
          const double mu = s.sum[d] / s.occupancy;
          mean[d] = static_cast<float>(mu);
          variance[d] =
              std::max(static_cast<float>(s.square[d] / s.occupancy - mu * mu), floor_[d]);
        }
        leaves.emplace_back(mean, variance);
      }
      leafPhones.push_back(phones_.phones[t / 3 + 2]);
      // Leaves of one tree start with the same self-loop; the tied iterations re-estimate it for
      // leaves that receive frames.
      loops.push_back(mono.SelfLoop(monoLeaf));
    }
  }
  // Covers unseen triphones as well, since Find needs only the two contexts. The index order is
  // left, centre, right, unlike the centre-first key of RunPass.
  std::vector<StateLeaves> triphones(static_cast<size_t>(n) * n * n);
  for (int l = 0; l < n; l++) {
    for (int c = 0; c < n; c++) {
      for (int r = 0; r < n; r++) {
        StateLeaves &s = triphones[(static_cast<size_t>(l) * n + c) * n + r];
        // Phones 0 and 1 share their three leaves across all contexts, which makes them
        // context-free.
        if (c < 2) {
          s = {static_cast<uint16_t>(3 * c), static_cast<uint16_t>(3 * c + 1),
               static_cast<uint16_t>(3 * c + 2)};
          continue;
        }
        for (int p = 0; p < 3; p++) {
          const size_t t = static_cast<size_t>(c - 2) * 3 + p;
          s[p] = static_cast<uint16_t>(
              offsets[t] + trees[t].Find(phones_.phones[l], phones_.phones[r], questions));
        }
      }
    }
  }
  // Starts from a copy of mono, leaving the caller's model unchanged. SetTied takes the vectors by
  // move, so counts are read from model afterwards.
  AcousticModel model = mono;
  model.SetTied(std::move(leaves), std::move(leafPhones), std::move(loops), std::move(triphones));
  Log("triphone trees: " + std::to_string(model.LeafCount()) + " leaves (target " +
      std::to_string(options_.leaves) + "), split gain " + Fixed(gain, 1) + ", " +
      std::to_string(fromMonophones) + " leaves without data keep the monophone state");
  model.Save(Path("tree.model"));
  return model;
}

// Re-estimates the tied states with one Gaussian each, fixes a Gaussian target per leaf, then
// doubles the allowed size up to maxGaussians with training after each growth. Finished sizes are
// saved as levels, from which a later run can go on.
AcousticModel Trainer::TiedStage(AcousticModel model) {
  if (FileExists(Path("final.model"))) {
    Log("tied states: kept from an earlier run");
    return AcousticModel::Load(Path("final.model"), phones_);
  }
  auto levelName = [this](uint32_t level) {
    char name[32];
    std::snprintf(name, sizeof name, "tied-%02u.model", level);
    return Path(name);
  };
  // The latest finished level.
  uint32_t level = 0;
  // Searches from the largest level down, so the first hit is the most advanced. A level counts
  // only together with targets.txt, without which the growth could not continue to the same sizes;
  // otherwise level stays 0 and the stage starts over.
  for (uint32_t l = options_.maxGaussians; l >= 1; l--) {
    if (FileExists(levelName(l)) && FileExists(Path("targets.txt"))) {
      level = l;
      model = AcousticModel::Load(levelName(l), phones_);
      Log("tied states: resuming after " + levelName(l));
      break;
    }
  }
  std::vector<uint32_t> targets;
  if (level == 0) {
    PassSettings settings;
    settings.beam = options_.beam;
    settings.threads = options_.threads;
    PassStatistics stats;
    for (uint32_t i = 1; i <= options_.tiedIterations; i++) {
      Iterate(model, "tied states iteration " + std::to_string(i), false);
    }
    // Targets from the occupancy of the tied model's own alignment: the
    // budget shared in proportion to occupancy^0.2, each at most
    // --max-gaussians and its frames / framesPerGaussian.
    stats = RunPass(model, data_, settings);
    double total = 0.0;
    for (double f : stats.frames) total += std::pow(f, 0.2);
    std::ostringstream text;
    uint32_t sum = 0;
    for (uint32_t l = 0; l < model.LeafCount(); l++) {
      // The small exponent favours rare leaves. With a budget of 24, leaves of 100000 and 32
      // frames weigh 10 and 2 and get shares of about 20 and 4. At 20 frames per Gaussian the
      // second is capped at 1.6, so its target is 1.
      const double share = options_.gaussianBudget * std::pow(stats.frames[l], 0.2) / total;
      const double cap =
          std::min<double>(options_.maxGaussians, stats.frames[l] / options_.framesPerGaussian);
      // A leaf without frames still gets 1. What the caps cut off is not handed to other leaves,
      // so the sum can differ from the budget.
      const uint32_t t = static_cast<uint32_t>(std::max(1.0, std::floor(std::min(share, cap))));
      targets.push_back(t);
      sum += t;
      text << t << '\n';
    }
    WriteTextAtomically(Path("targets.txt"), text.str());
    Log("tied states: Gaussian targets " + std::to_string(sum) + " (budget " +
        std::to_string(options_.gaussianBudget) + ")");
    // Written after targets.txt, since resuming at level 1 needs both files.
    model.Save(levelName(1));
    level = 1;
  } else {
    std::ifstream in(Path("targets.txt"));
    for (uint32_t t; in >> t;) targets.push_back(t);
    // Targets are matched to leaves by position, so a file with another number of entries cannot
    // belong to this model.
    if (targets.size() != model.LeafCount()) ZENTO_RAISE(Tools, "targets.txt does not fit");
  }
  while (level < options_.maxGaussians) {
    // With a maximum of 20 the levels are 1, 2, 4, 8, 16 and 20. A leaf with target 5 then grows
    // to 2, 4 and 5 components and stays there.
    const uint32_t next = std::min(2 * level, options_.maxGaussians);
    bool grown = false;
    for (uint32_t l = 0; l < model.LeafCount(); l++) {
      const uint32_t want = std::min(next, targets[l]);
      if (model.Leaf(l).Components() < want) {
        model.Leaf(l).SplitTo(want);
        grown = true;
      }
    }
    // Has to come before the continue below, or a level at which no leaf grows would repeat
    // without end.
    level = next;
    if (!grown) continue;
    for (uint32_t i = 1; i <= options_.splitIterations; i++) {
      Iterate(model, "mixtures up to " + std::to_string(level) + ", iteration " + std::to_string(i),
              false);
    }
    // Saved after the iterations of the level, so resuming starts from a trained level and not
    // from freshly split components.
    model.Save(levelName(level));
  }
  model.Save(Path("final.model"));
  return model;
}

// Builds the full labeler and a fast one derived from it, and puts both through the engine's check
// before the first file is written. A refused image therefore leaves no new export behind.
void Trainer::ExportStage(const AcousticModel &model) {
  if (FileExists(Path("labeler.img")) && FileExists(Path("labeler-fast.img")) &&
      FileExists(Path("model.txt"))) {
    Log("export: kept from an earlier run");
    return;
  }
  LabelerModel full = BuildLabelerModel(model, options_.identifier);
  // Must precede WriteLabelerImage, so that the image holds this tree instead of the single class
  // from BuildLabelerModel.
  BuildRegressionTree(full, 32);
  const std::vector<uint8_t> fullImage = WriteLabelerImage(full);
  CheckLabelerImage(fullImage, true);

  std::vector<float> frames;
  // The whole-number step makes the limit approximate: 1000000 frames give step 16 and 62500
  // vectors, and 119999 frames give step 1 and are all used.
  const size_t step = std::max<size_t>(1, data_.frames / kFastSampleFrames);
  size_t counter = 0;
  for (const TrainingUtterance &u : data_.utterances) {
    for (uint32_t t = 0; t < u.frames; t++) {
      // The counter runs on across utterances, so short ones do not each contribute their first
      // frame.
      if (counter++ % step == 0) {
        frames.insert(frames.end(), u.features.begin() + static_cast<size_t>(t) * kDimension,
                      u.features.begin() + static_cast<size_t>(t + 1) * kDimension);
      }
    }
  }
  // The copy carries over the tied table and the regression tree, while full stays as it is for
  // the summary below.
  LabelerModel fast = full;
  FastLabelerSettings fastSettings;
  fastSettings.threads = options_.threads;
  BuildFastLabelerData(fast, frames, fastSettings);
  const std::vector<uint8_t> fastImage = WriteLabelerImage(fast);
  CheckLabelerImage(fastImage, false);

  std::ostringstream text;
  // A binary tree with c leaves has 2c − 1 nodes, so 63 nodes are reported as (63 + 1) / 2 = 32
  // regression classes.
  text << "leaves " << model.LeafCount() << "\ngaussians " << model.GaussianCount()
       << "\nlargest mixture " << static_cast<int>(full.slots) << "\nphones " << phones_.phones
       << "\ntied triphone records " << full.tiedTable.size() << "\nregression classes "
       << (full.regressionTree.size() + 1) / 2 << "\ndimension " << kDimension
       << "\ntraining utterances " << data_.utterances.size() << "\ntraining frames "
       << data_.frames << "\nleaves wanted " << options_.leaves << "\nmax gaussians "
       << options_.maxGaussians << "\ngaussian budget " << options_.gaussianBudget << "\nrasta "
       << options_.rasta << "\nsin lifter " << options_.sinLifter << "\nstarting mean "
       << options_.startingMean << "\nupper frequency " << options_.upperFrequency << '\n';
  WriteFileAtomically(Path("labeler.img"), fullImage);
  WriteFileAtomically(Path("labeler-fast.img"), fastImage);
  // Written last; if the run stops before this point, the missing file makes the next run export
  // again.
  WriteTextAtomically(Path("model.txt"), text.str());
  Log("export: labeler.img " + std::to_string(fullImage.size()) + " bytes, labeler-fast.img " +
      std::to_string(fastImage.size()) + " bytes, " + std::to_string(model.GaussianCount()) +
      " Gaussians on " + std::to_string(model.LeafCount()) + " leaves");
}

}  // namespace zento::train
