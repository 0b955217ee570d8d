// The one instance of the recognition pipeline: status word, buffers,
// control queues, modules and their threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "POSIX/SemaTexPOSIX.h"
#include "POSIX/ZENTOPOSIX.h"
#include "engine/Buffer.h"
#include "engine/ControlQueue.h"
#include "engine/PipelineStages.h"
#include "engine/ZENTOHandler.h"
#include "zento.h"

namespace zento {

struct EngineInterface;

// Control message types.
enum ControlType : int32_t {
  kStopSourceFile = 0,
  kToggleFollowMode = 1,
  kWaveSaving = 2,
  kParameterizerNothing = 3,
  kLevelCallback = 4,
  kRecognition = 5,
  kLabelerAdaptation = 6,
  kChangeLabelerUnit = 7,
  kResultBreak = 8,
  kChangeDecoderUnit = 9,
  kAddNewWords = 10,
  kDeleteNewWords = 11,
  kWordGraphs = 12,
  kPartialWordGraphs = 13,
  kAutomaticSpeedControl = 14,
  kSilenceFrameThreshold = 15,
  kTreePruningBandwidth = 16,
};

// Payload of a result break and of a recording start.
struct TagPair {
  int32_t first;
  int32_t second;
};

// Payload of the playback start.
struct PlayRequest {
  char *file;
  float start;
  float end;
  int32_t rate;
};

class Engine {
 public:
  // One requirement per lifecycle bit of the state check.
  enum class Bit { Set, Clear };

  explicit Engine(ModuleFactory &factory = DefaultModuleFactory());
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Status word and state checks.
  uint32_t GetStatus();
  void CheckState(Bit initialized, Bit started, Bit stopped);
  void CheckInitialized() { CheckState(Bit::Set, Bit::Clear, Bit::Clear); }
  void CheckRunning() { CheckState(Bit::Set, Bit::Set, Bit::Clear); }
  void CheckStopped() { CheckState(Bit::Set, Bit::Set, Bit::Set); }
  // Initialised and started, stopped or not.
  void CheckStarted();
  // Changes the bits of mask and hands the status to the host. The status
  // callback sees the changes in the order they were made, one call per
  // change with the status right after it: one thread at a time delivers,
  // and a change made while another thread delivers is delivered by that
  // thread, so nobody waits for it. (Beyond kPendingStatus undelivered
  // changes, further ones join the newest.)
  void SetStatusBits(uint32_t mask, bool on);

  // Lifecycle.
  void Initialize(int32_t source, ZENTOHandler *handler, const RunSettings &settings,
                  bool offlineRecording, bool playback);
  void LoadSet(const char *setFile, EngineInterface &interface);
  void Start();
  void Stop(bool graceful);
  void WaitForCompletion();
  void ChangeSource(int32_t source, bool offlineRecording);
  // Called on the thread of a module whose body failed (or ended because a
  // buffer it needed was shut): shuts every buffer upstream of the module,
  // so that no producer waits for ever, and passes an end-of-stream marker
  // to its output, so that the modules downstream end as after a graceful
  // stop. The file source reports each queued request it did not process.
  void EndAfterFailure(ZENTOModule *module);
  // Reports every request still queued as not processed (warning kind 3)
  // and leaves the request buffer empty; consumer side.
  void ReportUnprocessedRequests();

  // The most units that a set may give each module.
  static constexpr int32_t kMaxUnits = 64;

  // Host audio.
  void AddFile(const char *file, int32_t tag1, int32_t tag2);
  void AddListFile(const char *listFile);
  // False without writing anything when the source is not files.
  bool GetInputFileLength(const char *file, int32_t *frames);
  SoundBlock *GetEmptyDataPointer();
  void AddData(bool commit);

  // Thread messages to the device threads.
  void StartRecording(int32_t tag1, int32_t tag2, const char *name);
  void RecordingMessage(uint32_t message);
  void StartOfflineRecording(int32_t tag1, int32_t tag2, const char *name);
  void OfflineRecordingMessage(uint32_t message);
  void StartPlaying(const char *file, float start, float end, int32_t rate);
  void PlayingMessage(uint32_t message);
  void AdjustOutputVolume(float factor);
  // Automatic input volume adjustment (VolumeAdjustment.cpp): starts an
  // adjustment on silence or on speech, and the monitor that the
  // parameterizer calls with each block's quality while it runs.
  void AdjustSoundVolume(bool onSpeech, int32_t seconds);
  void MonitorVolume(bool onSpeech, float clipping, float level);

  // Control messages to the pipeline modules.
  void WaveSaving(bool on, const char *path, bool deferred);
  void Recognition(bool on);
  void LabelerAdaptation(int32_t unit, bool on);
  void ChangeLabelerUnit(int32_t unit, bool deferred);
  void ResultBreak(int32_t tag1, int32_t tag2);
  void ChangeDecoderUnit(int32_t unit, bool deferred);
  void DecoderUnitSetting(ControlType type, int32_t unit, intptr_t value, bool deferred);
  void DecoderUnitSwitch(ControlType type, int32_t unit, bool on, bool deferred);
  void AutomaticSpeedControl(int32_t unit, bool on, bool deferred);
  // Needs only a started engine, stopped or not.
  void PartialWordGraphs(int32_t unit, bool on, bool deferred);

