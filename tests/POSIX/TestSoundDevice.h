// A sound device for tests without a sound card: an ALSA configuration,
// written into a folder and named by ALSA_CONFIG_PATH for the life of the
// object, whose "default" PCM captures the samples of a raw file (through
// ALSA's file plugin over its null plugin) and plays into another raw file.
// The null plugin keeps no time: capture runs as fast as the engine takes
// the samples, and after the file's end it repeats stale samples, so the
// capture file ends in enough silence for every test.
#pragma once

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zento::fixtures {

enum class SoundDeviceKind {
  Working,
  Missing,     // the default PCM is a card that does not exist
  StereoOnly,  // the default PCM refuses one channel
};

class TestSoundDevice {
 public:
  TestSoundDevice(const std::string &dir, SoundDeviceKind kind = SoundDeviceKind::Working)
      : dir_(dir) {
    std::ofstream conf(dir + "/alsa.conf");
    switch (kind) {
      case SoundDeviceKind::Working:
        conf << "pcm.!default { type asym; capture.pcm \"zcapture\"; playback.pcm \"zplay\" }\n"
             << "pcm.zcapture { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << dir
             << "/in.raw\"; format \"raw\" }\n"
             << "pcm.zplay { type file; slave.pcm \"null\"; file \"" << dir
             << "/out.raw\"; format \"raw\" }\n";
        break;
      case SoundDeviceKind::Missing:
        conf << "pcm.!default { type hw; card 7 }\n";
        break;
      case SoundDeviceKind::StereoOnly:
        conf << "pcm.!default { type multi; slaves.a.pcm \"null\"; slaves.a.channels 2;"
             << " bindings.0 { slave a; channel 0 } bindings.1 { slave a; channel 1 } }\n";
        break;
    }
    conf << "pcm.null { type null }\n";
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir + "/alsa.conf").c_str(), 1);
    snd_config_update_free_global();
    SetCapture({});
  }
  ~TestSoundDevice() {
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
  }
  TestSoundDevice(const TestSoundDevice &) = delete;
  TestSoundDevice &operator=(const TestSoundDevice &) = delete;

  // The samples that capture reads, then `silence` zero samples.
  void SetCapture(const std::vector<int16_t> &samples, size_t silence = 16000 * 30) {
    std::vector<int16_t> all = samples;
    all.resize(samples.size() + silence, 0);
    std::ofstream out(dir_ + "/in.raw", std::ios::binary);
    out.write(reinterpret_cast<const char *>(all.data()),
              static_cast<std::streamsize>(all.size() * sizeof(int16_t)));
  }
  // What playback wrote.
  std::vector<int16_t> Played() const {
    std::ifstream in(dir_ + "/out.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::string dir_;
};

}  // namespace zento::fixtures
