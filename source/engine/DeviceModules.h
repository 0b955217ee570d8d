// The three device modules (sound capture, offline recording, playback).
// Their sound devices are not available in this version: each runs the
// device thread protocol (message queue before the start handshake, end and
// quit messages) and reports a start request as an error.
#pragma once

#include "engine/PipelineStages.h"

namespace zento {

class SourceSound : public SourceSoundStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOURCE_SOUND_FINISHED;
  explicit SourceSound(Engine *engine) : SourceSoundStage(engine, kCompletionMask) {}
  void Setup(Buffer<SoundBlock> *sound, int32_t frequency, uint32_t inputDevice) override;
  void ThreadBody() override;

 private:
  Buffer<SoundBlock> *sound_ = nullptr;
};

class SoundSaving : public SoundSavingStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOUND_OFFLINE_FINISHED;
  explicit SoundSaving(Engine *engine) : SoundSavingStage(engine, kCompletionMask) {}
  void Setup(int32_t, uint32_t, bool) override {}
  void ThreadBody() override;
};

class SoundOutput : public SoundOutputStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOUND_OUTPUT_FINISHED;
  explicit SoundOutput(Engine *engine) : SoundOutputStage(engine, kCompletionMask) {}
  void SetOutputDevice(uint32_t device) override { device_ = device; }
  void SetVolumeFactor(float factor) override { volumeFactor_ = factor; }
  void ThreadBody() override;

 private:
  uint32_t device_ = 0;
  float volumeFactor_ = 1.0f;
};

}  // namespace zento
