// Perceptual linear prediction: 16-bit samples in, one vector of P static
// cepstra out per frame. Samples are buffered in a ring; every frame of M
// samples, one frame shift apart, is screened for digital silence and stuck
// (clipped) samples, and analysed only when it carries a usable signal.
//
// Every status is a 16-bit code, 1 = success; nothing here throws. All
// storage is made by Create; Put, Get and Reset allocate nothing.
#pragma once

#include <cstdint>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamOutData.h"

namespace zento {

class TavoParamPlpAlg2 {
 public:
  // Status codes.
  static constexpr uint16_t kOk = 1;
  static constexpr uint16_t kEmptyBlock = 2;        // Put: no samples
  static constexpr uint16_t kNoMemory = 3;          // Create
  static constexpr uint16_t kUnsupportedImage = 4;  // Create: settings the analysis cannot run
  static constexpr uint16_t kNotCreated = 5;        // Put, Get: Create has not succeeded
  static constexpr uint16_t kRingFull = 6;          // Put: the samples do not fit
  static constexpr uint16_t kCarrierTooSmall = 7;   // Get: fewer than P floats in the carrier
  static constexpr uint16_t kMoreFrames = 55;       // Get: a frame, and another one is ready
  static constexpr uint16_t kLastFrame = 56;        // Get: a frame, and none is left
  static constexpr uint16_t kNoFrame = 58;          // Get: no frame is ready

  // blockCapacity: the most samples one Put brings (frequency / 4 in the
  // parameterizer).
  explicit TavoParamPlpAlg2(int32_t blockCapacity);
  virtual ~TavoParamPlpAlg2();
  TavoParamPlpAlg2(const TavoParamPlpAlg2 &) = delete;
  TavoParamPlpAlg2 &operator=(const TavoParamPlpAlg2 &) = delete;

  // Copies the settings, resolves the band count, spacing and warp factor,
  // makes every table and resets the state. A second Create replaces the
  // first. Returns kOk, kNoMemory or kUnsupportedImage (frame length other
  // than the FFT length, FFT length not a power of two from 4 to 16384,
  // order below 1, frequency or frame shift out of range, a resolved band
  // count below 3, or a block capacity below 1).
  uint16_t Create(const PlpImage &image);

  // Frees every table; Put and Get then return kNotCreated. The destructor
  // calls it.
  void Release();

  // Appends count samples to the ring. Returns kEmptyBlock when count is 0
  // or below (or samples is null), kRingFull when fewer than count places
  // are free (nothing is copied), else kOk.
  uint16_t Put(const int16_t *samples, int32_t count);

  // Produces the frame at the read position into out.data[0 .. P-1] and
  // advances by one frame shift. The caller sets out.type to
  // TavoParamOutData::kAnalysed before the call; a frame that is not
  // analysed gets kTooManyZeros or kAllStuck and carries the cepstra of the
  // last analysed frame. Returns kMoreFrames or kLastFrame after a frame,
  // kNoFrame when fewer than M samples are buffered, kCarrierTooSmall when
  // out.count < P or out.data is null, kNotCreated before Create.
  uint16_t Get(TavoParamOutData &out);

  // Empties the ring and forgets the previous frames (RASTA history, last
  // cepstra). Called after every utterance.
  void Reset();

  // Frame counting.
  int32_t BufferedSamples() const;  // samples in the ring
  int32_t FreeSamples() const;      // samples that one Put can still bring
  bool FrameReady() const { return ready_; }
  // Frames that Gets would deliver from the samples now buffered.
  int32_t FramesReady() const { return FramesFrom(BufferedSamples()); }
  // Frames that n buffered samples yield: 0 below M, else (n - M) / shift + 1.
  int32_t FramesFrom(int32_t samples) const;

  // Resolved settings (valid after Create).
  int32_t BlockCapacity() const { return blockCapacity_; }
  int32_t RingLength() const { return ringLength_; }
  int32_t Frequency() const { return frequency_; }
  int32_t Nyquist() const { return nyquist_; }
  int16_t FrameShift() const { return frameShift_; }
  int16_t FrameLength() const { return frameLength_; }
  int16_t FftLength() const { return fftLength_; }
  int16_t FftOrder() const { return fftOrder_; }
  int16_t Order() const { return order_; }
  int16_t BandCount() const { return bandCount_; }
  float BandSpacing() const { return bandSpacing_; }
  float WarpFactor() const { return warpFactor_; }

  // Tables (valid after Create): band j's weights over the N/2 FFT bins,
  // and the B equal-loudness weights.
  const float *FilterWeights(int16_t band) const;
  const float *LoudnessWeights() const { return loudness_; }

  // Bark(f) = 6 ln(x + sqrt(x^2 + 1)), x = 2 pi f / (1200 pi).
  static double Bark(double frequency);

 private:
  void ResetState();
  bool Allocate();
  void MakeTables();
  // Copies the frame at the read position into the frame buffer, zeroing
  // stuck runs; returns the frame type.
  int16_t Screen();
  void Analyse();
  void Fft();

  // Settings.
  int32_t blockCapacity_ = 0;
  int32_t frequency_ = 0;
  int32_t nyquist_ = 0;
  int16_t frameShift_ = 0;
  float preemphasis_ = 0.0f;
  int16_t fftLength_ = 0;
  int16_t fftOrder_ = 0;
  int16_t order_ = 0;
  int16_t frameLength_ = 0;
  int16_t bandCount_ = 0;
  bool useEnergy_ = false;
  bool useSinLifter_ = false;
  bool extendedLoudness_ = false;
  float bandSpacing_ = 0.0f;
  float warpFactor_ = 1.0f;
  float rastaJ_ = 0.0f;
  bool useRasta_ = false;
  bool useJRasta_ = false;
  float pi_ = 0.0f;
  float twoPi_ = 0.0f;

  // Input ring.
  int32_t ringLength_ = 0;
  int16_t *ring_ = nullptr;
  int32_t readPos_ = 0;
  int32_t writePos_ = 0;
  bool ready_ = false;

  // Tables.
  float *frame_ = nullptr;         // N
  float *window_ = nullptr;        // N
  int32_t *bitReverse_ = nullptr;  // N
  float *twiddleCos_ = nullptr;    // N / 2
  float *twiddleSin_ = nullptr;    // N / 2
  float *weights_ = nullptr;       // B rows of N / 2
  int32_t *bandFirst_ = nullptr;   // B: first bin with a non-zero weight
  int32_t *bandEnd_ = nullptr;     // B: one past the last such bin
  float *loudness_ = nullptr;      // B
  float *cosines_ = nullptr;       // P + 1 rows of B

  // RASTA state.
  float *rastaHistory_ = nullptr;  // 5 rows of B
  int32_t rastaFrames_ = 0;
  float *rastaOutput_ = nullptr;  // B

  // Work arrays.
  float *real_ = nullptr;      // N: real part of the FFT
  float *imag_ = nullptr;      // N: imaginary part of the FFT
  float *power_ = nullptr;     // N / 2
  float *bands_ = nullptr;     // B
  float *autocorr_ = nullptr;  // P + 1
  float *lpc_ = nullptr;       // P + 1
  float *reflect_ = nullptr;   // P + 1
  float *error_ = nullptr;     // P + 1
  float *cepstra_ = nullptr;   // P + 1
};

}  // namespace zento
