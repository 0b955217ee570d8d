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
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Image/SetComposer.h"
#include "engine/Exception.h"

namespace {

using namespace zento;

constexpr size_t kFirstBlock = size_t{1} << 20;    // the composer's first image block
constexpr size_t kFixedBuffers = size_t{2} << 20;  // zlib's buffers and state, and slack

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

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

int MemoryFile() {
  static int fd = memfd_create("set_bounds_fuzz", 0);
  if (fd < 0) abort();
  return fd;
}

std::string PutInput(const std::vector<uint8_t> &bytes) {
  int fd = MemoryFile();
  if (ftruncate(fd, 0) != 0) abort();
  if (!bytes.empty() &&
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    abort();
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t> &plain) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::vector<uint8_t> out(deflateBound(&z, plain.size()));
  z.next_in = const_cast<uint8_t *>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Set loading in container order, each image freed once read.
void Load(const std::string &path) {
  SetComposer composer;
  try {
    SetInfo header;
    composer.OpenForReading(path.c_str(), &header);
    for (int n = 0; n < header.parameterizerUnits; ++n) {
      ParameterizerUnitInfo record;
      uint8_t *a, *b;
      composer.ReadParameterizerUnit(&record, &a, &b);
      Block ha(a), hb(b);
    }
    for (int n = 0; n < header.labelerUnits; ++n) {
      LabelerUnitInfo record;
      uint8_t *image;
      composer.ReadLabelerUnit(&record, &image);
      Block h(image);
    }
    for (int n = 0; n < header.decoderUnits; ++n) {
      DecoderUnitInfo record;
      uint8_t *net, *blm, *tlm;
      composer.ReadDecoderUnit(&record, &net, &blm, &tlm);
      Block hn(net), hb(blm), ht(tlm);
    }
    composer.Close();
  } catch (Exception *e) {
    delete e;
  }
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
  const std::string path = PutInput(compressed ? Gzip(plain) : plain);

  const size_t length = plain.size();  // the stream's decompressed length
  live = peak = largest = 0;
  counting = true;
  Load(path);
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
