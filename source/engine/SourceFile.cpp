#include "engine/SourceFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Engine.h"
#include "engine/Exception.h"

namespace zento {

namespace {

// ---------------------------------------------------------------------------
// G.711 expansion

// A-law: the even bits of a code are inverted on the line. After undoing
// that, bit 7 is the sign (1 = positive), bits 6..4 the segment s and bits
// 3..0 the step q. In units of the 13-bit decoder output the magnitude is
// 2q + 1 in segment 0 and (2q + 33) * 2^(s - 1) above it; 16-bit samples
// carry it shifted left by 3.
int16_t ALawValue(uint8_t code) {
  const uint8_t a = code ^ 0x55;
  const int32_t segment = (a >> 4) & 0x07;
  const int32_t step = a & 0x0F;
  const int32_t magnitude = segment == 0 ? 2 * step + 1 : (2 * step + 33) << (segment - 1);
  const int32_t value = magnitude << 3;
  return static_cast<int16_t>((a & 0x80) != 0 ? value : -value);
}

// mu-law: every bit of a code is inverted on the line. After undoing that,
// bit 7 is the sign (1 = negative), bits 6..4 the segment s and bits 3..0
// the step q. In units of the 14-bit decoder output the magnitude is
// (2q + 33) * 2^s - 33; 16-bit samples carry it shifted left by 2.
int16_t MuLawValue(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int32_t segment = (u >> 4) & 0x07;
  const int32_t step = u & 0x0F;
  const int32_t magnitude = ((2 * step + 33) << segment) - 33;
  const int32_t value = magnitude << 2;
  return static_cast<int16_t>((u & 0x80) != 0 ? -value : value);
}

struct ExpansionTables {
  int16_t aLaw[256];
  int16_t muLaw[256];
  ExpansionTables() {
    for (int code = 0; code < 256; code++) {
      aLaw[code] = ALawValue(static_cast<uint8_t>(code));
      muLaw[code] = MuLawValue(static_cast<uint8_t>(code));
    }
  }
};

const ExpansionTables &Tables() {
  static const ExpansionTables tables;
  return tables;
}

// ---------------------------------------------------------------------------
// Messages

[[noreturn]] void RaiseNamed(ModuleCode code, const char *text, const char *name) {
  Raise(__FILE_NAME__, __LINE__, code, std::string(text) + name);
}

// text + name + ", error " + the runtime's error number.
[[noreturn]] void RaiseNamedErrno(ModuleCode code, const char *text, const char *name, int error) {
  RaiseNumber(__FILE_NAME__, __LINE__, code, std::string(text) + name + ", error ", error);
}

uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The bytes a RIFF chunk of this size takes: odd sizes have a pad byte.
off_t PaddedSize(uint32_t size) { return static_cast<off_t>(size) + (size & 1); }

// Reads exactly n bytes of a wave file: at the end of the file that is an
// invalid file, otherwise a read error.
void ReadExactly(std::FILE *file, void *data, size_t n, const char *name) {
  if (std::fread(data, 1, n, file) == n) return;
  const int error = errno;
  if (std::feof(file)) RaiseNamed(ModuleCode::SourceFile, "Invalid input file ", name);
  RaiseNamedErrno(ModuleCode::SourceFile, "Cannot read from input file ", name, error);
}

void Seek(std::FILE *file, off_t offset, int whence, const char *name) {
  if (fseeko(file, offset, whence) != 0) {
    RaiseNamedErrno(ModuleCode::SourceFile, "Cannot seek in input file ", name, errno);
  }
}

off_t Position(std::FILE *file, const char *name) {
  const off_t position = ftello(file);
  if (position < 0) {
    RaiseNamedErrno(ModuleCode::SourceFile, "Cannot get current position in input file ", name,
                    errno);
  }
  return position;
}

// Reads up to n 16-bit little-endian samples; the count read.
size_t ReadSamples(std::FILE *file, int16_t *samples, size_t n) {
  const size_t read = std::fread(samples, sizeof(int16_t), n, file);
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < read; i++) {
      const uint16_t v = static_cast<uint16_t>(samples[i]);
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
    }
  }
  return read;
}

