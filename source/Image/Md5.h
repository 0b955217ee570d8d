// MD5 digests (RFC 1321) of byte ranges. Images in a set are identified and
// protected by these: each decoder image ends with the digest of its other
// bytes, a network image starts with the digest of its tied-state list and a
// bigram image with the digest of its network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zento {

using Digest = std::array<uint8_t, 16>;

// Digest of size bytes at data (data may be null when size is 0).
Digest Md5(const void *data, size_t size);

// Incremental digest: Update any number of times, then Final once. After
// Final the stream starts over as if newly constructed.
class Md5Stream {
 public:
  Md5Stream();
  void Update(const void *data, size_t size);
  Digest Final();

 private:
  // Room for the library's context, kept opaque so that users of this
  // header need not see the library's header.
  alignas(8) unsigned char context_[128];
};

}  // namespace zento
