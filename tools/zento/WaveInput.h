// A wave file that the tool feeds to the engine itself (host-supplied
// audio): RIFF WAVE with 16-bit linear PCM samples on one channel. Any
// other content is refused with a message that says what the file holds.
//
// Chunks are walked as RIFF lays them out (an odd-sized chunk is followed
// by a pad byte); the data chunk must lie within the file, and an odd data
// size drops its last byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zento {

class WaveInput {
 public:
  WaveInput() = default;
  ~WaveInput();
  WaveInput(const WaveInput &) = delete;
  WaveInput &operator=(const WaveInput &) = delete;

  // Opens the file and checks its header; positions the file at its first
  // sample. false with the reason in *problem when the file is refused or
  // cannot be read.
  bool Open(const std::string &path, std::string *problem);
  void Close();

  uint32_t Frequency() const { return frequency_; }
  // Samples not yet read.
  uint32_t Remaining() const { return remaining_; }

  // Reads the next count samples (at most Remaining()) into samples, in
  // the machine's byte order; false with the reason in *problem.
  bool Read(int16_t *samples, uint32_t count, std::string *problem);

 private:
  bool Refuse(const std::string &what, std::string *problem) const;

  std::string path_;
  std::FILE *file_ = nullptr;
  uint32_t frequency_ = 0;
  uint32_t remaining_ = 0;
};

}  // namespace zento
