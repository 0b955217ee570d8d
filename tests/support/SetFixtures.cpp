/*
 * Makes repeatable test bytes, assembles them into a small set, and moves whole files to and from
 * disk. The generators depend only on their arguments, so a test can rebuild the expected bytes
 * instead of storing them. TempDir ties a fresh directory to the life of an object.
 */
#include "support/SetFixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "writers/DigestTrailer.h"

namespace zento::fixtures {

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // Without the last term the bytes would repeat every 256; with it, byte 256 is seed + 1 where
  // byte 0 is seed.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

Bytes LabelerPattern(size_t size, uint8_t seed) {
  Bytes b = Pattern(size, seed);
  const uint32_t total = static_cast<uint32_t>(size);
  // The four bytes at 0x74 end at 0x78, hence the limit; shorter images stay plain pattern.
  if (size >= 0x78) memcpy(b.data() + 0x74, &total, sizeof total);
  return b;
}

Bytes Noise(size_t size) {
  Bytes b(size);
  // The start must not be zero, since the shifts and xors would then yield zeros for ever.
  uint32_t x = 2463534242u;
  for (uint8_t &v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

Bytes WithTrailer(size_t size, uint8_t seed) {
  Bytes b = Pattern(size, seed);
  AppendDigestTrailer(b);
  return b;
}

// Each part has its own seed, 1 to 13, so swapped parts show up.
SetDescription SmallSet() {
  SetDescription set;
  set.name = "small";
  set.description = "two decoder units, one without trigram";
  set.parameterizerUnits.push_back(
      {Filled<ParameterizerUnitInfo>(1), Pattern(300, 2), Pattern(77, 3)});
  set.labelerUnits.push_back({Filled<LabelerUnitInfo>(4), LabelerPattern(500, 5)});
  set.labelerUnits.push_back({Filled<LabelerUnitInfo>(6), {}});
  set.decoderUnits.push_back(
      {Filled<DecoderUnitInfo>(7), WithTrailer(400, 8), WithTrailer(200, 9), WithTrailer(100, 10)});
  set.decoderUnits.push_back(
      {Filled<DecoderUnitInfo>(11), WithTrailer(50, 12), WithTrailer(0, 13), {}});
  return set;
}

Bytes FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::string &path, const Bytes &bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir() + "zento-sets-XXXXXX";
  // mkdtemp overwrites the X characters in place and needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zento::fixtures
