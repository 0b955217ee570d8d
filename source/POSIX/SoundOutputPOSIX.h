// Wave output over an ALSA playback PCM, with the protocol of a
// wave-output device: the owner writes buffers, the device plays them in
// order and returns each one, once ALSA has taken all of its samples, as a
// kWaveOutDone message to the owner's thread (wParam = the buffer). Reset
// drops what is queued and returns every buffer not yet returned; Pause
// holds the queue and Restart resumes it. ALSA's ring is kept short (a
// fifth of a second) so that a returned buffer has nearly been heard.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <cstdint>
#include <deque>
#include <string>

#include "POSIX/SourceSoundPOSIX.h"
#include "POSIX/ZENTOPOSIX.h"

namespace zento {

constexpr uint32_t kWaveOutDone = 0x3BD;

class WaveOutDevice {
 public:
  WaveOutDevice() = default;
  ~WaveOutDevice() { Close(); }
  WaveOutDevice(const WaveOutDevice &) = delete;
  WaveOutDevice &operator=(const WaveOutDevice &) = delete;

  // 0 or a negative ALSA code; Describe tells what failed.
  int Open(uint32_t deviceNumber, uint32_t rate, uint32_t notify);
  bool IsOpen() const { return pcm_ != nullptr; }
  const std::string &Describe() const { return description_; }
  int Write(WaveBuffer *buffer);
  int Pause();
  int Restart();
  int Reset();
  void Close();

 private:
  static void WriterEntry(void *self);
  void Writer();

  snd_pcm_t *pcm_ = nullptr;
  std::string name_;
  std::string description_;
  uint32_t notify_ = 0;
  Thread *writer_ = nullptr;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  std::deque<WaveBuffer *> queue_;
  uint32_t written_ = 0;  // bytes of the front buffer written
  bool paused_ = false;
  bool quit_ = false;
};

}  // namespace zento
