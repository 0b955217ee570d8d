// Digest trailers of decoder images: the last 16 bytes of a network, bigram
// or trigram image are the MD5 digest of all its bytes before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Image/Md5.h"

namespace zento {

// Appends the digest of the bytes already in image.
void AppendDigestTrailer(std::vector<uint8_t> &image);

// True when image ends in the digest of its other bytes; false for an image
// shorter than the trailer.
bool HasValidDigestTrailer(const uint8_t *image, size_t size);
inline bool HasValidDigestTrailer(const std::vector<uint8_t> &image) {
  return HasValidDigestTrailer(image.data(), image.size());
}

}  // namespace zento
