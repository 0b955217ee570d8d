#include "POSIX/SourceSoundPOSIX.h"

#include <cerrno>

#include "POSIX/AlsaDevicePOSIX.h"

namespace zento {

int WaveInDevice::Open(uint32_t deviceNumber, uint32_t rate, uint32_t notify) {
  Close();
  name_ = AlsaDeviceName(deviceNumber, true);
  if (name_.empty()) {
    name_ = "number " + std::to_string(deviceNumber);
    description_ = AlsaErrorText("Cannot open sound device ", name_, -ENODEV);
    return -ENODEV;
  }
  // Reads of 10 ms (a quarter-second block is 25 of them) from a ring of
  // two seconds.
  periodFrames_ = rate / 100;
  const char *step = nullptr;
  int rc = OpenAlsaPcm(&pcm_, name_, true, rate, periodFrames_, rate * 2, &step);
  if (rc < 0) {
    std::string what = std::string("Cannot open sound device ") +
                       (std::string(step) == "open" ? "" : "(" + std::string(step) + ") ");
    description_ = AlsaErrorText(what.c_str(), name_, rc);
    return rc;
  }
  notify_ = notify;
  quit_ = false;
  running_ = false;
  failed_ = false;
  int error = 0;
  reader_ = Thread::Begin(&WaveInDevice::ReaderEntry, this, &error);
  if (reader_ == nullptr) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    description_ = AlsaErrorText("Cannot begin sound device thread for ", name_, -error);
    return -error;
  }
  (void)reader_->SetPriority(ThreadPriority::TimeCritical);
  return 0;
}

void WaveInDevice::Close() {
  EndAlsaWorker(lock_, wake_, quit_, reader_, pcm_);
  queue_.clear();
}

int WaveInDevice::AddBuffer(WaveBuffer *buffer) {
  if (pcm_ == nullptr) return -EBADF;
  buffer->recorded = 0;
  buffer->done.store(false);
  buffer->ended = false;
  pthread_mutex_lock(&lock_);
  queue_.push_back(buffer);
  if (returnNext_) {
    // Stopped while no buffer was queued: this one ends the recording.
    returnNext_ = false;
    ReturnFront(true);
  }
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&lock_);
  return 0;
}

int WaveInDevice::Start() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  int rc = 0;
  if (!running_) {
    snd_pcm_drop(pcm_);
    rc = snd_pcm_prepare(pcm_);
    if (rc >= 0) rc = snd_pcm_start(pcm_);
    if (rc >= 0) {
      running_ = true;
      failed_ = false;
    }
  }
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&lock_);
  return rc < 0 ? rc : 0;
}

void WaveInDevice::ReturnFront(bool ended) {
  WaveBuffer *buffer = queue_.front();
  queue_.pop_front();
  buffer->ended = ended;
  buffer->done.store(true);
  Thread::PostMessage(notify_, kWaveInData, reinterpret_cast<uintptr_t>(buffer), 0);
}

void WaveInDevice::AwaitRead() {
  while (reading_) pthread_cond_wait(&idle_, &lock_);
}

int WaveInDevice::Stop() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  if (running_ || failed_) {
    running_ = false;
    AwaitRead();
    failed_ = false;
    snd_pcm_drop(pcm_);
    if (!queue_.empty()) {
      ReturnFront(true);
    } else {
      returnNext_ = true;
    }
  }
  pthread_mutex_unlock(&lock_);
  return 0;
}

int WaveInDevice::Reset() {
  if (pcm_ == nullptr) return -EBADF;
  pthread_mutex_lock(&lock_);
  running_ = false;
  AwaitRead();
  failed_ = false;
  returnNext_ = false;
  snd_pcm_drop(pcm_);
  while (!queue_.empty()) ReturnFront(false);
  pthread_mutex_unlock(&lock_);
  return 0;
}

void WaveInDevice::ReaderEntry(void *self) { static_cast<WaveInDevice *>(self)->Reader(); }

void WaveInDevice::Reader() {
  pthread_mutex_lock(&lock_);
  for (;;) {
    while (!quit_ && !(running_ && !queue_.empty())) pthread_cond_wait(&wake_, &lock_);
    if (quit_) break;
    WaveBuffer *buffer = queue_.front();
    const uint32_t room = (buffer->length - buffer->recorded) / 2;
    const snd_pcm_uframes_t ask = room < periodFrames_ ? room : periodFrames_;
    // The read runs without the lock (the file plugin's read of a FIFO
    // blocks until data comes); a stop or reset meanwhile waits for it and
    // the samples it brings are not kept.
    reading_ = true;
    pthread_mutex_unlock(&lock_);
    snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buffer->data + buffer->recorded / 2, ask);
    pthread_mutex_lock(&lock_);
    reading_ = false;
    pthread_cond_broadcast(&idle_);
    if (!running_ || quit_ || queue_.empty() || queue_.front() != buffer) continue;
    if (n == -EAGAIN) {
      // Nothing yet: wait for the device without holding the lock, so that
      // the owner's calls go through meanwhile.
      pthread_mutex_unlock(&lock_);
      snd_pcm_wait(pcm_, 20);
      pthread_mutex_lock(&lock_);
      continue;
    }
    if (n < 0) {
      // An overrun is reported and capture goes on after ALSA's recovery;
      // any other error ends delivery until the next start.
      const int code = static_cast<int>(n);
      const bool overrun = code == -EPIPE;
      if (overrun && snd_pcm_prepare(pcm_) >= 0 && snd_pcm_start(pcm_) >= 0) {
        Thread::PostMessage(notify_, kWaveInFault, 0, code);
        continue;
      }
      running_ = false;
      failed_ = true;
      Thread::PostMessage(notify_, kWaveInFault, 0, code);
      continue;
    }
    buffer->recorded += static_cast<uint32_t>(n) * 2;
    if (buffer->recorded + 1 >= buffer->length) ReturnFront(false);
  }
  pthread_mutex_unlock(&lock_);
}

}  // namespace zento
