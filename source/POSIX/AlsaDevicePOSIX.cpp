/*
 * Turns a device number into an ALSA PCM name, opens that PCM for 16-bit mono, and later shuts it
 * down together with its worker thread. The name lookup and the open both install the silent error
 * handler first, so callers learn of a failure only from the empty name or the negative code. A
 * failed open leaves the caller's handle null, and EndAlsaWorker accepts null pointers, so it also
 * fits a device that was only partly set up.
 */
#include "POSIX/AlsaDevicePOSIX.h"

#include <cstdlib>
#include <cstring>

#include "POSIX/ZENTOPOSIX.h"

namespace zento {

namespace {

// Keeps ALSA's own messages off standard error: the engine reports every
// failure itself.
void Quiet(const char *, int, const char *, int, const char *, ...) {}

void SilenceAlsa() {
  // A local static is initialized once even when threads arrive together, so the handler is
  // installed a single time.
  static const bool silenced = [] {
    snd_lib_error_set_handler(&Quiet);
    return true;
  }();
  (void)silenced;
}

}  // namespace

std::string AlsaDeviceName(uint32_t number, bool capture) {
  SilenceAlsa();
  if (number == 0 || number == kDefaultSoundDevice) return "default";
  void **hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0) return std::string();
  std::string found;
  uint32_t seen = 0;
  // The hint list ends with a null pointer. A hint without IOID serves both directions. For
  // capture and number 2, the hints Output, Input, no IOID are skipped, counted as 1, and taken as
  // 2.
  for (void **hint = hints; *hint != nullptr && found.empty(); hint++) {
    char *name = snd_device_name_get_hint(*hint, "NAME");
    char *direction = snd_device_name_get_hint(*hint, "IOID");
    const bool fits =
        direction == nullptr || std::strcmp(direction, capture ? "Input" : "Output") == 0;
    if (name != nullptr && fits && ++seen == number) found = name;
    std::free(name);
    std::free(direction);
  }
  snd_device_name_free_hint(hints);
  return found;
}

int OpenAlsaPcm(snd_pcm_t **pcm, const std::string &name, bool capture, uint32_t rate,
                uint32_t periodFrames, uint32_t bufferFrames, const char **failedStep) {
  SilenceAlsa();
  *pcm = nullptr;
  *failedStep = "open";
  snd_pcm_t *handle = nullptr;
  int rc =
      snd_pcm_open(&handle, name.c_str(),
                   capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc < 0) return rc;
  snd_pcm_hw_params_t *hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = periodFrames;
  snd_pcm_uframes_t buffer = bufferFrames;
  unsigned int exact = rate;
  // Each call narrows the configurations left by the previous one, and the first failure ends the
  // chain with its code in rc. The rate must match exactly, while period and buffer may move to
  // near values, which are not passed back.
  if ((rc = snd_pcm_hw_params_any(handle, hw)) < 0) {
    *failedStep = "parameters";
  } else if ((rc = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    *failedStep = "access";
  } else if ((rc = snd_pcm_hw_params_set_format(handle, hw, SND_PCM_FORMAT_S16_LE)) < 0) {
    *failedStep = "format";
  } else if ((rc = snd_pcm_hw_params_set_channels(handle, hw, 1)) < 0) {
    *failedStep = "channels";
  } else if ((rc = snd_pcm_hw_params_set_rate(handle, hw, exact, 0)) < 0) {
    *failedStep = "rate";
  } else if ((rc = snd_pcm_hw_params_set_period_size_near(handle, hw, &period, nullptr)) < 0) {
    *failedStep = "period";
  } else if ((rc = snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer)) < 0) {
    *failedStep = "buffer";
  } else if ((rc = snd_pcm_hw_params(handle, hw)) < 0) {
    *failedStep = "parameters";
  }
  if (rc < 0) {
    snd_pcm_close(handle);
    return rc;
  }
  *pcm = handle;
  // failedStep still reads "open" here, so it means something only with a negative result.
  return 0;
}

std::string AlsaErrorText(const char *text, const std::string &name, int code) {
  std::string out = text;
  out += name;
  out += ", error ";
  out += std::to_string(code);
  out += " (";
  out += snd_strerror(code);
  out += ")";
  return out;
}

void EndAlsaWorker(pthread_mutex_t &lock, pthread_cond_t &wake, bool &quit, Thread *&worker,
                   snd_pcm_t *&pcm) {
  // The worker is waited for before the PCM is closed, so it cannot use a closed handle. Setting
  // quit under the lock keeps a worker that checks it under the same lock from missing the
  // broadcast.
  if (worker != nullptr) {
    pthread_mutex_lock(&lock);
    quit = true;
    pthread_cond_broadcast(&wake);
    pthread_mutex_unlock(&lock);
    worker->Wait();
    Thread::Close(worker);
    worker = nullptr;
  }
  if (pcm != nullptr) {
    snd_pcm_close(pcm);
    pcm = nullptr;
  }
}

}  // namespace zento
