// The three device modules: sound capture (SourceSound), offline recording
// (SoundSaving) and playback (SoundOutput). Each runs a device thread that
// takes thread messages (start, stop, pause, unpause, end, quit) and the
// notices of its ALSA device (POSIX/SourceSoundPOSIX.h,
// POSIX/SoundOutputPOSIX.h) from one message queue.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "POSIX/InputVolumePOSIX.h"
#include "POSIX/SourceSoundPOSIX.h"
#include "engine/PipelineStages.h"

namespace zento {

class SoundSupplier;

class SourceSound : public SourceSoundStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOURCE_SOUND_FINISHED;
  explicit SourceSound(Engine *engine) : SourceSoundStage(engine, kCompletionMask) {}
  ~SourceSound() override;
  // Also sets up the input volume control of the device (when it has
  // none, the volume operations raise).
  void Setup(Buffer<SoundBlock> *sound, int32_t frequency, uint32_t inputDevice) override;
  void ThreadBody() override;
  float GetVolume() override;
  void SetVolume(float volume) override;

 private:
  // The thread's state between messages.
  struct Capture {
    bool stopping = false;
    bool paused = false;
    bool lastEnded = true;
    int32_t tag1 = 0;
    int32_t tag2 = 0;
    char name[256] = {};
  };
  // The message loop of a thread whose device did not open.
  void RunWithoutDevice();
  void OnStart(Capture &capture, const ThreadMessage &message);
  void StopDevice(Capture &capture);
  // Delivers a returned buffer; true when the thread should end.
  bool OnBuffer(Capture &capture, WaveBuffer *header, bool stopFlag);
  void Finish(Capture &capture);

  Buffer<SoundBlock> *sound_ = nullptr;
  int32_t frequency_ = 16000;
  uint32_t inputDevice_ = 0;
  WaveInDevice device_;
  SoundSupplier *supplier_ = nullptr;
  InputVolume volume_;
};

class SoundSaving : public SoundSavingStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOUND_OFFLINE_FINISHED;
  explicit SoundSaving(Engine *engine) : SoundSavingStage(engine, kCompletionMask) {}
  ~SoundSaving() override;
  void Setup(int32_t frequency, uint32_t inputDevice, bool toFileSource) override;
  void ThreadBody() override;

 private:
  struct Recording {
    bool stopping = false;
    bool paused = false;
    bool failed = false;  // a write failed: the rest is dropped
    int32_t tag1 = 0;
    int32_t tag2 = 0;
    char name[256] = {};
  };
  void OnStart(Recording &recording, const ThreadMessage &message);
  void StopDevice(Recording &recording);
  // Writes a returned buffer; true when the thread should end.
  bool OnBuffer(Recording &recording, WaveBuffer *header, bool stopFlag);
  void OpenFile(const Recording &recording);
  void WriteSamples(const int16_t *samples, uint32_t count);
  // Rewrites the header with the sizes and closes the file. Raises.
  void FinishFile();
  // Ends the supplier, resets and closes the device, finishes the file and
  // gives every slot back.
  void End();

  Buffer<SoundBlock> *buffer_ = nullptr;
  int32_t frequency_ = 16000;
  uint32_t inputDevice_ = 0;
  bool toFileSource_ = true;
  WaveInDevice device_;
  SoundSupplier *supplier_ = nullptr;
  std::FILE *file_ = nullptr;
  std::string path_;
};

class SoundOutput : public SoundOutputStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOUND_OUTPUT_FINISHED;
  explicit SoundOutput(Engine *engine) : SoundOutputStage(engine, kCompletionMask) {}
  ~SoundOutput() override;
  void SetOutputDevice(uint32_t device) override { device_ = device; }
  void SetVolumeFactor(float factor) override { volumeFactor_.store(factor); }
  void ThreadBody() override;

 private:
  uint32_t device_ = 0;
  std::atomic<float> volumeFactor_{1.0f};
  std::FILE *file_ = nullptr;
};

}  // namespace zento
