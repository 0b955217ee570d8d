/*
 * Appends an MD5 digest to an image and checks it by hashing everything before the last 16 bytes.
 */
#include "writers/DigestTrailer.h"

#include <cstring>

namespace zento {

void AppendDigestTrailer(std::vector<uint8_t> &image) {
  Digest digest = Md5(image.data(), image.size());
  image.insert(image.end(), digest.begin(), digest.end());
}

bool HasValidDigestTrailer(const uint8_t *image, size_t size) {
  // Keeps size - 16 from wrapping.
  if (size < 16) return false;
  Digest digest = Md5(image, size - 16);
  return memcmp(digest.data(), image + size - 16, 16) == 0;
}

}  // namespace zento