// A sound block taken from the buffer that goes back unused unless it is
// delivered, so that the ring stays in step whatever ends the reading.
class BlockLease {
 public:
  explicit BlockLease(Buffer<SoundBlock> *buffer) : buffer_(buffer), block_(buffer->TakeFree()) {}
  ~BlockLease() {
    if (block_ == nullptr) return;
    try {
      buffer_->GiveBack();
    } catch (Exception *e) {
      delete e;
    }
  }
  BlockLease(const BlockLease &) = delete;
  BlockLease &operator=(const BlockLease &) = delete;
  SoundBlock *operator->() const { return block_; }
  SoundBlock *Get() const { return block_; }
  void Deliver() {
    block_ = nullptr;
    buffer_->Deliver();
  }
  void GiveBack() {
    block_ = nullptr;
    buffer_->GiveBack();
  }

 private:
  Buffer<SoundBlock> *buffer_;
  SoundBlock *block_;
};

// Closes a file on every way out of a scope unless it was released.
class FileCloser {
 public:
  explicit FileCloser(std::FILE *file) : file_(file) {}
  ~FileCloser() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
  std::FILE *Release() {
    std::FILE *file = file_;
    file_ = nullptr;
    return file;
  }

 private:
  std::FILE *file_;
};

bool IsBlank(int c) { return c >= 0 && c <= ' '; }

}  // namespace

int16_t SourceFile::ExpandALaw(uint8_t code) { return Tables().aLaw[code]; }

int16_t SourceFile::ExpandMuLaw(uint8_t code) { return Tables().muLaw[code]; }

SourceFile::~SourceFile() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(fileBuffer_);
  std::free(bytes_);
}

void SourceFile::Setup(Buffer<InputFileRequest> *requests, Buffer<SoundBlock> *sound,
                       ControlQueue *queue, int32_t frequency, float timeFrameRatio) {
  requests_ = requests;
  sound_ = sound;
  queue_ = queue;
  frequency_ = frequency;
  timeFrameRatio_ = timeFrameRatio;
}

// ---------------------------------------------------------------------------
// Requests from the host

void SourceFile::AddFile(const char *file, int32_t tag1, int32_t tag2) {
  if (file == nullptr) ZENTO_RAISE(SourceFile, "Invalid input file name (NULL)");
  const size_t length = std::strlen(file);
  if (length >= sizeof(InputFileRequest::name)) {
    ZENTO_RAISE_VALUE(SourceFile, "Input file name too long (", static_cast<int64_t>(length));
  }
  InputFileRequest *request = requests_->TakeFree();
  request->tag1 = tag1;
  request->tag2 = tag2;
  std::memcpy(request->name, file, length + 1);
  request->end = false;
  requests_->Deliver();
}

void SourceFile::AddListFile(const char *listFile) {
  if (listFile == nullptr) ZENTO_RAISE(ZENTO, "Invalid list file name (NULL)");
  std::FILE *list = std::fopen(listFile, "r");
  if (list == nullptr)
    RaiseNamedErrno(ModuleCode::ZENTO, "Cannot open list file ", listFile, errno);
  FileCloser closer(list);

  // One line at a time, without its leading and trailing blanks (bytes up
  // to the space character, line ends included). A name longer than the
  // request's name field is refused rather than cut.
  constexpr int32_t kLongest = sizeof(InputFileRequest::name) - 1;
  char line[kLongest + 1];
  int32_t lineNumber = 0;
  bool more = true;
  while (more) {
    lineNumber++;
    int32_t length = 0;
    int32_t kept = 0;  // up to the last character that is not blank
    bool tooLong = false;
    for (;;) {
      const int c = std::getc(list);
      if (c == EOF) {
        if (std::ferror(list)) {
          RaiseNamedErrno(ModuleCode::ZENTO, "Cannot read from list file ", listFile, errno);
        }
        more = false;
        break;
      }
      if (c == '\n') break;
      if (length == 0 && IsBlank(c)) continue;
      if (length == kLongest) {
        if (!IsBlank(c)) tooLong = true;
        continue;
      }
      line[length++] = static_cast<char>(c);
      if (!IsBlank(c)) kept = length;
    }
    if (tooLong) {
      RaiseNumber(__FILE_NAME__, __LINE__, ModuleCode::ZENTO,
                  std::string("Input file name too long in list file ") + listFile + " (line ",
                  lineNumber, ")");
    }
    if (kept == 0) continue;
    line[kept] = '\0';
    AddFile(line, 0, 0);
  }
  if (std::fclose(closer.Release()) != 0) {
    RaiseNamedErrno(ModuleCode::ZENTO, "Cannot close list file ", listFile, errno);
  }
}

