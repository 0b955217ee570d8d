/*
 * Checks the 44-byte header that WaveHeader::Build writes and the way WaveHeader::Scan walks the
 * chunks of a wave file. The scan cases are made by changing one property of a generated file, and
 * pair the scan result with the encoding left in the layout. The last part checks the offsets the
 * scan reports.
 */
#include "Image/WaveHeader.h"

#include <gtest/gtest.h>

#include <vector>

#include "writers/WaveWriter.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(WaveHeader, TheEnginesHeaderByteForByte) {
  uint8_t h[WaveHeader::kSize];
  WaveHeader::Build(h, 16000, 32000);
  // Numbers are little-endian. 0x7D00 is the 32000 bytes of data, 0x7D24 adds the 36 header bytes
  // after the first size field, and 0x3E80 is the rate of 16000. The second 0x7D00 is the byte
  // rate, 16000 * 2.
  const Bytes expected = {'R', 'I', 'F',  'F',  0x24, 0x7D, 0,   0,    'W',  'A', 'V',
                          'E', 'f', 'm',  't',  ' ',  16,   0,   0,    0,    1,   0,
                          1,   0,   0x80, 0x3E, 0,    0,    0,   0x7D, 0,    0,   2,
                          0,   16,  0,    'd',  'a',  't',  'a', 0,    0x7D, 0,   0};
  EXPECT_EQ(Bytes(h, h + sizeof h), expected);
  WaveHeader::Build(h, 8000, 32000, false);  // still being written
  EXPECT_EQ(h[4] | h[5] | h[6] | h[7], 0);
  EXPECT_EQ(h[40] | h[41] | h[42] | h[43], 0);
  EXPECT_EQ(h[24], 0x40);  // 8000
}

TEST(WaveHeader, ScanAcceptsWhatTheReaderAccepts) {
  struct Case {
    Bytes file;
    WaveScan scan;
    WaveEncoding encoding;
  };
  WaveFileSpec odd;  // an odd-sized chunk before the format, no pad byte
  // With three bytes and no padding the next chunk starts at an odd offset, so the scan must step
  // by the stated size without rounding up to even.
  odd.chunksBeforeFormat = {{"LIST", {1, 2, 3}}};
  odd.chunksBeforeData = {{"junk", {}}};
  odd.extraFormatBytes = 6;
  odd.data = {1, 0, 2, 0};
  WaveFileSpec stereo;
  stereo.channels = 2;
  WaveFileSpec pcm8;
  pcm8.bitsPerSample = 8;
  WaveFileSpec alaw16;
  alaw16.tag = WaveHeader::kALaw;
  WaveFileSpec shortFormat;
  shortFormat.extraFormatBytes = 0;
  Bytes shortFormatFile = BuildWaveFile(shortFormat);
  shortFormatFile[16] = 14;  // format chunk of 14 bytes
  Bytes notWave = Pcm16Wave({1, 2}, 16000);
  notWave[8] = 'X';
  Bytes noData = Pcm16Wave({1, 2}, 16000);
  // The cut removes the data chunk but leaves the format readable, so the expected encoding is
  // Pcm16 although the scan fails.
  noData.resize(36);
  const Case cases[] = {
      {Pcm16Wave({1, 2, 3}, 16000), WaveScan::Ok, WaveEncoding::Pcm16},
      {ALawWave({1, 2, 3}, 8000), WaveScan::Ok, WaveEncoding::ALaw},
      {MuLawWave({1, 2, 3}, 8000), WaveScan::Ok, WaveEncoding::MuLaw},
      {BuildWaveFile(odd), WaveScan::Ok, WaveEncoding::Pcm16},
      {BuildWaveFile(stereo), WaveScan::InvalidFormat, WaveEncoding::Invalid},
      {BuildWaveFile(pcm8), WaveScan::InvalidFormat, WaveEncoding::Invalid},
      {BuildWaveFile(alaw16), WaveScan::InvalidFormat, WaveEncoding::Invalid},
      {shortFormatFile, WaveScan::InvalidFormat, WaveEncoding::Invalid},
      {notWave, WaveScan::NotWave, WaveEncoding::Invalid},
      {Bytes{'R', 'I', 'F', 'F'}, WaveScan::NotWave, WaveEncoding::Invalid},
      {noData, WaveScan::Truncated, WaveEncoding::Pcm16},
  };
  for (const Case &c : cases) {
    WaveLayout layout;
    EXPECT_EQ(WaveHeader::Scan(c.file.data(), c.file.size(), &layout), c.scan);
    EXPECT_EQ(layout.encoding, c.encoding);
  }
  WaveLayout layout;
  const Bytes f = BuildWaveFile(odd);
  ASSERT_EQ(WaveHeader::Scan(f.data(), f.size(), &layout), WaveScan::Ok);
  EXPECT_EQ(layout.dataOffset, f.size() - 4);
  EXPECT_EQ(layout.dataSize, 4u);
  // The size field is the four bytes just before the data, and the data are the last four bytes of
  // the file.
  EXPECT_EQ(layout.dataSizeOffset, f.size() - 8);
}

}  // namespace
}  // namespace zento
