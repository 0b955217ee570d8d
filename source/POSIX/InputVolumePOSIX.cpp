/*
 * Reads and sets the capture level of the sound card behind a PCM, as a fraction of the range of
 * one mixer element. Open finds the card's control device, loads its mixer and chooses the
 * element; Get and Set then work on that element under the lock and return -ENODEV while there is
 * none. Open closes the previous mixer first, so it can be called again for another PCM.
 */
#include "POSIX/InputVolumePOSIX.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace zento {

namespace {

// The control device of a PCM's card.
std::string ControlDevice(const std::string &pcmName) {
  snd_pcm_t *pcm = nullptr;
  std::string control = "default";
  // The PCM is opened only to ask for its card number: card 1 gives "hw:1". If the open fails or
  // the PCM belongs to no card, "default" stays.
  if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
    return control;
  }
  snd_pcm_info_t *info = nullptr;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(pcm, info) >= 0 && snd_pcm_info_get_card(info) >= 0) {
    control = "hw:" + std::to_string(snd_pcm_info_get_card(info));
  }
  snd_pcm_close(pcm);
  return control;
}

}  // namespace

bool InputVolume::Open(const std::string &pcmName) {
  Close();
  control_ = ControlDevice(pcmName);
  if (snd_mixer_open(&mixer_, 0) < 0) {
    mixer_ = nullptr;
    return false;
  }
  if (snd_mixer_attach(mixer_, control_.c_str()) < 0 ||
      snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0) {
    Close();
    return false;
  }
  snd_mixer_elem_t *microphone = nullptr;
  snd_mixer_elem_t *capture = nullptr;
  snd_mixer_elem_t *first = nullptr;
  // Keeps the first element of each kind, so the choice does not depend on whether "Mic" or
  // "Capture" is listed earlier.
  for (snd_mixer_elem_t *e = snd_mixer_first_elem(mixer_); e != nullptr;
       e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_has_capture_volume(e)) continue;
    const char *name = snd_mixer_selem_get_name(e);
    if (microphone == nullptr && std::strcmp(name, "Mic") == 0) microphone = e;
    if (capture == nullptr && std::strcmp(name, "Capture") == 0) capture = e;
    if (first == nullptr) first = e;
  }
  element_ = microphone != nullptr ? microphone : capture != nullptr ? capture : first;
  // An empty range is refused because ToVolume divides by maximum minus minimum.
  if (element_ == nullptr ||
      snd_mixer_selem_get_capture_volume_range(element_, &minimum_, &maximum_) < 0 ||
      maximum_ <= minimum_) {
    Close();
    return false;
  }
  return true;
}

void InputVolume::Close() {
  if (mixer_ != nullptr) snd_mixer_close(mixer_);
  mixer_ = nullptr;
  element_ = nullptr;
}

float InputVolume::ToVolume(long value, long minimum, long maximum) {
  return static_cast<float>(value - minimum) / static_cast<float>(maximum - minimum);
}

// Adding 0.5 before truncation undoes the rounding loss of ToVolume: in the range 0 to 63, value
// 31 becomes about 0.492, then 31.5, and 31 again.
long InputVolume::ToValue(float volume, long minimum, long maximum) {
  return static_cast<long>(std::trunc(static_cast<float>(maximum - minimum) * volume +
                                      static_cast<float>(minimum) + 0.5f));
}

int InputVolume::Get(float *volume) {
  std::lock_guard<std::mutex> hold(lock_);
  if (element_ == nullptr) return -ENODEV;
  // Takes in pending changes, such as another program moving the level, before the element's value
  // is read.
  snd_mixer_handle_events(mixer_);
  long value = 0;
  int rc = snd_mixer_selem_get_capture_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &value);
  if (rc < 0) return rc;
  *volume = ToVolume(value, minimum_, maximum_);
  return 0;
}

int InputVolume::Set(float volume) {
  std::lock_guard<std::mutex> hold(lock_);
  if (element_ == nullptr) return -ENODEV;
  long value = ToValue(volume, minimum_, maximum_);
  // A volume outside 0 to 1 ends at the nearer limit: 1.5 in the range 0 to 63 gives 95, then 63.
  if (value < minimum_) value = minimum_;
  if (value > maximum_) value = maximum_;
  return snd_mixer_selem_set_capture_volume_all(element_, value);
}

}  // namespace zento
