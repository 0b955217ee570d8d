// The input volume control of a capture device: an ALSA mixer element with
// a capture volume. The mixer is that of the device's card ("hw:N" when
// the PCM reports a card, else the "default" control device); the element
// is the microphone's ("Mic") when it has a capture volume, else the
// capture line's ("Capture"), else the first element with a capture
// volume. Volumes are floats in [0, 1] over the element's range:
// (value - minimum) / (maximum - minimum), and a volume v sets
// trunc((maximum - minimum) v + minimum + 0.5).
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>
#include <string>

namespace zento {

class InputVolume {
 public:
  InputVolume() = default;
  ~InputVolume() { Close(); }
  InputVolume(const InputVolume &) = delete;
  InputVolume &operator=(const InputVolume &) = delete;

  // Finds the control of PCM `pcmName`; false when it has none (Close
  // leaves the object without one).
  bool Open(const std::string &pcmName);
  void Close();
  bool Available() const { return element_ != nullptr; }
  const std::string &ControlName() const { return control_; }

  // 0 or a negative ALSA code (-ENODEV without a control).
  int Get(float *volume);
  int Set(float volume);

  // The formulas, for any range.
  static float ToVolume(long value, long minimum, long maximum);
  static long ToValue(float volume, long minimum, long maximum);

 private:
  snd_mixer_t *mixer_ = nullptr;
  snd_mixer_elem_t *element_ = nullptr;
  long minimum_ = 0;
  long maximum_ = 0;
  std::string control_;
  // Get and Set come from the host's and the parameterizer's threads.
  std::mutex lock_;
};

}  // namespace zento
