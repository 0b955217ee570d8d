/*
 * Builds wave files in memory, decodes them back to 16-bit samples, and moves byte vectors to and
 * from disk. The PCM writer copies its samples behind a ready-made header, while the A-law and
 * mu-law writers encode each sample and hand a WaveFileSpec to BuildWaveFile, which appends the
 * chunks in file order. Reading goes the other way: the header scan locates the data, and its
 * encoding decides between a plain copy and an expansion. The functions share no state.
 */
#include "writers/WaveWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "writers/ByteWriter.h"

namespace zento {

namespace {

// Returns the index of the first end that is not below value, or 8 when value lies above them all;
// ends must be ascending. With the A-law ends, 125 passes 31 and 63 and stops at 127, giving 2.
int Segment(int value, const int *ends) {
  int s = 0;
  while (s < 8 && value > ends[s]) ++s;
  return s;
}

std::vector<uint8_t> Companded(const std::vector<int16_t> &samples, uint32_t fs, uint16_t tag) {
  WaveFileSpec file;
  file.tag = tag;
  file.samplesPerSecond = fs;
  file.bitsPerSample = 8;
  file.extraFormatBytes = 2;  // the size of the extension, 0
  WaveChunk fact{"fact", std::vector<uint8_t>(4)};
  uint32_t count = static_cast<uint32_t>(samples.size());
  memcpy(fact.body.data(), &count, 4);
  file.chunksBeforeData.push_back(fact);
  for (int16_t s : samples) {
    file.data.push_back(tag == WaveHeader::kALaw ? LinearToALaw(s) : LinearToMuLaw(s));
  }
  return BuildWaveFile(file);
}

void PutChunk(ByteWriter &out, const WaveChunk &c) {
  if (c.id.size() != 4) ZENTO_RAISE(Tools, "Wave file: chunk id \"" + c.id + "\" not 4 characters");
  out.Raw(c.id.data(), 4);
  out.U32(static_cast<uint32_t>(c.body.size()));
  out.Raw(c.body.data(), c.body.size());
}

}  // namespace

// For 1000, value is 125 in segment 2, and the low bits are (125 >> 2) & 15 = 15; 0x2F ^ 0xD5
// gives 0xFA, which ALawToLinear expands to 1008.
uint8_t LinearToALaw(int16_t sample) {
  static const int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int value = sample >> 3;
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    // The extra -1 mirrors the negative side onto 0 and up: -1 becomes 0, and -4096 becomes 4095,
    // still inside the last segment.
    value = -value - 1;
  }
  int seg = Segment(value, kEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    // 0x100 restores the leading bit that the code leaves out, and 8 moves to the middle of the
    // step. For 0xFA this is (240 + 264) << 1 = 1008.
    t = (t + 0x108) << (seg - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToMuLaw(int16_t sample) {
  static const int kEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  constexpr int kBias = 0x84, kClip = 8159;
  int value = sample >> 2;
  int mask = 0xFF;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  }
  // Clipping comes before the bias: 8159 + 33 is 8192, one above the last end, so the loudest
  // samples take the segment 8 branch and return 0x80, or 0x00 when negative.
  if (value > kClip) value = kClip;
  value += kBias >> 2;
  int seg = Segment(value, kEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

// 1000 encodes to 0xCE. Inverted that is 0x31, so t is (8 + 132) << 3 = 1120, and taking off the
// bias gives 988.
int16_t MuLawToLinear(uint8_t code) {
  constexpr int kBias = 0x84;
  int u = ~code & 0xFF;
  int t = (((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? kBias - t : t - kBias);
}

std::vector<uint8_t> Pcm16Wave(const std::vector<int16_t> &samples, uint32_t samplingFrequency) {
  const uint64_t bytes = 2 * uint64_t{samples.size()};
  // The RIFF size field counts the sample bytes plus 36 header bytes, and that sum must fit in 32
  // bits.
  if (bytes > 0xFFFFFFFFu - 36) ZENTO_RAISE(Tools, "Wave file: over 4 GiB of samples");
  std::vector<uint8_t> file(WaveHeader::kSize + bytes);
  WaveHeader::Build(file.data(), samplingFrequency, static_cast<uint32_t>(bytes));
  if (bytes > 0) memcpy(file.data() + WaveHeader::kSize, samples.data(), bytes);
  return file;
}

std::vector<uint8_t> ALawWave(const std::vector<int16_t> &samples, uint32_t samplingFrequency) {
  return Companded(samples, samplingFrequency, WaveHeader::kALaw);
}

std::vector<uint8_t> MuLawWave(const std::vector<int16_t> &samples, uint32_t samplingFrequency) {
  return Companded(samples, samplingFrequency, WaveHeader::kMuLaw);
}

std::vector<uint8_t> BuildWaveFile(const WaveFileSpec &s) {
  ByteWriter out;
  out.Raw("RIFF", 4);
  out.U32(0);  // patched below
  out.Raw("WAVE", 4);
  for (const WaveChunk &c : s.chunksBeforeFormat) PutChunk(out, c);
  const uint16_t blockAlign =
      s.blockAlign != 0 ? s.blockAlign : static_cast<uint16_t>(s.channels * s.bitsPerSample / 8);
  out.Raw("fmt ", 4);
  out.U32(16 + s.extraFormatBytes);
  out.U16(s.tag);
  out.U16(s.channels);
  out.U32(s.samplesPerSecond);
  out.U32(s.bytesPerSecond != 0 ? s.bytesPerSecond : s.samplesPerSecond * blockAlign);
  out.U16(blockAlign);
  out.U16(s.bitsPerSample);
  out.Zeros(s.extraFormatBytes);
  for (const WaveChunk &c : s.chunksBeforeData) PutChunk(out, c);
  out.Raw("data", 4);
  out.U32(s.dataSizeField.value_or(static_cast<uint32_t>(s.data.size())));
  out.Raw(s.data.data(), s.data.size());
  // The length is known only now. The size field sits at offset 4, and the 8 bytes up to its end
  // are not counted.
  out.Patch(4, s.riffSizeField.value_or(out.Offset("Wave file") - 8));
  return std::move(out.Bytes());
}

WaveContent ReadWave(const std::vector<uint8_t> &bytes) {
  WaveLayout layout;
  switch (WaveHeader::Scan(bytes.data(), bytes.size(), &layout)) {
    case WaveScan::Ok:
      break;
    case WaveScan::NotWave:
      ZENTO_RAISE(Tools, "Wave file: not a RIFF WAVE file");
    case WaveScan::Truncated:
      ZENTO_RAISE(Tools, "Wave file: ends before its data chunk");
    case WaveScan::InvalidFormat:
      ZENTO_RAISE(Tools, "Wave file: format not accepted");
  }
  WaveContent content;
  content.format = layout.format;
  content.encoding = layout.encoding;
  content.dataSize = layout.dataSize;
  // A data chunk cut short yields the samples that are there, while content.dataSize keeps the
  // announced size. An odd last PCM byte is dropped: 51 bytes give 25 samples.
  uint64_t available = bytes.size() - layout.dataOffset;
  if (available > layout.dataSize) available = layout.dataSize;
  const uint8_t *p = bytes.data() + layout.dataOffset;
  if (layout.encoding == WaveEncoding::Pcm16) {
    content.samples.resize(available / 2);
    if (!content.samples.empty()) memcpy(content.samples.data(), p, content.samples.size() * 2);
  } else {
    for (uint64_t i = 0; i < available; ++i) {
      content.samples.push_back(layout.encoding == WaveEncoding::ALaw ? ALawToLinear(p[i])
                                                                      : MuLawToLinear(p[i]));
    }
  }
  return content;
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  bool ok =
      f != nullptr && (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  // Saved before fclose, which may change errno.
  int error = errno;
  // fclose flushes the buffer, so a full disk may show up only here.
  if (f != nullptr && fclose(f) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) ZENTO_RAISE(Tools, "Cannot write file " + path + ": " + strerror(error));
}

void WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) ZENTO_RAISE(Tools, "cannot write " + temporary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so that a failed last flush stops the function before the rename
    // replaces the existing file.
    if (!out) ZENTO_RAISE(Tools, "cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    ZENTO_RAISE(Tools, "cannot rename " + temporary + " to " + path);
  }
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) ZENTO_RAISE(Tools, "Cannot open file " + path + ": " + strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
  // before fclose.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) ZENTO_RAISE(Tools, "Cannot read file " + path);
  return bytes;
}

}  // namespace zento
