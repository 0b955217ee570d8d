// Fuzzes the bounds of set loading: whatever the size fields and counts of
// a set say, SetComposer allocates only in step with the bytes that the
// stream really holds. A set whose records claim huge images backed by a
// run of zeros (which compresses to almost nothing) must be refused, or read,
// without a block larger than twice the stream's decompressed length (at
// least the first image block of 1 MiB) and without holding more than four
// times that length beside the reader's fixed buffers.
//
// Input: byte 0 is the number of KiB of zeros appended to the rest, which is
// a set file's plain bytes; byte 1 bit 0 chooses a gzip stream (set) or the
// plain bytes (clear). Each run loads the set as the engine does, with the
// allocations counted by the sanitizer's hooks; a block or a total beyond
// the bounds traps.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SetLoading.h"

namespace {

using namespace zento;

constexpr size_t kFirstBlock = size_t{1} << 20;    // the composer's first image block
constexpr size_t kFixedBuffers = size_t{2} << 20;  // zlib's buffers and state, and slack

// Allocation counts while a load runs (the fuzzer runs one input at a time
// on one thread).
bool counting = false;
size_t live = 0;
size_t peak = 0;
size_t largest = 0;

void OnMalloc(const volatile void *, size_t size) {
  if (!counting) return;
  live += size;
  peak = std::max(peak, live);
  largest = std::max(largest, size);
}

void OnFree(const volatile void *p) {
  if (!counting || p == nullptr) return;
  const void *block = const_cast<const void *>(p);
  if (!__sanitizer_get_ownership(block)) return;
  const size_t size = __sanitizer_get_allocated_size(block);
  live = size > live ? 0 : live - size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  (void)installed;
  if (size < 2) return 0;
  const size_t zeros = size_t{data[0]} << 10;
  const bool compressed = (data[1] & 1) != 0;
  std::vector<uint8_t> plain(data + 2, data + size);
  plain.resize(plain.size() + zeros, 0);
  const std::vector<uint8_t> stream = compressed ? fuzz::Gzip(plain.data(), plain.size()) : plain;
  const std::string path = fuzz::PutInMemoryFile(stream.data(), stream.size());

  const size_t length = plain.size();  // the stream's decompressed length
  live = peak = largest = 0;
  counting = true;
  fuzz::LoadSet(path);
  counting = false;
  const size_t blockLimit = std::max(kFirstBlock, 2 * length);
  const size_t totalLimit = 4 * length + kFirstBlock + kFixedBuffers;
  if (largest > blockLimit || peak > totalLimit) {
    fprintf(stderr, "set of %zu bytes: largest block %zu (limit %zu), peak %zu (limit %zu)\n",
            length, largest, blockLimit, peak, totalLimit);
    __builtin_trap();
  }
  return 0;
}
