#include "engine/LabelerUnit.h"

#include <cstdlib>
#include <string>

#include "Image/LabelerImage.h"
#include "engine/Exception.h"
#include "engine/Tiedlist.h"

namespace zento {

namespace {

[[noreturn]] void RaiseStatus(const char *where, uint16_t status) {
  ZENTO_RAISE_NUMBER(Labeler, std::string("TavoLabelerAlg2::") + where + "() error ", status);
}

}  // namespace

LabelerUnit::~LabelerUnit() {
  // The scorer points into the image: it goes first.
  delete scorer_;
  std::free(image_);
  CloseMutex(scoringLock_);
  CloseMutex(adaptationLock_);
}

void LabelerUnit::Create(const LabelerUnitInfo &record, uint8_t *image) {
  image_ = image;
  imageSize_ = record.imageSize;

  adaptationType_ = record.adaptationType;
  if (adaptationType_ != kNotAdaptable && adaptationType_ != kAdaptable) {
    ZENTO_RAISE_NUMBER(Labeler, "Unsupported adaptation type ", adaptationType_);
  }

  // Nothing reads the image before it has been checked against its size.
  const LabelerImage view = LabelerImage::Validate(image_, imageSize_, ModuleCode::Labeler);
  config_.full = record.fullLabeler != 0 ? 1 : 0;
  config_.outputCount = config_.full ? static_cast<uint16_t>(view.Leaves()) : record.outputCount;
  config_.neighbourCount = kNeighbourCount;
  config_.minimumEvaluations = record.minimumEvaluations;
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

  if (scorer_->TiedTable() == nullptr) ZENTO_RAISE(Labeler, "Tiedlist missing");
  digest_ =
      Md5(scorer_->TiedTable(), static_cast<size_t>(scorer_->TiedCount()) * sizeof(TiedlistRecord));

  volumeOkLow_ = record.volumeOkLow;
  volumeOkHigh_ = record.volumeOkHigh;
  volumeSilence_ = record.volumeSilence;

  scoringLock_ = CreateMutex();
  adaptationLock_ = CreateMutex();
}

void LabelerUnit::Compute(const float *x, float *scores, uint16_t *leaves, float *bestScore,
                          uint32_t *count, uint16_t &status) {
  MutexLock hold(scoringLock_);
  const uint16_t result = scorer_->Compute(x, scores, leaves, status);
  if (result != TavoLabelerAlg2::kOk) RaiseStatus("Compute", result);
  if (status != TavoLabelerAlg2::kScoreFrame) return;
  *bestScore = scores[0];
  // Leaves the fast labeler did not reach (and the no-leaf number) come
  // last with the maximum cost itself.
  uint32_t n = config_.outputCount;
  while (n > 0 && scores[n - 1] == kMaximumCost) n--;
  if (n == 0) ZENTO_RAISE(Labeler, "Algorithm error 0x00000001");
  *count = n;
}

void LabelerUnit::StartAdaptation() {
  MutexLock hold(adaptationLock_);
  if (adaptationStarted_) return;
  if (scorer_->RegressionTree() == nullptr) ZENTO_RAISE(Labeler, "Regression tree missing");
  if (adaptationType_ != kAdaptable) ZENTO_RAISE(Labeler, "Unsupported labeler adaptation type");
  adaptationStarted_ = true;
}

void LabelerUnit::StopAdaptation() {
  MutexLock hold(adaptationLock_);
  adaptationStarted_ = false;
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
  MutexLock hold(scoringLock_);
  if (scorer_ == nullptr || scorer_->TiedTable() == nullptr) {
    ZENTO_RAISE(Labeler, "Tiedlist missing");
  }
  list.Create(scorer_->TiedTable(), static_cast<uint32_t>(scorer_->TiedCount()), multiplier);
}

}  // namespace zento