bool SourceFile::GetInputFileLength(const char *file, int32_t *frames) {
  if (file == nullptr) ZENTO_RAISE(SourceFile, "Invalid input file name (NULL)");
  if (frames == nullptr) ZENTO_RAISE(SourceFile, "Invalid frame count pointer (NULL)");
  std::FILE *wave = std::fopen(file, "rb");
  if (wave == nullptr) {
    RaiseNamedErrno(ModuleCode::SourceFile, "Cannot open input file ", file, errno);
  }
  FileCloser closer(wave);
  const DataChunk data = ReadHeader(wave, file, static_cast<uint32_t>(frequency_),
                                    "Unsupported frequency in wave file ");
  if (std::fclose(closer.Release()) != 0) {
    RaiseNamedErrno(ModuleCode::SourceFile, "Cannot close input file ", file, errno);
  }
  double n = static_cast<double>(data.size) / static_cast<double>(data.samplesPerSecond) /
             static_cast<double>(timeFrameRatio_);
  if (data.encoding == WaveEncoding::Pcm16) n *= 0.5;
  // Truncated toward zero; a count beyond 32 bits cannot be given.
  n = std::min(std::trunc(n), 2147483648.0);
  if (!(n >= 1.0)) {
    *frames = 0;
    return false;
  }
  *frames = static_cast<int32_t>(n - 1.0);
  return true;
}

// ---------------------------------------------------------------------------
// The header

SourceFile::DataChunk SourceFile::ReadHeader(std::FILE *file, const char *name, uint32_t frequency,
                                             const char *frequencyMessage) {
  uint8_t riff[12];
  ReadExactly(file, riff, sizeof riff, name);
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    RaiseNamed(ModuleCode::SourceFile, "Invalid input file ", name);
  }
  uint8_t chunk[8];
  // Chunks before the format chunk are skipped by their size; a chunk of
  // odd size is followed by a pad byte, as RIFF has it.
  for (;;) {
    ReadExactly(file, chunk, sizeof chunk, name);
    if (std::memcmp(chunk, "fmt ", 4) == 0) break;
    Seek(file, PaddedSize(Get32(chunk + 4)), SEEK_CUR, name);
  }
  const uint32_t formatSize = Get32(chunk + 4);
  if (formatSize < 16) RaiseNamed(ModuleCode::SourceFile, "Invalid format of input file ", name);
  uint8_t body[16];
  ReadExactly(file, body, sizeof body, name);
  const WaveFormat format = WaveHeader::DecodeFormat(body);
  DataChunk data{WaveHeader::Encoding(format), format.samplesPerSecond, 0};
  if (data.encoding == WaveEncoding::Invalid) {
    RaiseNamed(ModuleCode::SourceFile, "Invalid format of input file ", name);
  }
  if (format.samplesPerSecond != frequency) {
    RaiseNamed(ModuleCode::SourceFile, frequencyMessage, name);
  }
  if (PaddedSize(formatSize) > 16) Seek(file, PaddedSize(formatSize) - 16, SEEK_CUR, name);
  for (;;) {
    ReadExactly(file, chunk, sizeof chunk, name);
    if (std::memcmp(chunk, "data", 4) == 0) break;
    Seek(file, PaddedSize(Get32(chunk + 4)), SEEK_CUR, name);
  }
  data.size = Get32(chunk + 4);
  return data;
}

// ---------------------------------------------------------------------------
// The thread

