/*
 * Reads mono audio samples from a RIFF WAVE file, or from a stream that may also be headerless.
 * Open and OpenStream walk the chunks up to the data chunk, check the format on the way and leave
 * the position at the first sample, with the number of samples in remaining_. Read then takes
 * samples from there and counts remaining_ down. Open seeks and checks sizes against the file
 * length, while OpenStream only reads forward, so it also works on a pipe. Failures go through
 * Refuse, which puts path_ before the reason.
 */
#include "WaveInput.h"

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace zento {

namespace {

constexpr uint16_t kPcm = 1;

// WAVE numbers are little-endian, so they are put together byte by byte, whatever the host's
// order: the bytes 0x80 0x3E give 0x3E80, which is 16000.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) {
  // Each byte is widened before the shift; as a plain int, a high byte shifted by 24 could run
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What a format tag stands for, for the refusal message.
std::string Encoding(uint16_t tag, uint16_t bits) {
  switch (tag) {
    case kPcm:
      return std::to_string(bits) + "-bit linear PCM";
    case 3:
      return std::to_string(bits) + "-bit floating-point";
    case 6:
      return "A-law";
    case 7:
      return "mu-law";
    case 0xFFFE:
      return "extensible-format (tag 0xFFFE)";
    default:
      return "format tag " + std::to_string(tag);
  }
}

}  // namespace

WaveInput::~WaveInput() { Close(); }

// A stream handed to OpenStream belongs to its caller and is only let go; a file opened by Open is
// closed here. Calling it twice does no harm.
void WaveInput::Close() {
  if (file_ != nullptr && !stream_) std::fclose(file_);
  file_ = nullptr;
  stream_ = false;
}

// Returns false in every case, so that a caller can report and leave in one statement. The file
// stays open until the next Close.
bool WaveInput::Refuse(const std::string &what, std::string *problem) const {
  *problem = path_ + ": " + what;
  return false;
}

bool WaveInput::OpenStream(std::FILE *stream, const std::string &name, bool raw, uint32_t frequency,
                           std::string *problem) {
  Close();
  path_ = name;
  file_ = stream;
  stream_ = true;
  frequency_ = 0;
  remaining_ = 0;
  if (raw) {
    frequency_ = frequency;
    // The length of a raw stream is unknown; the largest value stands for "until the stream ends",
    // which Read corrects at the end.
    remaining_ = UINT32_MAX;
    return true;
  }
  // Moves forward by reading and dropping bytes, as a pipe cannot seek. False means the stream
  // ended first.
  const auto skip = [&](uint64_t bytes) {
    uint8_t scratch[4096];
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof scratch));
      if (std::fread(scratch, 1, n, file_) != n) return false;
      bytes -= n;
    }
    return true;
  };
  uint8_t riff[12];
  if (std::fread(riff, 1, sizeof riff, file_) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Refuse("not a RIFF WAVE stream (give --raw for headerless 16-bit samples)", problem);
  }
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file_) != sizeof chunk) {
      return Refuse(haveFormat ? "no data chunk" : "no format chunk", problem);
    }
    const uint32_t size = U32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < sizeof format) return Refuse("format chunk shorter than 16 bytes", problem);
      if (std::fread(format, 1, sizeof format, file_) != sizeof format ||
          !skip(size - sizeof format + (size & 1))) {
        return Refuse("the stream ends inside its format chunk", problem);
      }
      const uint16_t tag = U16(format);
      const uint16_t channels = U16(format + 2);
      const uint16_t bits = U16(format + 14);
      if (tag != kPcm || bits != 16) {
        return Refuse(Encoding(tag, bits) + " samples; the stream must be 16-bit linear PCM",
                      problem);
      }
      if (channels != 1) {
        return Refuse(std::to_string(channels) + " channels; the stream must have one channel",
                      problem);
      }
      frequency_ = U32(format + 4);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Refuse("data chunk before the format chunk", problem);
      // A program writing to a pipe cannot go back to fill in the size, so 0 and the largest value
      // both count as unknown length. Otherwise two bytes make a sample, and an odd last byte is
      // dropped: size 9 gives 4 samples.
      remaining_ = size == 0 || size == UINT32_MAX ? UINT32_MAX : size / 2;
      return true;
    } else if (!skip(static_cast<uint64_t>(size) + (size & 1))) {
      return Refuse(haveFormat ? "no data chunk" : "no format chunk", problem);
    }
  }
}

