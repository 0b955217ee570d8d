/*
 * Turns blocks of sound samples into normalised feature records for the next stage. The PLP
 * analysis yields static vectors, a ring of recent frames adds deltas and accelerations, and two
 * silence detectors in sequence pick the frames for a running mean and set the status of each
 * record before the mean is subtracted. Each stage holds frames back, so the end of an utterance
 * has to flush them in the same order. AddUnit must have succeeded before ThreadBody runs, and
 * control messages are handled between blocks. Samples can also be saved to a wave file whose path
 * travels with the frames.
 */
#include "engine/Parameterizer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Image/PlpImage.h"
#include "Image/WaveHeader.h"
#include "engine/Engine.h"
#include "engine/Exception.h"

namespace zento {

namespace {

struct FreeBlock {
  void operator()(uint8_t *block) const { std::free(block); }
};
using OwnedBlock = std::unique_ptr<uint8_t, FreeBlock>;

constexpr int16_t kSpeech = TavoParamOutData::kAnalysed;
constexpr int16_t kSilence = TavoParamOutData::kSilence;
constexpr int16_t kNoSignal = 3;  // status of a marker record

[[noreturn]] void RaiseCode(const char *where, uint16_t code) {
  ZENTO_RAISE_NUMBER(Parameterizer, std::string(where) + "() error ", code);
}

[[noreturn]] void RaiseWaveFile(const char *what, const char *path, int error) {
  ZENTO_RAISE_NUMBER(Parameterizer, std::string(what) + path + ", error ", error);
}

// The last path component, after the last '/' or '\', whichever is later.
const char *LastComponent(const char *name) {
  const char *last = name;
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

// Completes the header of a wave file that is still being written from the
// file's length and closes it. Returns 0, or the errno of the failed step
// with *failure naming it; the file is closed in every case.
int FinishWaveFile(FILE *file, int32_t frequency, const char **failure) {
  int error = 0;
  *failure = nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) != 0 || (length = std::ftell(file)) < 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    error = errno;
    *failure = "Cannot seek in wave file ";
  } else {
    uint8_t header[WaveHeader::kSize];
    // The data size is whatever follows the header; a file shorter than the header counts as 0
    // instead of going negative.
    const long data = length >= static_cast<long>(WaveHeader::kSize)
                          ? length - static_cast<long>(WaveHeader::kSize)
                          : 0;
    WaveHeader::Build(header, static_cast<uint32_t>(frequency), static_cast<uint32_t>(data));
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
      error = errno;
      *failure = "Cannot write to wave file ";
    }
  }
  // The file is closed even after a failure, but a close error is reported only if nothing failed
  // before it, so the first cause survives.
  if (std::fclose(file) != 0 && *failure == nullptr) {
    error = errno;
    *failure = "Cannot close wave file ";
  }
  return error;
}

}  // namespace

Parameterizer::~Parameterizer() {
  if (waveFile_ != nullptr) {
    const char *failure;
    FinishWaveFile(waveFile_, frequency_, &failure);  // nothing to report to
    waveFile_ = nullptr;
  }
  delete[] wavePrefix_;
  delete quality_;
  pendingMarkers_.Free();
  ReleaseUnit();
}

// Users go before what they use: the detectors hold the address of sdImage_, so they are deleted
// before it, and the raw image block goes last. Pointers are nulled so that a repeated call, as
// from the destructor after a failed AddUnit, finds nothing to free. frequency_ and
// timeFrameRatio_ are not reset.
void Parameterizer::ReleaseUnit() {
  delete plp_;
  delete detector1_;
  delete detector2_;
  std::free(ring_);
  std::free(mean_);
  std::free(meanHistory_);
  plp_ = nullptr;
  detector1_ = nullptr;
  detector2_ = nullptr;
  ring_ = nullptr;
  mean_ = nullptr;
  meanHistory_ = nullptr;
  historyPosition_ = 0;
  historyFull_ = false;
  sdImage_.reset();
  std::free(sdImageBlock_);
  sdImageBlock_ = nullptr;
}

// ---------------------------------------------------------------------------
// Unit creation

