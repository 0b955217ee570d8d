// Wave files: the 44-byte header of every wave file the engine writes, and
// the scan of the RIFF WAVE format the engine accepts (linear PCM with 16
// bits, A-law or mu-law with 8 bits, one channel).
//
// Header written by the engine (little-endian):
//   0 "RIFF"  4 u32 file length - 8 (0 while writing)  8 "WAVE"  12 "fmt "
//   16 u32 16  20 u16 1 (PCM)  22 u16 1 channel  24 u32 sampling frequency
//   28 u32 2 x sampling frequency  32 u16 2  34 u16 16  36 "data"
//   40 u32 file length - 44 (0 while writing)  44 samples
#pragma once

#include <cstddef>
#include <cstdint>

namespace zento {

struct WaveFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

enum class WaveEncoding { Invalid, Pcm16, ALaw, MuLaw };

// What a scan of a wave file's bytes found.
enum class WaveScan {
  Ok,
  NotWave,        // no "RIFF" ... "WAVE" at the start: "Invalid input file "
  Truncated,      // the bytes end before the data chunk: "Invalid input file "
  InvalidFormat,  // format chunk short, encoding or channels not accepted
};

struct WaveLayout {
  WaveFormat format;
  WaveEncoding encoding = WaveEncoding::Invalid;
  uint64_t dataSizeOffset = 0;  // of the data chunk's size field
  uint64_t dataOffset = 0;      // first sample byte
  uint32_t dataSize = 0;        // as the chunk says; may exceed the bytes there
};

class WaveHeader {
 public:
  static constexpr size_t kSize = 44;
  static constexpr size_t kRiffSizeOffset = 4;
  static constexpr size_t kDataSizeOffset = 40;
  static constexpr uint16_t kPcm = 1;
  static constexpr uint16_t kALaw = 6;
  static constexpr uint16_t kMuLaw = 7;

  // The header for 16-bit mono PCM at samplingFrequency with dataBytes of
  // samples: RIFF size 36 + dataBytes, data size dataBytes. A file still
  // being written has both sizes 0 (Build with finished false).
  static void Build(uint8_t *out, uint32_t samplingFrequency, uint32_t dataBytes,
                    bool finished = true);

  // The format chunk's first 16 bytes.
  static WaveFormat DecodeFormat(const uint8_t *body);

  // The accepted encodings: tag 1 with 16 bits, tag 6 or 7 with 8 bits, and
  // one channel; anything else is Invalid.
  static WaveEncoding Encoding(const WaveFormat &format);

  // Scans size bytes of a wave file as the file reader does: "RIFF", size,
  // "WAVE", chunks skipped by their size (no pad byte) up to the format
  // chunk (at least 16 bytes, further bytes skipped), then up to the data
  // chunk. The sampling frequency is the caller's check.
  static WaveScan Scan(const uint8_t *data, size_t size, WaveLayout *layout);
};

}  // namespace zento
