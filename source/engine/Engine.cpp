/*
 * Builds a chain of threaded modules, feeds it with sound and ends it. Sound passes from the
 * source through parameterizer, labeler and decoder to the result module, with one shared buffer
 * between each two neighbours. The calls come in the order Initialize, LoadSet, Start, then input
 * and control calls, then Stop and WaitForCompletion; the status word, guarded by statusLock_,
 * refuses calls made out of order. Control reaches the pipeline modules through their queues and
 * the device threads through posted messages. An end marker that travels down the buffers finishes
 * the chain, while shutting a buffer releases whoever waits on it.
 */
#include "engine/Engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "Image/SetComposer.h"
#include "Interface/EngineInterface.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr uint32_t kInitialized = ZENTO_STATUS_INITIALIZED;
constexpr uint32_t kStarted = ZENTO_STATUS_STARTED;
constexpr uint32_t kStopped = ZENTO_STATUS_STOPPED;
constexpr uint32_t kHandshakeMilliseconds = 10000;
// The error of a host call whose buffer was shut after a module failure or
// a stop without grace.
constexpr const char *kPipelineEnded = "Pipeline ended - input not accepted";
constexpr int32_t kWarningNotProcessed = 3;

// Null stays null. Otherwise the caller owns the copy and frees it with delete[], unless it hands
// it on in a message.
char *CopyText(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *copy = new (std::nothrow) char[n];
  if (copy == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  std::memcpy(copy, text, n);
  return copy;
}

// Takes the pointer by reference and clears it, so a second call deletes null, which does nothing,
// and later null tests see that the object is gone.
template <typename T>
void Destroy(T *&object) {
  delete object;
  object = nullptr;
}

}  // namespace

// The lock is made here and not in Initialize, because the state check that opens Initialize
// already takes it.
Engine::Engine(ModuleFactory &factory) : factory_(factory) { statusLock_ = CreateMutex(); }

// Ends the threads first, then deletes the modules they ran, and only then the queues and buffers
// those modules were given. Pointers may be null here, as after an Initialize that raised halfway.
Engine::~Engine() {
  Thread **threads[] = {&resultThread_,        &decoderThread_,     &labelerThread_,
                        &parameterizerThread_, &sourceSoundThread_, &sourceFileThread_,
                        &soundSavingThread_,   &soundOutputThread_};
  // A thread can still run here only when the host destroys the engine
  // without stopping it (for example after a failed Start): end it
  // cooperatively, so that its module can be destroyed safely.
  for (Thread **thread : threads) {
    if (*thread != nullptr && !(*thread)->Ended()) (*thread)->Terminate();
  }
  for (Thread **thread : threads) {
    Thread::Close(*thread);
    *thread = nullptr;
  }
  Destroy(result_);
  Destroy(decoder_);
  Destroy(labeler_);
  Destroy(parameterizer_);
  Destroy(sourceSound_);
  Destroy(sourceFile_);
  Destroy(soundSaving_);
  Destroy(soundOutput_);
  Destroy(resultQueue_);
  Destroy(decoderQueue_);
  Destroy(labelerQueue_);
  Destroy(parameterizerQueue_);
  Destroy(sourceFileQueue_);
  Destroy(resultBuffer_);
  Destroy(likelihoodBuffer_);
  Destroy(featureBuffer_);
  Destroy(soundBuffer_);
  Destroy(requestBuffer_);
  CloseSemaphore(startSemaphore_);
  CloseMutex(statusLock_);
}

// ---------------------------------------------------------------------------
// Status word

uint32_t Engine::GetStatus() {
  MutexLock hold(statusLock_);
  return status_;
}

// Tests one snapshot of the status, so the three answers belong to the same moment. A Bit that is
// neither Set nor Clear skips its test. The order picks the message: with no bit set and both
// initialized and started required, the caller hears "not initialized".
void Engine::CheckState(Bit initialized, Bit started, Bit stopped) {
  const uint32_t status = GetStatus();
  struct Test {
    uint32_t bit;
    Bit need;
    const char *notSet;
    const char *alreadySet;
  };
  const Test tests[] = {
      {kInitialized, initialized, "ZENTO system not initialized",
       "ZENTO system already initialized"},
      {kStarted, started, "ZENTO system not started", "ZENTO system already started"},
      {kStopped, stopped, "ZENTO system not stopped", "ZENTO system already stopped"},
  };
  for (const Test &test : tests) {
    const bool set = (status & test.bit) != 0;
    if (test.need == Bit::Set && !set) ZENTO_RAISE(ZENTO, test.notSet);
    if (test.need == Bit::Clear && set) ZENTO_RAISE(ZENTO, test.alreadySet);
  }
}

// The stopped bit is left out on purpose of the test: queries that use this check still work after
// Stop.
void Engine::CheckStarted() {
  const uint32_t status = GetStatus();
  if ((status & kInitialized) == 0) ZENTO_RAISE(ZENTO, "ZENTO system not initialized");
  if ((status & kStarted) == 0) ZENTO_RAISE(ZENTO, "ZENTO system not started");
}

// Changes the bits and queues a snapshot under the lock, then delivers the queued snapshots to the
// handler one thread at a time and in the order of the changes. An empty mask is no change and
// calls nobody.
void Engine::SetStatusBits(uint32_t mask, bool on) {
  if (mask == 0) return;
  {
    MutexLock hold(statusLock_);
    status_ &= ~mask;
    if (on) status_ |= mask;
    // A full ring does not drop the change but folds it into the newest entry. If that entry is
    // {status 1, changed 1} and bit 2 goes on, it becomes {status 3, changed 3}: the host misses
    // the step between but gets the final status and both changed bits.
    if (pendingCount_ < kPendingStatus) {
      pendingStatus_[(pendingFirst_ + pendingCount_++) % kPendingStatus] = {status_, mask};
    } else {
      StatusChange &last = pendingStatus_[(pendingFirst_ + pendingCount_ - 1) % kPendingStatus];
      last.status = status_;
      last.changed |= mask;
    }
  }
  // Two threads that each called back with their own snapshot could hand
  // the host an older status last.
  struct Delivering {
    // Lowered by a destructor, so the flag also goes down when OnStatus throws. If it stayed up,
    // no later change would be delivered.
    std::atomic<bool> &flag;
    ~Delivering() { flag.store(false, std::memory_order_release); }
  };
  for (;;) {
    // Another thread is delivering and will find the entry queued above. This also covers a
    // handler that causes a status change from within OnStatus: it returns here instead of calling
    // itself deeper.
    if (deliveringStatus_.exchange(true, std::memory_order_acq_rel)) return;
    {
      Delivering delivering{deliveringStatus_};
      for (;;) {
        StatusChange change;
        {
          MutexLock hold(statusLock_);
          if (pendingCount_ == 0) break;
          change = pendingStatus_[pendingFirst_];
          pendingFirst_ = (pendingFirst_ + 1) % kPendingStatus;
          pendingCount_--;
        }
        // Called with statusLock_ released, so the handler can ask for the status itself.
        if (handler_ != nullptr) handler_->OnStatus(change.status, change.changed);
      }
    }
    // A change made after the last look and before the flag went down.
    MutexLock hold(statusLock_);
    // The thread that queued such a change has already returned, so this one goes round again and
    // competes for the flag. Without this look the entry would wait for the next status change.
    if (pendingCount_ == 0) return;
  }
}