void Parameterizer::AddUnit(const ParameterizerUnitInfo &record, uint8_t *plpImage,
                            uint8_t *sdImage) {
  // Ownership of both blocks passes in with the call, so even the earliest raise below frees them.
  OwnedBlock plpBlock(plpImage);
  OwnedBlock sdBlock(sdImage);
  const size_t plpSize = record.plpImageSize > 0 ? static_cast<size_t>(record.plpImageSize) : 0;
  const size_t sdSize = record.sdImageSize > 0 ? static_cast<size_t>(record.sdImageSize) : 0;

  if (units_ > 0) ZENTO_RAISE(Parameterizer, "Only one parameterizer unit currently supported");
  ReleaseUnit();  // what a failed creation left
  if (plpImage != nullptr && plpSize >= 1 && plpImage[0] != 3) {
    ZENTO_RAISE(Parameterizer,
                std::string("Unsupported parameterization type ") + static_cast<char>(plpImage[0]));
  }
  const PlpImage plp = PlpImage::Validate(plpImage, plpSize, ModuleCode::Parameterizer);

  if (frequency_ != 0 && frequency_ != plp.Frequency()) {
    ZENTO_RAISE(Parameterizer, "Different frequencies for parameterizer units not supported");
  }
  frequency_ = plp.Frequency();
  // A shift of 80 at a frequency of 8000 gives 0.01. The stored ratio is a float, so the
  // comparison converts the double first; 0.01 as a float and as a double are not equal.
  const double ratio = static_cast<double>(plp.FrameShift()) / frequency_;
  if (timeFrameRatio_ != 0.0f && timeFrameRatio_ != static_cast<float>(ratio)) {
    ZENTO_RAISE(Parameterizer, "Different time frame ratios for parameterizer units not supported");
  }
  timeFrameRatio_ = static_cast<float>(ratio);

  order_ = plp.Order();
  // A full vector holds statics, then deltas, then accelerations, order_ values each; an order of
  // 13 gives 39 floats.
  floats_ = 3 * order_;
  if (maxStaticDimension_ < order_) maxStaticDimension_ = order_;
  energyIndex_ = 0;

  plp_ = new (std::nothrow) TavoParamPlpAlg2(frequency_ / 4);
  if (plp_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);
  uint16_t rc = plp_->Create(plp);
  if (rc != TavoParamPlpAlg2::kOk) RaiseCode("TavoParamPlpAlg2::Create", rc);

  ring_ =
      static_cast<float *>(std::calloc(static_cast<size_t>(kRingSlots) * floats_, sizeof(float)));
  if (ring_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);

  if (sdImage != nullptr && sdSize >= 8 && std::memcmp(sdImage, "mismatch", 8) == 0) {
    ZENTO_RAISE(Parameterizer, "Silence detector image mismatch");
  }
  sdImage_.emplace(SilenceDetectorImage::Validate(sdImage, sdSize, ModuleCode::Parameterizer));
  sdImage_->CheckFrameDimension(floats_, ModuleCode::Parameterizer);
  if (record.sdHalfWindow < 0) {
    ZENTO_RAISE_VALUE(Parameterizer, "Invalid silence detector half window (", record.sdHalfWindow);
  }
  // From here the member owns the block, which has to stay as long as sdImage_; a later raise
  // leaves it for ReleaseUnit.
  sdImageBlock_ = sdBlock.release();

  // Both detectors see the complete vector; the carrier describes its size.
  const TavoParamOutData carrier(ring_, static_cast<int16_t>(floats_));
  // The first detector has fixed stay, enter and window settings and decides which frames feed the
  // running mean. The second takes those settings from the record and decides the status sent out.
  // Both share the image and the energy threshold.
  TavoSilenceDetectorSettings first;
  first.image = &*sdImage_;
  first.stay = 4;
  first.enter = 4;
  first.energyThreshold = record.sdEnergyThreshold;
  first.halfWindow = 2;
  detector1_ = new (std::nothrow) TavoSilenceDetectorAlg(first);
  if (detector1_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);
  rc = detector1_->Create(carrier, energyIndex_);
  if (rc != TavoSilenceDetectorAlg::kOk) RaiseCode("TavoSilenceDetectorAlg::Create", rc);

  mean_ = static_cast<double *>(std::calloc(static_cast<size_t>(floats_), sizeof(double)));
  meanHistory_ =
      static_cast<float *>(std::calloc(static_cast<size_t>(floats_) * kMeanHistory, sizeof(float)));
  if (mean_ == nullptr || meanHistory_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);
  if (plp.HasStartingMean()) StartMean(plp);

  TavoSilenceDetectorSettings second = first;
  second.stay = record.sdStay;
  second.enter = record.sdEnter;
  second.halfWindow = record.sdHalfWindow;
  detector2_ = new (std::nothrow) TavoSilenceDetectorAlg(second);
  if (detector2_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);
  rc = detector2_->Create(carrier, energyIndex_);
  if (rc != TavoSilenceDetectorAlg::kOk) RaiseCode("TavoSilenceDetectorAlg::Create", rc);

  // Counted last, so ThreadBody refuses a unit whose creation raised halfway, and AddUnit can be
  // tried again.
  units_++;
  // plpBlock frees the PLP image: its settings have been copied.
}

