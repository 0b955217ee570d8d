/*
 * Runs the search stage on its own thread: ThreadBody takes likelihood frames from input_, hands
 * the scored ones to the current unit and puts result records into output_. Vocabulary changes and
 * settings reach the thread as messages through queue_, which DeliverMessages takes before each
 * frame, so they do not cut into a frame's search. An utterance ends in FinalResult, which traces
 * back and resets the unit; NewUtterance then clears the counters and the caller publishes the
 * record with Deliver. AddUnit has to come before the thread starts, since CheckUnits raises
 * without units and speed_ is sized from them once.
 */
#include "engine/Decoder.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Engine.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr uint16_t kSameAsPrevious = ZENTO_RESULT_SAME_AS_PREVIOUS;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Copies the whole 256-byte array and forces the last byte to zero, so a name that fills the array
// is cut to 255 characters.
void CopyName(char (&to)[256], const char (&from)[256]) {
  std::memcpy(to, from, sizeof to);
  to[sizeof to - 1] = '\0';
}

}  // namespace

Decoder::Decoder(Engine *engine, Buffer<LikelihoodFrame> *input, Buffer<ResultRecord> *output,
                 ControlQueue *queue, const RunSettings &settings)
    : DecoderStage(engine, kCompletionMask),
      input_(input),
      output_(output),
      queue_(queue),
      processorCount_(settings.processorCount),
      progressPeriod_(settings.progressPeriod),
      resultPeriod_(settings.resultPeriod),
      resultMinimumFrames_(settings.resultMinimumFrames),
      resultMinimumWords_(settings.resultMinimumWords) {
  // Raising from these checks leaves nothing to release: this class has allocated nothing yet, and
  // the buffers and the queue are borrowed.
  if (processorCount_ <= 0) {
    ZENTO_RAISE_VALUE(Decoder, "Positive processor number expected (", processorCount_);
  }
  if (progressPeriod_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative progress period expected (", progressPeriod_);
  }
  if (resultPeriod_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result period expected (", resultPeriod_);
  }
  if (resultMinimumFrames_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result minimum frame number expected (",
                      resultMinimumFrames_);
  }
  if (resultMinimumWords_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result minimum word number expected (",
                      resultMinimumWords_);
  }
  units_.Reserve(0, 1);
}

Decoder::~Decoder() {
  // Messages the thread never took (it was stopped, or never ran) may own
  // blocks: new-word subtrees and result-break tags.
  if (queue_ != nullptr) {
    try {
      // An exception that left a destructor would end the program. Exceptions here are thrown as
      // pointers, so the handler deletes the object.
      DiscardMessages();
    } catch (Exception *e) {
      delete e;
    }
  }
  for (DecoderUnit *unit : units_) delete unit;
  units_.Free();
  std::free(speed_);
}

// ---------------------------------------------------------------------------
// Units

DynArray<WordEntry> *Decoder::AddUnit(const DecoderUnitInfo &record, uint8_t *network,
                                      uint8_t *bigram) {
  DecoderUnit *unit = new (std::nothrow) DecoderUnit;
  // Both images belong to this call from its start, so each failure before Create takes them over
  // has to free them.
  if (unit == nullptr) {
    std::free(network);
    std::free(bigram);
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  try {
    units_.Append(unit);
  } catch (...) {
    delete unit;
    std::free(network);
    std::free(bigram);
    throw;
  }
  // From here on the unit belongs to the units, also when its creation
  // fails.
  unit->Create(record, network, bigram, processorCount_, GetEngine()->Handler());
  // The first unit sets multiplier_ and later ones have to match it, because AddNewWords fetches
  // the tied list by multiplier_ for whichever unit it is given.
  if (units_.count > 1 && unit->Multiplier() != multiplier_) {
    ZENTO_RAISE(Decoder,
                "Different probability to cost multiplicators for decoder units not supported");
  }
  multiplier_ = unit->Multiplier();
  return unit->Words();
}

int Decoder::SetWorkerPriority(ThreadPriority priority) {
  int first = 0;
  for (DecoderUnit *unit : units_) {
    // A failing unit does not stop the others from being set; codes of 0, 5 and 7 from three units
    // return 5.
    const int rc = unit->SetWorkerPriority(priority);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

const DecoderUnit &Decoder::CheckedUnit(int32_t unit) const {
  if (units_.count == 0) ZENTO_RAISE(Decoder, "No decoder unit");
  if (unit < 0 || unit >= units_.count) {
    ZENTO_RAISE_NUMBER(Decoder, "Invalid decoder unit number ", unit);
  }
  return *units_[unit];
}

AdaptationSource Decoder::GetAdaptationSource(int32_t unit) {
  DecoderUnit &u = const_cast<DecoderUnit &>(static_cast<const Decoder *>(this)->CheckedUnit(unit));
  AdaptationSource source;
  source.beam = u.Beam();
  source.maxCost = u.MaxCost();
  source.multiplier = u.Multiplier();
  // words points into the unit, so the source is of use only while the unit lives.
  source.words = u.Words();
  source.loopModels = u.Network().LoopModels();
  source.loopModelCount = u.Network().LoopModelCount();
  source.tiedListDigest = u.TiedListDigest();
  source.vocabularyMutex = u.VocabularyMutex();
  return source;
}

int32_t Decoder::GetTreePruningBandwidth(int32_t unit) const {
  return static_cast<int32_t>(CheckedUnit(unit).Bandwidth());
}

void Decoder::GetPhones(int32_t unit, const char **phones, const char **loopPhones) const {
  CheckedUnit(unit).GetPhones(phones, loopPhones);
}

char **Decoder::GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count) {
  return CheckedUnit(unit).GetWordTranscriptions(word, count);
}

float Decoder::GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor) const {
  return CheckedUnit(unit).GetBigramProbability(word, predecessor);
}

void Decoder::AddNewWords(int32_t unit, NVIItem *const *items, int32_t count, bool deferred) {
  DecoderUnit &u = CheckedUnit(unit);
  const Tiedlist &tiedlist = *GetEngine()->GetLabeler()->GetTiedlist(multiplier_);
  // Preparation runs on the calling thread; the decoder thread integrates the finished subtree
  // when it takes the message. Until Put succeeds the block is this method's to free, after that
  // the message owns it.
  SubTree *prepared = u.PrepareNewWords(items, count, tiedlist);
  try {
    queue_->Put(kAddNewWords, unit, reinterpret_cast<intptr_t>(prepared), deferred);
  } catch (...) {
    std::free(prepared);
    throw;
  }
}

void Decoder::DeleteNewWords(int32_t unit) {
  CheckedUnit(unit).RequestNewWordRemoval();
  // Put as deferred, so the removal waits for an utterance boundary instead of taking nodes from a
  // search in progress.
  queue_->Put(kDeleteNewWords, unit, 0, true);
}

void Decoder::GeneratePhoneticTranscriptions(int32_t unit, const char *word,
                                             void (*append)(void *, const char *), void *context) {
  CheckedUnit(unit).GeneratePhoneticTranscriptions(word, append, context);
}

bool Decoder::SearchFrame(DecoderUnit &unit, LikelihoodFrame &frame, uint32_t frameIndex,
                          uint32_t speechFrames, uint32_t silenceFrames) {
  return unit.ProcessFrame(frame, frameIndex, speechFrames, silenceFrames);
}

// ---------------------------------------------------------------------------
// Results

ResultRecord *Decoder::FinalResult(uint16_t type, const LikelihoodFrame &frame, int32_t contextA,
                                   int32_t contextB) {
  DecoderUnit &unit = Current();
  ResultRecord *record = output_->TakeFree();
  bool unchanged = false;
  // Traceback reads the unit's history and loop costs, which Reset below clears, so the record has
  // to be filled first. The minima of 0 ask for the whole path.
  unit.Traceback(*record, frame.name, 0, 0, false, frameCounter_, silenceFrames_, &unchanged,
                 contextA, contextB);
  record->type = static_cast<uint16_t>(type | (unchanged ? kSameAsPrevious : 0));
  record->unit = GetCurrentUnit();
  CopyName(record->name, frame.name);
  record->end = false;
  unit.Reset();
  return record;
}

void Decoder::NewUtterance() {
  // A count of 0 makes the next scored frame open an utterance in DecoderUnit::ProcessFrame.
  speechFrames_ = 0;
  silenceFrames_ = 0;
  measuredMs_ = 0.0;
}

void Decoder::PartialResult(const LikelihoodFrame &frame) {
  ResultRecord *record = output_->TakeFree();
  bool unchanged = false;
  Current().Traceback(*record, frame.name, resultMinimumFrames_, resultMinimumWords_, true,
                      frameCounter_, silenceFrames_, &unchanged, -1, -1);
  // Nothing has been published yet, so the slot taken above goes back unused.
  if (record->wordCount <= 0) {
    output_->GiveBack();
    return;
  }
  record->type = static_cast<uint16_t>(ZENTO_RESULT_PARTIAL | (unchanged ? kSameAsPrevious : 0));
  record->unit = GetCurrentUnit();
  CopyName(record->name, frame.name);
  record->end = false;
  output_->Deliver();
}

void Decoder::Progress(const LikelihoodFrame &frame, int32_t last) {
  ZENTOHandler *handler = GetEngine()->Handler();
  if (handler != nullptr) {
    handler->OnProgress(static_cast<int32_t>(frameCounter_), frame.clippingQuality,
                        frame.levelQuality, last);
  }
}

// ---------------------------------------------------------------------------
// Speed control

void Decoder::SwitchSpeedControl(int32_t unit, bool on) {
  SpeedControl &control = speed_[unit];
  DecoderUnit &u = *units_[unit];
  // Switching on twice keeps the first saved value, which an adapted bandwidth would otherwise
  // overwrite. The start is three quarters of initial in whole numbers, divided first: 1000 gives
  // 750 and 10 gives 6.
  if (on && !control.on) {
    control.saved = u.Bandwidth();
    u.SetBandwidth(control.initial / 4 * 3);
    control.on = true;
    measuredMs_ = 0.0;
  } else if (!on && control.on) {
    u.SetBandwidth(control.saved);
    control.on = false;
  }
}

// ratio = audio time over search time of the last period; the bandwidth
// moves by the factor ln(ratio) / 4 + 1 and stays between half the initial
// bandwidth and the initial bandwidth. A period measured as taking no time
// at all is as fast as can be: the initial bandwidth.
void Decoder::AdjustBandwidth(int32_t unit) {
  SpeedControl &control = speed_[unit];
  DecoderUnit &u = *units_[unit];
  const double low = static_cast<double>(control.initial / 2);
  const double high = static_cast<double>(control.initial);
  double bandwidth = high;
  if (measuredMs_ > 0.0) {
    // With a frame ratio of 0.01, 100 frames stand for 1000 ms; searched in 500 ms, ratio is 2 and
    // factor about 1.173, so a bandwidth of 800 becomes 938 before the limits.
    const double ratio = static_cast<double>(GetEngine()->GetParameterizer()->GetTimeFrameRatio()) *
                         kSpeedPeriod * 1000.0 / measuredMs_;
    const double factor = std::log(ratio) * 0.25 + 1.0;
    bandwidth = std::trunc(static_cast<double>(u.Bandwidth()) * factor);
  }
  // Negated so that a NaN also ends at high.
  if (!(bandwidth <= high)) bandwidth = high;
  if (bandwidth < low) bandwidth = low;
  u.SetBandwidth(static_cast<uint32_t>(bandwidth));
}

// ---------------------------------------------------------------------------
// Control messages

void Decoder::DeliverMessages(const LikelihoodFrame &frame) {
  for (;;) {
    const ControlMessage message = queue_->Take(boundary_);
    if (message.type == -1) return;
    HandleMessage(message, frame);
  }
}

void Decoder::HandleMessage(const ControlMessage &message, const LikelihoodFrame &frame) {
  auto checkUnit = [this](int32_t unit) {
    if (unit < 0 || unit >= units_.count) {
      ZENTO_RAISE_NUMBER(Decoder, "Invalid decoder unit number ", unit);
    }
  };
  switch (message.type) {
    case kResultBreak: {
      // Owns the tags from here on, so they are freed also when FinalResult raises.
      std::unique_ptr<TagPair> tags(reinterpret_cast<TagPair *>(message.second));
      const int32_t a = tags != nullptr ? tags->first : -1;
      const int32_t b = tags != nullptr ? tags->second : -1;
      FinalResult(ZENTO_RESULT_BREAK, frame, a, b);
      NewUtterance();
      output_->Deliver();
      return;
    }
    case kChangeDecoderUnit:
      checkUnit(message.first);
      if (!boundary_ && message.first != GetCurrentUnit()) {
        // FinalResult works on Current(), so the old unit's utterance is closed before
        // currentUnit_ changes.
        FinalResult(ZENTO_RESULT_UNIT_CHANGE, frame, -1, -1);
        NewUtterance();
        output_->Deliver();
      }
      currentUnit_.store(message.first, std::memory_order_relaxed);
      return;
    case kAddNewWords: {
      SubTree *prepared = reinterpret_cast<SubTree *>(message.second);
      // The message has left the queue, so DiscardMessages can no longer free the block once
      // checkUnit raises.
      if (message.first < 0 || message.first >= units_.count) std::free(prepared);
      checkUnit(message.first);
      units_[message.first]->IntegrateNewWords(prepared);
      return;
    }
    case kDeleteNewWords:
      checkUnit(message.first);
      units_[message.first]->RemoveNewWords();
      return;
    case kWordGraphs:
      checkUnit(message.first);
      units_[message.first]->SetWordGraphs(message.second != 0);
      return;
    case kPartialWordGraphs:
      checkUnit(message.first);
      units_[message.first]->SetPartialWordGraphs(message.second != 0);
      return;
    case kAutomaticSpeedControl:
      checkUnit(message.first);
      SwitchSpeedControl(message.first, message.second != 0);
      return;
    case kSilenceFrameThreshold:
      checkUnit(message.first);
      units_[message.first]->SetSilenceFrameThreshold(static_cast<uint32_t>(message.second));
      return;
    case kTreePruningBandwidth:
      checkUnit(message.first);
      // The value is dropped, not kept for later: switching speed control off restores
      // control.saved.
      if (!speed_[message.first].on) {
        units_[message.first]->SetBandwidth(static_cast<uint32_t>(message.second));
      }
      return;
    default:
      ZENTO_RAISE_NUMBER(Decoder, "Unsupported message type ", message.type);
  }
}

void Decoder::DiscardMessages() {
  for (;;) {
    const ControlMessage message = queue_->Take(true);
    if (message.type == -1) return;
    // These two message types carry a heap block. The tags go through delete and the subtree
    // through free, as in HandleMessage and AddNewWords.
    if (message.type == kResultBreak) delete reinterpret_cast<TagPair *>(message.second);
    if (message.type == kAddNewWords) std::free(reinterpret_cast<SubTree *>(message.second));
  }
}

// ---------------------------------------------------------------------------
// Thread

void Decoder::SpeechFrame(LikelihoodFrame &frame) {
  const int32_t current = GetCurrentUnit();
  SpeedControl &control = speed_[current];
  const double before = control.on ? NowMs() : 0.0;
  if (SearchFrame(*units_[current], frame, frameCounter_, speechFrames_, silenceFrames_)) {
    // The break is queued, not made here, so that this frame's counters, partial result and
    // progress are finished first; DeliverMessages takes it before the next frame, without tags.
    queue_->Put(kResultBreak, 0, 0, false);
  }
  // The monotonic clock never goes backwards.
  if (control.on) measuredMs_ += NowMs() - before;
  speechFrames_++;
  silenceFrames_ = 0;
  // Tested after the increment, so the first adjustment follows the 100th speech frame of the
  // utterance.
  if (control.on && speechFrames_ % kSpeedPeriod == 0) {
    AdjustBandwidth(current);
    measuredMs_ = 0.0;
  }
}

void Decoder::CheckUnits() {
  if (units_.count == 0) ZENTO_RAISE(Decoder, "No decoder unit");
  const Digest &digest = GetEngine()->GetLabeler()->GetTiedTableDigest();
  for (DecoderUnit *unit : units_) {
    // Leaf numbers in the likelihood frames index the unit's emission tables, so labeler and unit
    // must agree on the tied list.
    if (std::memcmp(unit->TiedListDigest(), digest.data(), digest.size()) != 0) {
      ZENTO_RAISE(Decoder, "Labeler image and network image do not match");
    }
  }
}

void Decoder::ThreadBody() {
  CheckUnits();
  // A block from an earlier run is replaced. CheckUnits has made sure there is at least one unit,
  // so the size is not 0.
  std::free(speed_);
  speed_ = static_cast<SpeedControl *>(std::malloc(sizeof(SpeedControl) * units_.count));
  if (speed_ == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  for (int32_t u = 0; u < units_.count; u++) {
    const uint32_t bandwidth = units_[u]->Bandwidth();
    speed_[u] = SpeedControl{false, bandwidth, bandwidth};
  }
  boundary_ = true;
  frameCounter_ = 0;
  NewUtterance();
  SignalStarted();

  LikelihoodFrame *frame = input_->TakeFilled();
  while (!frame->end) {
    DeliverMessages(*frame);
    // A frame without leaves marks the end of input, unless notScored says that it was passed over
    // unscored.
    if (frame->count == 0 && !frame->notScored) {
      // End of input.
      FinalResult(ZENTO_RESULT_END_OF_INPUT, *frame, -1, -1);
      Progress(*frame, 1);
      output_->Deliver();
      // FinalResult and Progress report frameCounter_, so it goes back to 0 after them.
      frameCounter_ = 0;
      // The next input starts with no silence counted, so that its first
      // speech frame is recognised as such (its tags set the context).
      NewUtterance();
      boundary_ = true;
    } else {
      frameCounter_++;
      boundary_ = false;
      bool broken = false;
      if (frame->notScored) {
        silenceFrames_++;
        const uint32_t threshold = Current().SilenceFrameThreshold();
        // With a threshold of 30, the 30th unscored frame in a row closes the utterance;
        // NewUtterance then zeroes speechFrames_, so longer silence makes no second break. A
        // threshold of 0 turns this off.
        if (threshold != 0 && silenceFrames_ >= threshold && speechFrames_ > 0) {
          FinalResult(ZENTO_RESULT_SILENCE_BREAK, *frame, -1, -1);
          NewUtterance();
          // Progress goes out before the result is published, and broken keeps the common code
          // below from sending it again.
          if (progressPeriod_ > 0 && frameCounter_ % progressPeriod_ == 0) Progress(*frame, 0);
          output_->Deliver();
          broken = true;
        }
      } else {
        SpeechFrame(*frame);
      }
      if (!broken) {
        if (resultPeriod_ > 0 && frameCounter_ % resultPeriod_ == 0) PartialResult(*frame);
        if (progressPeriod_ > 0 && frameCounter_ % progressPeriod_ == 0) Progress(*frame, 0);
      }
    }
    // A copy that no search took (the frame was not scored) is freed here.
    std::free(frame->featureCopy);
    frame->featureCopy = nullptr;
    input_->ReleaseSlot();
    frame = input_->TakeFilled();
  }
  // The end frame's slot is returned too, then an end record passes the stop on through the result
  // buffer. Its fields are cleared so that no words or blocks are read from it.
  input_->ReleaseSlot();
  ResultRecord *end = output_->TakeFree();
  end->end = true;
  end->wordCount = 0;
  end->wordGraph = nullptr;
  end->adaptationFrames = nullptr;
  output_->Deliver();
  DiscardMessages();
}

}  // namespace zento
