// Speech and silence labelling of feature frames. Each frame is scored
// against the Gaussian mixtures of a silence detector image (silence,
// speech and, for model type 4, a second non-speech model); the per-frame
// decisions are smoothed over a window of 2d + 1 frames centred on the
// frame, so every frame is handed back d frames late with its type set to
// 1 (speech) or 2 (silence).
//
// Every status is a 16-bit code, 1 = success; nothing here throws. Create
// makes all storage; GetSDStatus and Reset allocate nothing.
#pragma once

#include <cstdint>

#include "Image/SilenceDetectorImage.h"
#include "algorithms/TavoParamOutData.h"

namespace zento {

struct TavoSilenceDetectorSettings {
  // The validated image; it and its block must outlive the detector.
  const SilenceDetectorImage *image = nullptr;
  // In speech: speech decisions in the window needed to stay in speech.
  int16_t stay = 4;
  // In silence: speech decisions in the window needed to enter speech.
  int16_t enter = 4;
  // A speech decision needs the energy coefficient above this value.
  float energyThreshold = 0.0f;
  // d: look-ahead and delay in frames.
  int16_t halfWindow = 2;
  int16_t reserved = 0;
};

class TavoSilenceDetectorAlg {
 public:
  // Status codes.
  static constexpr uint16_t kOk = 1;             // a frame was handed back
  static constexpr uint16_t kNoMemory = 3;       // Create
  static constexpr uint16_t kFlushed = 56;       // flushing, and nothing is left
  static constexpr uint16_t kFilling = 59;       // the frame was taken in, none handed back
  static constexpr uint16_t kNotCreated = 140;   // GetSDStatus before a successful Create
  static constexpr uint16_t kBadSettings = 141;  // Create: half window below 0
  static constexpr uint16_t kNoImage = 142;      // Create: no image
  // Create: the carrier holds fewer floats than the image scores or than
  // the energy index needs. GetSDStatus: a carrier of another size.
  static constexpr uint16_t kCarrierMismatch = 143;

  // Per-frame decisions.
  static constexpr int16_t kSpeech = 2;
  static constexpr int16_t kSilenceDecision = 0;
  static constexpr int16_t kZeroPair = -1;        // two adjacent coefficients exactly 0.0
  static constexpr int16_t kDegenerate = -2;      // last coefficient near 0, or cooling down
  static constexpr int16_t kTwoDegenerate = -10;  // two in a row: starts a cool-down
  static constexpr int16_t kCoolDownFrames = 10;

  explicit TavoSilenceDetectorAlg(const TavoSilenceDetectorSettings &settings);
  virtual ~TavoSilenceDetectorAlg();
  TavoSilenceDetectorAlg(const TavoSilenceDetectorAlg &) = delete;
  TavoSilenceDetectorAlg &operator=(const TavoSilenceDetectorAlg &) = delete;

  // Reads the model tables of the image and makes the vectors, the frame
  // FIFO (d + 1 frames of the carrier's serialised size) and the decision
  // ring (2d + 2 entries, d + 1 of them already 0 before the first frame).
  uint16_t Create(const TavoParamOutData &carrier, int16_t energyIndex);

  // Without flush: classifies the frame, takes it into the FIFO and, once
  // d frames wait before it, hands back the oldest one in its place (kOk)
  // with its type set; kFilling while the FIFO fills. With flush: hands
  // back the oldest waiting frame (kOk) as if a silence decision had
  // arrived, or kFlushed when none is left.
  uint16_t GetSDStatus(TavoParamOutData &frame, bool flush);

  // Between utterances, after a complete flush: clears the cool-down, the
  // two vectors, the window sum and the FIFO. The write position and the
  // speech state are kept; the ring entries are cleared, so that the next
  // utterance's window starts from silence decisions only.
  void Reset();

  // The decision for the first D coefficients of a frame (cool-down and
  // the previous frame taken into account); updates the vectors. The
  // energy threshold is applied by GetSDStatus.
  int16_t Classify(const float *x);

  int16_t HalfWindow() const { return halfWindow_; }
  int32_t Dimension() const { return dimension_; }
  int32_t FifoCount() const { return fifoCount_; }
  int32_t WindowSum() const { return windowSum_; }
  int16_t CoolDown() const { return coolDown_; }
  bool InSpeech() const { return speechState_ > 0; }

 private:
  // ln Σ_k w_k exp(−0.5 (g_k + Σ_i p_ki (x_i − μ_ki)²)) of one model, formed
  // around its largest term so that distant frames do not underflow.
  double LogLikelihood(int32_t model, const float *x) const;
  void Release();

  TavoSilenceDetectorSettings settings_;
  int16_t halfWindow_;
  int32_t ringLength_;  // 2d + 2

  // From the image.
  int32_t modelType_ = 0;
  int32_t dimension_ = 0;
  int32_t components_ = 0;
  int16_t reserved_ = 0;
  const float **componentTable_ = nullptr;  // models × K pointers into the image
  double *componentOffset_ = nullptr;       // models × K: ln w − g / 2
  int32_t tableModels_ = 0;
  int32_t scoredModels_ = 0;

  float *current_ = nullptr;   // D
  float *previous_ = nullptr;  // D
  int16_t coolDown_ = 0;
  int16_t *ring_ = nullptr;  // 2d + 2 decisions
  int32_t writePos_ = 0;
  int32_t windowSum_ = 0;    // of the 2d + 1 decisions around the frame handed back
  int16_t speechState_ = 0;  // > 0: speech
  int16_t energyIndex_ = 0;
  int32_t frameSize_ = 0;  // serialised bytes of one frame
  int32_t carrierFloats_ = 0;
  uint8_t *fifo_ = nullptr;  // d + 1 frames
  int32_t fifoHead_ = 0;     // oldest frame
  int32_t fifoCount_ = 0;
};

}  // namespace zento
