/*
 * Labels feature frames as speech or silence by a vote among neighbouring decisions. Create ties
 * the detector to one image and one carrier layout. From then on GetSDStatus sends each new frame
 * through Classify, stores the decision in a ring and the frame in a FIFO. The two move in step,
 * so the frame at the FIFO's head lies at the centre of the window summed in windowSum_. That sum
 * is updated by difference and not recounted, so ring, write position and sum have to change
 * together.
 */
#include "algorithms/TavoSilenceDetectorAlg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zento {

TavoSilenceDetectorAlg::TavoSilenceDetectorAlg(const TavoSilenceDetectorSettings &settings)
    : settings_(settings),
      halfWindow_(settings.halfWindow),
      ringLength_(2 * static_cast<int32_t>(settings.halfWindow) + 2) {}

TavoSilenceDetectorAlg::~TavoSilenceDetectorAlg() { Release(); }

// Freeing null does nothing, so this also serves a detector that was never created or whose Create
// ran out of memory halfway. The pointers return to null because GetSDStatus tells from ring_
// whether storage exists.
void TavoSilenceDetectorAlg::Release() {
  std::free(componentTable_);
  std::free(componentOffset_);
  std::free(current_);
  std::free(previous_);
  std::free(ring_);
  std::free(fifo_);
  componentTable_ = nullptr;
  componentOffset_ = nullptr;
  current_ = nullptr;
  previous_ = nullptr;
  ring_ = nullptr;
  fifo_ = nullptr;
  fifoHead_ = 0;
  fifoCount_ = 0;
}

uint16_t TavoSilenceDetectorAlg::Create(const TavoParamOutData &carrier, int16_t energyIndex) {
  const SilenceDetectorImage *image = settings_.image;
  if (image == nullptr) return kNoImage;
  if (halfWindow_ < 0) return kBadSettings;
  if (energyIndex < 0 || carrier.data == nullptr || carrier.count <= energyIndex ||
      carrier.count < image->Dimension()) {
    return kCarrierMismatch;
  }
  // Earlier storage goes only after the arguments have passed, so a rejected call leaves a created
  // detector usable.
  Release();

  modelType_ = image->ModelType();
  dimension_ = image->Dimension();
  components_ = image->Components();
  reserved_ = image->Reserved();
  tableModels_ = image->ModelCount();
  scoredModels_ = image->ScoredModelCount();
  energyIndex_ = energyIndex;
  frameSize_ = carrier.SerializedSize();
  carrierFloats_ = carrier.count;

  const size_t entries = static_cast<size_t>(tableModels_) * static_cast<size_t>(components_);
  const size_t d = static_cast<size_t>(dimension_);
  componentTable_ = static_cast<const float **>(std::malloc(entries * sizeof(float *)));
  componentOffset_ = static_cast<double *>(std::malloc(entries * sizeof(double)));
  current_ = static_cast<float *>(std::calloc(d, sizeof(float)));
  previous_ = static_cast<float *>(std::calloc(d, sizeof(float)));
  ring_ = static_cast<int16_t *>(std::calloc(static_cast<size_t>(ringLength_), sizeof(int16_t)));
  fifo_ = static_cast<uint8_t *>(
      std::malloc(static_cast<size_t>(halfWindow_ + 1) * static_cast<size_t>(frameSize_)));
  if (componentTable_ == nullptr || componentOffset_ == nullptr || current_ == nullptr ||
      previous_ == nullptr || ring_ == nullptr || fifo_ == nullptr) {
    Release();
    return kNoMemory;
  }

  // Models A, B (and C, D) in their order in the image.
  for (int32_t m = 0; m < tableModels_; m++) {
    for (int32_t k = 0; k < components_; k++) {
      const float *c = image->Component(m, k);
      const size_t index = static_cast<size_t>(m) * components_ + k;
      componentTable_[index] = c;
      // Here d is the feature dimension, not the half window. A component holds d means, d
      // precisions, then g and the weight. With w = 0.5 and g = 4 the offset is -0.693 - 2 =
      // -2.693.
      const double g = c[2 * d];
      const double w = c[2 * d + 1];
      // A component without a positive weight adds nothing to its mixture.
      componentOffset_[index] =
          w > 0.0 ? std::log(w) - 0.5 * g : -std::numeric_limits<double>::infinity();
    }
  }

  // d + 1 silence decisions stand before the first frame.
  writePos_ = halfWindow_ + 1;
  windowSum_ = 0;
  speechState_ = 0;
  coolDown_ = 0;
  return kOk;
}

// Keeps the largest term in top and the rest as ratios to it, rescaling sum when a larger term
// turns up. Terms -1000 and -1001 give sum = 1 + 0.368 and a result of -1000 + 0.313, although
// exp(-1000) itself would be 0 in a double.
double TavoSilenceDetectorAlg::LogLikelihood(int32_t model, const float *x) const {
  const size_t d = static_cast<size_t>(dimension_);
  const size_t first = static_cast<size_t>(model) * components_;
  double top = -std::numeric_limits<double>::infinity();
  double sum = 0.0;  // Σ exp(term − top)
  for (int32_t k = 0; k < components_; k++) {
    const double offset = componentOffset_[first + k];
    if (offset == -std::numeric_limits<double>::infinity()) continue;
    const float *c = componentTable_[first + k];
    const float *mean = c;
    const float *precision = c + d;
    double q = 0.0;
    for (size_t i = 0; i < d; i++) {
      const double diff = static_cast<double>(x[i]) - mean[i];
      q += precision[i] * diff * diff;
    }
    const double term = offset - 0.5 * q;
    if (term > top) {
      sum = sum * std::exp(top - term) + 1.0;
      top = term;
    } else {
      sum += std::exp(term - top);
    }
  }
  if (top == -std::numeric_limits<double>::infinity()) return top;
  return top + std::log(sum);
}

