// Sound capture: the capture thread of the sound card source.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "POSIX/AlsaDevicePOSIX.h"
#include "engine/DeviceModules.h"
#include "engine/Engine.h"
#include "engine/SoundSupplier.h"

namespace zento {

namespace {

// A start message owns two heap objects, the name as a char array in wParam and the tag pair in
// lParam. Either may be null. Whoever takes a start message off the queue has to call this once,
// after the last use of both.
void FreeStart(const ThreadMessage &message) {
  delete[] reinterpret_cast<char *>(message.wParam);
  delete reinterpret_cast<TagPair *>(message.lParam);
}

// Takes the starts still queued without waiting. They carry raw pointers, so dropping the messages
// alone would leak the name and the tags.
void DiscardStarts() {
  ThreadMessage message;
  while (Thread::PeekMessage(&message, kStartMessage, kStartMessage, true)) FreeStart(message);
}

}  // namespace

SourceSound::~SourceSound() { delete supplier_; }

void SourceSound::Setup(Buffer<SoundBlock> *sound, int32_t frequency, uint32_t inputDevice) {
  sound_ = sound;
  frequency_ = frequency;
  inputDevice_ = inputDevice;
  const std::string name = AlsaDeviceName(inputDevice, true);
  if (!name.empty()) volume_.Open(name);
}

float SourceSound::GetVolume() {
  if (!volume_.Available()) ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
  float volume = 0.0f;
  int rc = volume_.Get(&volume);
  if (rc < 0) ZENTO_RAISE_NUMBER(SourceSound, "Cannot get mixer control details, error ", rc);
  return volume;
}

void SourceSound::SetVolume(float volume) {
  if (!volume_.Available()) ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
  int rc = volume_.Set(volume);
  if (rc < 0) ZENTO_RAISE_NUMBER(SourceSound, "Cannot set mixer control details, error ", rc);
}

void SourceSound::ThreadBody() {
  // The queue has to exist before the device is opened, because the device is given this thread's
  // id to send to. Start-up is signalled on the failure paths too, ahead of the exception, so that
  // nobody waiting for it is held up.
  if (!Thread::EnsureMessageQueue()) {
    SignalStarted();
    ZENTO_RAISE_NO_MEMORY(SourceSound);
  }
  if (device_.Open(inputDevice_, static_cast<uint32_t>(frequency_), Thread::Current()->Id()) < 0) {
    // Without its device the thread reports why, once, and still takes its
    // messages, so that Start and Stop go on as usual.
    try {
      ZENTO_RAISE(SourceSound, device_.Describe());
    } catch (Exception *e) {
      Report(GetEngine()->Handler(), e);
    }
    SignalStarted();
    RunWithoutDevice();
    return;
  }
  try {
    // The nothrow form yields null instead of std::bad_alloc, so running out of memory is raised
    // as an engine exception like other failures here.
    supplier_ = new (std::nothrow) SoundSupplier(ModuleCode::SourceSound, GetEngine()->Handler());
    if (supplier_ == nullptr) ZENTO_RAISE_NO_MEMORY(SourceSound);
    supplier_->Begin(sound_, &device_);
  } catch (Exception *) {
    SignalStarted();
    throw;
  }
  SignalStarted();

  Capture capture;
  bool stopFlag = false;
  bool endMarker = false;
  // Two flags outlive a single message: stopFlag, once set by an end or quit, refuses later
  // starts, and endMarker decides whether an end block follows after the loop.
  for (bool running = true; running;) {
    ThreadMessage message;
    int rc = Thread::GetMessage(&message);
    if (rc != 0) ZENTO_RAISE_SYSTEM(SourceSound, "Cannot get message, error ", rc);
    switch (message.id) {
      case kWaveInData:
        // True only for the last buffer of a recording after an end request, so the loop keeps
        // running after kEndMessage until the tail of the recording has been delivered.
        if (OnBuffer(capture, reinterpret_cast<WaveBuffer *>(message.wParam), stopFlag)) {
          running = false;
          endMarker = true;
        }
        break;
      case kWaveInFault:
        if (message.lParam == -EPIPE) {
          // ALSA dropped samples; capture goes on.
          try {
            ZENTO_RAISE(SourceSound, "Sound device lost data");
          } catch (Exception *e) {
            Report(GetEngine()->Handler(), e);
          }
          break;
        }
        // The device is gone: what it recorded ends the utterance, and the
        // thread waits for the host's next start or the engine's stop.
        try {
          ZENTO_RAISE(SourceSound, AlsaErrorText("Cannot read from sound device ", device_.Name(),
                                                 static_cast<int>(message.lParam)));
        } catch (Exception *e) {
          Report(GetEngine()->Handler(), e);
        }
        if (!capture.stopping) StopDevice(capture);
        break;
      case kStartMessage:
        if (stopFlag) {
          // A refused start still owns its name and tags.
          FreeStart(message);
        } else {
          OnStart(capture, message);
        }
        break;
      case kStopMessage:
        if (!capture.stopping) StopDevice(capture);
        break;
      case kPauseMessage:
        // The device keeps running during a pause; OnBuffer sends its buffers on with a count of
        // 0.
        capture.paused = true;
        GetEngine()->SetStatusBits(ZENTO_STATUS_RECORDING_PAUSED, true);
        break;
      case kUnpauseMessage:
        capture.paused = false;
        GetEngine()->SetStatusBits(ZENTO_STATUS_RECORDING_PAUSED, false);
        break;
      case kEndMessage:
        stopFlag = true;
        if (!capture.stopping) StopDevice(capture);
        // A nonzero wParam asks for an end marker behind the last block. If that block has already
        // gone, the loop ends now; otherwise OnBuffer ends it when the block arrives. With wParam
        // 0 the loop ends at once and no marker is sent.
        if (capture.lastEnded || message.wParam == 0) {
          running = false;
          endMarker = message.wParam != 0 && capture.lastEnded;
        }
        break;
      case kQuitMessage:
        stopFlag = true;
        if (!capture.stopping) StopDevice(capture);
        // Quitting does not wait for the last block and sends no marker, since endMarker is still
        // false here.
        ClearCompletionMask();
        running = false;
        break;
      default:
        break;
    }
  }
  // Runs before the marker is queued, so that slots still at the device go through the ring ahead
  // of it.
  Finish(capture);
  if (endMarker) {
    SoundBlock *block = sound_->TakeFree();
    block->count = 0;
    block->last = false;
    block->end = true;
    sound_->Deliver();
  }
  device_.Close();
}

// Stands in for the capture loop when the device did not open. Starts are freed and ignored, and
// an end request with a nonzero wParam still produces the end block, so the next stage sees the
// stream finish.
void SourceSound::RunWithoutDevice() {
  for (;;) {
    ThreadMessage message;
    int rc = Thread::GetMessage(&message);
    if (rc != 0) ZENTO_RAISE_SYSTEM(SourceSound, "Cannot get message, error ", rc);
    if (message.id == kStartMessage) FreeStart(message);
    if (message.id == kQuitMessage) {
      ClearCompletionMask();
      return;
    }
    if (message.id == kEndMessage) {
      if (message.wParam != 0) {
        SoundBlock *block = sound_->TakeFree();
        block->count = 0;
        block->last = false;
        block->end = true;
        sound_->Deliver();
      }
      return;
    }
  }
}

void SourceSound::OnStart(Capture &capture, const ThreadMessage &message) {
  const char *name = reinterpret_cast<const char *>(message.wParam);
  const TagPair *tags = reinterpret_cast<const TagPair *>(message.lParam);
  // Missing tags count as 0 and 0.
  capture.tag1 = tags != nullptr ? tags->first : 0;
  capture.tag2 = tags != nullptr ? tags->second : 0;
  if (name != nullptr) {
    std::snprintf(capture.name, sizeof capture.name, "%s", name);
  } else {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Without a name the local time makes one: 5 March 2024, 14:07:09 gives SOUND_240305_140709.
    // tm_year counts from 1900 and tm_mon from 0, hence the remainder and the + 1.
    std::snprintf(capture.name, sizeof capture.name, "%s_%02d%02d%02d_%02d%02d%02d", "SOUND",
                  local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec);
  }
  // Name and tags have been copied into capture by now; neither pointer may be used below.
  FreeStart(message);
  int rc = device_.Start();
  if (rc < 0)
    ZENTO_RAISE(SourceSound, AlsaErrorText("Cannot start sound device ", device_.Name(), rc));
  capture.stopping = false;
  GetEngine()->SetStatusBits(ZENTO_STATUS_RECORDING, true);
}

void SourceSound::StopDevice(Capture &capture) {
  int rc = device_.Stop();
  if (rc < 0) ZENTO_RAISE_NUMBER(SourceSound, "Cannot stop sound device, error ", rc);
  // Stays set until the next successful start, so callers that test it stop the device once per
  // recording.
  capture.stopping = true;
  GetEngine()->SetStatusBits(ZENTO_STATUS_RECORDING, false);
}

bool SourceSound::OnBuffer(Capture &capture, WaveBuffer *header, bool stopFlag) {
  supplier_->CountReturned();
  SoundBlock *block = reinterpret_cast<SoundBlock *>(header->user);
  // The device counts bytes and a sample takes two: 8000 bytes become 4000 samples. A paused
  // buffer is emptied, not withheld, so its slot still moves on in order.
  block->count = capture.paused ? 0 : static_cast<int32_t>(header->recorded / 2);
  // The device marks the one buffer that its stop hands back. (A buffer that
  // came back full just before a stop that found no buffer queued is not
  // the end: the next one added is.)
  block->last = header->ended;
  header->done.store(false);
  block->tag1 = capture.tag1;
  block->tag2 = capture.tag2;
  std::memcpy(block->name, capture.name, sizeof block->name);
  block->end = false;
  // The handler sees the samples before delivery, while the block still belongs to this thread.
  // Empty blocks are reported only when they end a recording.
  if (block->count > 0 || block->last) {
    ZENTOHandler *handler = GetEngine()->Handler();
    if (handler != nullptr) handler->OnSoundData(block->samples, block->count, block->last);
  }
  // Copied because the block may be reused by other stages once it is delivered.
  const bool last = block->last;
  // The order matters: a last block that holds samples first clears lastEnded and then sets it,
  // leaving it true.
  if (block->count > 0) capture.lastEnded = false;
  if (last) capture.lastEnded = true;
  sound_->DeliverTaken();
  return last && stopFlag;
}

void SourceSound::Finish(Capture &capture) {
  (void)capture;
  supplier_->End();
  device_.Reset();
  // Every buffer still at the device comes back and its slot goes on empty.
  while (supplier_->Returned() != supplier_->Added()) {
    // Peeking does not block, so the loop also ends when no buffer message is queued, whatever the
    // two counts say.
    ThreadMessage message;
    if (!Thread::PeekMessage(&message, kWaveInData, kWaveInData, true)) break;
    supplier_->CountReturned();
    WaveBuffer *header = reinterpret_cast<WaveBuffer *>(message.wParam);
    header->done.store(false);
    SoundBlock *block = reinterpret_cast<SoundBlock *>(header->user);
    block->count = 0;
    block->last = false;
    block->end = false;
    sound_->DeliverTaken();
  }
  GetEngine()->SetStatusBits(ZENTO_STATUS_RECORDING, false);
  DiscardStarts();
}

}  // namespace zento
