// Playback: the sound output thread plays stretches of 16-bit mono wave
// files through an ALSA playback PCM (POSIX/SoundOutputPOSIX.h), ten
// buffers of 4410 bytes at a time, refilled as the device returns them.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "POSIX/SoundOutputPOSIX.h"
#include "engine/DeviceModules.h"
#include "engine/Engine.h"

namespace zento {

namespace {

constexpr int kBuffers = 10;
constexpr uint32_t kBufferBytes = 4410;
constexpr int32_t kWarningPlayback = 2;

// What to report when a buffer has been played. The name is a copy, because the request it came
// from may be freed while its last buffers are still playing; position 0 means no report.
struct BufferRecord {
  char *name = nullptr;
  float position = 0.0f;
};

void FreeRequest(PlayRequest *request) {
  if (request == nullptr) return;
  delete[] request->file;
  delete request;
}

uint32_t U32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The working state of the thread.
struct Player {
  int16_t *data[kBuffers] = {};
  WaveBuffer headers[kBuffers];
  BufferRecord records[kBuffers];
  WaveOutDevice device;
  uint32_t deviceRate = 0;
  uint32_t fileRate = 0;
  // Free buffers are only counted and next walks round the ring, so buffers must come back in the
  // order they were written.
  int freeBuffers = kBuffers;
  int next = 0;
  int64_t remaining = 0;
  PlayRequest *current = nullptr;