bool WaveInput::Open(const std::string &path, std::string *problem, bool anyEngineEncoding) {
  Close();
  path_ = path;
  frequency_ = 0;
  remaining_ = 0;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Refuse(std::string("cannot open: ") + std::strerror(errno), problem);
  if (fseeko(file_, 0, SEEK_END) != 0) {
    return Refuse(std::string("cannot seek: ") + std::strerror(errno), problem);
  }
  const off_t length = ftello(file_);
  if (length < 0 || fseeko(file_, 0, SEEK_SET) != 0) {
    return Refuse(std::string("cannot seek: ") + std::strerror(errno), problem);
  }

  uint8_t riff[12];
  if (std::fread(riff, 1, sizeof riff, file_) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Refuse("not a RIFF WAVE file", problem);
  }
  bool haveFormat = false;
  uint32_t bytesPerSample = 2;
  for (off_t at = 12;;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file_) != sizeof chunk) {
      return Refuse(haveFormat ? "no data chunk" : "no format chunk", problem);
    }
    const uint32_t size = U32(chunk + 4);
    const off_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < sizeof format) return Refuse("format chunk shorter than 16 bytes", problem);
      if (std::fread(format, 1, sizeof format, file_) != sizeof format) {
        return Refuse("the file ends inside its format chunk", problem);
      }
      const uint16_t tag = U16(format);
      const uint16_t channels = U16(format + 2);
      const uint16_t bits = U16(format + 14);
      // The 8-bit A-law and mu-law formats pass only when the caller asks for them; they hold one
      // byte a sample, so the data size is then the sample count.
      const bool g711 = anyEngineEncoding && (tag == 6 || tag == 7) && bits == 8;
      if ((tag != kPcm || bits != 16) && !g711) {
        return Refuse(Encoding(tag, bits) +
                          " samples; host-supplied audio must be 16-bit linear PCM (format tag 1)",
                      problem);
      }
      if (channels != 1) {
        return Refuse(
            std::to_string(channels) + " channels; host-supplied audio must have one channel",
            problem);
      }
      frequency_ = U32(format + 4);
      bytesPerSample = g711 ? 1 : 2;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Refuse("data chunk before the format chunk", problem);
      // Checked here so that a truncated file is refused on opening and not in the middle of
      // reading. Unlike in a stream, a size of 0 means no samples.
      if (static_cast<off_t>(size) > length - body) {
        return Refuse("the data chunk announces " + std::to_string(size) +
                          " bytes, the file holds " + std::to_string(length - body),
                      problem);
      }
      if (fseeko(file_, body, SEEK_SET) != 0) {
        return Refuse(std::string("cannot seek: ") + std::strerror(errno), problem);
      }
      remaining_ = size / bytesPerSample;
      return true;
    }
    // RIFF pads every chunk to an even size.
    at = body + size + (size & 1);
    // A format chunk at 12 with size 18 has its body at 20 and the next chunk at 38. The seek is
    // needed because only 16 bytes of that body were read.
    if (at > length || fseeko(file_, at, SEEK_SET) != 0) {
      return Refuse(haveFormat ? "no data chunk" : "no format chunk", problem);
    }
  }
}

bool WaveInput::Read(int16_t *samples, uint32_t count, uint32_t *got, std::string *problem) {
  *got = 0;
  // The caller must not ask for more than remaining_; a larger count is refused without reading.
  if (file_ == nullptr || count > remaining_) return Refuse("read past the data", problem);
  const size_t read = std::fread(samples, sizeof(int16_t), count, file_);
  // A stream may end early without this being an error: asked for 1000 samples with 600 left, it
  // delivers 600, and remaining_ becomes 600 and then 0 below. A file that ends early is refused
  // instead.
  if (stream_ && read < count && !std::ferror(file_)) {
    count = static_cast<uint32_t>(read);
    remaining_ = count;
  }
  if (read != count) {
    return Refuse(std::ferror(file_) != 0 ? std::string("cannot read: ") + std::strerror(errno)
                                          : std::string("the file ends inside its data"),
                  problem);
  }
  // The samples are stored little-endian, so a big-endian host has to swap the two bytes of each.
  if constexpr (std::endian::native == std::endian::big) {
    for (uint32_t i = 0; i < count; i++) {
      const uint16_t v = static_cast<uint16_t>(samples[i]);
      samples[i] = static_cast<int16_t>((v >> 8) | (v << 8));
    }
  }
  remaining_ -= count;
  *got = count;
  return true;
}

}  // namespace zento