// ---------------------------------------------------------------------------
// Thread

void Parameterizer::ThreadBody() {
  if (plp_ == nullptr || units_ == 0) ZENTO_RAISE(Parameterizer, "No parameterizer unit");
  if (output_->ElementParameter() < floats_) {
    ZENTO_RAISE_VALUE(Parameterizer, "Feature buffer records too small (",
                      output_->ElementParameter());
  }
  if (quality_ == nullptr) {
    quality_ = new (std::nothrow) SignalQualityNG<int16_t>(static_cast<uint32_t>(frequency_ / 4));
    if (quality_ == nullptr) ZENTO_RAISE_NO_MEMORY(Parameterizer);
  }
  pendingMarkers_.count = 0;
  if (pendingMarkers_.capacity == 0) pendingMarkers_.Reserve(100, 100);
  ringFrames_ = 0;
  emitted_ = 0;
  obtained_ = 0;

  SignalStarted();
  // One input slot is held at a time: each block is released before the next is taken. block_
  // points at it only in between, so that Send can copy its tags and name.
  SoundBlock *block = input_->TakeFilled();
  while (!block->end) {
    TakeMessages(takeDeferred_);
    block_ = block;
    if (block->count < 0 || block->count > block->capacity) {
      ZENTO_RAISE_VALUE(Parameterizer, "Invalid sample count in sound block (", block->count);
    }
    // With a level callback set, blocks are only measured: no frames, no saving and no
    // EndUtterance, even for a last block.
    if (levelCallback_ != nullptr) {
      if (block->count > 0) {
        quality_->Update(block->samples, static_cast<uint32_t>(block->count));
        levelCallback_(GetEngine(), quality_->ClippingQuality(), quality_->LevelQuality());
      }
    } else {
      if (block->count > 0) {
        Recognise(block);
      } else if (waveFile_ != nullptr) {
        // The frames this block completes belong to the saved file as well.
        std::memcpy(block->name, wavePath_, sizeof wavePath_);
      }
      if (block->last) EndUtterance(block);
    }
    // Before the next block, TakeMessages gets true only if this one ended its utterance, which
    // keeps deferred messages from taking effect in the middle of one.
    takeDeferred_ = block->last;
    block_ = nullptr;
    input_->ReleaseSlot();
    block = input_->TakeFilled();
  }
  input_->ReleaseSlot();

  FeatureFrame *record = output_->TakeFree();
  record->end = true;
  record->count = 0;
  output_->Deliver();
  DiscardMessages();
}

void Parameterizer::TakeMessages(bool any) {
  for (;;) {
    const ControlMessage message = queue_->Take(any);
    if (message.type == -1) return;
    HandleMessage(message);
  }
}

void Parameterizer::HandleMessage(const ControlMessage &message) {
  switch (message.type) {
    case kWaveSaving: {
      // The message hands over a prefix allocated with new[]. A new prefix does not touch a file
      // that is already open; it counts from the next OpenWaveFile.
      char *prefix = reinterpret_cast<char *>(message.second);
      if (prefix != nullptr) {
        delete[] wavePrefix_;
        wavePrefix_ = prefix;
        waveSaving_ = true;
        GetEngine()->SetStatusBits(ZENTO_STATUS_WAVE_SAVING, true);
      } else {
        CloseWaveFile();
        waveSaving_ = false;
        GetEngine()->SetStatusBits(ZENTO_STATUS_WAVE_SAVING, false);
      }
      return;
    }
    case kParameterizerNothing:
      return;
    case kLevelCallback:
      levelCallback_ = reinterpret_cast<LevelCallback>(message.second);
      return;
    case kRecognition:
      recognitionOn_ = message.second != 0;
      GetEngine()->SetStatusBits(ZENTO_STATUS_RECOGNITION_OFF, !recognitionOn_);
      return;
    default:
      ZENTO_RAISE_NUMBER(Parameterizer, "Unsupported message type ", message.type);
  }
}

