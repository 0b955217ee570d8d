/*
 * Checks the conversion between 16-bit samples and the two G.711 codes, then the wave files built
 * from such samples. Header fields are read at fixed offsets, and ReadWave must give back the
 * samples and the encoding. BuildWaveFile with a WaveFileSpec makes the unusual headers that the
 * other builders are not asked for here.
 */
#include "writers/WaveWriter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;

TEST(WaveWriter, G711Companding) {
  EXPECT_EQ(ALawToLinear(0xD5), 8);
  EXPECT_EQ(ALawToLinear(0x55), -8);
  EXPECT_EQ(ALawToLinear(0xAA), 32256);
  EXPECT_EQ(ALawToLinear(0x2A), -32256);
  EXPECT_EQ(MuLawToLinear(0xFF), 0);
  EXPECT_EQ(MuLawToLinear(0x80), 32124);
  EXPECT_EQ(MuLawToLinear(0x00), -32124);
  // A-law has no code for 0; silence becomes 0xD5, which decodes to 8.
  EXPECT_EQ(LinearToALaw(0), 0xD5);
  EXPECT_EQ(LinearToMuLaw(0), 0xFF);
  // 32767 lies above the largest A-law value, 32256, and takes its code. The next line does the
  // same at the negative end of mu-law, where -32124 is the limit.
  EXPECT_EQ(LinearToALaw(32767), 0xAA);
  EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
  // Every code comes back through its own decoded value (mu-law has two
  // codes for 0).
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(LinearToALaw(ALawToLinear(static_cast<uint8_t>(c))), c);
    // 0x7F is the second code for 0: it decodes to 0, which is encoded as 0xFF, so it cannot come
    // back.
    if (c != 0x7F) {
      EXPECT_EQ(LinearToMuLaw(MuLawToLinear(static_cast<uint8_t>(c))), c);
    }
  }
}

TEST(WaveWriter, FilesAndTheirContent) {
  const std::vector<int16_t> samples = {0, 1000, -1000, 32767, -32768};
  const Bytes pcm = Pcm16Wave(samples, 16000);
  ASSERT_EQ(pcm.size(), 44u + 10);
  // The RIFF size leaves out the first 8 bytes of the file: 54 - 8 = 46.
  EXPECT_EQ(Peek<uint32_t>(pcm, 4), 46u);
  EXPECT_EQ(Peek<uint32_t>(pcm, 40), 10u);
  EXPECT_EQ(Peek<int16_t>(pcm, 44 + 2 * 3), 32767);
  EXPECT_EQ(ReadWave(pcm).samples, samples);

  const Bytes alaw = ALawWave(samples, 8000);
  EXPECT_EQ(Peek<uint32_t>(alaw, 16), 18u);  // format chunk with its extension size
  EXPECT_EQ(Peek<uint16_t>(alaw, 20), 6u);
  EXPECT_EQ(Peek<uint16_t>(alaw, 22), 1u);
  EXPECT_EQ(Peek<uint32_t>(alaw, 24), 8000u);
  EXPECT_EQ(Peek<uint32_t>(alaw, 28), 8000u);  // bytes per second
  EXPECT_EQ(Peek<uint16_t>(alaw, 32), 1u);     // block align
  EXPECT_EQ(Peek<uint16_t>(alaw, 34), 8u);
  // 12 bytes of RIFF header, 8 of chunk header and 18 of format data put the next chunk at 38. Its
  // sample count follows 8 bytes later, at 46.
  EXPECT_EQ(std::string(alaw.begin() + 38, alaw.begin() + 42), "fact");
  EXPECT_EQ(Peek<uint32_t>(alaw, 46), 5u);
  EXPECT_EQ(Peek<uint32_t>(alaw, 4), alaw.size() - 8);
  const WaveContent a = ReadWave(alaw);
  EXPECT_EQ(a.encoding, WaveEncoding::ALaw);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Companding loses precision, so the expected value is the sample after encoding and decoding,
    // not the original.
    EXPECT_EQ(a.samples[i], ALawToLinear(LinearToALaw(samples[i])));
  }
  EXPECT_EQ(ReadWave(MuLawWave(samples, 8000)).encoding, WaveEncoding::MuLaw);

  // A file still being written announces no data; its bytes are there.
  WaveFileSpec growing;
  growing.data = {1, 0, 2, 0};
  // Four data bytes are present, enough for two samples, but the reader has to go by the size
  // field and return none.
  growing.dataSizeField = 0;
  growing.riffSizeField = 0;
  const WaveContent g = ReadWave(BuildWaveFile(growing));
  EXPECT_EQ(g.dataSize, 0u);
  EXPECT_TRUE(g.samples.empty());
  WaveFileSpec stereo;
  stereo.channels = 2;
  EXPECT_EQ(fixtures::RaisedBy([&] { ReadWave(BuildWaveFile(stereo)); }).message,
            "Wave file: format not accepted");
}

}  // namespace
}  // namespace zento