// ---------------------------------------------------------------------------
// Lifecycle

void Engine::Initialize(int32_t source, ZENTOHandler *handler, const RunSettings &settings,
                        bool offlineRecording, bool playback) {
  // Creates the objects but starts no thread. kInitialized is set as the last step: when a step
  // raises, the bit stays clear and the destructor frees what was made.
  CheckState(Bit::Clear, Bit::Clear, Bit::Clear);
  handler_ = handler;
  inputDevice_ = settings.inputDevice;
  outputDevice_ = settings.outputDevice;

  // The buffers get no storage size yet. Their element sizes depend on the units that LoadSet
  // adds, so Start prepares them.
  soundBuffer_ = new (std::nothrow) Buffer<SoundBlock>;
  featureBuffer_ = new (std::nothrow) Buffer<FeatureFrame>;
  likelihoodBuffer_ = new (std::nothrow) Buffer<LikelihoodFrame>;
  resultBuffer_ = new (std::nothrow) Buffer<ResultRecord>;
  if (!soundBuffer_ || !featureBuffer_ || !likelihoodBuffer_ || !resultBuffer_) {
    ZENTO_RAISE_NO_MEMORY(ZENTO);
  }

  for (ControlQueue **queue :
       {&parameterizerQueue_, &labelerQueue_, &decoderQueue_, &resultQueue_}) {
    *queue = new (std::nothrow) ControlQueue;
    if (*queue == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  }

  // Each module gets the output buffer of the one before it as its input. That sharing is the
  // whole link between them, so a buffer must outlive both of its modules.
  parameterizer_ =
      factory_.CreateParameterizer(this, soundBuffer_, featureBuffer_, parameterizerQueue_);
  if (parameterizer_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  labeler_ = factory_.CreateLabeler(this, featureBuffer_, likelihoodBuffer_, labelerQueue_,
                                    settings.labelerFlagA, settings.labelerFlagB);
  if (labeler_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  decoder_ =
      factory_.CreateDecoder(this, likelihoodBuffer_, resultBuffer_, decoderQueue_, settings);
  if (decoder_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  result_ = factory_.CreateResult(this, resultBuffer_, resultQueue_);
  if (result_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);

  // Only the low 16 bits choose the source: 0x10002 selects the same one as 2. ChangeSource reads
  // its argument the same way.
  switch (static_cast<int16_t>(source & 0xFFFF)) {
    case ZENTO_SOURCE_FILES:
      source_ = ZENTO_SOURCE_FILES;
      CreateSourceFileModule(offlineRecording);
      break;
    case ZENTO_SOURCE_SOUND_CARD:
      source_ = ZENTO_SOURCE_SOUND_CARD;
      sourceSound_ = factory_.CreateSourceSound(this);
      if (sourceSound_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
      break;
    case ZENTO_SOURCE_HOST_DATA:
      source_ = ZENTO_SOURCE_HOST_DATA;
      break;
    default:
      ZENTO_RAISE(ZENTO, "Invalid source");
  }

  if (playback) {
    soundOutput_ = factory_.CreateSoundOutput(this);
    if (soundOutput_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
    soundOutput_->SetVolumeFactor(1.0f);
  }
  SetStatusBits(kInitialized, true);
}

// Used by Initialize and by ChangeSource. Offline recording exists only together with the file
// source, so its module is created here too.
void Engine::CreateSourceFileModule(bool offlineRecording) {
  requestBuffer_ = new (std::nothrow) Buffer<InputFileRequest>;
  if (requestBuffer_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  sourceFileQueue_ = new (std::nothrow) ControlQueue;
  if (sourceFileQueue_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  sourceFile_ = factory_.CreateSourceFile(this);
  if (sourceFile_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  if (offlineRecording) {
    soundSaving_ = factory_.CreateSoundSaving(this);
    if (soundSaving_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
    // Queued before the source thread begins, so the message is already there when the thread
    // first looks at its queue.
    sourceFileQueue_->Put(kToggleFollowMode, 0, 0, true);
  }
}

// Reads the units in the order parameterizer, labeler, decoder and hands each image to its module.
// The records and word tables go into the interface, which keeps what was read so far when a later
// unit raises.
void Engine::LoadSet(const char *setFile, EngineInterface &interface) {
  SetComposer composer;
  composer.OpenForReading(setFile, &interface.header);
  // Each unit costs threads and memory before anything is checked: the
  // counts are bounded first.
  const struct {
    int32_t count;
    const char *message;
  } counts[] = {{interface.header.parameterizerUnits, "Too many parameterizer units in set ("},
                {interface.header.labelerUnits, "Too many labeler units in set ("},
                {interface.header.decoderUnits, "Too many decoder units in set ("}};
  for (const auto &c : counts) {
    // A count equal to kMaxUnits passes, one more is refused.
    if (c.count > kMaxUnits) ZENTO_RAISE_VALUE(Interface, c.message, c.count);
  }

  const int32_t parameterizerUnits = interface.header.parameterizerUnits;
  interface.parameterizerRecords = new (std::nothrow) ParameterizerUnitInfo[parameterizerUnits];
  if (interface.parameterizerRecords == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
  for (int32_t n = 0; n < parameterizerUnits; n++) {
    ParameterizerUnitInfo &record = interface.parameterizerRecords[n];
    uint8_t *plp = nullptr;
    uint8_t *sd = nullptr;
    composer.ReadParameterizerUnit(&record, &plp, &sd);
    try {
      // The state is checked again after each read. Until AddUnit gets them, the two images belong
      // to this function, so they are freed with std::free before the exception goes on.
      CheckInitialized();
    } catch (...) {
      std::free(plp);
      std::free(sd);
      throw;
    }
    parameterizer_->AddUnit(record, plp, sd);
  }

  const int32_t labelerUnits = interface.header.labelerUnits;
  interface.labelerRecords = new (std::nothrow) LabelerUnitInfo[labelerUnits];
  if (interface.labelerRecords == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
  for (int32_t n = 0; n < labelerUnits; n++) {
    LabelerUnitInfo &record = interface.labelerRecords[n];
    uint8_t *image = nullptr;
    composer.ReadLabelerUnit(&record, &image);
    try {
      // As above, the image has no other owner until AddUnit is called.
      CheckInitialized();
    } catch (...) {
      std::free(image);
      throw;
    }
    labeler_->AddUnit(record, image);
  }

  const int32_t decoderUnits = interface.header.decoderUnits;
  interface.decoderRecords = new (std::nothrow) DecoderUnitInfo[decoderUnits];
  // The trailing parentheses zero these arrays. If a unit raises, the entries of the units not
  // reached are null or 0 instead of garbage.
  interface.trigramModels = new (std::nothrow) TLM *[decoderUnits]();
  interface.vocabularies = new (std::nothrow) DynArray<WordEntry> *[decoderUnits]();
  interface.wordPairs = new (std::nothrow) WordPair *[decoderUnits]();
  interface.wordPairCounts = new (std::nothrow) int32_t[decoderUnits]();
  if (interface.decoderRecords == nullptr || interface.trigramModels == nullptr ||
      interface.vocabularies == nullptr || interface.wordPairs == nullptr ||
      interface.wordPairCounts == nullptr) {
    ZENTO_RAISE_NO_MEMORY(Interface);
  }
  for (int32_t n = 0; n < decoderUnits; n++) {
    DecoderUnitInfo &record = interface.decoderRecords[n];
    uint8_t *network = nullptr;
    uint8_t *bigram = nullptr;
    uint8_t *trigram = nullptr;
    composer.ReadDecoderUnit(&record, &network, &bigram, &trigram);
    try {
      CheckInitialized();
    } catch (...) {
      std::free(network);
      std::free(bigram);
      std::free(trigram);
      throw;
    }
    DynArray<WordEntry> *vocabulary = nullptr;
    try {
      // AddUnit takes over network and bigram even when it raises, so the handler below frees the
      // trigram image alone. Freeing the other two there as well would free them twice.
      vocabulary = decoder_->AddUnit(record, network, bigram);
    } catch (...) {
      std::free(trigram);
      throw;
    }
    interface.vocabularies[n] = vocabulary;
    // The trigram is optional. A unit without one keeps the null entry from the zeroed array.
    if (trigram != nullptr) {
      interface.trigramModels[n] = CreateTrigramModel(trigram, record.trigramImageSize);
    }
    const int32_t words = vocabulary != nullptr ? vocabulary->count : 0;
    // A unit without words still gets an array of one element, with a count of 0, so its entry is
    // a valid pointer.
    interface.wordPairs[n] = new (std::nothrow) WordPair[words > 0 ? words : 1];
    if (interface.wordPairs[n] == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
    for (int32_t w = 0; w < words; w++) {
      interface.wordPairs[n][w] = WordPair{(*vocabulary)[w].first, (*vocabulary)[w].second};
    }
    interface.wordPairCounts[n] = words;
  }
  composer.Close();
  // Set once the whole set is read. ChangeLabelerUnit and ChangeDecoderUnit check their unit
  // numbers against these two counts.
  labelerUnits_ = labelerUnits;
  decoderUnits_ = decoderUnits;
  // What the decoder thread would refuse at its start is refused here.
  decoder_->CheckUnits();
}

// Begins the thread that runs the module. A failure raises the given text followed by the error
// number, so a returned pointer is not null.
Thread *Engine::BeginModule(ZENTOModule *module, const char *failure) {
  int error = 0;
  Thread *thread = Thread::Begin(&ZENTOModule::ThreadEntry, module, &error);
  if (thread == nullptr) ZENTO_RAISE_NUMBER(ZENTO, failure, error);
  return thread;
}

// Returns the number of threads begun, 0 or 1, which the caller adds to the handshakes it waits
// for. Setup comes before the thread begins, because the thread works with those settings.
int Engine::BeginSoundSaving(int32_t frequency) {
  if (soundSaving_ == nullptr) return 0;
  soundSaving_->Setup(frequency, inputDevice_, true);
  soundSavingThread_ = BeginModule(soundSaving_, "Cannot begin sound offline thread, error ");
  soundSavingThreadId_ = soundSavingThread_->Id();
  return 1;
}

// Waits once for each thread begun, as each signals the semaphore once. The limit holds for each
// wait and not for the sum: five threads can take almost 50 seconds before this raises. With 0
// threads it just closes the semaphore.
void Engine::AwaitHandshakes(int begun, const char *tooSlow) {
  for (int i = 0; i < begun; i++) {
    if (!WaitSemaphore(startSemaphore_, kHandshakeMilliseconds)) ZENTO_RAISE(ZENTO, tooSlow);
  }
  // After a timeout this is not reached and the semaphore stays open, because a slow thread may
  // still signal it. The destructor closes it then.
  CloseSemaphore(startSemaphore_);
  startSemaphore_ = nullptr;
}

// Prepares the buffers, sets up the source, begins the threads and waits for their handshakes. It
// needs the loaded units, since frequency and element sizes come from them.
void Engine::Start() {
  CheckInitialized();
  const int32_t frequency = parameterizer_->GetFrequency();
  // A sound block holds a quarter of a second: 4000 samples at 16000 per second.
  soundBuffer_->Prepare(frequency / 4);
  featureBuffer_->Prepare(3 * parameterizer_->GetFeatureDimension());
  likelihoodBuffer_->Prepare(labeler_->GetMaxOutputCount());
  resultBuffer_->Prepare(0);

  if (source_ == ZENTO_SOURCE_FILES) {
    requestBuffer_->Prepare(256);
    // Setup comes before the thread begins, so the thread does not see half-set members.
    sourceFile_->Setup(requestBuffer_, soundBuffer_, sourceFileQueue_, frequency,
                       parameterizer_->GetTimeFrameRatio());
  } else if (source_ == ZENTO_SOURCE_SOUND_CARD) {
    sourceSound_->Setup(soundBuffer_, frequency, inputDevice_);
  }

  // Must exist before the first thread begins, since the threads signal it as soon as they are
  // ready.
  startSemaphore_ = CreateSemaphore(0, 15);
  int begun = 0;
  if (source_ == ZENTO_SOURCE_FILES) {
    sourceFileThread_ = BeginModule(sourceFile_, "Cannot begin source file thread, error ");
    begun++;
  } else if (source_ == ZENTO_SOURCE_SOUND_CARD) {
    sourceSoundThread_ = BeginModule(sourceSound_, "Cannot begin source sound thread, error ");
    sourceSoundThreadId_ = sourceSoundThread_->Id();
    begun++;
  }
  // These four run with any source. With host data they are joined by no source thread, as the
  // host's own thread fills the sound buffer.
  parameterizerThread_ = BeginModule(parameterizer_, "Cannot begin parameterizer thread, error ");
  begun++;
  labelerThread_ = BeginModule(labeler_, "Cannot begin labeler thread, error ");
  begun++;
  decoderThread_ = BeginModule(decoder_, "Cannot begin decoder thread, error ");
  begun++;
  resultThread_ = BeginModule(result_, "Cannot begin result thread, error ");
  begun++;
  begun += BeginSoundSaving(frequency);
  if (soundOutput_ != nullptr) {
    soundOutput_->SetOutputDevice(outputDevice_);
    soundOutputThread_ = BeginModule(soundOutput_, "Cannot begin sound output thread, error ");
    soundOutputThreadId_ = soundOutputThread_->Id();
    begun++;
  }

  AwaitHandshakes(begun, "Cannot start - system too slow");

  // The raised priority goes to the labeler thread when its unit zero is full, otherwise to the
  // decoder's workers. AutomaticSpeedControl later changes the workers' priority under the same
  // condition.
  if (labeler_->IsUnitZeroFull()) {
    int rc = labelerThread_->SetPriority(ThreadPriority::AboveNormal);
    if (rc != 0) ZENTO_RAISE_SYSTEM(ZENTO, "Cannot set labeler thread priority, error ", rc);
  } else {
    int rc = decoder_->SetWorkerPriority(ThreadPriority::AboveNormal);
    if (rc != 0) ZENTO_RAISE_SYSTEM(Decoder, "Cannot set worker thread priority, error ", rc);
  }
  int rc = resultThread_->SetPriority(ThreadPriority::Highest);
  if (rc != 0) ZENTO_RAISE_SYSTEM(ZENTO, "Cannot set result thread priority, error ", rc);
  // Comes last, so calls that need a started system are refused until all threads have answered.
  // If Start raises, the bit stays clear and the threads already begun are left to the destructor.
  SetStatusBits(kStarted, true);
}

// When this raises, the message was not sent and its payload still belongs to the caller.
// PostStart and StartPlaying rely on that to free theirs.
void Engine::Post(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  int rc = Thread::PostMessage(threadId, message, wParam, lParam);
  if (rc != 0) ZENTO_RAISE_SYSTEM(ZENTO, "Cannot send message, error ", rc);
}

void Engine::TerminateAndWait(Thread *thread) {
  if (thread == nullptr) return;
  thread->Terminate();
  // A callback that stops the engine runs on one of these threads: it is
  // terminated too, and unwinds when the callback returns.
  if (thread != Thread::Current()) thread->Wait();
}

// Thread::Current() is null on the host's own threads. Anything else means a callback on an engine
// thread, which would wait for itself or for threads that wait for it.
void Engine::RefuseOnEngineThread(const char *message) const {
  if (Thread::Current() != nullptr) ZENTO_RAISE(ZENTO, message);
}

// Shuts just the buffers that host threads fill. The sound buffer counts only with host data,
// since otherwise a source thread is its producer. A buffer that was not prepared is left alone.
void Engine::ShutHostBuffers() {
  if (requestBuffer_ != nullptr && requestBuffer_->Prepared()) requestBuffer_->Shut();
  if (source_ == ZENTO_SOURCE_HOST_DATA && soundBuffer_->Prepared()) soundBuffer_->Shut();
}

// Lets the rest of the pipeline finish after one module failed. Producers before it are released
// by shut buffers, modules behind it get an end marker and finish what they have. If the labeler
// fails (position 2), the feature, sound and request buffers are shut and the marker goes into the
// likelihood buffer.
void Engine::EndAfterFailure(ZENTOModule *module) {
  // The pipeline in order: each module with its input and output buffer.
  struct Link {
    const ZENTOModule *module;
    void *input;
    void *output;
  };
  // Null with host data, where no source module exists.
  const ZENTOModule *source = sourceFile_ != nullptr
                                  ? static_cast<const ZENTOModule *>(sourceFile_)
                                  : static_cast<const ZENTOModule *>(sourceSound_);
  const Link links[] = {{source, requestBuffer_, soundBuffer_},
                        {parameterizer_, soundBuffer_, featureBuffer_},
                        {labeler_, featureBuffer_, likelihoodBuffer_},
                        {decoder_, likelihoodBuffer_, resultBuffer_},
                        {result_, resultBuffer_, nullptr}};
  int position = -1;
  for (int i = 0; i < 5; i++) {
    // The null test keeps a null module from matching the null source link of host data.
    if (links[i].module == module && module != nullptr) position = i;
  }
  // The recording and playback modules have no link in the table, so their failure leaves the
  // pipeline running.
  if (position < 0) return;
  // Upstream: every buffer up to the module's input is shut.
  if (position >= 4) resultBuffer_->Shut();
  // The tests add up: position 3 shuts the likelihood, feature and sound buffers.
  if (position >= 3) likelihoodBuffer_->Shut();
  if (position >= 2) featureBuffer_->Shut();
  if (position >= 1) soundBuffer_->Shut();
  if (requestBuffer_ != nullptr && requestBuffer_->Prepared()) requestBuffer_->Shut();
  // Runs after the request buffer is shut, so no new request can slip in behind the ones reported.
  if (module == sourceFile_) ReportUnprocessedRequests();
  // Downstream: an end marker, unless that buffer is shut as well.
  try {
    switch (position) {
      case 0:
        soundBuffer_->DeliverEnd();
        break;
      case 1:
        featureBuffer_->DeliverEnd();
        break;
      case 2:
        likelihoodBuffer_->DeliverEnd();
        break;
      case 3:
        resultBuffer_->DeliverEnd();
        break;
      default:
        break;
    }
  } catch (SemaphoreShut &) {
  } catch (Exception *e) {
    // Reported instead of raised, since the module's failure is already being dealt with.
    Report(handler_, e);
  }
}

void Engine::ReportUnprocessedRequests() {
  if (requestBuffer_ == nullptr || !requestBuffer_->Prepared()) return;
  // A host thread that is queueing finishes first (or is refused).
  MutexLock hold(requestBuffer_->ProducerLock());
  while (InputFileRequest *request = requestBuffer_->TakeFilledNow()) {
    // An end marker is no file and gets no warning, but its slot is released like the others.
    if (!request->end) {
      // The text before the name has 25 characters, so the 64 extra bytes leave room for the
      // longest name and the final zero.
      char warning[sizeof request->name + 64];
      std::snprintf(warning, sizeof warning, "Input file not processed %s", request->name);
      if (handler_ != nullptr) handler_->OnWarning(kWarningNotProcessed, warning);
    }
    // Released only after the name was used, because request points into the slot itself.
    requestBuffer_->ReleaseSlot();
  }
}

// Graceful: the end marker queues behind the input already accepted, which is still processed, and
// Stop returns without waiting for it. Otherwise the threads are terminated and waited for, and
// queued input is dropped. The steps are ordered so that those which can refuse come first: take
// the marker's element, post the end messages, then deliver or terminate.
void Engine::Stop(bool graceful) {
  CheckRunning();
  const bool wait = Thread::Current() == nullptr;
  if (!graceful && !wait) {
    // From a callback: only a module thread may stop the engine, as the
    // threads that it waits for never wait for it (a decoder worker's
    // decoder thread does).
    const Thread *self = Thread::Current();
    bool module = false;
    for (const Thread *thread :
         {sourceFileThread_, sourceSoundThread_, parameterizerThread_, labelerThread_,
          decoderThread_, resultThread_, soundSavingThread_, soundOutputThread_}) {
      if (thread == self) module = true;
    }
    if (!module) ZENTO_RAISE(ZENTO, "Stop cannot be called in this callback");
  }
  // A graceful stop marks the end of the host's input in the first buffer.
  // The marker's element is taken before anything changes; in a callback
  // only if the producer lock and an element are free at once (the threads
  // that free them may be waiting for this one), else the stop is refused.
  // After a module failure the buffer is shut and the pipeline is ending
  // already: there is nothing to mark.
  std::optional<MutexHold> hold;
  InputFileRequest *request = nullptr;
  SoundBlock *block = nullptr;
  try {
    if (graceful && source_ == ZENTO_SOURCE_FILES) {
      // Held until the marker is delivered, so no other host thread can put input behind it or use
      // the ring at the same time.
      hold.emplace(requestBuffer_->ProducerLock(), wait);
      if (hold->Owned())
        request = wait ? requestBuffer_->TakeFree() : requestBuffer_->TryTakeFree();
      if (request == nullptr) {
        ZENTO_RAISE(ZENTO, "Request buffer busy - Stop cannot wait in a callback");
      }
    } else if (graceful && source_ == ZENTO_SOURCE_HOST_DATA) {
      hold.emplace(soundBuffer_->ProducerLock(), wait);
      if (hold->Owned()) {
        // A block the host still holds can no longer be added: it carries
        // the marker, so that the ring stays in step.
        block = lentBlock_.exchange(nullptr);
        // The host may have changed these fields while it had the block, so the saved values go
        // back first. The exchange above makes sure that a late AddData finds no block.
        if (block != nullptr) {
          block->samples = lentSamples_;
          block->capacity = lentCapacity_;
          lending_.store(false);
        } else {
          block = wait ? soundBuffer_->TakeFree() : soundBuffer_->TryTakeFree();
        }
      }
      if (block == nullptr)
        ZENTO_RAISE(ZENTO, "Sound buffer busy - Stop cannot wait in a callback");
    }
  } catch (SemaphoreShut &) {
    // With both pointers null, no marker is delivered below, but the end messages still go out and
    // the stopped bit is still set.
    request = nullptr;
    block = nullptr;
  }
  try {
    // Comes before the marker is delivered because it can raise. The element can still be given
    // back at this point; a delivered marker could not be recalled.
    PostEndMessages(graceful);
  } catch (...) {
    if (request != nullptr) requestBuffer_->GiveBack();
    if (block != nullptr) soundBuffer_->GiveBack();
    throw;
  }
  if (!graceful) {
    // Prompt cooperative termination: every wait of these threads returns
    // at once and the thread unwinds without delivering anything more.
    TerminateAndWait(resultThread_);
    TerminateAndWait(decoderThread_);
    TerminateAndWait(labelerThread_);
    TerminateAndWait(parameterizerThread_);
    // The pipeline threads were terminated from the result end backwards, and the source is the
    // last of them.
    if (sourceFile_ != nullptr) {
      TerminateAndWait(sourceFileThread_);
    } else if (sourceSoundThread_ != nullptr) {
      // The sound thread already has its end message and gets one second to finish and release its
      // device by itself. It is terminated only after that. The recording and playback threads
      // below get the same chance.
      if (!sourceSoundThread_->Wait(1000)) TerminateAndWait(sourceSoundThread_);
    }
    for (Thread *device : {soundSavingThread_, soundOutputThread_}) {
      if (device != nullptr && !device->Wait(1000)) TerminateAndWait(device);
    }
    // Host threads waiting to queue input are released with an error (the
    // threads that would take it have ended).
    ShutHostBuffers();
  } else if (request != nullptr) {
    // The mark is set before Deliver, since from then on the element belongs to the consumer.
    request->end = true;
    requestBuffer_->Deliver();
  } else if (block != nullptr) {
    block->end = true;
    soundBuffer_->Deliver();
  }
  // Released before the status change, so that a handler called from there does not run under the
  // producer lock.
  hold.reset();
  SetStatusBits(kStopped, true);
}

// A thread id of 0 means there is no such thread to post to. The first two messages carry 1 for a
// graceful stop and 0 for a prompt one, while playback gets 0 in both cases. With the sound card
// this message is all that ends the source, as Stop puts no marker into its buffer.
void Engine::PostEndMessages(bool graceful) {
  if (sourceSound_ != nullptr && sourceSoundThreadId_ != 0) {
    Post(sourceSoundThreadId_, kEndMessage, graceful ? 1 : 0, 0);
  }
  if (soundSaving_ != nullptr && soundSavingThreadId_ != 0) {
    Post(soundSavingThreadId_, kEndMessage, graceful ? 1 : 0, 0);
  }
  if (soundOutput_ != nullptr && soundOutputThreadId_ != 0) {
    Post(soundOutputThreadId_, kEndMessage, 0, 0);
  }
}

// Needs a stopped system, since without the stop the threads have no reason to end. After a
// graceful stop it returns once the marker has gone through the whole chain and the device threads
// have ended too.
void Engine::WaitForCompletion() {
  CheckStopped();
  RefuseOnEngineThread("WaitForCompletion cannot be called in a callback");
  for (Thread *thread :
       {sourceFileThread_, sourceSoundThread_, parameterizerThread_, labelerThread_, decoderThread_,
        resultThread_, soundSavingThread_, soundOutputThread_}) {
    if (thread != nullptr) thread->Wait();
  }
}

// Replaces the source, and the recording that goes with it, while the other pipeline threads keep
// running. The old thread is ended and waited for before the new one begins, so the sound buffer
// has one producer at a time. No end marker is sent down, as that would finish the pipeline.
void Engine::ChangeSource(int32_t source, bool offlineRecording) {
  CheckRunning();
  RefuseOnEngineThread("ChangeSource cannot be called in a callback");
  // Checked before the old source goes.
  const int16_t kind = static_cast<int16_t>(source & 0xFFFF);
  if (kind != ZENTO_SOURCE_FILES && kind != ZENTO_SOURCE_SOUND_CARD &&
      kind != ZENTO_SOURCE_HOST_DATA) {
    ZENTO_RAISE(ZENTO, "Invalid source");
  }
  // A shut sound buffer means a module further down has failed, so nothing would take the new
  // source's sound.
  if (soundBuffer_->IsShut()) ZENTO_RAISE(ZENTO, kPipelineEnded);
  if (source_ == ZENTO_SOURCE_FILES) {
    // The stop goes into the control queue first. The request delivered next gives a thread that
    // waits for input something to take, so that it gets to see the stop.
    sourceFileQueue_->Put(kStopSourceFile, 0, 0, false);
    try {
      // The lock belongs to the buffer destroyed below, so the scope releases it before that.
      MutexLock hold(requestBuffer_->ProducerLock());
      InputFileRequest *request = requestBuffer_->TakeFree();
      // An element in the ring can carry an old mark. Left set, it would stand for the end of all
      // input.
      request->end = false;
      requestBuffer_->Deliver();
    } catch (SemaphoreShut &) {
      // The source thread has ended after a failure.
    }
    // The module, its queue and its buffer are in use until the thread has ended.
    if (sourceFileThread_ != nullptr) sourceFileThread_->Wait();
    Thread::Close(sourceFileThread_);
    sourceFileThread_ = nullptr;
    Destroy(sourceFile_);
    Destroy(sourceFileQueue_);
    Destroy(requestBuffer_);
  } else if (source_ == ZENTO_SOURCE_SOUND_CARD) {
    Post(sourceSoundThreadId_, kQuitMessage, 0, 0);
    if (sourceSoundThread_ != nullptr) sourceSoundThread_->Wait();
    Thread::Close(sourceSoundThread_);
    sourceSoundThread_ = nullptr;
    // With the id back at 0, PostEndMessages does not post to a thread that is gone.
    sourceSoundThreadId_ = 0;
    Destroy(sourceSound_);
  } else if (kind != ZENTO_SOURCE_HOST_DATA) {
    // A new source's thread becomes the producer: a block the host still
    // holds goes back first.
    MutexLock hold(soundBuffer_->ProducerLock());
    // A change from host data to host data does not come here: the producer stays the same and the
    // host keeps its block.
    if (SoundBlock *block = lentBlock_.exchange(nullptr)) {
      block->samples = lentSamples_;
      block->capacity = lentCapacity_;
      soundBuffer_->GiveBack();
    }
  }
  // Recording goes whatever the old source was. It comes back only with a new file source.
  if (soundSaving_ != nullptr) {
    Post(soundSavingThreadId_, kQuitMessage, 0, 0);
    if (soundSavingThread_ != nullptr) soundSavingThread_->Wait();
    Thread::Close(soundSavingThread_);
    soundSavingThread_ = nullptr;
    soundSavingThreadId_ = 0;
    Destroy(soundSaving_);
  }
  source_ = 0;

  // A new semaphore, because AwaitHandshakes closed the one from Start.
  startSemaphore_ = CreateSemaphore(0, 10);
  const int32_t frequency = parameterizer_->GetFrequency();
  int begun = 0;
  switch (static_cast<int16_t>(source & 0xFFFF)) {
    case ZENTO_SOURCE_FILES:
      source_ = ZENTO_SOURCE_FILES;
      CreateSourceFileModule(offlineRecording);
      // Only the request buffer is new and needs preparing. The sound buffer is kept, as the
      // running parameterizer still reads from it.
      requestBuffer_->Prepare(256);
      sourceFile_->Setup(requestBuffer_, soundBuffer_, sourceFileQueue_, frequency,
                         parameterizer_->GetTimeFrameRatio());
      sourceFileThread_ = BeginModule(sourceFile_, "Cannot begin source file thread, error ");
      begun++;
      begun += BeginSoundSaving(frequency);
      break;
    case ZENTO_SOURCE_SOUND_CARD:
      source_ = ZENTO_SOURCE_SOUND_CARD;
      sourceSound_ = factory_.CreateSourceSound(this);
      if (sourceSound_ == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
      sourceSound_->Setup(soundBuffer_, frequency, inputDevice_);
      sourceSoundThread_ = BeginModule(sourceSound_, "Cannot begin source sound thread, error ");
      sourceSoundThreadId_ = sourceSoundThread_->Id();
      begun++;
      break;
    // Host data needs no thread, so begun stays 0 and no handshake is awaited.
    case ZENTO_SOURCE_HOST_DATA:
      source_ = ZENTO_SOURCE_HOST_DATA;
      break;
    default:
      ZENTO_RAISE(ZENTO, "Invalid source");
  }
  AwaitHandshakes(begun, "Cannot change source - system too slow");
}

// ---------------------------------------------------------------------------
// Host audio

void Engine::AddFile(const char *file, int32_t tag1, int32_t tag2) {
  CheckRunning();
  if (sourceFile_ == nullptr) ZENTO_RAISE(ZENTO, "Input files need the file source");
  // In a callback the threads that free the ring may be waiting for this
  // one: the request is queued only if the producer lock and a slot are
  // free at once, else refused.
  const bool wait = Thread::Current() == nullptr;
  try {
    MutexHold hold(requestBuffer_->ProducerLock(), wait);
    // Once the lock is held, no other producer can take the free slot between this test and the
    // call below, so AddFile does not have to wait.
    if (!wait && (!hold.Owned() || !requestBuffer_->FreeNow())) {
      ZENTO_RAISE(ZENTO, "Request buffer busy - AddFile cannot wait in a callback");
    }
    sourceFile_->AddFile(file, tag1, tag2);
  } catch (SemaphoreShut &) {
    // The buffer was shut while the host waited or before. The internal signal is turned into an
    // error the host can understand.
    ZENTO_RAISE(ZENTO, kPipelineEnded);
  }
}

void Engine::AddListFile(const char *listFile) {
  CheckRunning();
  if (sourceFile_ == nullptr) ZENTO_RAISE(ZENTO, "Input files need the file source");
  // A list may need more room than the ring has free, and its files stay
  // together: it cannot be queued without waiting.
  RefuseOnEngineThread("AddListFile cannot be called in a callback");
  try {
    // The files of one list stay together.
    MutexLock hold(requestBuffer_->ProducerLock());
    sourceFile_->AddListFile(listFile);
  } catch (SemaphoreShut &) {
    ZENTO_RAISE(ZENTO, kPipelineEnded);
  }
}

bool Engine::GetInputFileLength(const char *file, int32_t *frames) {
  CheckStarted();
  // Another source is not an error here: the result is false and frames is not touched.
  if (source_ != ZENTO_SOURCE_FILES || sourceFile_ == nullptr) return false;
  return sourceFile_->GetInputFileLength(file, frames);
}

// The host lends one block at a time. A second producer beside a source
// thread would break the single-producer ring, so host data needs source 3.
SoundBlock *Engine::GetEmptyDataPointer() {
  CheckRunning();
  if (source_ != ZENTO_SOURCE_HOST_DATA) ZENTO_RAISE(ZENTO, "Host data needs the host data source");
  // The exchange lets one of two host threads through and refuses the other. The flag goes up
  // before a block is taken, so it covers the time spent waiting for one.
  if (lending_.exchange(true)) ZENTO_RAISE(ZENTO, "Data block already taken");
  // In a callback only a block that is free at once is lent (as AddFile).
  const bool wait = Thread::Current() == nullptr;
  try {
    MutexHold hold(soundBuffer_->ProducerLock(), wait);
    SoundBlock *block =
        !wait ? (hold.Owned() ? soundBuffer_->TryTakeFree() : nullptr) : soundBuffer_->TakeFree();
    if (block == nullptr) {
      ZENTO_RAISE(ZENTO, "Sound buffer busy - GetEmptyDataPointer cannot wait in a callback");
    }
    // The host gets the block structure itself and could overwrite these fields. AddData, Stop and
    // ChangeSource put the saved values back.
    lentSamples_ = block->samples;
    lentCapacity_ = block->capacity;
    // Stored after the two saved values, because a thread that takes the block from here uses them
    // at once.
    lentBlock_.store(block);
    return block;
  } catch (SemaphoreShut &) {
    // A failed attempt lent nothing, so the flag must go down again, or later calls would be
    // refused as "already taken". The handler below does the same for the busy error raised above.
    lending_.store(false);
    ZENTO_RAISE(ZENTO, kPipelineEnded);
  } catch (...) {
    lending_.store(false);
    throw;
  }
}

void Engine::AddData(bool commit) {
  CheckRunning();
  if (source_ != ZENTO_SOURCE_HOST_DATA) ZENTO_RAISE(ZENTO, "Host data needs the host data source");
  // Without a lent block another holder of the lock may be waiting for
  // room (a graceful stop); with one, every other holder goes on at once.
  if (lentBlock_.load() == nullptr) ZENTO_RAISE(ZENTO, "No data block taken");
  MutexLock hold(soundBuffer_->ProducerLock());
  // Looked at again under the lock: a Stop or ChangeSource may have taken the block since the
  // first test.
  SoundBlock *block = lentBlock_.exchange(nullptr);
  if (block == nullptr) ZENTO_RAISE(ZENTO, "No data block taken");
  // The block's storage is the engine's: what the host may have written
  // over it is put back, and the count is checked here, on the caller's
  // thread, so that a bad block is refused without ending the pipeline.
  block->samples = lentSamples_;
  block->capacity = lentCapacity_;
  const int32_t count = block->count;
  // Zero and the full capacity are both allowed. With a capacity of 4000, counts of 4000 and 0
  // pass, while 4001 and -1 are refused.
  const bool valid = count >= 0 && count <= lentCapacity_;
  if (commit && valid) {
    soundBuffer_->Deliver();
  } else {
    // Reached for a block the host does not want to send and for a bad count. The element returns
    // to the ring without being seen by the parameterizer.
    soundBuffer_->GiveBack();
  }
  // Lowered before the error is raised, so the host can take a new block after a refused one.
  lending_.store(false);
  if (commit && !valid) ZENTO_RAISE_VALUE(ZENTO, "Invalid sample count in sound block (", count);
}

// ---------------------------------------------------------------------------
// Thread messages

void Engine::PostStart(uint32_t threadId, int32_t tag1, int32_t tag2, const char *name) {
  // Name and tags travel as bare pointers in the message, and the receiving thread deletes them.
  // The name may be null.
  TagPair *tags = new (std::nothrow) TagPair{tag1, tag2};
  if (tags == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  char *copy = nullptr;
  try {
    copy = CopyText(name);
    Post(threadId, kStartMessage, reinterpret_cast<uintptr_t>(copy),
         reinterpret_cast<intptr_t>(tags));
  } catch (...) {
    // Nothing was sent, so both are still owned here. If CopyText raised, copy is null and
    // deleting it does nothing.
    delete tags;
    delete[] copy;
    throw;
  }
}

void Engine::StartRecording(int32_t tag1, int32_t tag2, const char *name) {
  CheckRunning();
  PostStart(sourceSoundThreadId_, tag1, tag2, name);
}

void Engine::RecordingMessage(uint32_t message) {
  CheckRunning();
  Post(sourceSoundThreadId_, message, 0, 0);
}

void Engine::StartOfflineRecording(int32_t tag1, int32_t tag2, const char *name) {
  CheckRunning();
  char generated[32];
  if (name == nullptr) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Converts into a local structure, so calls on several threads do not share a result. A
    // tm_year of 124 gives 24 below, and 99 gives -1, which the added 100 turns into 99.
    localtime_r(&now, &local);
    // Two-digit years wrap into 00..99 so the name keeps its 18 characters.
    int year = ((local.tm_year + 1900 - 2000) % 100 + 100) % 100;
    // tm_mon counts from 0, hence the 1 added. The 18 characters and the final zero fit into the
    // 32 bytes.
    std::snprintf(generated, sizeof generated, "%s_%02d%02d%02d_%02d%02d%02d", "TEMP", year,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Points to this function's stack, which is enough because PostStart copies the text before it
    // returns.
    name = generated;
  }
  PostStart(soundSavingThreadId_, tag1, tag2, name);
}

void Engine::OfflineRecordingMessage(uint32_t message) {
  CheckRunning();
  Post(soundSavingThreadId_, message, 0, 0);
}

void Engine::StartPlaying(const char *file, float start, float end, int32_t rate) {
  CheckRunning();
  if (file == nullptr) ZENTO_RAISE(ZENTO, "Invalid file name for playing (NULL)");
  // The file pointer starts as null, so the handler below can delete it even when CopyText raised.
  PlayRequest *request = new (std::nothrow) PlayRequest{nullptr, start, end, rate};
  if (request == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  try {
    request->file = CopyText(file);
    Post(soundOutputThreadId_, kStartMessage, reinterpret_cast<uintptr_t>(request), 0);
  } catch (...) {
    delete[] request->file;
    delete request;
    throw;
  }
}

void Engine::PlayingMessage(uint32_t message) {
  CheckRunning();
  Post(soundOutputThreadId_, message, 0, 0);
}

void Engine::AdjustOutputVolume(float factor) {
  CheckRunning();
  // Set directly and not by message, so it does not wait behind queued messages. Without playback
  // the call does nothing.
  if (soundOutput_ != nullptr) soundOutput_->SetVolumeFactor(factor);
}

// ---------------------------------------------------------------------------
// Control messages

void Engine::WaveSaving(bool on, const char *path, bool deferred) {
  CheckRunning();
  if (on && path == nullptr) ZENTO_RAISE(ZENTO, "Invalid wave saving path (NULL)");
  // Switching off needs no path and sends 0. Once Put succeeds the copy belongs to the receiver;
  // if it raises, the copy is deleted here.
  char *copy = on ? CopyText(path) : nullptr;
  try {
    parameterizerQueue_->Put(kWaveSaving, 0, reinterpret_cast<intptr_t>(copy), deferred);
  } catch (...) {
    delete[] copy;
    throw;
  }
}

void Engine::Recognition(bool on) {
  CheckRunning();
  parameterizerQueue_->Put(kRecognition, 0, OnValue(on), true);
}

void Engine::LabelerAdaptation(int32_t unit, bool on) {
  CheckRunning();
  labelerQueue_->Put(kLabelerAdaptation, unit, OnValue(on), true);
}

void Engine::ChangeLabelerUnit(int32_t unit, bool deferred) {
  CheckRunning();
  // Checked on the caller's thread, so the caller gets the error and the pipeline is not
  // disturbed. With three units, 0 to 2 are valid.
  if (unit < 0 || unit >= labelerUnits_) {
    ZENTO_RAISE_NUMBER(Labeler, "Invalid labeler unit number ", unit);
  }
  labelerQueue_->Put(kChangeLabelerUnit, unit, 0, deferred);
}

void Engine::ResultBreak(int32_t tag1, int32_t tag2) {
  CheckRunning();
  // The tags are owned by the queued message after a successful Put, and by this function until
  // then.
  TagPair *tags = new (std::nothrow) TagPair{tag1, tag2};
  if (tags == nullptr) ZENTO_RAISE_NO_MEMORY(ZENTO);
  try {
    decoderQueue_->Put(kResultBreak, 0, reinterpret_cast<intptr_t>(tags), false);
  } catch (...) {
    delete tags;
    throw;
  }
}

void Engine::ChangeDecoderUnit(int32_t unit, bool deferred) {
  CheckRunning();
  if (unit < 0 || unit >= decoderUnits_) {
    ZENTO_RAISE_NUMBER(Decoder, "Invalid decoder unit number ", unit);
  }
  decoderQueue_->Put(kChangeDecoderUnit, unit, 0, deferred);
}

// Common path of the settings for one decoder unit. What value means depends on type;
// DecoderUnitSwitch passes an on/off choice encoded by OnValue.
void Engine::DecoderUnitSetting(ControlType type, int32_t unit, intptr_t value, bool deferred) {
  CheckRunning();
  decoderQueue_->Put(type, unit, value, deferred);
}

void Engine::DecoderUnitSwitch(ControlType type, int32_t unit, bool on, bool deferred) {
  DecoderUnitSetting(type, unit, OnValue(on), deferred);
}

void Engine::PartialWordGraphs(int32_t unit, bool on, bool deferred) {
  // Asks only for a started system, so this message is also accepted after Stop.
  CheckStarted();
  decoderQueue_->Put(kPartialWordGraphs, unit, OnValue(on), deferred);
}

void Engine::AutomaticSpeedControl(int32_t unit, bool on, bool deferred) {
  DecoderUnitSwitch(kAutomaticSpeedControl, unit, on, deferred);
  // Switching on puts the workers at normal priority, switching off gives them back the raised one
  // that Start chose. When unit zero is full, Start raised the labeler thread instead, and the
  // workers are left alone.
  if (!labeler_->IsUnitZeroFull()) {
    int rc = decoder_->SetWorkerPriority(on ? ThreadPriority::Normal : ThreadPriority::AboveNormal);
    if (rc != 0) ZENTO_RAISE_SYSTEM(Decoder, "Cannot set worker thread priority, error ", rc);
  }
}

// ---------------------------------------------------------------------------
// Information

void Engine::GetActiveUnits(int32_t *parameterizer, int32_t *labeler, int32_t *decoder) {
  // The parameterizer number is reported as 0 without asking the module; the other two come from
  // their modules.
  CheckStarted();
  *parameterizer = 0;
  *labeler = labeler_->GetCurrentUnit();
  *decoder = decoder_->GetCurrentUnit();
}

int32_t Engine::GetFrequency() {
  CheckStarted();
  return parameterizer_->GetFrequency();
}

float Engine::GetTimeFrameRatio() {
  CheckStarted();
  return parameterizer_->GetTimeFrameRatio();
}

void Engine::GetBufferSizes(int32_t *requests, int32_t *sound, int32_t *features,
                            int32_t *likelihoods, int32_t *results) {
  // Reports capacities, with 0 for a buffer that does not exist. Sound is converted, since its
  // blocks hold many samples each.
  CheckStarted();
  *requests =
      (source_ == ZENTO_SOURCE_FILES && requestBuffer_ != nullptr) ? requestBuffer_->Capacity() : 0;
  *sound = 0;
  if (soundBuffer_ != nullptr && soundBuffer_->Prepared()) {
    // Samples in the whole ring: the number of blocks times the samples in one block.
    const float samples =
        static_cast<float>(soundBuffer_->Capacity() * soundBuffer_->ElementParameter());
    // Samples divided by frequency are seconds, and these are divided by the ratio. With 40 blocks
    // of 4000 samples, a ratio of 0.01 and 16000 samples per second, the result is 160000 / 0.01 /
    // 16000 = 1000. A fraction is cut off.
    const double ratio = parameterizer_->GetTimeFrameRatio();
    const double frequency = static_cast<float>(parameterizer_->GetFrequency());
    *sound = static_cast<int32_t>(samples / ratio / frequency);
  }
  *features = featureBuffer_ != nullptr ? featureBuffer_->Capacity() : 0;
  *likelihoods = likelihoodBuffer_ != nullptr ? likelihoodBuffer_->Capacity() : 0;
  *results = resultBuffer_ != nullptr ? resultBuffer_->Capacity() : 0;
}

int32_t Engine::GetDecoderUnitTreePruningBandwidth(int32_t unit) {
  CheckStarted();
  return decoder_->GetTreePruningBandwidth(unit);
}

void Engine::GetVolumeLevels(float *low, float *high) {
  CheckStarted();
  labeler_->GetVolumeLevels(low, high);
}

}  // namespace zento
