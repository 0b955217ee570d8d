/*
 * Turns a stream of 16-bit samples into liftered PLP cepstra, one overlapping frame at a time.
 * Create checks the settings, allocates the arrays and builds the tables; Put then fills a ring
 * buffer, and Get takes one frame per call until it reports the last. Inside Get, Screen unrolls
 * the frame from the ring and rejects bad signal, and Analyse runs the spectral chain on the same
 * frame buffer. A null ring_ marks an object that is not created, and ready_ says that a whole
 * frame is buffered. RASTA history and the last cepstra persist between frames until a reset.
 */
#include "algorithms/TavoParamPlpAlg2.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace zento {

namespace {

// The exponents of the intensity-loudness power law and of the cepstral
// lifter are single-precision constants.
constexpr float kLoudnessPower = 0.33f;
// Applied as m to the power 0.6, so the cepstrum at m = 2 grows by about 1.52 and the one at m = 1
// is unchanged.
constexpr float kLifterPower = 0.6f;

// A stuck run is this many equal non-zero samples or more.
constexpr int32_t kStuckRun = 5;

// RASTA filter: y[n] = 0.1 (2x[n] + x[n-1] - x[n-3] - 2x[n-4]) + 0.98 y[n-1].
constexpr int32_t kRastaTaps = 5;
// The taps sum to zero, so a constant offset in a log band energy adds nothing once all five rows
// hold it.
constexpr double kRastaNumerator[kRastaTaps] = {0.2, 0.1, 0.0, -0.1, -0.2};
constexpr double kRastaPole = 0.98;

// The memory comes back zeroed, or as null on failure; Allocate tests the pointers together at its
// end.
template <typename T>
T *AllocateArray(int32_t count) {
  return static_cast<T *>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// Takes the pointer by reference and nulls it, so Release can run repeatedly and a null ring_
// reliably means not created.
template <typename T>
void FreeArray(T *&array) {
  std::free(array);
  array = nullptr;
}

// A value computed in double precision, stored in single precision.
inline float Store(double value) { return static_cast<float>(value); }

}  // namespace

TavoParamPlpAlg2::TavoParamPlpAlg2(int32_t blockCapacity) : blockCapacity_(blockCapacity) {}

TavoParamPlpAlg2::~TavoParamPlpAlg2() { Release(); }

// The two pi factors reduce x to frequency / 600, so the result is 6 asinh(f / 600). For 4000 Hz x
// is 6.667 and the result about 15.57 Bark. MakeTables inverts this formula for the band centres,
// so both must change together.
double TavoParamPlpAlg2::Bark(double frequency) {
  const double twoPi = static_cast<float>(4.0 * std::asin(1.0));
  const double pi = static_cast<float>(2.0 * std::asin(1.0));
  const double x = twoPi * frequency / (1200.0 * pi);
  return 6.0 * std::log(x + std::sqrt(x * x + 1.0));
}

namespace {

// The settings the analysis runs with. A validated image has them; the
// check keeps a default or hand-made one from reaching the tables.
bool Supported(const PlpImageLayout &p, int32_t blockCapacity) {
  // A power of two has a single bit set, so n & (n - 1) is zero for it: 256 & 255 is 0, while 384
  // & 383 is 256. The radix-2 transform relies on this.
  const int32_t n = p.fftLength;
  const bool powerOfTwo =
      n >= PlpImage::kMinFftLength && n <= PlpImage::kMaxFftLength && (n & (n - 1)) == 0;
  // A band count of 0 passes because Create then derives the count from the Nyquist frequency.
  const bool bandsOk = p.bandCount == 0 || (p.bandCount >= PlpImage::kMinBandCount &&
                                            p.bandCount <= PlpImage::kMaxBandCount);
  // The frame length must equal the FFT length because Screen fills frameLength_ samples while the
  // window, the transform and the energy sum run over fftLength_. The bound on the block capacity
  // limits the ring size, which is held in an int32.
  return powerOfTwo && p.frameLength == p.fftLength && p.order >= 1 &&
         p.frequency >= PlpImage::kMinFrequency && p.frequency <= PlpImage::kMaxFrequency &&
         p.frameShift >= 1 && p.frameShift <= p.frameLength && bandsOk &&
         std::isfinite(p.bandSpacing) && p.bandSpacing >= 0.0f && std::isfinite(p.warpFactor) &&
         p.warpFactor >= 0.0f && blockCapacity >= 1 && blockCapacity <= (1 << 24);
}

}  // namespace

// Any earlier state is released first, so a failed call leaves the object not created, and
// buffered samples do not survive a second call. The settings must be stored before Allocate,
// which sizes the arrays from them, and MakeTables needs those arrays.
uint16_t TavoParamPlpAlg2::Create(const PlpImage &image) {
  Release();
  const PlpImageLayout &p = image.Layout();
  if (!Supported(p, blockCapacity_)) return kUnsupportedImage;

  frequency_ = p.frequency;
  nyquist_ = p.frequency / 2;
  frameShift_ = p.frameShift;
  preemphasis_ = p.preemphasis;
  fftLength_ = p.fftLength;
  order_ = p.order;
  frameLength_ = p.frameLength;
  useEnergy_ = p.useEnergy != 0;
  useSinLifter_ = p.useSinLifter != 0;
  extendedLoudness_ = p.extendedLoudness != 0;
  rastaJ_ = p.rastaJ;
  useRasta_ = p.useRasta != 0;
  useJRasta_ = p.useJRasta != 0;
  pi_ = Store(2.0 * std::asin(1.0));
  twoPi_ = Store(4.0 * std::asin(1.0));

  // At a sampling frequency of 8000 the Nyquist frequency is 4000, or about 15.57 Bark, which
  // gives 2 + 15 = 17 bands and a spacing of 15.57 / 16, about 0.97 Bark.
  const double nyquistBark = Bark(nyquist_);
  bandCount_ = p.bandCount != 0 ? p.bandCount : static_cast<int16_t>(2 + std::floor(nyquistBark));
  // Supported lets a count of 0 through, so the derived count needs its own check against the
  // minimum.
  if (bandCount_ < PlpImage::kMinBandCount) return kUnsupportedImage;
  bandSpacing_ = p.bandSpacing != 0.0f ? p.bandSpacing : Store(nyquistBark / (bandCount_ - 1));
  warpFactor_ = p.warpFactor != 0.0f ? p.warpFactor : 1.0f;
  // Adding 0.5 before the floor rounds to nearest, so a quotient slightly under 8 for a length of
  // 256 still gives 8 bits.
  fftOrder_ = static_cast<int16_t>(
      std::floor(std::log10(static_cast<double>(fftLength_)) / std::log10(2.0) + 0.5));
  // The extra frame length leaves room for the samples that remain between Gets while a new full
  // block comes in.
  ringLength_ = blockCapacity_ + frameLength_;

  if (!Allocate()) {
    Release();
    return kNoMemory;
  }
  MakeTables();
  ResetState();
  return kOk;
}

// A failure part way leaves some arrays allocated; the caller must then call Release, which
// accepts the null ones.
bool TavoParamPlpAlg2::Allocate() {
  const int32_t n = fftLength_;
  const int32_t half = n / 2;
  const int32_t b = bandCount_;
  const int32_t p1 = order_ + 1;
  ring_ = AllocateArray<int16_t>(ringLength_);
  frame_ = AllocateArray<float>(n);
  window_ = AllocateArray<float>(n);
  bitReverse_ = AllocateArray<int32_t>(n);
  twiddleCos_ = AllocateArray<float>(half);
  twiddleSin_ = AllocateArray<float>(half);
  weights_ = AllocateArray<float>(b * half);
  bandFirst_ = AllocateArray<int32_t>(b);
  bandEnd_ = AllocateArray<int32_t>(b);
  loudness_ = AllocateArray<float>(b);
  cosines_ = AllocateArray<float>(p1 * b);
  rastaHistory_ = AllocateArray<float>(kRastaTaps * b);
  rastaOutput_ = AllocateArray<float>(b);
  real_ = AllocateArray<float>(n);
  imag_ = AllocateArray<float>(n);
  power_ = AllocateArray<float>(half);
  bands_ = AllocateArray<float>(b);
  autocorr_ = AllocateArray<float>(p1);
  lpc_ = AllocateArray<float>(p1);
  reflect_ = AllocateArray<float>(p1);
  error_ = AllocateArray<float>(p1);
  cepstra_ = AllocateArray<float>(p1);
  return ring_ && frame_ && window_ && bitReverse_ && twiddleCos_ && twiddleSin_ && weights_ &&
         bandFirst_ && bandEnd_ && loudness_ && cosines_ && rastaHistory_ && rastaOutput_ &&
         real_ && imag_ && power_ && bands_ && autocorr_ && lpc_ && reflect_ && error_ && cepstra_;
}

// The positions and ready_ are cleared along with the arrays, so no frame can be reported from a
// ring that is gone.
void TavoParamPlpAlg2::Release() {
  FreeArray(ring_);
  FreeArray(frame_);
  FreeArray(window_);
  FreeArray(bitReverse_);
  FreeArray(twiddleCos_);
  FreeArray(twiddleSin_);
  FreeArray(weights_);
  FreeArray(bandFirst_);
  FreeArray(bandEnd_);
  FreeArray(loudness_);
  FreeArray(cosines_);
  FreeArray(rastaHistory_);
  FreeArray(rastaOutput_);
  FreeArray(real_);
  FreeArray(imag_);
  FreeArray(power_);
  FreeArray(bands_);
  FreeArray(autocorr_);
  FreeArray(lpc_);
  FreeArray(reflect_);
  FreeArray(error_);
  FreeArray(cepstra_);
  readPos_ = 0;
  writePos_ = 0;
  ready_ = false;
}

// Needs the settings and arrays in place, and its tables stay fixed until the next Create;
// ResetState does not touch them.
void TavoParamPlpAlg2::MakeTables() {
  const int32_t n = fftLength_;
  const int32_t half = n / 2;
  const int32_t b = bandCount_;
  const double pi = pi_;
  const double twoPi = twoPi_;

  // Hamming window.
  for (int32_t i = 0; i < n; ++i) {
    // Dividing by n - 1 puts the last sample at a full period, so both ends of the window are
    // 0.08.
    window_[i] = Store(0.54 - 0.46 * std::cos(twoPi * i / (n - 1)));
  }

  // Bit reversal over log2 N bits, and the twiddle factors e^(-2 pi i k / N).
  for (int32_t i = 0; i < n; ++i) {
    int32_t reversed = 0;
    for (int32_t bit = 0; bit < fftOrder_; ++bit) {
      // Bit number bit moves to its mirror place: with 3 bits, index 1 (001) becomes 4 (100) and
      // index 3 (011) becomes 6 (110).
      reversed |= ((i >> bit) & 1) << (fftOrder_ - 1 - bit);
    }
    bitReverse_[i] = reversed;
  }
  for (int32_t k = 0; k < half; ++k) {
    const double angle = 2.0 * std::numbers::pi * k / n;
    twiddleCos_[k] = Store(std::cos(angle));
    twiddleSin_[k] = Store(-std::sin(angle));
  }

  // Critical-band filters. Bin k lies at k * Nyquist / (N/2 - 1), the
  // frequencies accumulated in single precision.
  const double spacing = bandSpacing_;
  // With N = 256 there are 128 bins and the step is Nyquist / 127, which puts the last bin at
  // Nyquist itself.
  const float binStep = Store(static_cast<double>(nyquist_) / (half - 1));
  for (int32_t j = 0; j < b; ++j) {
    float *row = weights_ + j * half;
    const double centre = static_cast<double>(j) * warpFactor_ * spacing;
    float binFrequency = 0.0f;
    for (int32_t k = 0; k < half; ++k) {
      // d is the distance in Bark from the band centre. With a spacing of 1 the filter is flat
      // within 0.5 of the centre, falls to 0.1 at d = -1.5 and at d = 0.9, and is cut off once it
      // has reached 0.01 at -2.5 and 1.3. The lower slope is the gentler one.
      const double d = Bark(binFrequency) - centre;
      double weight;
      if (d < -2.5 * spacing) {
        weight = 0.0;
      } else if (d <= -0.5 * spacing) {
        weight = std::pow(10.0, d + 0.5 * spacing);
      } else if (d < 0.5 * spacing) {
        weight = 1.0;
      } else if (d <= 1.3 * spacing) {
        weight = std::pow(10.0, -2.5 * (d - 0.5 * spacing));
      } else {
        weight = 0.0;
      }
      row[k] = Store(weight);
      binFrequency = Store(static_cast<double>(binFrequency) + binStep);
    }
    // Bins outside [first, end) have weight 0 and add nothing to the band.
    int32_t first = 0;
    while (first < half && row[first] == 0.0f) ++first;
    // A row with no non-zero weight gives first = end = half, an empty range, and the band energy
    // is then 0.
    int32_t end = half;
    while (end > first && row[end - 1] == 0.0f) --end;
    bandFirst_[j] = first;
    bandEnd_[j] = end;
  }

  // Equal-loudness weights at the band centres of the derived spacing.
  const double nyquistBark = Bark(nyquist_);
  float largest = 0.0f;
  for (int32_t j = 0; j < b; ++j) {
    // These centres always span 0 to Nyquist evenly, even when the image sets its own spacing or
    // warp for the filters above.
    const double z = j * nyquistBark / (b - 1);
    const double e = std::exp(z / 6.0);
    // The inverse of Bark: f = 600 sinh(z / 6). Band 0 has z = 0, hence f = 0 and a loudness of 0.
    const double f = ((e * e - 1.0) * 1200.0 * pi / (2.0 * e)) / twoPi;
    const double w = twoPi * f;
    const double w2 = w * w;
    double loudness =
        w2 * w2 * (w2 + 56900000.0) / ((w2 + 6300000.0) * (w2 + 6300000.0) * (w2 + 379400000.0));
    if (extendedLoudness_) loudness /= w2 * w2 * w2 + 9.6e26;
    loudness_[j] = Store(loudness);
    if (loudness_[j] > largest) largest = loudness_[j];
  }
  // Scales the largest weight to 1, and the test avoids a division by zero.
  for (int32_t j = 0; j < b; ++j) {
    loudness_[j] = largest > 0.0f ? Store(static_cast<double>(loudness_[j]) / largest) : 0.0f;
  }

  // Cosines of the inverse DFT from the auditory spectrum to the
  // autocorrelation.
  for (int32_t k = 0; k <= order_; ++k) {
    // The auditory spectrum is taken as symmetric, so inner bands occur twice and carry the factor
    // 2, while the two end bands occur once. Analyse divides by the matching period of 2 (b - 1),
    // which is 32 for 17 bands.
    float *row = cosines_ + k * b;
    row[0] = 1.0f;
    for (int32_t j = 1; j < b - 1; ++j) {
      row[j] = Store(2.0 * std::cos(static_cast<double>(k) * j * pi / (b - 1)));
    }
    row[b - 1] = Store(std::cos(static_cast<double>(k) * (b - 1) * pi / (b - 1)));
  }
}

// Clears the signal state but keeps settings and tables. The arrays must exist, which is why Reset
// tests ring_ first.
void TavoParamPlpAlg2::ResetState() {
  memset(ring_, 0, static_cast<size_t>(ringLength_) * sizeof(int16_t));
  readPos_ = 0;
  writePos_ = 0;
  ready_ = false;
  memset(frame_, 0, static_cast<size_t>(fftLength_) * sizeof(float));
  rastaFrames_ = 0;
  memset(rastaHistory_, 0, static_cast<size_t>(kRastaTaps) * bandCount_ * sizeof(float));
  memset(rastaOutput_, 0, static_cast<size_t>(bandCount_) * sizeof(float));
  memset(bands_, 0, static_cast<size_t>(bandCount_) * sizeof(float));
  const size_t p1 = static_cast<size_t>(order_ + 1) * sizeof(float);
  memset(autocorr_, 0, p1);
  memset(lpc_, 0, p1);
  memset(reflect_, 0, p1);
  memset(error_, 0, p1);
  memset(cepstra_, 0, p1);
}

void TavoParamPlpAlg2::Reset() {
  if (ring_ != nullptr) ResetState();
}

int32_t TavoParamPlpAlg2::BufferedSamples() const {
  if (ringLength_ <= 0 || ring_ == nullptr) return 0;
  // Adding the ring length keeps the difference from going negative after a wrap: with length 10,
  // write position 2 and read position 8, the result is 4.
  return (writePos_ - readPos_ + ringLength_) % ringLength_;
}

// One place stays empty, so that a full ring is never mistaken for an
// empty one. With at most M - 1 samples left over after the Gets, a block of
// the capacity always fits.
int32_t TavoParamPlpAlg2::FreeSamples() const {
  if (ring_ == nullptr) return 0;
  return ringLength_ - 1 - BufferedSamples();
}

// Frames overlap by their length minus the shift: 416 samples with length 256 and shift 80 give
// 160 / 80 + 1 = 3 frames. Fewer samples than one frame give 0.
int32_t TavoParamPlpAlg2::FramesFrom(int32_t samples) const {
  if (frameShift_ < 1 || samples < frameLength_) return 0;
  return (samples - frameLength_) / frameShift_ + 1;
}

// The returned row has N/2 weights and still belongs to this object; Release frees it, and so does
// a new Create.
const float *TavoParamPlpAlg2::FilterWeights(int16_t band) const {
  if (weights_ == nullptr || band < 0 || band >= bandCount_) return nullptr;
  return weights_ + static_cast<int32_t>(band) * (fftLength_ / 2);
}

// A block is taken whole or not at all, so after kRingFull the caller can fetch frames and offer
// the same block again.
uint16_t TavoParamPlpAlg2::Put(const int16_t *samples, int32_t count) {
  if (ring_ == nullptr) return kNotCreated;
  if (count <= 0 || samples == nullptr) return kEmptyBlock;
  if (FreeSamples() < count) return kRingFull;
  // Splits the copy at the end of the ring. With length 10, write position 8 and 4 samples, 2 go
  // to the end and 2 to the start, and the position becomes 2. Without a wrap the second copy has
  // size 0.
  const int32_t first = ringLength_ - writePos_ < count ? ringLength_ - writePos_ : count;
  memcpy(ring_ + writePos_, samples, static_cast<size_t>(first) * sizeof(int16_t));
  memcpy(ring_, samples + first, static_cast<size_t>(count - first) * sizeof(int16_t));
  writePos_ = (writePos_ + count) % ringLength_;
  if (BufferedSamples() >= frameLength_) ready_ = true;
  return kOk;
}

// Both kMoreFrames and kLastFrame deliver a frame; the other codes return before the read position
// moves, so no samples are lost.
uint16_t TavoParamPlpAlg2::Get(TavoParamOutData &out) {
  if (ring_ == nullptr) return kNotCreated;
  if (!ready_) return kNoFrame;
  // Entries 0 to order_ - 1 of the vector are written below, so the carrier must describe at least
  // that many floats.
  if (out.data == nullptr || out.count < order_) return kCarrierTooSmall;

  const int16_t type = Screen();
  if (type == TavoParamOutData::kAnalysed) {
    Analyse();
  } else {
    out.type = type;
  }

  // Screened-out frames skip Analyse, so these are then the cepstra of the last analysed frame, or
  // zeros after a reset.
  for (int32_t i = 1; i < order_; ++i) out.data[i] = cepstra_[i];
  if (useEnergy_) {
    double energy = 0.0;
    // The frame buffer holds pre-emphasised, windowed samples after Analyse, but plain samples
    // with stuck runs zeroed after a rejection, so the energy refers to different signals in the
    // two cases.
    for (int32_t i = 0; i < fftLength_; ++i) {
      energy += static_cast<double>(frame_[i]) * frame_[i];
    }
    out.data[0] = Store(std::log(energy));
  } else {
    out.data[0] = cepstra_[0];
  }

  // Moves on by the shift rather than the length, so the overlap stays in the ring for the next
  // frame.
  readPos_ = (readPos_ + frameShift_) % ringLength_;
  if (BufferedSamples() < frameLength_) {
    ready_ = false;
    return kLastFrame;
  }
  return kMoreFrames;
}

// Copies the frame out of the ring without moving readPos_ and counts runs on the way. A run can
// only be judged when it ends, so its samples are stored first and zeroed afterwards if it proves
// stuck.
int16_t TavoParamPlpAlg2::Screen() {
  const int32_t m = frameLength_;
  int32_t zeros = 0;
  int32_t stuck = 0;
  int32_t runStart = 0;
  int16_t runValue = 0;
  int32_t pos = readPos_;
  // The extra pass at i = m closes a run that reaches the end of the frame; it reads no sample.
  for (int32_t i = 0; i <= m; ++i) {
    const bool atEnd = i == m;
    const int16_t sample = atEnd ? 0 : ring_[pos];
    if (i == 0 || atEnd || sample != runValue) {
      // The run of runValue over [runStart, i) has ended.
      if (i > 0 && runValue != 0 && i - runStart >= kStuckRun) {
        stuck += i - runStart;
        // Stuck samples count as zeros too: 100 true zeros and a stuck run of 28 reach the limit
        // of 128 for N = 256. Runs of zeros never count as stuck.
        zeros += i - runStart;
        for (int32_t k = runStart; k < i; ++k) frame_[k] = 0.0f;
      }
      if (atEnd) break;
      runStart = i;
      runValue = sample;
    }
    if (sample == 0) ++zeros;
    frame_[i] = sample;
    if (++pos == ringLength_) pos = 0;
  }
  // Tested first because a wholly stuck frame also passes the zero limit and would get the other
  // type.
  if (stuck == m) return TavoParamOutData::kAllStuck;
  if (zeros >= fftLength_ / 2) return TavoParamOutData::kTooManyZeros;
  return TavoParamOutData::kAnalysed;
}

// Works in place on the frame that Screen left and leaves the result in cepstra_. It runs for
// accepted frames only, so the RASTA history does not advance over rejected ones.
void TavoParamPlpAlg2::Analyse() {
  const int32_t n = fftLength_;
  const int32_t half = n / 2;
  const int32_t b = bandCount_;
  const int32_t p = order_;
  const double alpha = preemphasis_;

  // Pre-emphasis, backwards so that every sample sees its unfiltered
  // predecessor, then the window.
  for (int32_t i = frameLength_ - 1; i >= 1; --i) {
    frame_[i] = Store(frame_[i] - alpha * frame_[i - 1]);
  }
  // The first sample has no predecessor in the frame and is used as its own. This must follow the
  // loop, which still needs the unfiltered value for sample 1.
  frame_[0] = Store((1.0 - alpha) * frame_[0]);
  for (int32_t i = 0; i < n; ++i) frame_[i] = Store(static_cast<double>(frame_[i]) * window_[i]);

  Fft();

  // Band energies over the power spectrum, accumulated in single precision.
  for (int32_t j = 0; j < b; ++j) {
    const float *row = weights_ + j * half;
    float sum = 0.0f;
    for (int32_t k = bandFirst_[j]; k < bandEnd_[j]; ++k) {
      sum = Store(sum + static_cast<double>(power_[k]) * row[k]);
    }
    bands_[j] = sum;
  }

  // Equal loudness and the intensity-loudness power law, with or without
  // RASTA filtering of the log band energies.
  const double power = kLoudnessPower;
  if (!useRasta_) {
    for (int32_t j = 0; j < b; ++j) {
      bands_[j] = Store(std::pow(static_cast<double>(bands_[j]) * loudness_[j], power));
    }
    // The end bands take their neighbours' values; band 0 would otherwise be 0 because its
    // loudness weight is 0.
    bands_[0] = bands_[1];
    bands_[b - 1] = bands_[b - 2];
  } else {
    // The history is a ring of five rows, and the current frame overwrites the oldest.
    float *current = rastaHistory_ + (rastaFrames_ % kRastaTaps) * b;
    for (int32_t j = 1; j < b - 1; ++j) {
      // With J-RASTA the 1 inside the logarithm keeps it finite for a band energy of 0.
      current[j] = useJRasta_ ? Store(std::log(1.0 + static_cast<double>(rastaJ_) * bands_[j]))
                              : Store(std::log(static_cast<double>(bands_[j])));
    }
    current[0] = current[1];
    current[b - 1] = current[b - 2];
    for (int32_t j = 0; j < b; ++j) {
      // rastaOutput_ still holds the previous frame's output here, so it must be read before the
      // new value is stored.
      double y = kRastaPole * rastaOutput_[j];
      for (int32_t t = 0; t < kRastaTaps; ++t) {
        // Frames before the first one after a reset are zero rows.
        const int32_t row = ((rastaFrames_ - t) % kRastaTaps + kRastaTaps) % kRastaTaps;
        y += kRastaNumerator[t] * rastaHistory_[row * b + j];
      }
      rastaOutput_[j] = Store(y);
      bands_[j] =
          Store(std::pow(std::exp(static_cast<double>(rastaOutput_[j])) * loudness_[j], power));
    }
    rastaFrames_ = (rastaFrames_ + 1) % kRastaTaps;
  }

  // Autocorrelation by the inverse cosine transform of the auditory spectrum.
  const double scale = 2.0 * (b - 1);
  for (int32_t k = 0; k <= p; ++k) {
    const float *row = cosines_ + k * b;
    double sum = 0.0;
    for (int32_t j = 0; j < b; ++j) sum += static_cast<double>(row[j]) * bands_[j];
    autocorr_[k] = Store(sum / scale);
  }

  // Levinson-Durbin recursion.
  lpc_[0] = 1.0f;
  // The error starts as the zero-lag autocorrelation and shrinks by 1 - k * k at each order; it is
  // the divisor for the next reflection coefficient.
  error_[0] = autocorr_[0];
  for (int32_t i = 1; i <= p; ++i) {
    double acc = 0.0;
    for (int32_t j = 0; j < i; ++j) acc += static_cast<double>(lpc_[j]) * autocorr_[i - j];
    const float k = Store(-acc / error_[i - 1]);
    reflect_[i] = k;
    // Updates the coefficients in place from both ends, saving each pair before overwriting it.
    // For i = 4 the pairs are (1, 3) and (2, 2); the middle one must be written only once.
    for (int32_t lo = 1, hi = i - 1; lo <= hi; ++lo, --hi) {
      const float a = lpc_[lo];
      const float c = lpc_[hi];
      lpc_[lo] = Store(a + static_cast<double>(k) * c);
      if (lo != hi) lpc_[hi] = Store(c + static_cast<double>(k) * a);
    }
    lpc_[i] = k;
    error_[i] = Store(error_[i - 1] * (1.0 - static_cast<double>(k) * k));
  }
  // After this lpc_[0] is 1 / error_[p], so cepstra_[0] below comes out as the log of the final
  // prediction error.
  for (int32_t j = 0; j <= p; ++j) lpc_[j] = Store(static_cast<double>(lpc_[j]) / error_[p]);

  // Cepstra of the all-pole model, then the lifters.
  const double a0 = lpc_[0];
  cepstra_[0] = Store(-std::log(a0));
  cepstra_[1] = Store(-lpc_[1] / a0);
  // Each cepstrum builds on the lower ones before liftering, so the lifters must wait until the
  // recursion is complete. Dividing by a0 undoes the scaling of the coefficients.
  for (int32_t m = 2; m <= p; ++m) {
    double acc = static_cast<double>(m) * lpc_[m];
    for (int32_t k = 1; k < m; ++k) {
      acc += static_cast<double>(m - k) * lpc_[k] * cepstra_[m - k];
    }
    cepstra_[m] = Store(-(acc / m) / a0);
  }
  const double lifter = kLifterPower;
  for (int32_t m = 1; m <= p; ++m) {
    cepstra_[m] = Store(cepstra_[m] * std::pow(static_cast<double>(m), lifter));
  }
  // The factor is 1 at m = 0 and peaks at 12 for m = 11. Stopping before p is enough, since Get
  // delivers indices below order_ only.
  if (useSinLifter_) {
    for (int32_t m = 0; m < p; ++m) {
      cepstra_[m] =
          Store(cepstra_[m] * (1.0 + 11.0 * std::sin(m * static_cast<double>(pi_) / 22.0)));
    }
  }
}

// Radix-2 decimation-in-time FFT of the real frame in single precision; the
// power spectrum of bins 0 to N/2 - 1 goes to power_. The frame buffer keeps
// the analysed samples, so the transform runs in the two work rows.
void TavoParamPlpAlg2::Fft() {
  const int32_t n = fftLength_;
  float *re = real_;
  float *im = imag_;
  for (int32_t i = 0; i < n; ++i) {
    // Loading in bit-reversed order lets the butterflies run in place and leave the bins in
    // natural order.
    re[i] = frame_[bitReverse_[i]];
    im[i] = 0.0f;
  }
  // step thins the shared twiddle table for the smaller stages: size 2 uses entry 0 only, and size
  // n uses all n / 2 entries.
  for (int32_t size = 2, step = n / 2; size <= n; size *= 2, step /= 2) {
    const int32_t halfSize = size / 2;
    for (int32_t start = 0; start < n; start += size) {
      for (int32_t j = 0; j < halfSize; ++j) {
        const float wr = twiddleCos_[j * step];
        const float wi = twiddleSin_[j * step];
        const int32_t a = start + j;
        const int32_t b = a + halfSize;
        const float tr = wr * re[b] - wi * im[b];
        const float ti = wr * im[b] + wi * re[b];
        // The lower half is written first because it needs the old upper values, which the next
        // two lines change.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  for (int32_t k = 0; k < n / 2; ++k) {
    power_[k] = Store(static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k]);
  }
}

}  // namespace zento
