// Offline recording: the recording thread writes what the capture device
// records into wave files and queues each new file to the file source.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Image/WaveHeader.h"
#include "POSIX/AlsaDevicePOSIX.h"
#include "engine/DeviceModules.h"
#include "engine/Engine.h"
#include "engine/SoundSupplier.h"

namespace zento {

namespace {

// A start message owns its name and tags, so each one must pass through here exactly once, whether
// it is used or discarded.
void FreeStart(const ThreadMessage &message) {
  delete[] reinterpret_cast<char *>(message.wParam);
  delete reinterpret_cast<TagPair *>(message.lParam);
}

}  // namespace

// A destructor must not throw, so an error while finishing the file is discarded. The supplier
// goes before the buffer because its thread takes slots from it.
SoundSaving::~SoundSaving() {
  try {
    FinishFile();
  } catch (Exception *e) {
    delete e;
  }
  delete supplier_;
  delete buffer_;
}

void SoundSaving::Setup(int32_t frequency, uint32_t inputDevice, bool toFileSource) {
  frequency_ = frequency;
  inputDevice_ = inputDevice;
  toFileSource_ = toFileSource;
  // The buffer is made once; a later call changes the settings but keeps the first buffer.
  if (buffer_ == nullptr) {
    buffer_ = new (std::nothrow) Buffer<SoundBlock>;
    if (buffer_ == nullptr) ZENTO_RAISE_NO_MEMORY(SoundSaving);
    buffer_->Prepare(frequency / 2);
  }
}

// Opens the device, starts the supplier that queues empty slots, then handles messages until told
// to end. Recorded blocks arrive as kWaveInData and go to OnBuffer; control messages only change
// the recording state or stop the device. Both ways out of the loop go through End.
void SoundSaving::ThreadBody() {
  try {
    if (!Thread::EnsureMessageQueue()) ZENTO_RAISE_NO_MEMORY(SoundSaving);
    if (buffer_ == nullptr) ZENTO_RAISE_NO_MEMORY(SoundSaving);
    if (device_.Open(inputDevice_, static_cast<uint32_t>(frequency_), Thread::Current()->Id()) <
        0) {
      ZENTO_RAISE(SoundSaving, device_.Describe());
    }
    supplier_ = new (std::nothrow) SoundSupplier(ModuleCode::SoundSaving, GetEngine()->Handler());
    if (supplier_ == nullptr) ZENTO_RAISE_NO_MEMORY(SoundSaving);
    supplier_->Begin(buffer_, &device_);
  } catch (Exception *) {
    // The start is signalled on failure too, so that a thread waiting for it is released.
    SignalStarted();
    throw;
  }
  SignalStarted();

  Recording recording;
  bool stopFlag = false;
  try {
    for (bool running = true; running;) {
      ThreadMessage message;
      int rc = Thread::GetMessage(&message);
      if (rc != 0) ZENTO_RAISE_SYSTEM(SoundSaving, "Cannot get message, error ", rc);
      switch (message.id) {
        case kWaveInData:
          try {
            if (OnBuffer(recording, reinterpret_cast<WaveBuffer *>(message.wParam), stopFlag)) {
              running = false;
            }
          } catch (Exception *e) {
            // A failed write (a full disk) ends the recording: the file
            // keeps every sample written so far, and the thread goes on.
            Report(GetEngine()->Handler(), e);
            recording.failed = true;
            try {
              FinishFile();
            } catch (Exception *f) {
              Report(GetEngine()->Handler(), f);
            }
            // Later blocks still arrive and must be released, but the failed flag keeps them from
            // being written until the next start.
            StopDevice(recording);
            if (stopFlag) running = false;
          }
          break;
        case kWaveInFault:
          // -EPIPE is an overrun: samples were lost but the recording goes on. Any other fault
          // stops the device.
          if (message.lParam == -EPIPE) {
            try {
              ZENTO_RAISE(SoundSaving, "Sound device lost data");
            } catch (Exception *e) {
              Report(GetEngine()->Handler(), e);
            }
            break;
          }
          try {
            ZENTO_RAISE(SoundSaving, AlsaErrorText("Cannot read from sound device ", device_.Name(),
                                                   static_cast<int>(message.lParam)));
          } catch (Exception *e) {
            Report(GetEngine()->Handler(), e);
          }
          StopDevice(recording);
          break;
        case kStartMessage:
          if (stopFlag) {
            FreeStart(message);
          } else {
            OnStart(recording, message);
          }
          break;
        // The file stays open here; it is finished when the block marked as ended arrives, so
        // samples already recorded are kept.
        case kStopMessage:
          StopDevice(recording);
          break;
        case kPauseMessage:
          // The device keeps running while paused; OnBuffer drops the samples and releases the
          // slots.
          recording.paused = true;
          GetEngine()->SetStatusBits(ZENTO_STATUS_OFFLINE_RECORDING_PAUSED, true);
          break;
        case kUnpauseMessage:
          recording.paused = false;
          GetEngine()->SetStatusBits(ZENTO_STATUS_OFFLINE_RECORDING_PAUSED, false);
          break;
        case kEndMessage:
        case kQuitMessage:
          stopFlag = true;
          StopDevice(recording);
          if (message.id == kQuitMessage) ClearCompletionMask();
          // Ends at once on quit, without an open file or when wParam is 0. Otherwise the loop
          // runs on until OnBuffer has written the last block.
          if (message.id == kQuitMessage || file_ == nullptr || message.wParam == 0) {
            running = false;
          }
          break;
        default:
          break;
      }
    }
  } catch (Exception *) {
    // Whatever ends the thread, the file keeps every sample written.
    End();
    throw;
  }
  End();
}

// Does nothing if a stop is already under way, so several messages may ask for it. The flag is set
// only after the device accepted the stop.
void SoundSaving::StopDevice(Recording &recording) {
  if (recording.stopping) return;
  int rc = device_.Stop();
  if (rc < 0) ZENTO_RAISE_NUMBER(SoundSaving, "Cannot stop sound device, error ", rc);
  recording.stopping = true;
  GetEngine()->SetStatusBits(ZENTO_STATUS_OFFLINE_RECORDING, false);
}

// The supplier ends first, so that no slot is queued again while the device is reset. The file is
// then finished, and blocks still in the message queue are released without being written. Unused
// start messages are freed too.
void SoundSaving::End() {
  if (supplier_ != nullptr) supplier_->End();
  device_.Reset();
  FinishFile();
  ThreadMessage message;
  while (Thread::PeekMessage(&message, kWaveInData, kWaveInData, true)) {
    if (supplier_ != nullptr) supplier_->CountReturned();
    reinterpret_cast<WaveBuffer *>(message.wParam)->done.store(false);
    buffer_->ReleaseSlot();
  }
  while (Thread::PeekMessage(&message, kStartMessage, kStartMessage, true)) FreeStart(message);
  GetEngine()->SetStatusBits(ZENTO_STATUS_OFFLINE_RECORDING, false);
  device_.Close();
}

// Only notes the name and tags and starts the device; the file is opened by the first block with
// samples, so a recording without any leaves no file. Clearing failed lets a new start follow a
// write error.
void SoundSaving::OnStart(Recording &recording, const ThreadMessage &message) {
  const char *name = reinterpret_cast<const char *>(message.wParam);
  const TagPair *tags = reinterpret_cast<const TagPair *>(message.lParam);
  recording.tag1 = tags != nullptr ? tags->first : 0;
  recording.tag2 = tags != nullptr ? tags->second : 0;
  std::snprintf(recording.name, sizeof recording.name, "%s", name != nullptr ? name : "SOUND");
  // The name and tags have been copied by now; both pointers are invalid after this.
  FreeStart(message);
  int rc = device_.Start();
  if (rc < 0) {
    ZENTO_RAISE(SoundSaving, AlsaErrorText("Cannot start sound device ", device_.Name(), rc));
  }
  recording.stopping = false;
  recording.failed = false;
  GetEngine()->SetStatusBits(ZENTO_STATUS_OFFLINE_RECORDING, true);
}

// Writes one recorded block and hands its slot back. Returns true when this was the last block and
// the thread is to end.
bool SoundSaving::OnBuffer(Recording &recording, WaveBuffer *header, bool stopFlag) {
  supplier_->CountReturned();
  SoundBlock *block = reinterpret_cast<SoundBlock *>(header->user);
  const uint32_t count = header->recorded / 2;
  const bool last = header->ended;
  // Everything needed from the header has been read by now, as it may be reused once handed back.
  header->done.store(false);
  try {
    if (!recording.paused && !recording.failed && count > 0) {
      if (file_ == nullptr) OpenFile(recording);
      WriteSamples(block->samples, count);
    }
    // Also applies to a last block that is empty, paused or failed, so the file gets its final
    // sizes.
    if (last) FinishFile();
  } catch (Exception *) {
    // The slot is released on failure as well, or the supplier would run out of free slots.
    buffer_->ReleaseSlot();
    throw;
  }
  buffer_->ReleaseSlot();
  return last && stopFlag;
}

void SoundSaving::OpenFile(const Recording &recording) {
  path_ = std::string(recording.name) + ".wav";
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot open wave file " + path_ + ", error ", errno);
  }
  uint8_t header[WaveHeader::kSize];
  // The data size is 0 for now; FinishFile writes the header again with the real one.
  WaveHeader::Build(header, static_cast<uint32_t>(frequency_), 0, false);
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot write to wave file " + path_ + ", error ", errno);
  }
  if (std::fflush(file_) != 0) {
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot flush wave file " + path_ + ", error ", errno);
  }
  if (toFileSource_) {
    try {
      // A file that cannot be queued is reported, and the recording goes on.
      GetEngine()->AddFile(path_.c_str(), recording.tag1, recording.tag2);
    } catch (Exception *e) {
      Report(GetEngine()->Handler(), e);
    }
  }
}

