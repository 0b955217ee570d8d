// Bigram language model images from a plain description, and back.
//
// The description holds the word entries (one per network word), the
// default entry for words added at run time and the bigrams as
// (predecessor, word, cost) triples in any order; the writer needs the
// network image for its word count, its subtrees' word ranges and its
// digest. Layout:
//   header (100) | word entries | bigram entries | index tables | trailer
// Bigram entries: a terminator (word 0xFFFFFFFF, cost 0), then for each
// predecessor with bigrams, in ascending order, its bigrams by ascending
// word and a terminator. The index value of predecessor p for a subtree is
// the first entry of p's run with a word at or above the subtree's first
// word (an entry in the range, or a later one, or p's terminator), and 0
// for a predecessor without bigrams. Offset 68 holds the word count, the
// first word of each index table the subtree's number.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Image/BigramImage.h"
#include "Image/Md5.h"
#include "writers/NetImageWriter.h"

namespace zento {

inline bool operator==(const BigramWordEntry &a, const BigramWordEntry &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

struct BigramArc {
  uint32_t predecessor = 0;
  uint32_t word = 0;
  uint32_t cost = 0;

  bool operator==(const BigramArc &) const = default;
  auto operator<=>(const BigramArc &) const = default;
};

struct BigramModel {
  // Offset 0; none: the digest of the network the image is written for.
  std::optional<Digest> networkDigest;
  std::array<uint8_t, 32> unread32{};
  BigramWordEntry defaultEntry{};
  std::vector<BigramWordEntry> words;  // one per network word
  std::vector<BigramArc> bigrams;      // each word in a subtree's range

  bool operator==(const BigramModel &) const = default;
};

std::vector<uint8_t> WriteBigramImage(const BigramModel &model,
                                      const std::vector<uint8_t> &network);

// Checks both images as the engine does (the network with NetImage::Open,
// the bigram image against it) and parses the bigram image back: bigrams
// sorted by predecessor and word; networkDigest none when the image starts
// with the network's digest.
BigramModel ReadBigramImage(const std::vector<uint8_t> &image, const std::vector<uint8_t> &network);

}  // namespace zento
