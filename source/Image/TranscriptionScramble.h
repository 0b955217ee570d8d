// Scrambling and hashing of the exception dictionaries of a phonetic
// transcription image. The dictionary writer of the tools and the
// transcriber share this one table and these functions.
//
// The 400-byte table is fixed data: byte i is the top byte of the (i+1)-th
// state of the 32-bit linear congruential generator
//   x = x * 1664525 + 1013904223 (mod 2^32), starting from x = 0x2F6B9E31.
// It is written out in the source so that it never depends on a generator;
// a test regenerates it from the rule above.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zento {

class TranscriptionScramble {
 public:
  static constexpr size_t kTableSize = 400;
  static const uint8_t kTable[kTableSize];

  // Dictionary hash of length bytes: the first four are shifted in
  // (h = h << 8 | byte), each further byte does h = rotl(h, 5) ^ byte.
  static uint32_t Hash(const uint8_t *text, size_t length);

  // Scramble seed of a plain word: the low 8 bits of Hash(word) mod 400.
  static uint8_t Seed(const uint8_t *word, size_t length);

  // Scramble n plain bytes (none of them 0) with seed into out: with
  // k = (seed + n + 256 + i) mod 400, out[i] = (kTable[k] + in[i]) mod 255 + 1,
  // never 0. in and out may be the same buffer.
  static void Scramble(const uint8_t *in, size_t n, uint8_t seed, uint8_t *out);

  // The inverse: out[i] = (in[i] - kTable[k] + 509) mod 255, 0 read as 255.
  static void Unscramble(const uint8_t *in, size_t n, uint8_t seed, uint8_t *out);
};

}  // namespace zento