void Parameterizer::DiscardMessages() {
  for (;;) {
    const ControlMessage message = queue_->Take(true);
    if (message.type == -1) return;
    // Whoever takes this message owns its prefix, so it is freed even though it goes unused.
    if (message.type == kWaveSaving) delete[] reinterpret_cast<char *>(message.second);
  }
}

// A block with samples: wave saving, signal quality, then the frames it
// completes.
void Parameterizer::Recognise(SoundBlock *block) {
  if (waveSaving_) {
    // The first block with samples opens the file, so an utterance without any creates none.
    // OpenWaveFile reads block->name, which may be overwritten with the path only afterwards.
    if (waveFile_ == nullptr) OpenWaveFile(block);
    const size_t n = static_cast<size_t>(block->count);
    if (std::fwrite(block->samples, sizeof(int16_t), n, waveFile_) != n) {
      RaiseWaveFile("Cannot write to wave file ", wavePath_, errno);
    }
    // Done before any frame is sent, since Send copies the block's name into the record.
    std::memcpy(block->name, wavePath_, sizeof wavePath_);
  }

  quality_->Update(block->samples, static_cast<uint32_t>(block->count));
  if (!recognitionOn_) {
    ZENTOHandler *handler = GetEngine()->Handler();
    if (handler != nullptr) {
      handler->OnProgress(0, quality_->ClippingQuality(), quality_->LevelQuality(), 0);
    }
    return;
  }

  uint16_t rc = plp_->Put(block->samples, block->count);
  if (rc != TavoParamPlpAlg2::kOk) RaiseCode("TavoParamPlpAlg2::Put", rc);
  TavoParamOutData carrier;
  // Get writes straight into a free output record, so each round has to deliver that record or
  // give it back, exactly once. kLastFrame ends the loop after its frame is processed; kNoFrame
  // means there was no frame to fetch.
  for (;;) {
    FeatureFrame *record = output_->TakeFree();
    carrier.SetVector(record->data, static_cast<int16_t>(floats_));
    carrier.type = TavoParamOutData::kAnalysed;
    rc = plp_->Get(carrier);
    if (rc == TavoParamPlpAlg2::kNoFrame) {
      output_->GiveBack();
      return;
    }
    if (rc != TavoParamPlpAlg2::kMoreFrames && rc != TavoParamPlpAlg2::kLastFrame) {
      output_->GiveBack();
      RaiseCode("TavoParamPlpAlg2::Get", rc);
    }
    ProcessFrame(record, carrier);
    if (rc == TavoParamPlpAlg2::kLastFrame) return;
  }
}

// Pulls out the frames a detector still holds, one per free record, and passes each to next, the
// step that normally follows this detector. Reset comes only after kFlushed.
void Parameterizer::FlushDetector(TavoSilenceDetectorAlg &detector,
                                  void (Parameterizer::*next)(FeatureFrame *, TavoParamOutData &)) {
  TavoParamOutData carrier;
  for (;;) {
    FeatureFrame *record = output_->TakeFree();
    carrier.SetVector(record->data, static_cast<int16_t>(floats_));
    const uint16_t rc = detector.GetSDStatus(carrier, true);
    if (rc == TavoSilenceDetectorAlg::kFlushed) {
      output_->GiveBack();
      break;
    }
    if (rc != TavoSilenceDetectorAlg::kOk) {
      output_->GiveBack();
      RaiseCode("TavoSilenceDetectorAlg::GetSDStatus", rc);
    }
    (this->*next)(record, carrier);
  }
  detector.Reset();
}

