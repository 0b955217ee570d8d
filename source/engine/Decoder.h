// The pipeline stage between the labeler and the result module. It owns
// the decoder units of the set, one of which is current. Its thread takes
// one likelihood frame at a time, lets the current unit search the scored
// ones, decides where utterances end and puts the results into the result
// buffer:
//   - an empty frame (end of input) ends the utterance with a result of
//     type 1;
//   - a run of unscored frames as long as the unit's silence frame
//     threshold, after speech, ends it with type 8;
//   - a result break (the host's, or the module's own after the search's
//     history had to be rebuilt through a temporary file) with type 4;
//   - a change of the current unit within an utterance with type 2.
// Every period of frames it sends a partial result (type 0, only when it
// has words) and reports progress; with automatic speed control on for a
// unit it adapts the unit's tree pruning bandwidth to the search speed.
//
// Control messages, taken before each frame (deferred ones only between
// utterances, after an end of input): 8 result break (heap TagPair with
// the context of the next utterance, or null), 9 change unit, 10 and 11
// vocabulary changes, 12 and 13 word graphs on or off, 14 automatic speed
// control on or off, 15 silence frame threshold, 16 tree pruning bandwidth
// (cost units; ignored while speed control is on for the unit).
//
// Failures raise with ModuleCode Decoder.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/DecoderUnit.h"
#include "engine/PipelineStages.h"

namespace zento {

class Decoder : public DecoderStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_DECODER_FINISHED;
  // Speech frames between two bandwidth adjustments of speed control.
  static constexpr uint32_t kSpeedPeriod = 100;

  // Checks the settings: processor count, periods and stability limits.
  Decoder(Engine *engine, Buffer<LikelihoodFrame> *input, Buffer<ResultRecord> *output,
          ControlQueue *queue, const RunSettings &settings);
  // Destroys the units (their worker threads end).
  ~Decoder() override;
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Creates a unit from its record and images (it owns them from the
  // call on) and appends it; every unit must have the multiplier M of the
  // first. Returns the unit's vocabulary.
  DynArray<WordEntry> *AddUnit(const DecoderUnitInfo &record, uint8_t *network,
                               uint8_t *bigram) override;
  // Every worker thread of every unit; 0 or the first system error code.
  int SetWorkerPriority(ThreadPriority priority) override;
  void CheckUnits() override;
  int32_t GetCurrentUnit() const override { return currentUnit_.load(std::memory_order_relaxed); }
  // The unit's current bandwidth in cost units. Unit numbers outside the
  // units raise "Invalid decoder unit number " + number, here and below.
  int32_t GetTreePruningBandwidth(int32_t unit) const override;
  // Raises "Invalid decoder unit number " + unit (Decoder).
  AdaptationSource GetAdaptationSource(int32_t unit) override;
  void GetPhones(int32_t unit, const char **phones, const char **loopPhones) const override;
  char **GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count) override;
  float GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor) const override;
  void AddNewWords(int32_t unit, NVIItem *const *items, int32_t count, bool deferred) override;
  void DeleteNewWords(int32_t unit) override;
  void GeneratePhoneticTranscriptions(int32_t unit, const char *word,
                                      void (*append)(void *, const char *), void *context) override;
  void ThreadBody() override;

  int32_t UnitCount() const { return units_.count; }
  DecoderUnit &Unit(int32_t unit) { return *units_[unit]; }
  // M, common to all units (0 before the first).
  uint32_t Multiplier() const { return multiplier_; }

 protected:
  // Searches one scored frame with unit; true when the unit's history had
  // to be rebuilt through a temporary file (the utterance then ends with a
  // result break). Tests override it to make that happen.
  virtual bool SearchFrame(DecoderUnit &unit, LikelihoodFrame &frame, uint32_t frameIndex,
                           uint32_t speechFrames, uint32_t silenceFrames);

 private:
  // Automatic speed control of one unit (decoder thread).
  struct SpeedControl {
    bool on;
    uint32_t initial;  // the bandwidth when the thread began
    uint32_t saved;    // the bandwidth before speed control was switched on
  };

  const DecoderUnit &CheckedUnit(int32_t unit) const;
  DecoderUnit &CheckedUnit(int32_t unit) {
    return const_cast<DecoderUnit &>(static_cast<const Decoder *>(this)->CheckedUnit(unit));
  }
  DecoderUnit &Current() { return *units_[currentUnit_.load(std::memory_order_relaxed)]; }

  void DeliverMessages(const LikelihoodFrame &frame);
  void HandleMessage(const ControlMessage &message, const LikelihoodFrame &frame);
  void DiscardMessages();
  void SwitchSpeedControl(int32_t unit, bool on);
  void AdjustBandwidth(int32_t unit);

  // A final result of type with the utterance's best words; the unit is
  // Reset and a new utterance begins. Returns the record, not yet
  // published.
  ResultRecord *FinalResult(uint16_t type, const LikelihoodFrame &frame, int32_t contextA,
                            int32_t contextB);
  void NewUtterance();
  void PartialResult(const LikelihoodFrame &frame);
  void Progress(const LikelihoodFrame &frame, int32_t last);
  void SpeechFrame(LikelihoodFrame &frame);

  Buffer<LikelihoodFrame> *input_;
  Buffer<ResultRecord> *output_;
  ControlQueue *queue_;
  int32_t processorCount_;
  int32_t progressPeriod_;
  int32_t resultPeriod_;
  int32_t resultMinimumFrames_;
  int32_t resultMinimumWords_;

  DynArray<DecoderUnit *> units_;
  std::atomic<int32_t> currentUnit_{0};
  uint32_t multiplier_ = 0;

  // The thread's own.
  bool boundary_ = true;
  uint32_t frameCounter_ = 0;      // frames since the last end of input
  uint32_t speechFrames_ = 0;      // searched frames of the utterance
  uint32_t silenceFrames_ = 0;     // unscored frames since the last scored one
  double measuredMs_ = 0.0;        // search time of the speed-control period
  SpeedControl *speed_ = nullptr;  // one per unit
};

}  // namespace zento
