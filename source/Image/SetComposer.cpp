/*
 * Reads, writes and copies set files, which are gzip streams of a header followed by unit records,
 * each with its images directly behind it. Nothing here seeks, so units must be read or copied in
 * stream order, and the sizes in a record decide how many bytes follow it. A SetComposer owns one
 * stream and a copy of its name, from one of the OpenFor calls until Close or the destructor. Read
 * and Write transfer every byte asked for or raise, and images that are read pass to the caller as
 * malloc blocks.
 */
#include "Image/SetComposer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "Image/LabelerImage.h"
#include "Image/Md5.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr char kMagic[] = "ZENTO_SET_002.0";
// The comparison leaves out the terminating NUL.
constexpr size_t kMagicLength = 15;

// zlib's read and write calls take an unsigned count and answer an int, so
// no single call may ask for more than this.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// The first block of an image is at most this large; it then doubles while
// the stream keeps delivering bytes, up to the image's size.
constexpr size_t kFirstImageBlock = size_t{1} << 20;

// Input buffer of the gzip reader.
constexpr unsigned kStreamBuffer = 256u << 10;

// The blocks held this way come from malloc, realloc or strdup, so they must go back through free
// and not delete.
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using HeapBlock = std::unique_ptr<uint8_t, FreeDeleter>;

// Composes text from pieces and an optional trailing errno; an allocation
// failure while composing becomes "Not enough memory".
[[noreturn]] void RaiseComposed(int line, std::string_view a, std::string_view b = {},
                                std::string_view c = {}, const int *error = nullptr) {
  std::string text;
  try {
    // Stays empty when no error number is given, so the append below then adds nothing.
    char digits[24] = "";
    if (error != nullptr) snprintf(digits, sizeof digits, "%d", *error);
    text.reserve(a.size() + b.size() + c.size() + sizeof digits);
    text.append(a).append(b).append(c).append(digits);
  } catch (const std::bad_alloc &) {
    RaiseNoMemory(__FILE_NAME__, line, ModuleCode::SetComposer);
  }
  Raise(__FILE_NAME__, line, ModuleCode::SetComposer, text);
}

// A macro so that __LINE__ is that of the raising statement. Strings built in the arguments live
// until the call ends, which keeps the string_views on them valid.
#define SET_RAISE(...) RaiseComposed(__LINE__, __VA_ARGS__)

// name_ is null before the first Open and after Close, and a string_view must not be built from a
// null pointer.
const char *Text(const char *name) { return name != nullptr ? name : ""; }

}  // namespace

// The result of gzclose is dropped here. A writer has to call Close to learn whether the last
// buffered bytes were written.
SetComposer::~SetComposer() {
  if (file_ != nullptr) gzclose(file_);
  free(name_);
}

void SetComposer::RaiseRead() const {
  // Saved before the message is composed, since the calls made for that may change errno.
  int error = errno;
  SET_RAISE("Cannot read from set file ", Text(name_), ", error ", &error);
}

void SetComposer::RaiseWrite() const {
  int error = errno;
  SET_RAISE("Cannot write to set file ", Text(name_), ", error ", &error);
}

void SetComposer::Open(const char *file, const char *mode) {
  if (file_ != nullptr) SET_RAISE("Set file already opened");
  if (file == nullptr) file = "";
  // A failed Open leaves its name behind with no stream, so the old copy is freed before a new one
  // is made.
  free(name_);
  name_ = strdup(file);
  if (name_ == nullptr) ZENTO_RAISE_NO_MEMORY(SetComposer);
  // gzopen can fail without setting errno; clearing it makes the message show 0 instead of a
  // number left by an earlier call.
  errno = 0;
  file_ = gzopen(file, mode);
  if (file_ == nullptr) {
    int error = errno;
    SET_RAISE("Cannot open set file ", name_, ", error ", &error);
  }
  // zlib accepts a buffer size only before the first read or write on the stream.
  gzbuffer(file_, kStreamBuffer);
}

// Reads exactly size bytes of the named piece. A stream that ends before
// them (the file, or its compressed data, cut short) says so; any other
// failure reports the system's error number.
void SetComposer::Read(void *buffer, size_t size, const char *what) {
  uint8_t *at = static_cast<uint8_t *>(buffer);
  while (size > 0) {
    unsigned step = static_cast<unsigned>(std::min(size, kMaxTransfer));
    errno = 0;
    // Without an open stream this gives -1 while zlibError stays Z_OK, so the failure is reported
    // as a read error with number 0 and not as a file that ended.
    int got = file_ != nullptr ? gzread(file_, at, step) : -1;
    if (got != static_cast<int>(step)) {
      int zlibError = Z_OK;
      if (file_ != nullptr) gzerror(file_, &zlibError);
      // Two forms of a short file: the data simply stops (20 of 50 bytes with no zlib error), or
      // the compressed stream breaks off and zlib reports Z_BUF_ERROR.
      const bool ended = (got >= 0 && zlibError == Z_OK) || zlibError == Z_BUF_ERROR;
      if (ended && errno == 0) SET_RAISE("Set file ", Text(name_), std::string(" ends in ") + what);
      RaiseRead();
    }
    at += step;
    size -= step;
  }
}

