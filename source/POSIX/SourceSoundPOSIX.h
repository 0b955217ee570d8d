// Wave input over an ALSA capture PCM, with the protocol of a wave-input
// device: the owner queues empty buffers, the device fills them in queue
// order and returns each full one as a kWaveInData message to the owner's
// thread (wParam = the buffer). Stop returns the buffer being filled with
// what it holds so far (also when that is nothing) and keeps the empty ones
// queued; Reset returns every queued buffer. A failure of the device while
// it runs (an ALSA error such as a disconnected microphone, or an overrun,
// in which ALSA dropped samples) arrives as a kWaveInFault message with
// the negative ALSA code in lParam; after any fault but an overrun the
// device delivers nothing more until it is started again.
//
// A reader thread of its own moves the samples from ALSA into the buffers;
// it reads only into a queued buffer, so samples wait in ALSA's ring while
// none is queued, and ALSA reports an overrun when that ring runs full.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "POSIX/ZENTOPOSIX.h"

namespace zento {

constexpr uint32_t kWaveInData = 0x3C0;  // a buffer is full
constexpr uint32_t kWaveInFault = kUserMessage + 16;

struct WaveBuffer {
  int16_t *data = nullptr;
  uint32_t length = 0;    // bytes the data holds
  uint32_t recorded = 0;  // bytes filled
  uintptr_t user = 0;
  std::atomic<bool> done{false};
  // Set on the one buffer that a stop hands back: it ends the recording.
  bool ended = false;
};

class WaveInDevice {
 public:
  WaveInDevice() = default;
  ~WaveInDevice() { Close(); }
  WaveInDevice(const WaveInDevice &) = delete;
  WaveInDevice &operator=(const WaveInDevice &) = delete;

  // Opens the device (AlsaDeviceName) for `rate` samples per second; its
  // messages go to the thread `notify`. Returns 0 or a negative ALSA code;
  // Describe tells what failed.
  int Open(uint32_t deviceNumber, uint32_t rate, uint32_t notify);
  const std::string &Describe() const { return description_; }
  const std::string &Name() const { return name_; }
  // Each returns 0 or a negative ALSA code.
  int AddBuffer(WaveBuffer *buffer);
  int Start();
  int Stop();
  int Reset();
  // Ends the reader thread and closes the PCM (also when nothing is open).
  void Close();

 private:
  static void ReaderEntry(void *self);
  void Reader();
  // With lock_ held: hands the front buffer back to the owner; `ended`
  // marks it as the end of the recording.
  void ReturnFront(bool ended);
  // With lock_ held: waits until the reader is not inside a read.
  void AwaitRead();

  snd_pcm_t *pcm_ = nullptr;
  std::string name_;
  std::string description_;
  uint32_t notify_ = 0;
  uint32_t periodFrames_ = 0;
  Thread *reader_ = nullptr;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  pthread_cond_t idle_ = PTHREAD_COND_INITIALIZER;
  bool reading_ = false;
  std::deque<WaveBuffer *> queue_;
  bool running_ = false;
  bool failed_ = false;
  bool quit_ = false;
  // Stop found no buffer queued: the next one added comes back at once,
  // marked as the end (also when a start came meanwhile, so that the
  // stopped recording still ends before the next one begins).
  bool returnNext_ = false;
};

}  // namespace zento