void SourceFile::ThreadBody() {
  // The byte array of 8-bit files lives as long as the thread.
  struct FreeBytes {
    uint8_t *&bytes;
    ~FreeBytes() {
      std::free(bytes);
      bytes = nullptr;
    }
  } freeBytes{bytes_};
  bool follow = false;

  SignalStarted();
  for (;;) {
    InputFileRequest *request = requests_->TakeFilled();
    if (request->end) {
      requests_->ReleaseSlot();
      SoundBlock *block = sound_->TakeFree();
      block->end = true;
      sound_->Deliver();
      while (queue_->Take(true).type != -1) {
      }
      return;
    }

    // Between files every message is taken, deferred ones included.
    for (ControlMessage m = queue_->Take(true); m.type != -1; m = queue_->Take(true)) {
      if (m.type == kStopSourceFile) {
        // The slot goes back so that whoever queued the wake-up request
        // behind a full buffer is not left waiting.
        requests_->ReleaseSlot();
        ClearCompletionMask();
        return;
      }
      if (m.type != kToggleFollowMode) {
        ZENTO_RAISE_NUMBER(SourceFile, "Unsupported message type ", m.type);
      }
      follow = !follow;
    }

    const char *name = request->name;
    file_ = std::fopen(name, "rb");
    if (file_ == nullptr) {
      const int error = errno;
      char warning[sizeof request->name + 64];
      std::snprintf(warning, sizeof warning, "Cannot open input file %s, error %d", name, error);
      if (ZENTOHandler *handler = GetEngine()->Handler()) handler->OnWarning(1, warning);
      requests_->ReleaseSlot();
      continue;
    }
    if (fileBuffer_ == nullptr) {
      fileBuffer_ = static_cast<char *>(std::malloc(kFileBufferSize));
      if (fileBuffer_ == nullptr) ZENTO_RAISE_NO_MEMORY(SourceFile);
    }
    if (std::setvbuf(file_, fileBuffer_, _IOFBF, kFileBufferSize) != 0) {
      RaiseNamedErrno(ModuleCode::SourceFile, "Cannot set buffer for input file ", name, errno);
    }

    const DataChunk data = ReadHeader(file_, name, static_cast<uint32_t>(frequency_),
                                      "Unsupported frequency in input file ");
    bool going = true;
    try {
      switch (data.encoding) {
        case WaveEncoding::Pcm16:
          going =
              (follow && data.size == 0) ? ReadFollowing(*request) : ReadPcm(*request, data.size);
          break;
        case WaveEncoding::ALaw:
          going = ReadCompanded(*request, data.size, Tables().aLaw);
          break;
        case WaveEncoding::MuLaw:
          going = ReadCompanded(*request, data.size, Tables().muLaw);
          break;
        case WaveEncoding::Invalid:
          break;  // refused by ReadHeader
      }
    } catch (SemaphoreShut &) {
      // The pipeline ended after a failure further on while this file was
      // being read: it is reported as not processed, like those queued.
      char warning[sizeof request->name + 64];
      std::snprintf(warning, sizeof warning, "Input file not processed %s", name);
      if (ZENTOHandler *handler = GetEngine()->Handler()) handler->OnWarning(3, warning);
      std::fclose(file_);
      file_ = nullptr;
      throw;
    }
    if (!going) {
      requests_->ReleaseSlot();
      ClearCompletionMask();
      return;
    }
    CloseFile(name);
    requests_->ReleaseSlot();
  }
}

bool SourceFile::PollMessage(const InputFileRequest &request) {
  const ControlMessage m = queue_->Take(false);
  if (m.type == -1) return true;
  if (m.type != kStopSourceFile) {
    ZENTO_RAISE_NUMBER(SourceFile, "Unsupported message type ", m.type);
  }
  CloseFile(request.name);
  return false;
}

void SourceFile::CloseFile(const char *name) {
  std::FILE *file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    RaiseNamedErrno(ModuleCode::SourceFile, "Cannot close input file ", name, errno);
  }
}

void SourceFile::DeliverBlock(SoundBlock *block, const InputFileRequest &request, int32_t count,
                              bool last) {
  block->count = count;
  block->last = last;
  block->tag1 = request.tag1;
  block->tag2 = request.tag2;
  const size_t length = strnlen(request.name, sizeof request.name - 1);
  std::memcpy(block->name, request.name, length);
  block->name[length] = '\0';
  block->end = false;
}

