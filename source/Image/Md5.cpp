/*
 * Computes MD5 digests by running the platform library's context inside the stream object's own
 * byte buffer; the one-shot function is a short-lived stream.
 */
#include "Image/Md5.h"

#include <md5.h>

#include <new>

namespace zento {

static_assert(sizeof(MD5_CTX) <= 128, "MD5 context does not fit");
static_assert(alignof(MD5_CTX) <= 8, "MD5 context alignment");

namespace {

MD5_CTX *Context(unsigned char *storage) {
  // The buffer is declared as bytes, so launder is needed to reach the MD5_CTX that the
  // constructor placed there.
  return std::launder(reinterpret_cast<MD5_CTX *>(storage));
}

}  // namespace

Md5Stream::Md5Stream() {
  MD5_CTX *ctx = new (context_) MD5_CTX;
  MD5Init(ctx);
}

void Md5Stream::Update(const void *data, size_t size) {
  if (size != 0) MD5Update(Context(context_), static_cast<const uint8_t *>(data), size);
}

Digest Md5Stream::Final() {
  Digest digest;
  MD5Final(digest.data(), Context(context_));
  MD5Init(Context(context_));
  return digest;
}

Digest Md5(const void *data, size_t size) {
  Md5Stream stream;
  stream.Update(data, size);
  return stream.Final();
}

}  // namespace zento