void SetComposer::Write(const void *buffer, size_t size) {
  const uint8_t *at = static_cast<const uint8_t *>(buffer);
  while (size > 0) {
    unsigned step = static_cast<unsigned>(std::min(size, kMaxTransfer));
    errno = 0;
    // gzwrite answers 0 on failure, and step is at least 1, so a failed write and a missing stream
    // both fail the comparison. Success only means that zlib has taken the bytes; the rest is
    // flushed by Close.
    int put = file_ != nullptr ? gzwrite(file_, at, step) : 0;
    if (put != static_cast<int>(step)) RaiseWrite();
    at += step;
    size -= step;
  }
}

uint8_t *SetComposer::ReadImage(uint32_t size, const char *what, const SizeField *field) {
  if (size == 0) return nullptr;
  if (size > kMaxImageSize) {
    SET_RAISE("Image too large in set file ", Text(name_), " (" + std::to_string(size) + ")");
  }
  // Memory grows with the bytes that really arrive, so a wrong size in a record does not cause one
  // huge allocation. An image of 3 MiB goes through blocks of 1, 2 and 3 MiB.
  size_t capacity = std::min<size_t>(size, kFirstImageBlock);
  HeapBlock block(static_cast<uint8_t *>(malloc(capacity)));
  if (!block) ZENTO_RAISE_NO_MEMORY(SetComposer);
  size_t filled = 0;
  // An image's own size field: a record that disagrees with it is refused
  // as soon as the field is read (a shorter image is its reader's to
  // refuse).
  if (field != nullptr && capacity >= field->offset + 4) {
    filled = field->offset + 4;
    Read(block.get(), filled, what);
    uint32_t own;
    memcpy(&own, block.get() + field->offset, sizeof own);
    if (own != size) {
      SET_RAISE(field->mismatch, Text(name_),
                " (" + std::to_string(own) + " against " + std::to_string(size) + ")");
    }
  }
  // At the top of each pass the first filled bytes are valid, including those already read for the
  // size field, and only the rest of the block is requested.
  for (;;) {
    Read(block.get() + filled, capacity - filled, what);
    filled = capacity;
    if (filled == size) break;
    capacity = std::min<size_t>(size, capacity * 2);
    // When realloc fails the old block is still valid and still owned by block, which frees it. On
    // success the old pointer is dead, so it is released without being freed before the new one is
    // taken over.
    uint8_t *grown = static_cast<uint8_t *>(realloc(block.get(), capacity));
    if (grown == nullptr) ZENTO_RAISE_NO_MEMORY(SetComposer);
    block.release();
    block.reset(grown);
  }
  return block.release();
}

void SetComposer::OpenForReading(const char *file, SetInfo *header) {
  Open(file, "rb");
  reading_ = true;
  Read(header, sizeof(SetInfo), "the set header");
  if (memcmp(header->magic, kMagic, kMagicLength) != 0) {
    const char *bytes = reinterpret_cast<const char *>(header);
    // A header that does not match may hold no NUL at all, so the text length is limited to the
    // header's size.
    SET_RAISE("Set version mismatch (", std::string_view(bytes, strnlen(bytes, sizeof(SetInfo))),
              ")");
  }
}

void SetComposer::ReadParameterizerUnit(ParameterizerUnitInfo *record, uint8_t **plpImage,
                                        uint8_t **sdImage) {
  *plpImage = nullptr;
  *sdImage = nullptr;
  Read(record, sizeof *record, "a parameterizer unit record");
  // The casts turn a negative size into a value of at least 2147483648 for ReadImage's limit test.
  // Both images stay in owning blocks until the end, so a failure in the second read frees the
  // first.
  HeapBlock plp(ReadImage(static_cast<uint32_t>(record->plpImageSize), "the PLP image"));
  HeapBlock sd(ReadImage(static_cast<uint32_t>(record->sdImageSize), "the silence detector image"));
  *plpImage = plp.release();
  *sdImage = sd.release();
}

void SetComposer::ReadLabelerUnit(LabelerUnitInfo *record, uint8_t **image) {
  *image = nullptr;
  Read(record, sizeof *record, "a labeler unit record");
  static const SizeField kLabelerSize = {offsetof(LabelerImageHeader, totalSize),
                                         "Labeler image size differs from its record in set file "};
  *image = ReadImage(record->imageSize, "the labeler image", &kLabelerSize);
}

