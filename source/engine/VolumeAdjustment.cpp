// The automatic input volume adjustment: while it runs, the parameterizer
// hands each sound block's signal quality to a monitor (control message 4)
// instead of recognising, and the monitor lowers the capture device's
// input volume step by step until the level suits the labeler units'
// volume levels, then reports the outcome through VolumeCallback.
#include "engine/Engine.h"
#include "engine/Parameterizer.h"

namespace zento {

namespace {

// VolumeCallback events.
constexpr int32_t kVolumeChanged = 0;
constexpr int32_t kSilenceDone = 1;
constexpr int32_t kSpeechDone = 2;
constexpr int32_t kSilenceTooLoud = 3;
constexpr int32_t kSpeechTooLoud = 4;
constexpr int32_t kSpeechTooQuiet = 5;
constexpr int32_t kNoSilence = 6;
constexpr float kStep = 0.9f;

void OnSilence(Engine *engine, float clipping, float level) {
  engine->MonitorVolume(false, clipping, level);
}
void OnSpeech(Engine *engine, float clipping, float level) {
  engine->MonitorVolume(true, clipping, level);
}

}  // namespace

void Engine::AdjustSoundVolume(bool onSpeech, int32_t seconds) {
  CheckRunning();
  CheckStarted();
  if (sourceSound_ == nullptr) {
    ZENTO_RAISE(SourceSound, "Automatic input volume adjustment needs the sound card source");
  }
  if (!onSpeech) {
    sourceSound_->SetVolume(1.0f);
    if (handler_ != nullptr) handler_->OnVolume(kVolumeChanged, 1.0f);
  }
  volumeLimit_ = seconds * 4;
  volumeGood_ = 0;
  volumeBad_ = 0;
  LevelCallback monitor = onSpeech ? &OnSpeech : &OnSilence;
  parameterizerQueue_->Put(kLevelCallback, 0, reinterpret_cast<intptr_t>(monitor), true);
  StartRecording(0, 0, nullptr);
}

void Engine::MonitorVolume(bool onSpeech, float clipping, float level) {
  if (volumeGood_ < 0) return;
  if (handler_ != nullptr) handler_->OnProgress(0, clipping, level, 0);
  int32_t finished = -1;
  auto lower = [&](int32_t tooLoud) {
    const float volume = sourceSound_->GetVolume();
    if (volume < 0.1f) {
      finished = tooLoud;
      return;
    }
    const float lowered = volume * kStep;
    sourceSound_->SetVolume(lowered);
    if (handler_ != nullptr) handler_->OnVolume(kVolumeChanged, lowered);
    volumeGood_ = 0;
  };
  try {
    if (!onSpeech) {
      if (clipping < 0.9f) {
        if (++volumeBad_ >= volumeLimit_) {
          finished = kNoSilence;
        } else {
          sourceSound_->SetVolume(1.0f);
          if (handler_ != nullptr) handler_->OnVolume(kVolumeChanged, 1.0f);
          volumeGood_ = 0;
        }
      } else if (level > labeler_->GetVolumeSilence()) {
        lower(kSilenceTooLoud);
      } else if (++volumeGood_ >= volumeLimit_) {
        finished = kSilenceDone;
      }
    } else {
      float low = 0.0f, high = 0.0f;
      labeler_->GetVolumeLevels(&low, &high);
      if (level > high) {
        lower(kSpeechTooLoud);
        if (finished < 0) volumeBad_ = 0;
      } else if (level >= low) {
        if (++volumeGood_ >= volumeLimit_) finished = kSpeechDone;
      } else if (++volumeBad_ >= volumeLimit_) {
        finished = kSpeechTooQuiet;
      }
    }
    if (finished < 0) return;
    parameterizerQueue_->Put(kLevelCallback, 0, 0, true);
    RecordingMessage(kStopMessage);
    const float volume = sourceSound_->GetVolume();
    volumeGood_ = -1;
    if (handler_ != nullptr) handler_->OnVolume(finished, volume);
  } catch (Exception *e) {
    // The monitor runs on the parameterizer's thread: a failure ends the
    // adjustment and is reported, and recognition takes over again.
    volumeGood_ = -1;
    Report(handler_, e);
    try {
      parameterizerQueue_->Put(kLevelCallback, 0, 0, true);
    } catch (Exception *f) {
      Report(handler_, f);
    }
  }
}

}  // namespace zento