void Parameterizer::EndUtterance(SoundBlock *block) {
  (void)block;
  CloseWaveFile();
  if (!recognitionOn_) {
    ZENTOHandler *handler = GetEngine()->Handler();
    if (handler != nullptr) {
      handler->OnProgress(0, quality_->ClippingQuality(), quality_->LevelQuality(), 1);
    }
    return;
  }

  // The last frames get their deltas and accelerations from a repeated
  // final frame (for an utterance without frames, whatever the ring holds).
  for (int i = 0; i < 4; i++) {
    // Four repeats match the lag of AdvanceRing: after six real frames the count reaches 10, and
    // the last call completes frame 10 - 5 = 5, the sixth. Without any real frame the count stops
    // at 4 and nothing goes out.
    FeatureFrame *record = output_->TakeFree();
    const float *last = Slot(ringFrames_ - 1);
    float *next = Slot(ringFrames_);
    std::memcpy(next, last, static_cast<size_t>(order_) * sizeof(float));
    if (ringFrames_ == 0) {
      std::memcpy(Slot(-2), next, static_cast<size_t>(order_) * sizeof(float));
      std::memcpy(Slot(-1), next, static_cast<size_t>(order_) * sizeof(float));
    }
    AdvanceRing(record);
  }

  // Flushing the first detector feeds the second through FromFirstDetector, so the second can be
  // emptied only afterwards.
  FlushDetector(*detector1_, &Parameterizer::FromFirstDetector);
  FlushDetector(*detector2_, &Parameterizer::FromSecondDetector);
  quality_->Clear();
  plp_->Reset();

  // A record with count 0 closes the utterance. mean_ and its history are not reset and carry over
  // to the next one.
  FeatureFrame *record = output_->TakeFree();
  Send(record, 0, 0);
  ringFrames_ = 0;
  emitted_ = 0;
  obtained_ = 0;
  pendingMarkers_.count = 0;
}

// ---------------------------------------------------------------------------
// Frames

float *Parameterizer::Slot(int32_t frame) const {
  // In C++ the % operator keeps the sign of the dividend, so the second step lifts negative
  // frames: with S slots, frame -2 lands in slot S - 2. AdvanceRing reads frames n - 7 to n - 1,
  // so there must be at least 7 slots.
  const int32_t slot = ((frame % kRingSlots) + kRingSlots) % kRingSlots;
  return ring_ + static_cast<size_t>(slot) * floats_;
}

// The regression over five frames of the values at offset from (statics or
// deltas), stored at offset to of the frame's slot.
void Parameterizer::Differences(int32_t frame, int32_t from, int32_t to) {
  const float *before2 = Slot(frame - 2) + from;
  const float *before1 = Slot(frame - 1) + from;
  const float *after1 = Slot(frame + 1) + from;
  const float *after2 = Slot(frame + 2) + from;
  float *out = Slot(frame) + to;
  for (int32_t i = 0; i < order_; i++) {
    // The divisor is 2 * (1 + 4), which makes the result a slope: values rising by 1 per frame
    // give (2 + 2 * 4) / 10 = 1.
    const double d = (static_cast<double>(after1[i]) - before1[i]) +
                     2.0 * (static_cast<double>(after2[i]) - before2[i]);
    out[i] = static_cast<float>(d / 10.0);
  }
}

void Parameterizer::ProcessFrame(FeatureFrame *record, const TavoParamOutData &carrier) {
  // Counts analysed frames and markers alike, from 1, and so gives each its place in the output
  // order.
  obtained_++;
  if (carrier.type == TavoParamOutData::kTooManyZeros ||
      carrier.type == TavoParamOutData::kAllStuck) {
    if (ringFrames_ == 0) {
      SendMarker(record);
    } else {
      // Sent once the frames before it in the input have gone out.
      pendingMarkers_.Append(obtained_);
      output_->GiveBack();
    }
    return;
  }
  const float *statics = record->data;
  for (int32_t i = 0; i < order_; i++) {
    // A NaN or infinity would spread through the deltas and into the running mean, so it is
    // stopped before it enters the ring.
    if (!std::isfinite(statics[i])) {
      output_->GiveBack();
      ZENTO_RAISE(Parameterizer, "Broken signal - contact authors");
    }
  }
  const size_t bytes = static_cast<size_t>(order_) * sizeof(float);
  std::memcpy(Slot(ringFrames_), statics, bytes);
  if (ringFrames_ == 0) {
    // The two frames before the start repeat the first frame.
    std::memcpy(Slot(-2), statics, bytes);
    std::memcpy(Slot(-1), statics, bytes);
  }
  AdvanceRing(record);
}

