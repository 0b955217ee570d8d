// Wave files for tests and tools: the engine's own 44-byte PCM layout,
// A-law and mu-law files with their proper header fields, and freely
// shaped files (odd chunks, other formats, wrong sizes) for the reader's
// refusals; and the reading back of what a file holds.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Image/WaveHeader.h"

namespace zento {

// G.711 companding of 16-bit linear samples (ITU-T G.711, the classic
// segment tables).
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);

// 16-bit mono PCM in exactly the layout the engine writes: the 44-byte
// header of WaveHeader::Build, then the samples.
std::vector<uint8_t> Pcm16Wave(const std::vector<int16_t> &samples, uint32_t samplingFrequency);

// 8-bit A-law (tag 6) or mu-law (tag 7) mono: a format chunk of 18 bytes
// (size field 0 at its end), a "fact" chunk with the sample count, then the
// data chunk with one code per sample.
std::vector<uint8_t> ALawWave(const std::vector<int16_t> &samples, uint32_t samplingFrequency);
std::vector<uint8_t> MuLawWave(const std::vector<int16_t> &samples, uint32_t samplingFrequency);

struct WaveChunk {
  std::string id;  // 4 characters
  std::vector<uint8_t> body;
};

// A freely shaped file: RIFF header, chunksBeforeFormat, the format chunk
// (16 bytes and extraFormatBytes zeros), chunksBeforeData, the data chunk.
struct WaveFileSpec {
  uint16_t tag = WaveHeader::kPcm;
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 16000;
  uint32_t bytesPerSecond = 0;  // 0: rate x block align
  uint16_t blockAlign = 0;      // 0: channels x bits / 8
  uint16_t bitsPerSample = 16;
  uint32_t extraFormatBytes = 0;
  std::vector<WaveChunk> chunksBeforeFormat;
  std::vector<WaveChunk> chunksBeforeData;
  std::vector<uint8_t> data;              // the sample bytes as stored
  std::optional<uint32_t> dataSizeField;  // none: data.size()
  std::optional<uint32_t> riffSizeField;  // none: file length - 8
};

std::vector<uint8_t> BuildWaveFile(const WaveFileSpec &file);

// The samples of an accepted file, decoded to 16 bits (A-law and mu-law
// expanded), as many as its data chunk says and its bytes hold.
struct WaveContent {
  WaveFormat format;
  WaveEncoding encoding = WaveEncoding::Invalid;
  uint32_t dataSize = 0;
  std::vector<int16_t> samples;
};

// Raises "Wave file: ..." for bytes the engine would refuse.
WaveContent ReadWave(const std::vector<uint8_t> &bytes);

// Writes bytes to the file at path, replacing it.
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> ReadFileBytes(const std::string &path);

// Writes bytes to path + ".tmp" and renames that to path, so that path never
// holds a half-written file. Raises "cannot write " + the temporary name, or
// "cannot rename " + temporary + " to " + path (the temporary removed).
void WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace zento