bool SourceFile::ReadPcm(const InputFileRequest &request, uint32_t dataSize) {
  uint32_t remaining = dataSize / 2;
  while (remaining > 0) {
    if (!PollMessage(request)) return false;
    BlockLease block(sound_);
    const uint32_t n = std::min(remaining, static_cast<uint32_t>(block->capacity));
    if (ReadSamples(file_, block->samples, n) != n) {
      const int error = errno;
      if (std::feof(file_)) RaiseNamed(ModuleCode::SourceFile, "Invalid input file ", request.name);
      RaiseNamedErrno(ModuleCode::SourceFile, "Cannot read from input file ", request.name, error);
    }
    remaining -= n;
    DeliverBlock(block.Get(), request, static_cast<int32_t>(n), remaining == 0);
    block.Deliver();
  }
  return true;
}

bool SourceFile::ReadCompanded(const InputFileRequest &request, uint32_t dataSize,
                               const int16_t *table) {
  uint32_t remaining = dataSize;
  while (remaining > 0) {
    if (!PollMessage(request)) return false;
    BlockLease block(sound_);
    if (bytes_ == nullptr) {
      bytes_ = static_cast<uint8_t *>(std::malloc(block->capacity > 0 ? block->capacity : 1));
      if (bytes_ == nullptr) ZENTO_RAISE_NO_MEMORY(SourceFile);
    }
    const uint32_t n = std::min(remaining, static_cast<uint32_t>(block->capacity));
    if (std::fread(bytes_, 1, n, file_) != n) {
      const int error = errno;
      if (std::feof(file_)) RaiseNamed(ModuleCode::SourceFile, "Invalid input file ", request.name);
      RaiseNamedErrno(ModuleCode::SourceFile, "Cannot read from input file ", request.name, error);
    }
    for (uint32_t i = 0; i < n; i++) block->samples[i] = table[bytes_[i]];
    remaining -= n;
    DeliverBlock(block.Get(), request, static_cast<int32_t>(n), remaining == 0);
    block.Deliver();
  }
  return true;
}

bool SourceFile::ReadFollowing(const InputFileRequest &request) {
  const char *name = request.name;
  const off_t sizeField = Position(file_, name) - 4;
  const off_t dataStart = sizeField + 4;
  // Waits between looks at the file; a wait the engine can cut short.
  struct Pause {
    SemaphoreHandle semaphore = CreateSemaphore(0, 1);
    ~Pause() { CloseSemaphore(semaphore); }
  } pause;
  bool sizeKnown = false;
  bool shortBlock = false;
  off_t resume = 0;
  for (;;) {
    if (sizeKnown && shortBlock) return true;
    if (!PollMessage(request)) return false;
    if (resume != 0) {
      uint8_t size[4];
      Seek(file_, sizeField, SEEK_SET, name);
      ReadExactly(file_, size, sizeof size, name);
      Seek(file_, resume, SEEK_SET, name);
      resume = 0;
      if (Get32(size) != 0) sizeKnown = true;
    }
    BlockLease block(sound_);
    const size_t capacity = static_cast<size_t>(block->capacity);
    const size_t n = ReadSamples(file_, block->samples, capacity);
    if (n < capacity && !std::feof(file_)) {
      RaiseNamedErrno(ModuleCode::SourceFile, "Cannot read from input file ", name, errno);
    }
    shortBlock = n < capacity;
    const bool last = shortBlock && sizeKnown;
    if (n > 0 || last) {
      DeliverBlock(block.Get(), request, static_cast<int32_t>(n), last);
      block.Deliver();
    } else {
      block.GiveBack();
    }
    if (!shortBlock || sizeKnown) continue;
    // The writer is still at work. Resume after the last whole sample: a
    // half-written sample is read again once it is complete.
    const off_t position = Position(file_, name);
    resume = position - (position - dataStart) % 2;
    WaitSemaphore(pause.semaphore, kFollowPauseMilliseconds);
  }
}

}  // namespace zento