void SoundSaving::WriteSamples(const int16_t *samples, uint32_t count) {
  // Flushing each block brings a full disk to light here and not at some later write.
  if (std::fwrite(samples, sizeof(int16_t), count, file_) != count || std::fflush(file_) != 0) {
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot write to wave file " + path_ + ", error ", errno);
  }
}

void SoundSaving::FinishFile() {
  if (file_ == nullptr) return;
  std::FILE *file = file_;
  // Cleared first, so a second call does nothing even if this one raises.
  file_ = nullptr;
  // The sizes count whole samples only: a sample half written when the
  // disk ran full is cut off.
  std::fflush(file);
  const int fd = fileno(file);
  long length = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  if (length < 0) {
    std::fclose(file);
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot seek in wave file " + path_ + ", error ", errno);
  }
  // If even the header was cut short, the data size becomes 0 and the header is written whole
  // below.
  if (length < static_cast<long>(WaveHeader::kSize)) length = WaveHeader::kSize;
  // With 1001 data bytes the file is cut to 1000. If the cut fails, the length is restored, but
  // the mask below still puts 1000 into the header.
  if ((length - WaveHeader::kSize) % 2 != 0) {
    length--;
    if (ftruncate(fd, length) != 0) length++;
  }
  uint8_t header[WaveHeader::kSize];
  WaveHeader::Build(header, static_cast<uint32_t>(frequency_),
                    static_cast<uint32_t>(length - WaveHeader::kSize) & ~1u);
  bool ok = std::fseek(file, 0, SEEK_SET) == 0;
  ok = ok && std::fwrite(header, 1, sizeof header, file) == sizeof header;
  // Saved because fclose may change errno; the close error is reported only when the writes
  // succeeded.
  const int error = errno;
  if (std::fclose(file) != 0 || !ok) {
    ZENTO_RAISE_NUMBER(SoundSaving, "Cannot write to wave file " + path_ + ", error ",
                       ok ? errno : error);
  }
}

}  // namespace zento
