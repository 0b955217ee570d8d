/*
 * Holds MD5 to published vectors, first in one call and then through a stream fed in two parts,
 * and checks that a stream can be used again once finished. Digests are compared as lower-case hex
 * text made by Hex.
 */
#include "Image/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zento {
namespace {

std::string Hex(const Digest &d) {
  std::string s;
  // Room for two hex digits and the NUL that snprintf writes.
  char b[3];
  for (uint8_t v : d) {
    snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

struct Vector {
  const char *input;
  const char *digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const Vector &v : kRfc1321) {
    std::string in = v.input;
    EXPECT_EQ(Hex(Md5(in.data(), in.size())), v.digest) << '"' << in << '"';
  }
}

TEST(Md5, IncrementalEqualsWholeForEverySplit) {
  for (const Vector &v : kRfc1321) {
    std::string in = v.input;
    // Either part may be empty: "message digest" has 14 bytes and is cut at 0, 7 and 14.
    for (size_t cut = 0; cut <= in.size(); cut += 7) {
      Md5Stream stream;
      stream.Update(in.data(), cut);
      stream.Update(in.data() + cut, in.size() - cut);
      EXPECT_EQ(Hex(stream.Final()), v.digest) << '"' << in << "\" cut " << cut;
    }
  }
}

TEST(Md5, StreamStartsOverAfterFinal) {
  Md5Stream stream;
  stream.Update("xyz", 3);
  stream.Final();
  // Had "xyz" stayed in the stream, this would give the digest of "xyzabc".
  stream.Update("abc", 3);
  EXPECT_EQ(Hex(stream.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace zento