// The frame just copied into slot n enters the ring: the deltas of frame
// n − 2 and the accelerations of frame n − 4 (counted from 0) complete.
void Parameterizer::AdvanceRing(FeatureFrame *record) {
  const int32_t n = ++ringFrames_;
  if (n < 3) {
    output_->GiveBack();
    return;
  }
  Differences(n - 3, 0, order_);
  // The accelerations of frames 0 and 1 read deltas before the start, so those repeat the deltas
  // of frame 0.
  if (n == 3) {
    const size_t bytes = static_cast<size_t>(order_) * sizeof(float);
    std::memcpy(Slot(-2) + order_, Slot(0) + order_, bytes);
    std::memcpy(Slot(-1) + order_, Slot(0) + order_, bytes);
  }
  if (n < 5) {
    output_->GiveBack();
    return;
  }
  Differences(n - 5, order_, 2 * order_);
  // The record's own statics are already in the ring, so it can be reused to carry the completed
  // frame n - 5.
  std::memcpy(record->data, Slot(n - 5), static_cast<size_t>(floats_) * sizeof(float));
  PassOn(record);
}

// On false or a raise the record has already been given back, so the caller must not touch it.
// kFilling is the ordinary case of false: the detector took a frame but has none to return yet.
bool Parameterizer::Detect(TavoSilenceDetectorAlg &detector, TavoParamOutData &carrier) {
  const uint16_t rc = detector.GetSDStatus(carrier, false);
  if (rc == TavoSilenceDetectorAlg::kOk) return true;
  output_->GiveBack();
  if (rc != TavoSilenceDetectorAlg::kFilling) RaiseCode("TavoSilenceDetectorAlg::GetSDStatus", rc);
  return false;
}

void Parameterizer::PassOn(FeatureFrame *record) {
  TavoParamOutData carrier(record->data, static_cast<int16_t>(floats_));
  carrier.type = kSpeech;
  if (Detect(*detector1_, carrier)) FromFirstDetector(record, carrier);
}

void Parameterizer::FromFirstDetector(FeatureFrame *record, TavoParamOutData &carrier) {
  // Only frames the first detector calls speech update the mean. The type is then set back to
  // speech, so its verdict is not handed to the second detector.
  if (carrier.type == kSpeech) AddToMean(record->data);
  carrier.type = kSpeech;
  if (Detect(*detector2_, carrier)) FromSecondDetector(record, carrier);
}

void Parameterizer::FromSecondDetector(FeatureFrame *record, TavoParamOutData &carrier) {
  float *x = record->data;
  int16_t status = carrier.type == kSpeech ? kSpeech : kSilence;
  // A delta of exactly 0 makes the frame silence whatever the detector said. The test has to come
  // before the mean is subtracted, which would shift the zeros.
  for (int32_t i = order_; i < 2 * order_; i++) {
    if (x[i] == 0.0f) {
      status = kSilence;
      break;
    }
  }
  // The mean may already include later frames, as the second detector holds frames back after
  // FromFirstDetector has added them.
  for (int32_t i = 0; i < floats_; i++) x[i] = static_cast<float>(x[i] - mean_[i]);
  Send(record, floats_, status);
  emitted_++;
  SendPendingMarkers();
}

void Parameterizer::StartMean(const PlpImage &plp) {
  // W copies of the mean in the history, position W: the update rules go on
  // from there as if W frames of the mean had been seen.
  const int32_t weight = static_cast<int32_t>(plp.StartingMeanWeight());
  const float *start = plp.StartingMean();
  for (int32_t i = 0; i < floats_; i++) {
    mean_[i] = start[i];
    float *row = meanHistory_ + static_cast<size_t>(i) * kMeanHistory;
    for (int32_t k = 0; k < weight; k++) row[k] = start[i];
  }
  // A weight of kMeanHistory fills each row, so the history counts as full and the position wraps
  // to 0. A larger weight would write past the row.
  historyFull_ = weight == kMeanHistory;
  historyPosition_ = weight % kMeanHistory;
}

