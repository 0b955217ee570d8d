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
  // With anyEngineEncoding, A-law and mu-law files (8 bits a sample) are
  // accepted too, for checking a file that the engine is to read; such a
  // file is not to be read through Read.
  bool Open(const std::string &path, std::string *problem, bool anyEngineEncoding = false);
  // A stream that cannot seek (standard input): a RIFF WAVE stream read
  // chunk by chunk, whose data end at the end of the stream or after the
  // data chunk's size (0 or 0xFFFFFFFF: unknown, as written by programs
  // that write to a pipe), or with raw, headerless 16-bit little-endian
  // samples at frequency. The stream stays open when this object closes.
  bool OpenStream(std::FILE *stream, const std::string &name, bool raw, uint32_t frequency,
                  std::string *problem);
  void Close();

  uint32_t Frequency() const { return frequency_; }
  // Samples not yet read.
  uint32_t Remaining() const { return remaining_; }

  // Reads the next count samples (at most Remaining()) into samples, in
  // the machine's byte order; *got is count, or less at the end of a
  // stream (Remaining() is then 0). false with the reason in *problem.
  bool Read(int16_t *samples, uint32_t count, uint32_t *got, std::string *problem);

 private:
  bool Refuse(const std::string &what, std::string *problem) const;

  std::string path_;
  std::FILE *file_ = nullptr;
  bool stream_ = false;  // a stream: not closed here, may end early
  uint32_t frequency_ = 0;
  uint32_t remaining_ = 0;
};

}  // namespace zento