int16_t TavoSilenceDetectorAlg::Classify(const float *x) {
  const int32_t d = dimension_;
  // The buffers trade places on each call, also on those that return early below, so previous_ is
  // the frame directly before this one.
  float *swap = previous_;
  previous_ = current_;
  current_ = swap;
  std::memcpy(current_, x, static_cast<size_t>(d) * sizeof(float));
  // Counting down before the test means that a cool-down of 10 holds back the nine frames after
  // the one that set it; the tenth is scored again.
  if (coolDown_ != 0) coolDown_--;

  for (int32_t i = 0; i + 1 < d; i++) {
    if (x[i] == 0.0f && x[i + 1] == 0.0f) return kZeroPair;
  }
  // The earlier frame has to meet a limit ten times tighter: 0.00005 twice in a row is only
  // kDegenerate. After Create or Reset previous_ is all zero, so a first frame with such a last
  // coefficient already counts as the second of two.
  if (std::fabs(static_cast<double>(x[d - 1])) < 0.0001) {
    if (std::fabs(static_cast<double>(previous_[d - 1])) < 0.00001) {
      coolDown_ = kCoolDownFrames;
      return kTwoDegenerate;
    }
    return kDegenerate;
  }
  if (coolDown_ != 0) return kDegenerate;

  // cost(M) = −log10 of the mixture likelihood: the frame is speech when
  // the silence model (and for model type 4 the second non-speech model)
  // costs more than the speech model, that is explains the frame worse.
  const double speech = LogLikelihood(1, x);
  // Written as a negated less-than so that a tie or a NaN score ends as silence.
  if (!(LogLikelihood(0, x) < speech)) return kSilenceDecision;
  if (scoredModels_ == 3 && !(LogLikelihood(2, x) < speech)) return kSilenceDecision;
  return kSpeech;
}

uint16_t TavoSilenceDetectorAlg::GetSDStatus(TavoParamOutData &frame, bool flush) {
  if (ring_ == nullptr) return kNotCreated;
  if (frame.SerializedSize() != frameSize_ || frame.count != carrierFloats_ ||
      frame.data == nullptr) {
    return kCarrierMismatch;
  }
  const int32_t capacity = halfWindow_ + 1;

  if (!flush) {
    int16_t decision = Classify(frame.data);
    if (decision == kSpeech && !(frame.data[energyIndex_] > settings_.energyThreshold)) {
      decision = kSilenceDecision;
    }
    // With d = 2 the ring has 6 entries and the first frame goes to entry 3. After the third frame
    // writePos_ is 0, the window is entries 1 to 5, and its centre, entry 3, belongs to the first
    // frame, which is now handed back.
    ring_[writePos_] = decision;
    writePos_ = (writePos_ + 1) % ringLength_;
    frame.Save(fifo_ + static_cast<size_t>((fifoHead_ + fifoCount_) % capacity) * frameSize_);
    fifoCount_++;
    // Until the FIFO is full only the initial zeros drop out of the window, so there is nothing to
    // subtract.
    if (fifoCount_ < capacity) {
      windowSum_ += decision;
      return kFilling;
    }
    // The decision leaving the window is the one the next frame overwrites.
    windowSum_ += decision - ring_[writePos_];
  } else {
    ring_[writePos_] = kSilenceDecision;
    writePos_ = (writePos_ + 1) % ringLength_;
    windowSum_ -= ring_[writePos_];
  }

  if (fifoCount_ == 0) return kFlushed;
  frame.Load(fifo_ + static_cast<size_t>(fifoHead_) * frameSize_);
  fifoHead_ = (fifoHead_ + 1) % capacity;
  fifoCount_--;

  // The window is centred on the frame handed back; prev is the decision of
  // the frame just before it.
  const int16_t prev = ring_[(writePos_ + halfWindow_) % ringLength_];
  // A speech decision counts 2, so half the sum is the number of speech votes, less what the
  // negative decisions take away. Four speech frames and one kDegenerate give (8 - 2) / 2 = 3
  // votes.
  const int32_t votes = windowSum_ / 2;
  if (speechState_ > 0) {
    // Leaving speech takes both a plain silence decision on the frame before and too few votes;
    // entering depends on the votes alone.
    speechState_ = (prev != kSilenceDecision || votes >= settings_.stay) ? 1 : 0;
  } else {
    speechState_ = votes >= settings_.enter ? 1 : 0;
  }
  if (prev == kZeroPair || prev == kTwoDegenerate) speechState_ = 0;
  frame.type = speechState_ > 0 ? TavoParamOutData::kAnalysed : TavoParamOutData::kSilence;
  return kOk;
}

void TavoSilenceDetectorAlg::Reset() {
  coolDown_ = 0;
  if (current_ != nullptr) {
    std::memset(current_, 0, static_cast<size_t>(dimension_) * sizeof(float));
    std::memset(previous_, 0, static_cast<size_t>(dimension_) * sizeof(float));
  }
  windowSum_ = 0;
  fifoHead_ = 0;
  fifoCount_ = 0;
  // With all entries 0, any write position is as good as another, which is why it can stay where
  // it is.
  if (ring_ != nullptr) {
    std::memset(ring_, 0, static_cast<size_t>(ringLength_) * sizeof(int16_t));
  }
}

}  // namespace zento