  // The device is closed before the sample memory that its queued buffers point to is freed.
  ~Player() {
    device.Close();
    for (int i = 0; i < kBuffers; i++) {
      delete[] data[i];
      delete[] records[i].name;
    }
    FreeRequest(current);
  }
};

}  // namespace

SoundOutput::~SoundOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

// Allocates all buffers before signalling the start, then serves one message at a time. A start
// message opens a file and fills the free buffers; each returned buffer triggers another fill
// until the stretch is used up. The lambdas share the player state and file_, so they may run on
// this thread only.
void SoundOutput::ThreadBody() {
  if (!Thread::EnsureMessageQueue()) ZENTO_RAISE_NO_MEMORY(SoundOutput);
  Player *player = new (std::nothrow) Player;
  if (player == nullptr) ZENTO_RAISE_NO_MEMORY(SoundOutput);
  struct Owner {
    Player *p;
    ~Owner() { delete p; }
  } owner{player};
  for (int i = 0; i < kBuffers; i++) {
    player->data[i] = new (std::nothrow) int16_t[kBufferBytes / 2];
    if (player->data[i] == nullptr) ZENTO_RAISE_NO_MEMORY(SoundOutput);
    player->headers[i].data = player->data[i];
    player->headers[i].user = static_cast<uintptr_t>(i);
  }
  SignalStarted();
  Player &p = *player;
  Engine *engine = GetEngine();
  ZENTOHandler *handler = engine->Handler();
  const std::string none;
  auto name = [&]() -> std::string { return p.current != nullptr ? p.current->file : none; };
  auto raise = [&](const std::string &text) { ZENTO_RAISE(SoundOutput, text); };
  auto fileError = [&](const char *text) {
    raise(std::string(text) + name() + ", error " + std::to_string(errno));
  };
  auto closeFile = [&] {
    if (file_ == nullptr) return;
    std::FILE *f = file_;
    // Cleared before fclose, so that after a failed close the cleanup in the message loop does not
    // close the file again.
    file_ = nullptr;
    if (std::fclose(f) != 0) fileError("Cannot close sound output file ");
  };
  auto dropRequest = [&] {
    closeFile();
    FreeRequest(p.current);
    p.current = nullptr;
  };
  auto read = [&](void *into, size_t n) {
    if (std::fread(into, 1, n, file_) != n) {
      if (std::feof(file_)) raise("Invalid sound output file " + name());
      fileError("Cannot read from sound output file ");
    }
  };
  auto skip = [&](long n) {
    if (n != 0 && std::fseek(file_, n, SEEK_CUR) != 0)
      fileError("Cannot seek in sound output file ");
  };
  // Negative codes raise and are printed as unsigned 32-bit numbers: -5 appears as 4294967291.
  auto device = [&](const char *text, int rc) {
    if (rc < 0) raise(std::string(text) + std::to_string(static_cast<uint32_t>(rc)));
  };
  auto resetDevice = [&] {
    if (!p.device.IsOpen()) return;
    device("Cannot reset sound output device, error ", p.device.Reset());
    // Buffers cut off by the reset still come back as messages; position 0 keeps them from being
    // reported as played.
    for (BufferRecord &r : p.records) r.position = 0.0f;
  };
  // Queues data until the stretch ends or no buffer is free. The counters change only after a
  // successful write, so a failed one leaves the buffer free.
  auto fill = [&] {
    while (p.current != nullptr && p.remaining > 0 && p.freeBuffers > 0) {
      const uint32_t n =
          static_cast<uint32_t>(p.remaining < kBufferBytes ? p.remaining : kBufferBytes);
      WaveBuffer &header = p.headers[p.next];
      read(header.data, n);
      // Read once per buffer: a volume change is heard only after the buffers already queued.
      const float factor = volumeFactor_.load();
      if (factor != 1.0f) {
        for (uint32_t i = 0; i < n / 2; i++) {
          const double scaled = std::trunc(static_cast<double>(header.data[i]) * factor);
          header.data[i] =
              static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(scaled)));
        }
      }
      // Here end is the running position in seconds of the file. At 22050 Hz a full buffer adds
      // 4410 / 44100 = 0.1 s, whatever rate the device runs at.
      p.current->end = static_cast<float>(static_cast<double>(p.current->end) +
                                          static_cast<double>(n) / (2.0 * p.fileRate));
      p.records[p.next].position = p.current->end;
      header.length = n;
      device("Cannot write to sound output, error ", p.device.Write(&header));
      // Taken before the count drops: if all buffers were free, this one begins the sound, so the
      // status bit is set and the start is reported.
      const bool wasIdle = p.freeBuffers == kBuffers;
      p.next = (p.next + 1) % kBuffers;
      p.remaining -= n;
      p.freeBuffers--;
      if (wasIdle) {
        engine->SetStatusBits(ZENTO_STATUS_PLAYING, true);
        if (handler != nullptr) handler->OnPlayback(p.current->start, p.current->file);
      }
    }
    // All data is queued, though not yet played. The file and request can go now because the
    // records hold their own names.
    if (p.current != nullptr && p.remaining <= 0) dropRequest();
  };
  // Takes ownership of the request and replaces whatever is playing. Bad files raise, and the
  // message loop then drops the request; a stretch with nothing to play is dropped silently.
  auto start = [&](PlayRequest *request) {
    resetDevice();
    if (p.current != nullptr) dropRequest();
    p.current = request;
    file_ = std::fopen(request->file, "rb");
    // A file that cannot be opened is only a warning, and the thread goes on to the next message.
    if (file_ == nullptr) {
      const std::string warning =
          "Cannot open sound output file " + name() + ", error " + std::to_string(errno);
      if (handler != nullptr) handler->OnWarning(kWarningPlayback, warning.c_str());
      FreeRequest(p.current);
      p.current = nullptr;
      return;
    }
    uint8_t riff[12];
    read(riff, sizeof riff);
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
      raise("Invalid sound output file " + name());
    }
    uint8_t chunk[8];
    // Skips other chunks by the size in their 8-byte header until the format is found. Reaching
    // the end of the file first makes read raise.
    for (;;) {
      read(chunk, sizeof chunk);
      if (std::memcmp(chunk, "fmt ", 4) == 0) break;
      skip(static_cast<long>(U32(chunk + 4)));
    }
    const uint32_t formatSize = U32(chunk + 4);
    uint8_t format[16];
    read(format, sizeof format);
    if (U16(format) != 1 || U16(format + 14) != 16 || U16(format + 2) != 1) {
      raise("Invalid format of sound output file " + name());
    }
    const uint32_t samplesPerSecond = U32(format + 4);
    // Rate 0 means the file's own rate. Another rate changes the playing speed, while positions
    // still follow fileRate.
    if (request->rate == 0) request->rate = static_cast<int32_t>(samplesPerSecond);
    p.fileRate = samplesPerSecond;
    const uint32_t rate = static_cast<uint32_t>(request->rate);
    // An open device is kept when the rate is unchanged.
    if (rate != p.deviceRate || !p.device.IsOpen()) {
      p.device.Close();
      p.deviceRate = rate;
      int rc = p.device.Open(device_, rate, Thread::Current()->Id());
      if (rc < 0) raise("Cannot open sound output device, error " + p.device.Describe());
    }
    // The format chunk may be longer than the 16 bytes read: a size of 18 leaves 2 to skip.
    skip(static_cast<long>(formatSize) - 16);
    for (;;) {
      read(chunk, sizeof chunk);
      if (std::memcmp(chunk, "data", 4) == 0) break;
      skip(static_cast<long>(U32(chunk + 4)));
    }
    const int64_t dataBytes = U32(chunk + 4);
    const float f = static_cast<float>(p.fileRate);
    int64_t first = 0;
    if (request->start >= 0.0f) {
      // Doubling after truncation keeps the offset on a sample boundary: 1.5 s at 8000 Hz is
      // sample 12000, byte 24000.
      first = 2 * static_cast<int64_t>(std::trunc(f * request->start));
      if (first >= dataBytes) {
        dropRequest();
        return;
      }
    } else {
      // A negative start counts back from the end of the data: -0.5 s at 8000 Hz begins 8000 bytes
      // before it, or at the first sample if the file is shorter.
      first = dataBytes + 2 * static_cast<int64_t>(std::trunc(f * request->start));
      if (first < 0) first = 0;
    }
    skip(static_cast<long>(first));
    int64_t last = 0;
    if (request->end > 0.0f) {
      last = 2 * static_cast<int64_t>(std::trunc(f * request->end));
      if (last > dataBytes) last = dataBytes;
    } else {
      // An end of 0 plays to the end of the data, and a negative one stops that many seconds
      // before it.
      last = dataBytes + 2 * static_cast<int64_t>(std::trunc(f * request->end));
    }
    p.remaining = last - first;
    if (p.remaining <= 0) {
      dropRequest();
      return;
    }
    for (BufferRecord &r : p.records) {
      delete[] r.name;
      r.name = nullptr;
      const size_t length = std::strlen(request->file) + 1;
      r.name = new (std::nothrow) char[length];
      if (r.name == nullptr) ZENTO_RAISE_NO_MEMORY(SoundOutput);
      std::memcpy(r.name, request->file, length);
    }
    // From here on end no longer holds the requested end, which is already in remaining, but the
    // position that fill advances.
    request->end = request->start;
    fill();
  };
  auto returned = [&] {
    p.freeBuffers++;
    if (p.freeBuffers == kBuffers) engine->SetStatusBits(ZENTO_STATUS_PLAYING, false);
  };

  auto handle = [&](const ThreadMessage &message) {
    switch (message.id) {
      case kStartMessage:
        start(reinterpret_cast<PlayRequest *>(message.wParam));
        break;
      case kStopMessage:
        resetDevice();
        if (p.current != nullptr) dropRequest();
        break;
      case kPauseMessage:
        if (p.device.IsOpen()) {
          device("Cannot pause sound output device, error ", p.device.Pause());
        }
        break;
      case kUnpauseMessage:
        if (p.device.IsOpen()) {
          device("Cannot restart sound output device, error ", p.device.Restart());
        }
        break;
      case kWaveOutDone: {
        const BufferRecord &record =
            p.records[reinterpret_cast<WaveBuffer *>(message.wParam)->user];
        // Reported before fill runs, since fill may reuse this record for the next stretch of
        // data.
        if (record.position != 0.0f && handler != nullptr) {
          handler->OnPlayback(record.position, record.name);
        }
        returned();
        fill();
        break;
      }
      case kEndMessage: {
        resetDevice();
        if (p.current != nullptr) dropRequest();
        ThreadMessage done;
        // Collects the buffers already returned without waiting for more; the last of the ten
        // clears the playing status.
        while (p.freeBuffers < kBuffers &&
               Thread::PeekMessage(&done, kWaveOutDone, kWaveOutDone, true)) {
          returned();
        }
        p.device.Close();
        // Start requests still queued own memory that nobody else would free.
        while (Thread::PeekMessage(&done, kStartMessage, kStartMessage, true)) {
          FreeRequest(reinterpret_cast<PlayRequest *>(done.wParam));
        }
        return;
      }
      default:
        break;
    }
  };

  for (;;) {
    ThreadMessage message;
    int rc = Thread::GetMessage(&message);
    if (rc != 0) ZENTO_RAISE_SYSTEM(SoundOutput, "Cannot get message, error ", rc);
    // An error ends the request it concerns, not the thread, so that later
    // requests and the engine's stop still reach it.
    try {
      handle(message);
    } catch (Exception *e) {
      Report(handler, e);
      try {
        // Also finishes a drop that was interrupted by a failed close.
        if (p.current != nullptr) dropRequest();
      } catch (Exception *f) {
        Report(handler, f);
      }
    }
    // Tested outside the try block, so the thread ends even if handling the end message raised.
    if (message.id == kEndMessage) return;
  }
}

}  // namespace zento
