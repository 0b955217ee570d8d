/*
 * Turns feature frames into likelihood frames on the labeler's own thread, one output for each
 * input, using the unit that is current when the frame is scored. ThreadBody drives the path: it
 * takes a filled input slot, applies waiting control messages, passes the frame on as empty or
 * scored, then releases the slot. AddUnit must have run before the thread starts or a tied list is
 * requested. Calls from other threads reach the units directly; each unit's own locks keep these
 * apart from scoring. Message handling alone switches the current unit and decides whether scored
 * frames carry a feature copy.
 */
#include "engine/Labeler.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Engine.h"
#include "engine/Exception.h"
#include "engine/Tiedlist.h"

namespace zento {

namespace {

// The image is a malloc'ed block, so a unique_ptr holding it must end in free, not delete.
struct FreeBlock {
  void operator()(uint8_t *block) const { std::free(block); }
};

constexpr uint16_t kSpeech = TavoLabelerAlg2::kScoreFrame;

}  // namespace

Labeler::~Labeler() {
  for (LabelerUnit *unit : units_) delete unit;
  units_.Free();
  delete tiedlist_;
  CloseMutex(tiedlistLock_);
}

// ---------------------------------------------------------------------------
// Units

void Labeler::AddUnit(const LabelerUnitInfo &record, uint8_t *image) {
  // Holds the image while the steps before Create can still raise; from Create on, the unit frees
  // it.
  std::unique_ptr<uint8_t, FreeBlock> block(image);
  if (units_.capacity == 0) units_.Reserve(4, 4);
  if (tiedlistLock_ == nullptr) tiedlistLock_ = CreateMutex();

  std::unique_ptr<LabelerUnit> unit(new (std::nothrow) LabelerUnit(GetEngine()));
  if (unit == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
  unit->Create(record, block.release());

  // The first unit sets the levels and digest and later ones must match exactly. On a mismatch the
  // unique_ptr deletes the new unit together with its image, and the labeler's fields are still
  // unchanged.
  if (units_.count > 0) {
    if (unit->VolumeOkLow() != volumeOkLow_) {
      ZENTO_RAISE(Labeler, "Different volume OK low for labeler units not supported");
    }
    if (unit->VolumeOkHigh() != volumeOkHigh_) {
      ZENTO_RAISE(Labeler, "Different volume OK high for labeler units not supported");
    }
    if (unit->VolumeSilence() != volumeSilence_) {
      ZENTO_RAISE(Labeler, "Different volume silence for labeler units not supported");
    }
    if (unit->TiedTableDigest() != digest_) {
      ZENTO_RAISE(Labeler, "Different tiedlist for labeler units not supported");
    }
  }
  // The unit is released only after Append has stored the pointer, so a failing Append still
  // deletes it.
  units_.Append(unit.get());
  unit.release();

  LabelerUnit &added = *units_[units_.count - 1];
  volumeOkLow_ = added.VolumeOkLow();
  volumeOkHigh_ = added.VolumeOkHigh();
  volumeSilence_ = added.VolumeSilence();
  // Units with 10 and 40 outputs give 40, so one likelihood buffer fits whichever unit is current.
  if (added.OutputCount() > maxOutputCount_) maxOutputCount_ = added.OutputCount();
  digest_ = added.TiedTableDigest();
}

bool Labeler::IsUnitZeroFull() const { return units_.count > 0 && units_[0]->IsFull(); }

void Labeler::CheckUnitNumber(int32_t unit) const {
  if (unit < 0 || unit >= units_.count) {
    ZENTO_RAISE_NUMBER(Labeler, "Invalid labeler unit number ", unit);
  }
}

uint16_t Labeler::GetLabelerAdaptationIteration(int32_t unit) {
  CheckUnitNumber(unit);
  return units_[unit]->AdaptationIteration();
}

Tiedlist *Labeler::GetTiedlist(uint32_t multiplier) {
  if (units_.count == 0) ZENTO_RAISE(Labeler, "No labeler unit");
  // The lock is made by AddUnit, which is why the unit count is tested first. It is held during
  // the build so that two first requests cannot both create a list.
  MutexLock hold(tiedlistLock_);
  if (tiedlist_ == nullptr) {
    std::unique_ptr<Tiedlist> list(new (std::nothrow) Tiedlist());
    if (list == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
    // A list whose build failed is not kept: the next request fails again.
    units_[0]->CreateTiedlist(*list, multiplier);
    tiedlist_ = list.release();
    tiedlistMultiplier_ = multiplier;
  } else if (multiplier != tiedlistMultiplier_) {
    // The list is shared and callers keep plain pointers to it, so it is not rebuilt for another
    // multiplier while the labeler lives.
    ZENTO_RAISE_VALUE(Labeler, "Tiedlist built for another multiplier (", multiplier);
  }
  return tiedlist_;
}

float Labeler::AddAdaptationData(int32_t unit, const ResultRecord &result,
                                 const AdaptationSource &source, float threshold) {
  CheckUnitNumber(unit);
  // The tied list is made from unit 0 with the decoder's multiplier.
  const Tiedlist *list = GetTiedlist(source.multiplier);
  // A list from unit 0 serves any unit because AddUnit accepts only equal tied table digests.
  return units_[unit]->AddAdaptationData(result, source, *list, threshold);
}

float Labeler::Adapt(int32_t unit) {
  CheckUnitNumber(unit);
  return units_[unit]->Adapt();
}

void Labeler::WithUnitImage(int32_t unit,
                            const std::function<void(const uint8_t *, uint32_t)> &use) {
  CheckUnitNumber(unit);
  units_[unit]->WithImage(use);
}

// ---------------------------------------------------------------------------
// Thread

void Labeler::ThreadBody() {
  // Both checks come before SignalStarted, so a setup that cannot work raises before the thread
  // reports itself as started. Compute fills the frame's score and leaf arrays, hence the size
  // check.
  if (units_.count == 0) ZENTO_RAISE(Labeler, "No labeler unit");
  if (output_->ElementParameter() < maxOutputCount_) {
    ZENTO_RAISE_VALUE(Labeler, "Likelihood buffer records too small (",
                      output_->ElementParameter());
  }
  SignalStarted();

  FeatureFrame *frame = input_->TakeFilled();
  while (!frame->end) {
    // Messages are taken after the wait for a frame, so one that arrived during the wait already
    // applies to this frame. boundary_ starts true, which lets deferred messages take effect
    // before the first frame too.
    TakeMessages(boundary_);
    if (frame->count == 0) {
      PassEmptyFrame(*frame);
      boundary_ = true;
    } else {
      boundary_ = false;
      PassFrame(*frame);
    }
    // The slot is released only after the frame has been passed on, since scoring and the feature
    // copy read its data in place.
    input_->ReleaseSlot();
    frame = input_->TakeFilled();
  }
  input_->ReleaseSlot();

  LikelihoodFrame *out = output_->TakeFree();
  CopyFrameFields(*frame, *out);
  out->bestScore = 0.0f;
  out->count = 0;
  out->notScored = false;
  out->featureCopy = nullptr;
  out->end = true;
  output_->Deliver();
  DiscardMessages();
}

void Labeler::TakeMessages(bool any) {
  for (;;) {
    const ControlMessage message = queue_->Take(any);
    if (message.type == -1) return;
    HandleMessage(message);
  }
}

void Labeler::HandleMessage(const ControlMessage &message) {
  switch (message.type) {
    case kLabelerAdaptation: {
      CheckUnitNumber(message.first);
      LabelerUnit &unit = *units_[message.first];
      if (message.second != 0) {
        unit.StartAdaptation();
        collecting_ = true;
      } else {
        unit.StopAdaptation();
        collecting_ = false;
        // Another unit may still be adapting: with units 0 and 2 started, stopping 0 leaves
        // collecting_ true until 2 stops as well.
        for (LabelerUnit *other : units_) {
          if (other->AdaptationStarted()) collecting_ = true;
        }
      }
      return;
    }
    case kChangeLabelerUnit:
      CheckUnitNumber(message.first);
      // Relaxed order is enough, as the number is all that other threads read through this
      // variable.
      currentUnit_.store(message.first, std::memory_order_relaxed);
      return;
    default:
      ZENTO_RAISE_NUMBER(Labeler, "Unsupported message type ", message.type);
  }
}

// Messages after the end of the stream have no frame left to act on; none
// of the labeler's carries a payload.
void Labeler::DiscardMessages() {
  while (queue_->Take(true).type != -1) {
  }
}

void Labeler::CopyFrameFields(const FeatureFrame &frame, LikelihoodFrame &out) {
  out.tag1 = frame.tag1;
  out.tag2 = frame.tag2;
  out.clippingQuality = frame.clippingQuality;
  out.levelQuality = frame.levelQuality;
  std::memcpy(out.name, frame.name, sizeof out.name);
}

void Labeler::PassEmptyFrame(const FeatureFrame &frame) {
  LikelihoodFrame *out = output_->TakeFree();
  CopyFrameFields(frame, *out);
  out->bestScore = 0.0f;
  out->count = 0;
  out->notScored = false;
  out->featureCopy = nullptr;
  out->end = false;
  output_->Deliver();
}

void Labeler::PassFrame(const FeatureFrame &frame) {
  // A negative count must be rejected here, before it is cast to unsigned for the dimension check
  // and to size_t for the copy.
  if (frame.count < 0 || frame.count > frame.capacity) {
    ZENTO_RAISE_VALUE(Labeler, "Invalid value count in feature frame (", frame.count);
  }
  LabelerUnit &unit = *units_[currentUnit_.load(std::memory_order_relaxed)];
  LikelihoodFrame *out = output_->TakeFree();
  // The output slot is already taken, so an error has to give it back before it travels on.
  try {
    uint16_t status = static_cast<uint16_t>(frame.status);
    if (status == kSpeech) {
      // The scorer reads its input dimension of values.
      if (static_cast<uint32_t>(frame.count) < unit.InputDimension()) {
        ZENTO_RAISE_VALUE(Labeler, "Feature frame shorter than the labeler unit's input (",
                          frame.count);
      }
      // status is passed by reference and may come back changed, so notScored is derived after the
      // call; a speech frame can still end up unscored.
      unit.Compute(frame.data, out->scores, out->leaves, &out->bestScore, &out->count, status);
    }
    out->notScored = status != kSpeech;
    if (out->notScored) {
      out->bestScore = 0.0f;
      out->count = 0;
    }
    CopyFrameFields(frame, *out);
    out->featureCopy = nullptr;
    if (collecting_ && !out->notScored) {
      const size_t bytes = static_cast<size_t>(frame.count) * sizeof(float);
      // The input slot will be reused, so the values need their own block. This allocation is the
      // last step that can raise, so the catch below has no copy to free.
      out->featureCopy = static_cast<float *>(std::malloc(bytes));
      if (out->featureCopy == nullptr) ZENTO_RAISE_NO_MEMORY(Labeler);
      std::memcpy(out->featureCopy, frame.data, bytes);
    }
    out->end = false;
  } catch (...) {
    output_->GiveBack();
    throw;
  }
  output_->Deliver();
}

}  // namespace zento
