/*
 * Keeps one acoustic model usable for scoring while it is adapted in the background. Create
 * validates the image and binds a scorer to it, and Compute then scores frames under the scoring
 * lock. StartAdaptation builds a second scorer, an editable model and work buffers;
 * AddAdaptationData aligns confident word runs into statistics, and Adapt turns these into a new
 * image and scorer. Adapt prepares the replacement beside the old pair and takes the scoring lock
 * just for the swap, so scoring is held up only briefly. The adaptation lock guards everything
 * else that adaptation touches and comes before the scoring lock.
 */
#include "engine/LabelerUnit.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "Adapt/ClassAdapt.h"
#include "HTK/HMM_MODELS.h"
#include "HTK/HtkModelConversion.h"
#include "Image/LabelerImage.h"
#include "engine/AdaptationAligner.h"
#include "engine/Exception.h"
#include "engine/Tiedlist.h"

namespace zento {

namespace {

// Builds texts such as "TavoLabelerAlg2::Create() error 5" from the method name and its status.
[[noreturn]] void RaiseStatus(const char *where, uint16_t status) {
  ZENTO_RAISE_NUMBER(Labeler, std::string("TavoLabelerAlg2::") + where + "() error ", status);
}

}  // namespace

LabelerUnit::~LabelerUnit() {
  // The second scorer is bound to the same image, so the adaptation objects must go before the
  // image is freed.
  ReleaseAdaptation();
  // The scorer points into the image: it goes first.
  delete scorer_;
  std::free(image_);
  CloseMutex(scoringLock_);
  CloseMutex(adaptationLock_);
}

void LabelerUnit::Create(const LabelerUnitInfo &record, uint8_t *image) {
  // Stored before anything can raise, so the destructor frees the image even when Create fails.
  image_ = image;
  imageSize_ = record.imageSize;

  adaptationType_ = record.adaptationType;
  if (adaptationType_ != kNotAdaptable && adaptationType_ != kAdaptable) {
    ZENTO_RAISE_NUMBER(Labeler, "Unsupported adaptation type ", adaptationType_);
  }

  // Nothing reads the image before it has been checked against its size.
  const LabelerImage view = LabelerImage::Validate(image_, imageSize_, ModuleCode::Labeler);
  config_.full = record.fullLabeler != 0 ? 1 : 0;
  // A full labeler reports every leaf of the image and ignores the record's output count.
  config_.outputCount = config_.full ? static_cast<uint16_t>(view.Leaves()) : record.outputCount;
  config_.neighbourCount = kNeighbourCount;
  config_.minimumEvaluations = record.minimumEvaluations;
  // Compute later compares scores with this same constant, so the equality test there is exact.
  config_.maximumCost = kMaximumCost;
  config_.unused = 1;
  // A fast labeler that reports no leaf could never deliver a scored frame.
  if (config_.outputCount == 0) {
    ZENTO_RAISE_VALUE(Labeler, "Positive labeler output count expected (", 0);
  }

  scorer_ = new (std::nothrow) TavoLabelerAlg2(config_);
  if (scorer_ == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
  const uint16_t status = scorer_->Create(image_, imageSize_);
  if (status != TavoLabelerAlg2::kOk) RaiseStatus("Create", status);

  iterations_ = view.Iterations();
  inputDimension_ = scorer_->InputDimension();

  if (scorer_->TiedTable() == nullptr) ZENTO_RAISE(Labeler, "Tiedlist missing");
  // The digest covers the whole table, count times record size, so two units match only if their
  // tables agree byte for byte.
  digest_ =
      Md5(scorer_->TiedTable(), static_cast<size_t>(scorer_->TiedCount()) * sizeof(TiedlistRecord));

  volumeOkLow_ = record.volumeOkLow;
  volumeOkHigh_ = record.volumeOkHigh;
  volumeSilence_ = record.volumeSilence;

  // Compute and the adaptation methods lock these, so none of them may be called before Create has
  // finished.
  scoringLock_ = CreateMutex();
  adaptationLock_ = CreateMutex();
}

void LabelerUnit::Compute(const float *x, float *scores, uint16_t *leaves, float *bestScore,
                          uint32_t *count, uint16_t &status) {
  MutexLock hold(scoringLock_);
  // The lock is held for the whole call, since the scorer and its image could otherwise be
  // replaced while they are being read.
  const uint16_t result = scorer_->Compute(x, scores, leaves, status);
  if (result != TavoLabelerAlg2::kOk) RaiseStatus("Compute", result);
  // bestScore and count are left untouched here; the caller sets them for a frame that was not
  // scored.
  if (status != TavoLabelerAlg2::kScoreFrame) return;
  *bestScore = scores[0];
  // Leaves the fast labeler did not reach (and the no-leaf number) come
  // last with the maximum cost itself.
  uint32_t n = config_.outputCount;
  while (n > 0 && scores[n - 1] == kMaximumCost) n--;
  // Costs 3.2, 5.0, 2000.1, 2000.1 bring n from 4 down to 2. It reaches 0 only when every entry
  // has the maximum cost.
  if (n == 0) ZENTO_RAISE(Labeler, "Algorithm error 0x00000001");
  *count = n;
}

void LabelerUnit::StartAdaptation() {
  MutexLock hold(adaptationLock_);
  if (adaptationStarted_) return;
  try {
    // Alignment gets a scorer of its own, so it can run for long without holding the scoring lock.
    second_ = new (std::nothrow) TavoLabelerAlg2(config_);
    if (second_ == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
    const uint16_t status = second_->Create(image_, imageSize_);
    if (status != TavoLabelerAlg2::kOk) RaiseStatus("Create", status);
    model_ = new (std::nothrow) HMM_MODELS();
    if (model_ == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
    model_->FromImage(image_, imageSize_);
    // Reading scorer_ without the scoring lock works here because Adapt, which replaces it, also
    // needs the adaptation lock.
    if (scorer_->RegressionTree() == nullptr) ZENTO_RAISE(Labeler, "Regression tree missing");
    if (adaptationType_ != kAdaptable) ZENTO_RAISE(Labeler, "Unsupported labeler adaptation type");
    // The transforms act on the feature vector itself.
    if (scorer_->InputDimension() != scorer_->Dimension()) {
      ZENTO_RAISE_VALUE(Labeler,
                        "Adaptation needs a model whose input dimension is its dimension (",
                        scorer_->InputDimension());
    }
    adapt_ = new (std::nothrow) ClassAdapt(AdaptSETTINGS::Labeler(), second_, model_,
                                           scorer_->RegressionTree(), scorer_->TreeCount());
    if (adapt_ == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
    try {
      // active_ and leafCosts_ have one entry per leaf, scores_ and leaves_ one per output; the
      // aligner receives bare pointers into them.
      active_.assign(scorer_->Leaves(), 0);
      scores_.assign(config_.outputCount, 0.0f);
      leaves_.assign(config_.outputCount, 0);
      leafCosts_.assign(scorer_->Leaves(), 0);
    } catch (const std::bad_alloc &) {
      ZENTO_RAISE_NO_MEMORY(Labeler);
    }
  } catch (...) {
    // A start that fails halfway drops what it made and leaves adaptationStarted_ false, so it can
    // be tried again.
    ReleaseAdaptation();
    throw;
  }
  collected_ = 0;
  // The threshold triples per iteration already in the model: 2 iterations give 3334 * 9 = 30006.
  // Twelve give 1771824294, and from 13 on the result is capped at 0x7FFFFFFF; the 64-bit type
  // holds the step that passes the cap.
  int64_t next = kFirstThreshold;
  for (uint16_t i = 0; i < iterations_ && next < 0x7FFFFFFF; i++) next *= 3;
  nextThreshold_ = static_cast<int32_t>(next > 0x7FFFFFFF ? 0x7FFFFFFF : next);
  adaptationStarted_ = true;
}

void LabelerUnit::ReleaseAdaptation() {
  // adapt_ was built on the model and the second scorer, so it is deleted before them.
  delete adapt_;
  adapt_ = nullptr;
  delete model_;
  model_ = nullptr;
  delete second_;
  second_ = nullptr;
  active_ = {};
  scores_ = {};
  leaves_ = {};
  leafCosts_ = {};
}

void LabelerUnit::StopAdaptation() {
  MutexLock hold(adaptationLock_);
  // Only the working objects go. The image, scorer and iteration count from earlier Adapt calls
  // stay in use.
  ReleaseAdaptation();
  adaptationStarted_ = false;
}

// Gives the share of the way from the previous threshold to the next: 1667 frames between 0 and
// 3334 give 0.5. The value passes 1 when enough frames are in but Adapt has not yet moved the
// thresholds. Callers hold the adaptation lock.
float LabelerUnit::Progress() const {
  const double span = static_cast<double>(nextThreshold_) - previousThreshold_;
  if (span <= 0.0) return 0.0f;
  return static_cast<float>((static_cast<double>(collected_) - previousThreshold_) / span);
}

int32_t LabelerUnit::Collected() {
  MutexLock hold(adaptationLock_);
  return collected_;
}

float LabelerUnit::AddAdaptationData(const ResultRecord &result, const AdaptationSource &source,
                                     const Tiedlist &tiedlist, float threshold) {
  MutexLock hold(adaptationLock_);
  if (!adaptationStarted_) ZENTO_RAISE(Labeler, "Labeler adaptation not started");
  if (source.tiedListDigest != nullptr &&
      std::memcmp(source.tiedListDigest, digest_.data(), digest_.size()) != 0) {
    ZENTO_RAISE(Labeler, "Adaptation data from a decoder unit of another acoustic model");
  }
  if (result.wordCount < 3 || !result.posteriors || result.adaptationFrames == nullptr ||
      result.words == nullptr) {
    return Progress();
  }
  AdaptationAligner::Work work{second_,
                               active_.data(),
                               scores_.data(),
                               leaves_.data(),
                               leafCosts_.data(),
                               static_cast<uint32_t>(active_.size()),
                               config_.outputCount,
                               kMaximumCost};
  // Once taken, the vocabulary lock is held until the method returns, over all runs and also when
  // alignment raises.
  std::optional<MutexLock> vocabulary;
  if (source.vocabularyMutex != nullptr) vocabulary.emplace(source.vocabularyMutex);
  AdaptationAligner aligner(source, tiedlist, work);
  std::vector<ClassAdapt::Pair> pairs;
  const double limit = static_cast<double>(threshold);
  const int32_t count = result.wordCount;
  int32_t i = 0;
  // A run needs three words, so the last possible start is count - 3.
  while (i < count - 2) {
    if (result.words[i].score < limit) {
      i++;
      continue;
    }
    int32_t j = i + 1;
    while (j < count && result.words[j].score >= limit) j++;
    // j is one past the run. With threshold 0.5 and scores 0.9, 0.8, 0.3, 0.9, 0.9, 0.9, the first
    // run has two words and is skipped; the search resumes at 3, past the low word, and finds the
    // run 3 to 5.
    if (j - i < 3) {
      i = j + 1;
      continue;
    }
    pairs.clear();
    try {
      // Align takes the last word's index inclusively, hence j - 1.
      aligner.Align(result, i, j - 1, pairs);
    } catch (const std::bad_alloc &) {
      ZENTO_RAISE_NO_MEMORY(Labeler);
    }
    if (!pairs.empty()) {
      adapt_->CreateStats(pairs.data(), static_cast<int32_t>(pairs.size()));
      // Counted only after CreateStats returns, so a run whose alignment or statistics raise does
      // not move the progress.
      collected_ += static_cast<int32_t>(pairs.size());
    }
    i = j + 1;
  }
  return Progress();
}

float LabelerUnit::Adapt() {
  MutexLock hold(adaptationLock_);
  if (!adaptationStarted_) ZENTO_RAISE(Labeler, "Labeler adaptation not started");

  // The model's transforms as they are, put back if anything fails.
  std::vector<MATRIX> matrices = model_->matrices, offsets = model_->offsets;
  const int32_t transforms = model_->T;
  const int16_t mode = model_->TR_MODE;
  std::vector<int32_t> numbers;
  // The transform numbers are saved flat, in leaf and mixture order. restore walks the same order,
  // so nothing in between may add or remove leaves or mixtures.
  for (const LEAF &leaf : model_->leaves) {
    for (const MIXTURE &m : leaf.mixtures) numbers.push_back(m.transform);
  }
  auto restore = [&] {
    // The saved vectors are moved back, so restore can run only once.
    model_->matrices = std::move(matrices);
    model_->offsets = std::move(offsets);
    model_->T = transforms;
    model_->TR_MODE = mode;
    model_->iterations = static_cast<uint8_t>(iterations_ & 0xFF);
    size_t n = 0;
    for (LEAF &leaf : model_->leaves) {
      for (MIXTURE &m : leaf.mixtures) m.transform = numbers[n++];
    }
  };

  uint16_t iterations = iterations_;
  int32_t next = nextThreshold_, previous = previousThreshold_;
  uint8_t *image = nullptr;
  uint32_t size = 0;
  std::unique_ptr<TavoLabelerAlg2> trial;
  try {
    if (adapt_->AdaptModel() == ClassAdapt::kUpdated) adapt_->Apply();
    // One call can pass several thresholds: 12000 frames against 3334 count two iterations and
    // leave previous at 10002 and next at 30006. The division test keeps the tripling from
    // overflowing.
    while (collected_ >= next && next < 0x7FFFFFFF) {
      iterations++;
      previous = next;
      next = next > 0x7FFFFFFF / 3 ? 0x7FFFFFFF : next * 3;
    }
    model_->iterations = static_cast<uint8_t>(iterations & 0xFF);
    HtkModelConversion conversion;
    image = conversion.Update(*model_, image_, imageSize_, &size);
    image[offsetof(LabelerImageHeader, iterations)] = static_cast<uint8_t>(iterations & 0xFF);
    // The new image must bind before it replaces the old one; its scorer
    // becomes the unit's.
    trial.reset(new (std::nothrow) TavoLabelerAlg2(config_));
    if (trial == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
    const uint16_t status = trial->Create(image, size);
    if (status != TavoLabelerAlg2::kOk) RaiseStatus("Create", status);
    if (trial->TiedTable() == nullptr) ZENTO_RAISE(Labeler, "Tiedlist missing");
    const Digest digest =
        Md5(trial->TiedTable(), static_cast<size_t>(trial->TiedCount()) * sizeof(TiedlistRecord));
    // The tied list shared by all units was built from this table, so an adapted image must keep
    // it unchanged.
    if (digest != digest_) {
      ZENTO_RAISE(Labeler, "Different tiedlist for labeler units not supported");
    }
  } catch (const std::bad_alloc &) {
    // The trial scorer may point into the new image and is dropped before that image is freed.
    trial.reset();
    std::free(image);
    restore();
    ZENTO_RAISE_NO_MEMORY(Labeler);
  } catch (...) {
    trial.reset();
    std::free(image);
    restore();
    throw;
  }

  // The labeler thread goes on with the old scorer until the swap; the
  // second scorer is used only under the adaptation lock, held here.
  TavoLabelerAlg2 *old = nullptr;
  uint8_t *oldImage = nullptr;
  {
    // Nothing under this lock can raise, so scorer, image and size change together or not at all.
    MutexLock scoring(scoringLock_);
    old = scorer_;
    oldImage = image_;
    scorer_ = trial.release();
    image_ = image;
    imageSize_ = size;
  }
  // A Compute call that used the old scorer has ended, because it held the scoring lock
  // throughout. The scorer goes before the image it points into.
  delete old;
  std::free(oldImage);
  iterations_ = iterations;
  nextThreshold_ = next;
  previousThreshold_ = previous;
  second_->Release();
  // The second scorer has to follow the unit's image, as the next AddAdaptationData aligns with
  // it.
  const uint16_t status = second_->Create(image_, imageSize_);
  if (status != TavoLabelerAlg2::kOk) RaiseStatus("Create", status);
  return Progress();
}

void LabelerUnit::WithImage(const std::function<void(const uint8_t *, uint32_t)> &write) {
  // The adaptation lock is enough to keep the image in place, and scoring goes on while the
  // callback runs.
  MutexLock hold(adaptationLock_);
  write(image_, imageSize_);
}

bool LabelerUnit::AdaptationStarted() {
  MutexLock hold(adaptationLock_);
  return adaptationStarted_;
}

uint16_t LabelerUnit::AdaptationIteration() {
  MutexLock hold(adaptationLock_);
  return iterations_;
}

void LabelerUnit::CreateTiedlist(Tiedlist &list, uint32_t multiplier) {
  // Held until the list is built, since the table lies with the scorer that Adapt may swap out.
  MutexLock hold(scoringLock_);
  if (scorer_ == nullptr || scorer_->TiedTable() == nullptr) {
    ZENTO_RAISE(Labeler, "Tiedlist missing");
  }
  list.Create(scorer_->TiedTable(), static_cast<uint32_t>(scorer_->TiedCount()), multiplier);
}

}  // namespace zento