void SetComposer::ReadDecoderUnit(DecoderUnitInfo *record, uint8_t **network, uint8_t **bigram,
                                  uint8_t **trigram) {
  *network = nullptr;
  *bigram = nullptr;
  *trigram = nullptr;
  Read(record, sizeof *record, "a decoder unit record");
  // An image too short to hold its trailer cannot match it and counts as
  // corrupted.
  auto intact = [](const uint8_t *image, uint32_t size) {
    if (size == 0) return true;
    if (size < 16) return false;
    // The last 16 bytes are the MD5 digest of those before them: in an image of 1000 bytes, bytes
    // 0 to 983 are hashed and compared with bytes 984 to 999.
    Digest digest = Md5(image, size - 16);
    return memcmp(digest.data(), image + size - 16, 16) == 0;
  };
  const uint32_t networkSize = record->networkImageSize;
  const uint32_t bigramSize = record->bigramImageSize;
  const uint32_t trigramSize = record->trigramImageSize;
  HeapBlock net(ReadImage(networkSize, "the network image"));
  // Each image is checked before the next one is read, so the message names the first damaged one.
  if (!intact(net.get(), networkSize))
    SET_RAISE("Corrupted network image in set file ", Text(name_));
  HeapBlock blm(ReadImage(bigramSize, "the bigram language model image"));
  if (!intact(blm.get(), bigramSize))
    SET_RAISE("Corrupted bigram language model image in set file ", Text(name_));
  HeapBlock tlm(ReadImage(trigramSize, "the trigram language model image"));
  if (!intact(tlm.get(), trigramSize))
    SET_RAISE("Corrupted trigram language model image in set file ", Text(name_));
  *network = net.release();
  *bigram = blm.release();
  *trigram = tlm.release();
}

void SetComposer::OpenForWriting(const char *file, const SetInfo *header) {
  char mode[8];
  // Gives "wb1", binary writing at zlib's fastest compression level.
  snprintf(mode, sizeof mode, "wb%d", 1);
  Open(file, mode);
  reading_ = false;
  Write(header, sizeof(SetInfo));
}

void SetComposer::WriteLabelerUnit(const LabelerUnitInfo *record, const uint8_t *image) {
  Write(record, sizeof *record);
  const uint32_t size = record->imageSize;
  if (size == 0) return;
  if (image == nullptr) {
    // RaiseWrite takes its number from errno, so a missing image for a non-zero size is reported
    // as an invalid argument.
    errno = EINVAL;
    RaiseWrite();
  }
  Write(image, size);
}

void SetComposer::CopyBytes(SetComposer &source, uint64_t total) {
  if (total == 0) return;
  // The buffer is never larger than the data, so a small unit does not allocate a full chunk.
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(total, kCopyChunk));
  HeapBlock buffer(static_cast<uint8_t *>(malloc(chunk)));
  if (!buffer) ZENTO_RAISE_NO_MEMORY(SetComposer);
  while (total > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total, chunk));
    source.Read(buffer.get(), n, "the copied bytes");
    Write(buffer.get(), n);
    total -= n;
  }
}

void SetComposer::CopyParameterizerUnit(SetComposer &source) {
  ParameterizerUnitInfo record;
  source.Read(&record, sizeof record, "a unit record");
  Write(&record, sizeof record);
  // The sizes are made unsigned before they are widened, otherwise a negative one would be
  // sign-extended; the 64-bit sum cannot wrap.
  CopyBytes(source, uint64_t{static_cast<uint32_t>(record.plpImageSize)} +
                        static_cast<uint32_t>(record.sdImageSize));
}

void SetComposer::CopyDecoderUnit(SetComposer &source) {
  DecoderUnitInfo record;
  source.Read(&record, sizeof record, "a unit record");
  Write(&record, sizeof record);
  // Widening the first operand makes the whole sum 64-bit, so three large images cannot wrap it.
  CopyBytes(source,
            uint64_t{record.networkImageSize} + record.bigramImageSize + record.trigramImageSize);
}

void SetComposer::WriteEnd() {
  const uint8_t end = 0;
  Write(&end, 1);
}

void SetComposer::Close() {
  int result = Z_OK;
  int error = 0;
  if (file_ != nullptr) {
    errno = 0;
    result = gzclose(file_);
    error = errno;
    // Cleared before anything can raise, so that the destructor does not close the stream a second
    // time.
    file_ = nullptr;
  }
  // A local owner frees the name on every way out, while the messages below can still use it.
  std::unique_ptr<char, FreeDeleter> name(name_);
  name_ = nullptr;
  // A stream that ends before its gzip trailer is a short read, not a
  // system error (errno is 0).
  if (result == Z_BUF_ERROR && reading_) {
    SET_RAISE("Set file ", Text(name.get()), " ends before the end of its gzip stream");
  }
  if (result != Z_OK) SET_RAISE("Cannot close set file ", Text(name.get()), ", error ", &error);
}

bool SetComposer::GetNewSetInfo(const char *file, SetInfo *header) {
  if (header == nullptr) return false;
  SetComposer composer;
  try {
    composer.OpenForReading(file, header);
    // Closing inside the try means that a failure reported by gzclose also gives false. On false
    // the header may already hold bytes from the file.
    composer.Close();
    return true;
  } catch (Exception *record) {
    // Exceptions are thrown as pointers here, so the handler that ends one must delete it.
    delete record;
  }
  return false;  // the destructor closes the file
}

}  // namespace zento
