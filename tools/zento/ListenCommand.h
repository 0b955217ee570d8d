// zento listen, zento record and zento play: the sound card through the
// library.
//
//   zento listen [--set FILE] [--device N] [--seconds S]
//     recognises live speech from the capture device: on a terminal the
//     partial result of the utterance being spoken is rewritten in place,
//     and every final result is printed as a line of words. Ctrl-C (or the
//     end of S seconds) stops recording; the words still being decoded are
//     printed before the tool ends.
//   zento record [--set FILE] [--device N] [--seconds S] NAME
//     records from the capture device into NAME.wav (offline recording)
//     and recognises the recording while it grows, printing final results.
//   zento play [--set FILE] [--device N] [--start S] [--end E] FILE.wav
//     plays a stretch of a 16-bit mono wave file (start and end in seconds
//     as StartPlaying takes them: negative start counts from the end, end 0
//     or less counts back from the end) and prints the positions reached.
//
// Devices are numbers: 0 (the default) is ALSA's "default" PCM, n the n-th
// name that `arecord -L` (capture) or `aplay -L` (playback) lists.
//
// Exit codes: 0 done, 1 an error of the engine or the device, 2 wrong
// usage, 130 interrupted before anything was recorded or played.
#pragma once

#include <string>
#include <vector>

namespace zento {

class ListenCommand {
 public:
  // command is "listen", "record" or "play".
  static int Run(const std::string &command, const std::vector<std::string> &arguments);
};

}  // namespace zento
