/*
 * Plays 16-bit mono samples: Open starts a writer thread that feeds the front buffer of a queue to
 * ALSA and posts it back when it is used up. The owner's calls and the writer share the queue, the
 * position in the front buffer and the pause flag under lock_, and wake_ tells the writer of new
 * work. Buffers are queued by pointer, so they must stay alive until they come back.
 */
#include "POSIX/SoundOutputPOSIX.h"

#include <cerrno>

#include "POSIX/AlsaDevicePOSIX.h"

namespace zento {

int WaveOutDevice::Open(uint32_t deviceNumber, uint32_t rate, uint32_t notify) {
  Close();
  name_ = AlsaDeviceName(deviceNumber, false);
  if (name_.empty()) {
    name_ = "number " + std::to_string(deviceNumber);
    description_ = AlsaErrorText("", name_, -ENODEV);
    return -ENODEV;
  }
  const char *step = nullptr;
  // Periods of 20 ms in a ring of 200 ms: at 8000 samples per second, 160 and 1600 frames.
  int rc = OpenAlsaPcm(&pcm_, name_, false, rate, rate / 50, rate / 5, &step);
  if (rc < 0) {
    description_ = AlsaErrorText(std::string(step) == "open" ? "" : step, name_, rc);
    return rc;
  }
  notify_ = notify;
  quit_ = false;
  paused_ = false;
  written_ = 0;
  int error = 0;
  writer_ = Thread::Begin(&WaveOutDevice::WriterEntry, this, &error);
  if (writer_ == nullptr) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    description_ = AlsaErrorText("", name_, -error);
    return -error;
  }
  return 0;
}

void WaveOutDevice::Close() {
  EndAlsaWorker(lock_, wake_, quit_, writer_, pcm_);
  // Buffers still queued get no message here; a Reset before Close returns them.
  queue_.clear();
}

int WaveOutDevice::Write(WaveBuffer *buffer) {
  if (pcm_ == nullptr) return -EBADF;
  // Cleared before the buffer is queued, as the writer may finish it at once.
  buffer->done.store(false);
  pthread_mutex_lock(&lock_);
  queue_.push_back(buffer);
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&lock_);
  return 0;
}

int WaveOutDevice::Pause() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  paused_ = true;
  pthread_mutex_unlock(&lock_);
  return 0;
}

int WaveOutDevice::Restart() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  paused_ = false;
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&lock_);
  return 0;
}

int WaveOutDevice::Reset() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  // The drop discards what ALSA's ring still holds and stops the PCM; the prepare makes it
  // writable again.
  snd_pcm_drop(pcm_);
  int rc = snd_pcm_prepare(pcm_);
  while (!queue_.empty()) {
    WaveBuffer *buffer = queue_.front();
    queue_.pop_front();
    buffer->done.store(true);
    Thread::PostMessage(notify_, kWaveOutDone, reinterpret_cast<uintptr_t>(buffer), 0);
  }
  written_ = 0;
  paused_ = false;
  pthread_mutex_unlock(&lock_);
  return rc < 0 ? rc : 0;
}

void WaveOutDevice::WriterEntry(void *self) { static_cast<WaveOutDevice *>(self)->Writer(); }

void WaveOutDevice::Writer() {
  pthread_mutex_lock(&lock_);
  for (;;) {
    while (!quit_ && (paused_ || queue_.empty())) pthread_cond_wait(&wake_, &lock_);
    if (quit_) break;
    WaveBuffer *buffer = queue_.front();
    const uint32_t left = (buffer->length - written_) / 2;
    snd_pcm_sframes_t n = left == 0 ? 0 : snd_pcm_writei(pcm_, buffer->data + written_ / 2, left);
    if (n == -EAGAIN) {
      pthread_mutex_unlock(&lock_);
      snd_pcm_wait(pcm_, 20);
      pthread_mutex_lock(&lock_);
      // The lock was free meanwhile and a Reset may have emptied the queue, so the front is read
      // afresh.
      continue;
    }
    if (n < 0) {
      // An underrun (the device ran dry between requests) or a suspend:
      // ALSA recovers and the rest is played. Any other error drops the
      // buffer, which comes back as played.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) >= 0) continue;
      n = left;
    }
    written_ += static_cast<uint32_t>(n) * 2;
    // The + 1 lets an odd last byte go: with length 5, two samples make written_ 4, and 4 + 1 >= 5
    // ends the buffer. An empty buffer comes back at once.
    if (written_ + 1 >= buffer->length) {
      queue_.pop_front();
      written_ = 0;
      buffer->done.store(true);
      Thread::PostMessage(notify_, kWaveOutDone, reinterpret_cast<uintptr_t>(buffer), 0);
    }
  }
  pthread_mutex_unlock(&lock_);
}

}  // namespace zento
