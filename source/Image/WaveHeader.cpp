/*
 * Writes the engine's own wave header and locates the format and samples of a wave file held in
 * memory. Scan walks the chunks, passes the format chunk through DecodeFormat and Encoding, and
 * fills the caller's layout on the way, so the layout is complete only when Ok is returned.
 */
#include "Image/WaveHeader.h"

#include <cstring>

namespace zento {

namespace {

// memcpy allows any address, which Scan needs because chunks without pad bytes can start at odd
// offsets. The bytes keep the host's order, so the file layout relies on a little-endian host.
void Put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void Put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
uint16_t Get16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

void WaveHeader::Build(uint8_t *out, uint32_t samplingFrequency, uint32_t dataBytes,
                       bool finished) {
  memcpy(out, "RIFF", 4);
  // 36 is the 44-byte header less the 8 bytes before the counted part: 1000 sample bytes give
  // 1036.
  Put32(out + kRiffSizeOffset, finished ? dataBytes + 36 : 0);
  memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, 16);
  Put16(out + 20, kPcm);
  Put16(out + 22, 1);
  Put32(out + 24, samplingFrequency);
  Put32(out + 28, 2 * samplingFrequency);
  Put16(out + 32, 2);
  Put16(out + 34, 16);
  memcpy(out + 36, "data", 4);
  Put32(out + kDataSizeOffset, finished ? dataBytes : 0);
}

WaveFormat WaveHeader::DecodeFormat(const uint8_t *body) {
  WaveFormat f;
  f.tag = Get16(body);
  f.channels = Get16(body + 2);
  f.samplesPerSecond = Get32(body + 4);
  f.bytesPerSecond = Get32(body + 8);
  f.blockAlign = Get16(body + 12);
  f.bitsPerSample = Get16(body + 14);
  return f;
}

WaveEncoding WaveHeader::Encoding(const WaveFormat &format) {
  if (format.channels != 1) return WaveEncoding::Invalid;
  if (format.tag == kPcm && format.bitsPerSample == 16) return WaveEncoding::Pcm16;
  if (format.tag == kALaw && format.bitsPerSample == 8) return WaveEncoding::ALaw;
  if (format.tag == kMuLaw && format.bitsPerSample == 8) return WaveEncoding::MuLaw;
  return WaveEncoding::Invalid;
}

WaveScan WaveHeader::Scan(const uint8_t *data, size_t size, WaveLayout *layout) {
  if (size < 12) return WaveScan::NotWave;  // the reader fails on the short read
  if (memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return WaveScan::NotWave;
  uint64_t pos = 12;
  bool haveFormat = false;
  for (;;) {
    if (pos > size || size - pos < 8) return WaveScan::Truncated;
    const uint8_t *chunk = data + pos;
    uint32_t chunkSize = Get32(chunk + 4);
    pos += 8;
    // Until the format is known, a data chunk is skipped like any other, so samples are never
    // reported without an encoding.
    if (!haveFormat) {
      if (memcmp(chunk, "fmt ", 4) == 0) {
        if (chunkSize < 16) return WaveScan::InvalidFormat;
        if (size - pos < 16) return WaveScan::Truncated;
        layout->format = DecodeFormat(data + pos);
        layout->encoding = Encoding(layout->format);
        if (layout->encoding == WaveEncoding::Invalid) return WaveScan::InvalidFormat;
        haveFormat = true;
      }
    } else if (memcmp(chunk, "data", 4) == 0) {
      layout->dataSizeOffset = pos - 4;
      layout->dataOffset = pos;
      layout->dataSize = chunkSize;
      return WaveScan::Ok;
    }
    // pos has 64 bits, so a chunk size near 4 GiB cannot wrap it back into the buffer. A format
    // chunk of 18 bytes with its body at 20 puts the next chunk at 38.
    pos += chunkSize;
    if (pos > size) return WaveScan::Truncated;
  }
}

}  // namespace zento