void Parameterizer::AddToMean(const float *x) {
  const int32_t k = historyPosition_;
  if (!historyFull_) {
    const float weight = static_cast<float>(k);
    const float next = static_cast<float>(k + 1);
    for (int32_t i = 0; i < floats_; i++) {
      // While the history fills, the mean is taken over k + 1 values: with k = 3, a mean of 2 and
      // x = 6 it becomes (3 * 2 + 6) / 4 = 3.
      mean_[i] = (weight * static_cast<float>(mean_[i]) + x[i]) / next;
      meanHistory_[static_cast<size_t>(i) * kMeanHistory + k] = x[i];
    }
    if (k + 1 == kMeanHistory) historyFull_ = true;
  } else {
    for (int32_t i = 0; i < floats_; i++) {
      // Once the history is full, position k holds the oldest value, because the index wraps.
      // Swapping it for x moves the mean by their difference over kMeanHistory.
      float &oldest = meanHistory_[static_cast<size_t>(i) * kMeanHistory + k];
      mean_[i] += (static_cast<double>(x[i]) - oldest) / kMeanHistory;
      oldest = x[i];
    }
  }
  historyPosition_ = (k + 1) % kMeanHistory;
}

// Reads block_, so it may be called only while ThreadBody is handling a block. Deliver comes last,
// once the fields are filled.
void Parameterizer::Send(FeatureFrame *record, int32_t count, int16_t status) {
  const SoundBlock *block = block_;
  record->count = count;
  record->status = status;
  record->tag1 = block->tag1;
  record->tag2 = block->tag2;
  record->clippingQuality = quality_->ClippingQuality();
  record->levelQuality = quality_->LevelQuality();
  std::memcpy(record->name, block->name, sizeof record->name);
  record->name[sizeof record->name - 1] = '\0';
  record->end = false;
  output_->Deliver();
}

// Markers count in emitted_ like ordinary frames; otherwise later markers would wait for a
// position that is never reached.
void Parameterizer::SendMarker(FeatureFrame *record) {
  Send(record, floats_, kNoSignal);
  emitted_++;
}

// A marker whose frame came as the (emitted + 1)-th of the utterance goes
// out once emitted records precede it.
void Parameterizer::SendPendingMarkers() {
  // Positions were appended in ascending order, so checking the front is enough. The loop serves
  // neighbours: with markers 11 and 12 and 10 records out, 11 goes first and then 12.
  while (pendingMarkers_.count > 0 && pendingMarkers_[0] == emitted_ + 1) {
    SendMarker(output_->TakeFree());
    pendingMarkers_.Remove(0);
  }
}

// ---------------------------------------------------------------------------
// Wave saving

void Parameterizer::OpenWaveFile(const SoundBlock *block) {
  const char *prefix = wavePrefix_ != nullptr ? wavePrefix_ : "";
  const char *name = LastComponent(block->name);
  // Prefix and name are joined without a separator and an existing extension stays: out/rec_ and
  // in/call.raw give out/rec_call.raw.wav.
  const int length = std::snprintf(wavePath_, sizeof wavePath_, "%s%s.wav", prefix, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof wavePath_) {
    // The path would not fit the name field of the frames: refused whole.
    const std::string path = std::string(prefix) + name + ".wav";
    wavePath_[0] = '\0';
    RaiseWaveFile("Cannot open wave file ", path.c_str(), ENAMETOOLONG);
  }
  waveFile_ = std::fopen(wavePath_, "wb");
  if (waveFile_ == nullptr) RaiseWaveFile("Cannot open wave file ", wavePath_, errno);
  uint8_t header[WaveHeader::kSize];
  // The data size is not known yet, so this header only reserves the space; FinishWaveFile
  // overwrites it.
  WaveHeader::Build(header, static_cast<uint32_t>(frequency_), 0, false);
  if (std::fwrite(header, 1, sizeof header, waveFile_) != sizeof header) {
    RaiseWaveFile("Cannot write to wave file ", wavePath_, errno);
  }
}

void Parameterizer::CloseWaveFile() {
  if (waveFile_ == nullptr) return;
  FILE *file = waveFile_;
  // Cleared before anything can raise, so the destructor does not close the file a second time.
  waveFile_ = nullptr;
  const char *failure;
  const int error = FinishWaveFile(file, frequency_, &failure);
  if (failure != nullptr) RaiseWaveFile(failure, wavePath_, error);
}

}  // namespace zento