  // Information.
  void GetActiveUnits(int32_t *parameterizer, int32_t *labeler, int32_t *decoder);
  int32_t GetFrequency();
  float GetTimeFrameRatio();
  void GetBufferSizes(int32_t *requests, int32_t *sound, int32_t *features, int32_t *likelihoods,
                      int32_t *results);
  int32_t GetDecoderUnitTreePruningBandwidth(int32_t unit);
  void GetVolumeLevels(float *low, float *high);

  int32_t Source() const { return source_; }
  ZENTOHandler *Handler() const { return handler_; }
  // The start semaphore of the handshake; exists while Start or
  // ChangeSource waits for its threads.
  SemaphoreHandle StartSemaphore() const { return startSemaphore_; }

  ParameterizerStage *GetParameterizer() const { return parameterizer_; }
  LabelerStage *GetLabeler() const { return labeler_; }
  DecoderStage *GetDecoder() const { return decoder_; }
  // The sound capture module of the sound card source, else null.
  SourceSoundStage *GetSourceSound() const { return sourceSound_; }

 private:
  // The on value of a control message: the engine's address for on.
  intptr_t OnValue(bool on) const { return on ? reinterpret_cast<intptr_t>(this) : 0; }
  void Post(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The start message of a recording thread with its heap tags and name.
  void PostStart(uint32_t threadId, int32_t tag1, int32_t tag2, const char *name);
  void CreateSourceFileModule(bool offlineRecording);
  Thread *BeginModule(ZENTOModule *module, const char *failure);
  // Sets up and begins the offline recording thread when it exists; the
  // number of threads begun.
  int BeginSoundSaving(int32_t frequency);
  // Waits for the handshake of each thread begun, then closes the start
  // semaphore; a wait that runs out raises tooSlow.
  void AwaitHandshakes(int begun, const char *tooSlow);
  void TerminateAndWait(Thread *thread);
  // The end messages of a stop to the device threads that exist.
  void PostEndMessages(bool graceful);
  // Refuses an operation that waits for engine threads when the caller is
  // one of them (a callback).
  void RefuseOnEngineThread(const char *message) const;
  // Shuts the buffers that host threads fill, releasing their waits.
  void ShutHostBuffers();

  ModuleFactory &factory_;
  uint32_t status_ = 0;
  // Changes not yet delivered, oldest first (under the status lock).
  struct StatusChange {
    uint32_t status;
    uint32_t changed;
  };
  static constexpr uint32_t kPendingStatus = 64;
  StatusChange pendingStatus_[kPendingStatus] = {};
  uint32_t pendingFirst_ = 0;
  uint32_t pendingCount_ = 0;
  std::atomic<bool> deliveringStatus_{false};
  MutexHandle statusLock_ = nullptr;
  int32_t source_ = 0;

  Buffer<InputFileRequest> *requestBuffer_ = nullptr;
  Buffer<SoundBlock> *soundBuffer_ = nullptr;
  Buffer<FeatureFrame> *featureBuffer_ = nullptr;
  Buffer<LikelihoodFrame> *likelihoodBuffer_ = nullptr;
  Buffer<ResultRecord> *resultBuffer_ = nullptr;

  ControlQueue *sourceFileQueue_ = nullptr;
  ControlQueue *parameterizerQueue_ = nullptr;
  ControlQueue *labelerQueue_ = nullptr;
  ControlQueue *decoderQueue_ = nullptr;
  ControlQueue *resultQueue_ = nullptr;

  SourceFileStage *sourceFile_ = nullptr;
  SourceSoundStage *sourceSound_ = nullptr;
  ParameterizerStage *parameterizer_ = nullptr;
  LabelerStage *labeler_ = nullptr;
  DecoderStage *decoder_ = nullptr;
  ZENTOModule *result_ = nullptr;

  uint32_t sourceSoundThreadId_ = 0;
  Thread *sourceFileThread_ = nullptr;
  Thread *sourceSoundThread_ = nullptr;
  Thread *parameterizerThread_ = nullptr;
  Thread *labelerThread_ = nullptr;
  Thread *decoderThread_ = nullptr;
  Thread *resultThread_ = nullptr;

  SemaphoreHandle startSemaphore_ = nullptr;
  // The sound block lent to the host (source 3) and not yet added, with the
  // engine's own record of its storage; lending_ is set from the moment a
  // host thread asks for a block until the block is added.
  std::atomic<SoundBlock *> lentBlock_{nullptr};
  std::atomic<bool> lending_{false};
  int16_t *lentSamples_ = nullptr;
  int32_t lentCapacity_ = 0;
  // Unit counts of the loaded set.
  int32_t labelerUnits_ = 0;
  int32_t decoderUnits_ = 0;

  int32_t volumeGood_ = 0;
  int32_t volumeBad_ = 0;
  int32_t volumeLimit_ = 0;

  uint32_t inputDevice_ = 0;
  uint32_t outputDevice_ = 0;

  SoundSavingStage *soundSaving_ = nullptr;
  uint32_t soundSavingThreadId_ = 0;
  Thread *soundSavingThread_ = nullptr;

  SoundOutputStage *soundOutput_ = nullptr;
  uint32_t soundOutputThreadId_ = 0;
  Thread *soundOutputThread_ = nullptr;

  ZENTOHandler *handler_ = nullptr;
};

}  // namespace zento
