// The sound devices of the engine on Linux are ALSA PCMs. A device number
// of RunSettings names one of them:
//   0 and 0xFFFFFFFF  ALSA's "default" PCM, which the user's ALSA
//                     configuration chooses;
//   n (1, 2, ...)     the n-th PCM that ALSA's name hints list for the
//                     direction (capture or playback), in the order in which
//                     `arecord -L` and `aplay -L` print them.
// Every device is opened for 16-bit little-endian mono samples at the rate
// asked for; ALSA's plug layer of the "default" PCM converts where the
// hardware needs it.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <cstdint>
#include <string>

namespace zento {

constexpr uint32_t kDefaultSoundDevice = 0xFFFFFFFFu;

// The ALSA name of device `number`, or an empty text when there is no such
// device.
std::string AlsaDeviceName(uint32_t number, bool capture);

// Opens `name` for the direction, non-blocking, as S16_LE mono at `rate`
// with periods of `periodFrames` and a buffer of `bufferFrames` (both asked
// for, the device may choose near values). Returns 0 or a negative ALSA
// error code; *failedStep names the step that failed ("open", "format",
// "rate", ...).
int OpenAlsaPcm(snd_pcm_t **pcm, const std::string &name, bool capture, uint32_t rate,
                uint32_t periodFrames, uint32_t bufferFrames, const char **failedStep);

// "<text><name>, error <code> (<ALSA's text for it>)".
std::string AlsaErrorText(const char *text, const std::string &name, int code);

class Thread;

// Ends a device's worker thread, if it has one (sets `quit` under `lock`,
// wakes it through `wake`, waits for it and closes it), then closes the
// PCM, if open; both pointers are null afterwards.
void EndAlsaWorker(pthread_mutex_t &lock, pthread_cond_t &wake, bool &quit, Thread *&worker,
                   snd_pcm_t *&pcm);

}  // namespace zento
