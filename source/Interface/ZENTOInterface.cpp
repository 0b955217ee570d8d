// The exported functions of the library.
//
// Every export reaches the engine through the process-wide interface object
// and catches Exception* around the one engine operation it calls: the
// message goes to the host's ErrorCallback through the handler, the record
// is deleted and the export returns its failure value. Exceptions never
// leave the library: the information exports that have no failure value of
// their own report the same way and return a neutral value (0, 0.0, null).
// Before Initialize and after DeInitialize there is no handler; calls that
// need the interface object then return their failure value and report
// "ZENTO system not initialized" to nobody.
#include "Interface/ZENTOInterface.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "Image/SetComposer.h"
#include "Image/TLM.h"
#include "Interface/EngineInterface.h"
#include "Interface/MyZENTOHandler.h"
#include "engine/DynArray.h"
#include "engine/Engine.h"
#include "engine/Exception.h"
#include "engine/PipelineStages.h"
#include "engine/SetUpdate.h"
#include "engine/WordGraphAlternatives.h"
#include "engine/WordGraphFile.h"
#include "engine/WordGraphScorer.h"
#include "zento.h"

#ifndef ZENTO_VERSION_MAJOR
// Each part has its own default, so a build may define some of them and leave the others at 0.
#define ZENTO_VERSION_MAJOR 0
#endif
#ifndef ZENTO_VERSION_MINOR
#define ZENTO_VERSION_MINOR 0
#endif
#ifndef ZENTO_VERSION_PATCH
#define ZENTO_VERSION_PATCH 0
#endif
#ifndef ZENTO_VERSION_BUILD
#define ZENTO_VERSION_BUILD 0
#endif

namespace zento {

// The transcriptions of an item are a DynArray of texts, and an item has
// the layout of a vocabulary word record, which the vocabulary extension
// copies field by field.
using TextArray = DynArray<char *>;
// The Transcriptions class below copies one type over the other with memcpy in both directions.
// That is correct only while size, field places and trivial copying all hold, so a change to
// either type must fail here.
static_assert(sizeof(NVITextArray) == sizeof(TextArray));
static_assert(std::is_trivially_copyable_v<TextArray> && std::is_standard_layout_v<TextArray>);
static_assert(offsetof(NVITextArray, data) == offsetof(TextArray, data));
static_assert(offsetof(NVITextArray, step) == offsetof(TextArray, step));
static_assert(offsetof(NVITextArray, capacity) == offsetof(TextArray, capacity));
static_assert(offsetof(NVITextArray, count) == offsetof(TextArray, count));
static_assert(offsetof(NVITextArray, rebuilds) == offsetof(TextArray, rebuilds));
// Places and total size are compared, not the field types; a change of type at equal size passes
// unnoticed.
static_assert(sizeof(NVIItem) == sizeof(WordEntry));
static_assert(offsetof(NVIItem, first) == offsetof(WordEntry, first));
static_assert(offsetof(NVIItem, second) == offsetof(WordEntry, second));
static_assert(offsetof(NVIItem, transcriptions) == offsetof(WordEntry, transcriptions));

namespace {

// Set before the interface object and cleared after it, because the engine is given this pointer
// and may deliver events until it is destroyed.
std::atomic<MyZENTOHandler *> gHandler{nullptr};
// Owns the engine and the set's records. The exports treat a null object and an object without an
// engine alike.
std::atomic<EngineInterface *> gInterface{nullptr};
// Read once in Initialize; null selects the default factory. Storing another one later has no
// effect on an engine that already exists.
std::atomic<ModuleFactory *> gFactory{nullptr};

// The acquire load pairs with the release store in Initialize, so a thread that sees the pointer
// also sees the constructed handler. The result may be null.
ZENTOHandler *Handler() { return gHandler.load(std::memory_order_acquire); }

// Raises instead of returning null, so call it inside a Guarded body. The reference is good until
// DeInitialize deletes the object; do not keep it between exports.
EngineInterface &Interface() {
  EngineInterface *object = gInterface.load(std::memory_order_acquire);
  if (object == nullptr || object->engine == nullptr) {
    ZENTO_RAISE(Interface, "ZENTO system not initialized");
  }
  return *object;
}

Engine &TheEngine() { return *Interface().engine; }

// The common shape of an export: run body, report an Exception through the
// handler and return failure instead.
template <typename Result, typename Body>
Result Guarded(Result failure, Body &&body) {
  // Result is deduced from the failure value alone and the body's value is converted to it. That
  // is why callers write int32_t{0} or a cast null pointer instead of a plain 0 or nullptr.
  try {
    return body();
  } catch (Exception *e) {
    Report(Handler(), e);
    return failure;
  }
}

template <typename Body>
void Guarded(Body &&body) {
  // With no return value the host learns of a failure through ErrorCallback only. Exports with
  // output pointers therefore mostly set them to null or 0 before they come here.
  try {
    body();
  } catch (Exception *e) {
    Report(Handler(), e);
  }
}

// Unit numbers are checked against what set loading has made.
void CheckUnit(int32_t unit, int32_t count, const void *records) {
  // With a count of 3 the units 0 to 2 pass, while -1 and 3 raise. Null records are refused first,
  // since the caller indexes that array next.
  if (records == nullptr || unit < 0 || unit >= count) {
    ZENTO_RAISE_VALUE(Interface, "Invalid unit number (", unit);
  }
}

// The text must not be null. The memory comes from malloc, terminator included ("abc" takes 4
// bytes), because the item functions release texts with free.
char *CopyText(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
  std::memcpy(copy, text, n);
  return copy;
}

// The item's transcriptions as a DynArray for the length of one operation;
// whatever the operation leaves, also after a failure, goes back into the
// item.
class Transcriptions {
 public:
  // A bitwise copy: both arrays now point to the same storage. While this object lives, work
  // through it alone, because an operation that moves the storage leaves the item's own data
  // pointer stale until the destructor runs.
  explicit Transcriptions(NVITextArray &target) : target_(target) {
    std::memcpy(static_cast<void *>(&array_), &target, sizeof target);
  }
  // TextArray is trivially copyable and so has a trivial destructor: destroying array_ afterwards
  // does not release the storage just handed back to the item.
  ~Transcriptions() { std::memcpy(&target_, static_cast<const void *>(&array_), sizeof target_); }
  // Two copies would both write back, and the later one could overwrite the item with outdated
  // pointers and counts.
  Transcriptions(const Transcriptions &) = delete;
  Transcriptions &operator=(const Transcriptions &) = delete;
  TextArray *operator->() { return &array_; }
  TextArray &operator*() { return array_; }

 private:
  NVITextArray &target_;
  TextArray array_;
};

// A malloc'd copy of count elements of size bytes; null for none.
void *CopyBlock(const void *source, uint32_t count, size_t size) {
  // The null result also tells WordGraphExtract to set the matching count to 0.
  if (source == nullptr || count == 0) return nullptr;
  // Guards the multiplication below. With a 32-bit size_t and 24-byte elements the limit is
  // 178956970; a larger count would wrap round and allocate too little for the copy.
  if (count > SIZE_MAX / size) ZENTO_RAISE_NO_MEMORY(Interface);
  void *copy = std::malloc(count * size);
  if (copy == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
  std::memcpy(copy, source, count * size);
  return copy;
}

}  // namespace

// A line in three pieces through (0, 0), (low, lowValue), (high, highValue) and (1, 1). With low
// 0.2, high 0.8, lowValue 0.4 and highValue 0.6, level 0.1 gives 0.2, level 0.5 gives 0.5 and
// level 0.9 gives 0.8. The work is done in double and rounded once at the end.
float VolumeTransformLevels(float level, float lowValue, float highValue, float low, float high) {
  const double x = level, y = lowValue, z = highValue, p = low, q = high;
  // The comparison is strict, so with low at 0 a level of 0 goes to the middle piece and nothing
  // is divided by zero.
  if (x < p) return static_cast<float>(x * (y / p));
  // Meets the middle piece at high, where it gives highValue, and reaches 1 at level 1. With high
  // at 1, levels up to 1 do not come here, which keeps the divisor from being 0.
  if (x > q) return static_cast<float>((x * (z - 1.0) + (q - z)) / (q - 1.0));
  // Both ends belong to this piece. It needs low and high to differ, since it divides by their
  // difference.
  return static_cast<float>(((p * z - q * y) - x * (z - y)) / (p - q));
}

// Undoes VolumeTransformLevels for the same four parameters, but takes the value third, not first.
// With the numbers used there, 0.2 gives back 0.1, 0.5 gives 0.5 and 0.8 gives 0.9.
float VolumeTransformInverseLevels(float lowValue, float highValue, float value, float low,
                                   float high) {
  const double y = lowValue, z = highValue, v = value, p = low, q = high;
  // The piece is chosen by comparing with lowValue and highValue, the heights of the two knees, so
  // lowValue must be the smaller one. Each branch subtracts the offset of its line and divides by
  // its slope.
  if (v < y) return static_cast<float>(v / (y / p));
  if (v > z) {
    return static_cast<float>((v - (q - z) / (q - 1.0)) / ((z - 1.0) / (q - 1.0)));
  }
  // The slope is 0 when lowValue equals highValue; the two must differ for the middle piece to
  // have an inverse.
  return static_cast<float>((v - (p * z - q * y) / (p - q)) / (-(z - y) / (p - q)));
}

// Keeps the pointer without taking ownership. Call it before Initialize, which passes the factory
// to the new engine by reference.
void SetInterfaceModuleFactory(ModuleFactory *factory) { gFactory.store(factory); }

void CheckSse2(uint32_t edx) {
  // Bit 26 of EDX from CPUID leaf 1 is the SSE2 flag. Taking the register as a parameter keeps
  // this test apart from the processor query.
  if ((edx & (1u << 26)) == 0) ZENTO_RAISE(Interface, "No SSE2 extensions");
}

uint64_t FileVersion(uint32_t major, uint32_t minor, uint32_t patch, uint32_t build) {
  return (static_cast<uint64_t>(major & 0xFFFF) << 48) |
         (static_cast<uint64_t>(minor & 0xFFFF) << 32) |
         (static_cast<uint64_t>(patch & 0xFFFF) << 16) | static_cast<uint64_t>(build & 0xFFFF);
}

char *AppendTranscription(NVIItem &item, const char *text) {
  // Copied before the array is opened, so running out of memory here leaves the item untouched.
  char *copy = CopyText(text);
  Transcriptions array(item.transcriptions);
  try {
    array->Append(copy);
  } catch (...) {
    // The array did not take the text, so nobody else would release it. The rethrow lets the
    // caller's Guarded report the failure.
    std::free(copy);
    throw;
  }
  // The item owns this text; the caller gets a view of it and must not free it.
  return copy;
}

}  // namespace zento

using namespace zento;

// ---------------------------------------------------------------------------
// Library and lifecycle

extern "C" ZENTO_API void Nothing(void) {}

// The result is visible only as an error report, so without a handler a missing extension goes
// unnoticed. On other processor families the body is empty.
extern "C" ZENTO_API void CheckCPU(void) {
  Guarded([] {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the leaf is not supported; a cleared edx then makes the check
    // below fail.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) edx = 0;
    CheckSse2(edx);
#endif
  });
}

extern "C" ZENTO_API void GetVersion(uint64_t *fileVersion, uint64_t *second, uint64_t *third) {
  // Needs no interface object, so it works before Initialize. Each of the three pointers may be
  // null.
  if (fileVersion != nullptr) {
    *fileVersion = FileVersion(ZENTO_VERSION_MAJOR, ZENTO_VERSION_MINOR, ZENTO_VERSION_PATCH,
                               ZENTO_VERSION_BUILD);
  }
  if (second != nullptr) *second = 4355;
  if (third != nullptr) *third = 0;
}

// Goes straight to the composer, without the interface object or Guarded, so a set file can be
// looked at before Initialize.
extern "C" ZENTO_API bool GetNewSetInfo(const char *setFile, SetInfo *header) {
  return SetComposer::GetNewSetInfo(setFile, header);
}

// Builds the handler, then the interface object with its engine, then initializes the engine and
// loads the set. Failures go straight to the ErrorCallback of the table passed in. After a failure
// in the later steps the handler and interface object stay in place, so the host must call
// DeInitialize before it tries again.
extern "C" ZENTO_API void Initialize(const char *setFile, int16_t source,
                                     ClientCallbacks *callbacks, RunSettings *settings,
                                     bool offlineRecording, bool playback) {
  // Taken from the host's table directly, because errors must also be reported when the handler
  // could not be allocated.
  const ZENTOErrorCallback errorCallback =
      callbacks != nullptr ? callbacks->ErrorCallback : nullptr;
  // Either pointer alone is enough to refuse, which also covers an earlier attempt that failed
  // halfway.
  if (gHandler.load() != nullptr || gInterface.load() != nullptr) {
    // The engine of the first Initialize stays as it is.
    if (errorCallback != nullptr) errorCallback("ZENTO system already initialized");
    return;
  }
  // The nothrow form yields null when memory is short; the check after the construction steps
  // turns that into a message.
  MyZENTOHandler *handler = new (std::nothrow) MyZENTOHandler(callbacks);
  gHandler.store(handler, std::memory_order_release);
  try {
    if (handler != nullptr) {
      EngineInterface *object = new (std::nothrow) EngineInterface;
      if (object != nullptr) {
        try {
          ModuleFactory *factory = gFactory.load();
          object->engine =
              new (std::nothrow) Engine(factory != nullptr ? *factory : DefaultModuleFactory());
        } catch (...) {
          // The object has not been published yet, so it can be deleted here without any export
          // having seen it. The handler stays until DeInitialize.
          delete object;
          throw;
        }
        if (object->engine == nullptr) {
          delete object;
          ZENTO_RAISE_NO_MEMORY(Interface);
        }
      }
      // Published before the engine is initialized and the set loaded, so exports called in the
      // meantime find the object. It may still be null here when its allocation failed.
      gInterface.store(object, std::memory_order_release);
    }
    EngineInterface *object = gInterface.load();
    // Catches both failed allocations in one place, ahead of the first use of object->engine.
    if (handler == nullptr || object == nullptr) {
      if (errorCallback != nullptr) errorCallback("Not enough memory");
      return;
    }
    // Checked because the next line dereferences it. By now the engine exists, so this failure too
    // needs a DeInitialize before the next attempt.
    if (settings == nullptr) ZENTO_RAISE(Interface, "Invalid settings (NULL)");
    object->engine->Initialize(source, handler, *settings, offlineRecording, playback);
    object->engine->LoadSet(setFile, *object);
    // Reached only when loading raised nothing, so the name of a set that failed to load is not
    // remembered.
    SetUpdate::RememberLoadedSet(setFile);
  } catch (Exception *e) {
    // Reported and deleted by hand, since this path does not use Report. The message must be
    // passed on before the delete, as the text belongs to the exception.
    if (e != nullptr && errorCallback != nullptr) errorCallback(e->message.c_str());
    delete e;
  }
}

extern "C" ZENTO_API void Start(void) {
  Guarded([] { TheEngine().Start(); });
}

extern "C" ZENTO_API void Stop(bool graceful) {
  Guarded([=] { TheEngine().Stop(graceful); });
}

extern "C" ZENTO_API void WaitForCompletion(void) {
  Guarded([] { TheEngine().WaitForCompletion(); });
}

extern "C" ZENTO_API void ChangeSource(int16_t source, bool offlineRecording) {
  Guarded([=] { TheEngine().ChangeSource(source, offlineRecording); });
}

extern "C" ZENTO_API void DeInitialize(void) {
  // The engine cannot destroy the thread it runs on: refused in callbacks.
  if (Thread::Current() != nullptr) {
    // Raising inside Guarded sends the refusal along the usual path; the handler still exists
    // because nothing has been taken down yet.
    Guarded([] { ZENTO_RAISE(Interface, "DeInitialize cannot be called in a callback"); });
    return;
  }
  // The exchange clears the pointer first, so exports that start during the destruction fail as
  // not initialized. A repeated call gets null, and deleting null does nothing.
  EngineInterface *object = gInterface.exchange(nullptr);
  // The engine ends module threads that still run as it is destroyed.
  delete object;
  // Deleted last, because the engine holds this pointer and its threads may still report events
  // while they end.
  delete gHandler.exchange(nullptr);
}

extern "C" ZENTO_API uint32_t GetStatus(void) {
  // All bits set marks the failure. The unsigned literal also fixes the return type as 32-bit
  // unsigned.
  return Guarded(0xFFFFFFFFu, [] { return TheEngine().GetStatus(); });
}

// ---------------------------------------------------------------------------
// Set, unit and engine information

extern "C" ZENTO_API void GetSetInfo(SetInfo **header) {
  if (header == nullptr) return;
  *header = nullptr;
  // Hands out the address of the header inside the interface object, not a copy. DeInitialize
  // makes the pointer invalid.
  Guarded([=] { *header = &Interface().header; });
}

extern "C" ZENTO_API void GetParameterizerUnitInfo(int32_t unit, ParameterizerUnitInfo **record) {
  if (record == nullptr) return;
  *record = nullptr;
  Guarded([=] {
    EngineInterface &object = Interface();
    // The count comes from the loaded set's header; the check has to pass before the record array
    // is indexed.
    CheckUnit(unit, object.header.parameterizerUnits, object.parameterizerRecords);
    *record = &object.parameterizerRecords[unit];
  });
}

extern "C" ZENTO_API void GetLabelerUnitInfo(int32_t unit, LabelerUnitInfo **record) {
  if (record == nullptr) return;
  *record = nullptr;
  Guarded([=] {
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.labelerUnits, object.labelerRecords);
    *record = &object.labelerRecords[unit];
  });
}

extern "C" ZENTO_API void GetDecoderUnitInfo(int32_t unit, WordPair **words, int32_t *wordCount,
                                             DecoderUnitInfo **record) {
  // All three outputs are optional. They are cleared first, so after a failure the host reads null
  // and 0, not leftovers from an earlier call.
  if (words != nullptr) *words = nullptr;
  if (wordCount != nullptr) *wordCount = 0;
  if (record != nullptr) *record = nullptr;
  Guarded([=] {
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    // Set before the word list is looked at, so a unit without word pairs still yields its record.
    if (record != nullptr) *record = &object.decoderRecords[unit];
    // The count is that of the array built at set loading, so it never
    // exceeds the entries handed out.
    WordPair *pairs = object.wordPairs != nullptr ? object.wordPairs[unit] : nullptr;
    if (pairs == nullptr) return;
    if (words != nullptr) *words = pairs;
    if (wordCount != nullptr) *wordCount = object.wordPairCounts[unit];
  });
}

extern "C" ZENTO_API char **GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count) {
  if (count != nullptr) *count = 0;
  return Guarded(static_cast<char **>(nullptr), [=]() -> char ** {
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    // A local count, because the host may pass null for its own while the decoder is given a place
    // to write to.
    int32_t n = 0;
    char **transcriptions = object.engine->GetDecoder()->GetWordTranscriptions(unit, word, &n);
    if (count != nullptr) *count = n;
    return transcriptions;
  });
}

extern "C" ZENTO_API void GetActiveUnits(int32_t *parameterizerUnit, int32_t *labelerUnit,
                                         int32_t *decoderUnit) {
  Guarded([=] {
    // The engine writes to locals, so each pointer may be null. The host's variables are set only
    // after the engine has answered; after a failure they keep their old values.
    int32_t units[3] = {0, 0, 0};
    TheEngine().GetActiveUnits(&units[0], &units[1], &units[2]);
    if (parameterizerUnit != nullptr) *parameterizerUnit = units[0];
    if (labelerUnit != nullptr) *labelerUnit = units[1];
    if (decoderUnit != nullptr) *decoderUnit = units[2];
  });
}

extern "C" ZENTO_API int32_t GetFrequency(void) {
  return Guarded(int32_t{0}, [] { return TheEngine().GetFrequency(); });
}

extern "C" ZENTO_API float GetTimeFrameRatio(void) {
  return Guarded(0.0f, [] { return TheEngine().GetTimeFrameRatio(); });
}

extern "C" ZENTO_API void GetBufferSizes(int32_t *fileRequests, int32_t *sound, int32_t *features,
                                         int32_t *likelihoods, int32_t *results) {
  int32_t *outs[5] = {fileRequests, sound, features, likelihoods, results};
  int32_t sizes[5] = {0, 0, 0, 0, 0};
  Guarded(
      [&] { TheEngine().GetBufferSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]); });
  // Runs after a failure too: the sizes are then still 0, so the host gets zeros, unlike in
  // GetActiveUnits.
  for (int i = 0; i < 5; i++) {
    if (outs[i] != nullptr) *outs[i] = sizes[i];
  }
}

extern "C" ZENTO_API void GetPhones(int32_t unit, const char **phones, const char **nonSpeech) {
  if (phones != nullptr) *phones = nullptr;
  if (nonSpeech != nullptr) *nonSpeech = nullptr;
  Guarded([=] {
    Engine &engine = TheEngine();
    // The decoder is asked only once the engine has been started; otherwise this raises and both
    // outputs stay null.
    engine.CheckStarted();
    const char *phoneSet = nullptr;
    const char *loopPhones = nullptr;
    engine.GetDecoder()->GetPhones(unit, &phoneSet, &loopPhones);
    if (phones != nullptr) *phones = phoneSet;
    if (nonSpeech != nullptr) *nonSpeech = loopPhones;
  });
}

// ---------------------------------------------------------------------------
// Audio input

extern "C" ZENTO_API bool GetInputFileLength(const char *file, int32_t *frames) {
  return Guarded(false, [=] { return TheEngine().GetInputFileLength(file, frames); });
}

extern "C" ZENTO_API void AddFile(const char *file, int32_t tag1, int32_t tag2) {
  Guarded([=] { TheEngine().AddFile(file, tag1, tag2); });
}

extern "C" ZENTO_API void AddListFile(const char *listFile) {
  Guarded([=] { TheEngine().AddListFile(listFile); });
}

extern "C" ZENTO_API SoundBlock *GetEmptyDataPointer(void) {
  return Guarded(static_cast<SoundBlock *>(nullptr),
                 [] { return TheEngine().GetEmptyDataPointer(); });
}

extern "C" ZENTO_API void AddData(bool commit) {
  Guarded([=] { TheEngine().AddData(commit); });
}

extern "C" ZENTO_API void StartRecording(int32_t tag1, int32_t tag2, const char *name) {
  Guarded([=] { TheEngine().StartRecording(tag1, tag2, name); });
}

extern "C" ZENTO_API void StopRecording(void) {
  // Stop, pause and unpause share one engine call and differ in the message constant. Offline
  // recording and playback below follow the same pattern with their own calls.
  Guarded([] { TheEngine().RecordingMessage(kStopMessage); });
}

extern "C" ZENTO_API void PauseRecording(void) {
  Guarded([] { TheEngine().RecordingMessage(kPauseMessage); });
}

extern "C" ZENTO_API void UnpauseRecording(void) {
  Guarded([] { TheEngine().RecordingMessage(kUnpauseMessage); });
}

extern "C" ZENTO_API float GetSoundVolume(void) {
  // Fails with -1.0 instead of the usual 0.0, so the host can tell a failure from a volume of
  // zero.
  return Guarded(-1.0f, []() -> float {
    TheEngine().CheckStarted();
    SourceSoundStage *capture = TheEngine().GetSourceSound();
    // Without a sound capture stage there is no volume to read; this becomes an error report
    // rather than a null dereference.
    if (capture == nullptr) ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
    return capture->GetVolume();
  });
}

extern "C" ZENTO_API void SetSoundVolume(float volume) {
  Guarded([=] {
    TheEngine().CheckStarted();
    SourceSoundStage *capture = TheEngine().GetSourceSound();
    if (capture == nullptr) ZENTO_RAISE(SourceSound, "Unsupported audio input volume control");
    capture->SetVolume(volume);
  });
}

extern "C" ZENTO_API void SetSoundVolumeOnSilence(int32_t seconds) {
  // This export and the next use the same engine operation; the flag selects silence (false) or
  // speech (true).
  Guarded([=] { TheEngine().AdjustSoundVolume(false, seconds); });
}

extern "C" ZENTO_API void SetSoundVolumeOnSpeech(int32_t seconds) {
  Guarded([=] { TheEngine().AdjustSoundVolume(true, seconds); });
}

extern "C" ZENTO_API float VolumeTransform(float level, float low, float high) {
  return Guarded(0.0f, [=] {
    float p = 0.0f, q = 0.0f;
    // The engine supplies the two levels where the line bends. The host's low and high are the
    // values wanted at those levels, so they are passed on as lowValue and highValue.
    TheEngine().GetVolumeLevels(&p, &q);
    return VolumeTransformLevels(level, low, high, p, q);
  });
}

extern "C" ZENTO_API float VolumeTransformInverse(float low, float high, float value) {
  return Guarded(0.0f, [=] {
    float p = 0.0f, q = 0.0f;
    // The levels are fetched afresh on each call, so this undoes an earlier VolumeTransform only
    // if they have not changed in between.
    TheEngine().GetVolumeLevels(&p, &q);
    return VolumeTransformInverseLevels(low, high, value, p, q);
  });
}

// ---------------------------------------------------------------------------
// Offline recording, wave saving and playback

extern "C" ZENTO_API void StartOfflineRecording(int32_t tag1, int32_t tag2, const char *name) {
  Guarded([=] { TheEngine().StartOfflineRecording(tag1, tag2, name); });
}

extern "C" ZENTO_API void StopOfflineRecording(void) {
  Guarded([] { TheEngine().OfflineRecordingMessage(kStopMessage); });
}

extern "C" ZENTO_API void PauseOfflineRecording(void) {
  Guarded([] { TheEngine().OfflineRecordingMessage(kPauseMessage); });
}

extern "C" ZENTO_API void UnpauseOfflineRecording(void) {
  Guarded([] { TheEngine().OfflineRecordingMessage(kUnpauseMessage); });
}

extern "C" ZENTO_API void WaveSaving(bool on, const char *path, bool deferred) {
  Guarded([=] { TheEngine().WaveSaving(on, path, deferred); });
}

extern "C" ZENTO_API void StartPlaying(const char *file, float start, float end, int32_t rate) {
  Guarded([=] { TheEngine().StartPlaying(file, start, end, rate); });
}

extern "C" ZENTO_API void StopPlaying(void) {
  Guarded([] { TheEngine().PlayingMessage(kStopMessage); });
}

extern "C" ZENTO_API void PausePlaying(void) {
  Guarded([] { TheEngine().PlayingMessage(kPauseMessage); });
}

extern "C" ZENTO_API void UnpausePlaying(void) {
  Guarded([] { TheEngine().PlayingMessage(kUnpauseMessage); });
}

extern "C" ZENTO_API void AdjustOutputVolume(float factor) {
  Guarded([=] { TheEngine().AdjustOutputVolume(factor); });
}

// ---------------------------------------------------------------------------
// Recognition control

extern "C" ZENTO_API void Recognition(bool on) {
  Guarded([=] { TheEngine().Recognition(on); });
}

extern "C" ZENTO_API void ResultBreak(int32_t tag1, int32_t tag2) {
  Guarded([=] { TheEngine().ResultBreak(tag1, tag2); });
}

extern "C" ZENTO_API void ChangeLabelerUnit(int32_t unit, bool deferred) {
  Guarded([=] { TheEngine().ChangeLabelerUnit(unit, deferred); });
}

extern "C" ZENTO_API void ChangeDecoderUnit(int32_t unit, bool deferred) {
  Guarded([=] { TheEngine().ChangeDecoderUnit(unit, deferred); });
}

extern "C" ZENTO_API void SetDecoderUnitSilenceFrameThreshold(int32_t unit, int32_t frames,
                                                              bool deferred) {
  // The constant picks the setting: this export and the pruning bandwidth one below share a single
  // engine operation.
  Guarded([=] { TheEngine().DecoderUnitSetting(kSilenceFrameThreshold, unit, frames, deferred); });
}

extern "C" ZENTO_API void SetDecoderUnitTreePruningBandwidth(int32_t unit, int32_t bandwidth,
                                                             bool deferred) {
  Guarded(
      [=] { TheEngine().DecoderUnitSetting(kTreePruningBandwidth, unit, bandwidth, deferred); });
}

extern "C" ZENTO_API int32_t GetDecoderUnitTreePruningBandwidth(int32_t unit) {
  return Guarded(int32_t{0}, [=] { return TheEngine().GetDecoderUnitTreePruningBandwidth(unit); });
}

extern "C" ZENTO_API void AutomaticSpeedControl(int32_t unit, bool on, bool deferred) {
  Guarded([=] { TheEngine().AutomaticSpeedControl(unit, on, deferred); });
}

extern "C" ZENTO_API void WordGraphs(int32_t unit, bool on, bool deferred) {
  Guarded([=] { TheEngine().DecoderUnitSwitch(kWordGraphs, unit, on, deferred); });
}

// Needs only a started engine: the message is queued after Stop too.
extern "C" ZENTO_API void PartialWordGraphs(int32_t unit, bool on, bool deferred) {
  Guarded([=] { TheEngine().PartialWordGraphs(unit, on, deferred); });
}

// ---------------------------------------------------------------------------
// Adaptation and vocabulary

extern "C" ZENTO_API void LabelerAdaptation(int32_t unit, bool on) {
  Guarded([=] { TheEngine().LabelerAdaptation(unit, on); });
}

extern "C" ZENTO_API float LabelerAdaptationAddData(int32_t unit, ResultRecord *result,
                                                    float threshold) {
  return Guarded(0.0f, [=]() -> float {
    TheEngine().CheckStarted();
    EngineInterface &object = Interface();
    // Two different units are involved: the argument names a labeler unit, while the record
    // carries the decoder unit it belongs to. Each is checked against its own count.
    CheckUnit(unit, object.header.labelerUnits, object.labelerRecords);
    // Has to precede the next check, which reads the unit from the record.
    if (result == nullptr) ZENTO_RAISE(Interface, "Invalid result record (NULL)");
    CheckUnit(result->unit, object.header.decoderUnits, object.decoderRecords);
    // The labeler needs what the decoder knows about the record's unit, so it is fetched here and
    // passed along with the record.
    const AdaptationSource source = object.engine->GetDecoder()->GetAdaptationSource(result->unit);
    return object.engine->GetLabeler()->AddAdaptationData(unit, *result, source, threshold);
  });
}

extern "C" ZENTO_API float LabelerAdapt(int32_t unit) {
  return Guarded(0.0f, [=]() -> float {
    TheEngine().CheckStarted();
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.labelerUnits, object.labelerRecords);
    return object.engine->GetLabeler()->Adapt(unit);
  });
}

extern "C" ZENTO_API uint16_t GetLabelerAdaptationIteration(int32_t unit) {
  return Guarded(uint16_t{0}, [=]() -> uint16_t {
    // No check for a started engine, unlike in the two exports above; an initialized one is
    // enough.
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.labelerUnits, object.labelerRecords);
    return object.engine->GetLabeler()->GetLabelerAdaptationIteration(unit);
  });
}

extern "C" ZENTO_API NVIItem *NVICreateDelete(NVIItem *item) {
  // One function for both directions: null creates an item, anything else deletes it and returns
  // null, so a host can assign the result back to its variable. Deleting does not need the engine.
  if (item != nullptr) {
    std::free(item->first);
    std::free(item->second);
    {
      // The array holds plain pointers, so the texts are freed one by one before its storage. The
      // braces matter: the destructor writes the array back into the item and must run before the
      // item itself is freed.
      Transcriptions array(item->transcriptions);
      for (char *text : *array) std::free(text);
      array->Free();
      array->capacity = 0;
      array->count = 0;
    }
    std::free(item);
    return nullptr;
  }
  return Guarded(static_cast<NVIItem *>(nullptr), [] {
    // calloc leaves both texts null and the counts at 0, so the item can be read or deleted
    // straight away.
    NVIItem *created = static_cast<NVIItem *>(std::calloc(1, sizeof(NVIItem)));
    if (created == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
    Transcriptions array(created->transcriptions);
    array->Reserve(0, 1);
    return created;
  });
}

extern "C" ZENTO_API void NVIGetSetItem(NVIItem *item, const char *value, int32_t index,
                                        char **out) {
  if (out != nullptr) *out = nullptr;
  if (item == nullptr) return;
  char **entry = nullptr;
  // Index -1 selects the first text, -2 the second, and 0 upwards a transcription. Anything else
  // returns quietly with the output left null.
  if (index == -1) {
    entry = &item->first;
  } else if (index == -2) {
    entry = &item->second;
  } else if (index >= 0 && index < item->transcriptions.count) {
    entry = &item->transcriptions.data[index];
  } else {
    return;
  }
  // The old text is freed only once the new copy exists, so when memory is short the entry keeps
  // its text and the output stays null. A null value just reads the entry.
  Guarded([=] {
    if (value != nullptr) {
      char *copy = CopyText(value);  // value may be the entry itself
      std::free(*entry);
      *entry = copy;
    }
    // Points to the item's own text, not a copy; it becomes invalid when the entry is replaced or
    // removed.
    if (out != nullptr) *out = *entry;
  });
}

extern "C" ZENTO_API void NVIAddRemoveItem(NVIItem *item, const char *value, int32_t index,
                                           char **out) {
  if (out != nullptr) *out = nullptr;
  if (item == nullptr) return;
  // A value means add, and the index is then ignored. Without a value the transcription at the
  // index is removed.
  if (value != nullptr) {
    Guarded([=] {
      char *copy = AppendTranscription(*item, value);
      if (out != nullptr) *out = copy;
    });
    return;
  }
  // The special indexes -1 and -2 of NVIGetSetItem are refused here, since the first and second
  // text cannot be removed.
  if (index < 0 || index >= item->transcriptions.count) return;
  Transcriptions array(item->transcriptions);
  // Removing an entry takes away only the pointer, so the text is freed while it can still be
  // reached. A text pointer handed out earlier is invalid from here on.
  std::free((*array)[index]);
  array->Remove(index);
}

extern "C" ZENTO_API void GeneratePhoneticTranscriptions(int32_t unit, NVIItem *item) {
  Guarded([=] {
    EngineInterface &object = Interface();
    object.engine->CheckStarted();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    // Tested after the unit, so a wrong unit number is reported even without an item, while a
    // missing item alone ends quietly.
    if (item == nullptr) return;
    // The lambda captures nothing; the item reaches it as the untyped target pointer. Each text
    // passed in is copied and appended to the transcriptions, which leaves item->first, the
    // decoder's input, untouched.
    object.engine->GetDecoder()->GeneratePhoneticTranscriptions(
        unit, item->first,
        [](void *target, const char *text) {
          AppendTranscription(*static_cast<NVIItem *>(target), text);
        },
        item);
  });
}

extern "C" ZENTO_API void AddNewWords(int32_t unit, NVIItem **items, int32_t count, bool deferred) {
  Guarded([=] {
    EngineInterface &object = Interface();
    // Asks for a running engine, not just a started one, and does so before the unit is checked.
    // DeleteNewWords keeps the same order.
    object.engine->CheckRunning();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    object.engine->GetDecoder()->AddNewWords(unit, items, count, deferred);
  });
}

extern "C" ZENTO_API void DeleteNewWords(int32_t unit) {
  Guarded([=] {
    EngineInterface &object = Interface();
    object.engine->CheckRunning();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    object.engine->GetDecoder()->DeleteNewWords(unit);
  });
}

extern "C" ZENTO_API void UpdateSet(const char *sourceSet, const char *newSet, const char *setName,
                                    const char *setDescription,
                                    const char **labelerUnitDescriptions) {
  Guarded([=] {
    TheEngine().CheckStarted();
    // The temporary lives for this one Write and works with the labeler of the current engine, so
    // the engine must have been started first.
    SetUpdate(*Interface().engine->GetLabeler())
        .Write(sourceSet, newSet, setName, setDescription, labelerUnitDescriptions);
  });
}

// ---------------------------------------------------------------------------
// Word graphs and language models

extern "C" ZENTO_API void WordGraphRescore(ResultRecord *result) {
  // A record without a word graph is no error here: the call ends without a report, as in the
  // other scoring exports.
  if (result == nullptr || result->wordGraph == nullptr) return;
  Guarded([=] {
    EngineInterface &object = Interface();
    // The unit comes from the host's record and indexes the table of trigram models, so it is
    // checked first.
    CheckUnit(result->unit, object.header.decoderUnits, object.decoderRecords);
    // Without a trigram model the record stays as it is.
    if (object.trigramModels == nullptr || object.trigramModels[result->unit] == nullptr) return;
    const TLM *model = object.trigramModels[result->unit];
    WordGraphScorer::Rescore(*result->wordGraph, *result,
                             [model](int32_t word, int32_t predecessor, int32_t second) -> double {
                               return model->GetTrigramProbability(word, predecessor, second);
                             });
  });
}

// The language models of the record's unit for the word graph scorer: its
// trigram model when it has one (null otherwise), and its bigram model.
struct UnitModels {
  // Borrowed from the interface object's table; nothing here deletes it.
  const TLM *trigram;
  WordGraphScorer::Bigram bigram;
  WordGraphScorer::Trigram Trigram() const {
    // The pointer is copied to a local so that the lambda does not depend on this object's
    // lifetime. Callers must test trigram for null before they use the function.
    const TLM *model = trigram;
    return [model](int32_t word, int32_t predecessor, int32_t second) -> double {
      return model->GetTrigramProbability(word, predecessor, second);
    };
  }
};

// Raises when a check fails, so it must be called inside a Guarded body.
UnitModels ModelsOf(const ResultRecord &result) {
  EngineInterface &object = Interface();
  TheEngine().CheckStarted();
  CheckUnit(result.unit, object.header.decoderUnits, object.decoderRecords);
  const TLM *trigram =
      object.trigramModels != nullptr ? object.trigramModels[result.unit] : nullptr;
  DecoderStage *decoder = TheEngine().GetDecoder();
  // Copied so that the lambda holds the number and not a reference to the record.
  const int32_t unit = result.unit;
  return UnitModels{trigram, [decoder, unit](int32_t word, int32_t predecessor) -> double {
                      return decoder->GetBigramProbability(unit, word, predecessor);
                    }};
}

extern "C" ZENTO_API void WordGraphComputePosteriors(ResultRecord *result, bool flag) {
  if (result == nullptr || result->wordGraph == nullptr) return;
  Guarded([=] {
    TheEngine().CheckStarted();
    if (flag) {
      // With the flag set no language model is passed, so the record's unit is not looked at or
      // checked.
      WordGraphScorer::ComputePosteriors(*result->wordGraph, *result, nullptr);
      return;
    }
    const UnitModels models = ModelsOf(*result);
    // The trigram model takes precedence; the bigram model serves units that have none.
    if (models.trigram != nullptr) {
      WordGraphScorer::ComputeTrigramPosteriors(*result->wordGraph, *result, models.Trigram());
    } else {
      WordGraphScorer::ComputePosteriors(*result->wordGraph, *result, &models.bigram);
    }
  });
}

extern "C" ZENTO_API void WordGraphRescorePosteriors(ResultRecord *result) {
  if (result == nullptr || result->wordGraph == nullptr) return;
  Guarded([=] {
    const UnitModels models = ModelsOf(*result);
    // Same choice as above. The function name is the same for both models, and the type of the
    // argument selects the variant.
    if (models.trigram != nullptr) {
      WordGraphScorer::RescorePosteriors(*result->wordGraph, *result, models.Trigram());
    } else {
      WordGraphScorer::RescorePosteriors(*result->wordGraph, *result, models.bigram);
    }
  });
}

extern "C" ZENTO_API WordGraphAlternative *WordGraphAlternativesGet(WordGraph *graph,
                                                                    int32_t startFrame,
                                                                    int32_t endFrame,
                                                                    int32_t *count) {
  // Without a place for the count nothing is computed, since the host could not tell how long the
  // list is.
  if (count == nullptr) return nullptr;
  if (graph == nullptr) {
    *count = 0;
    return nullptr;
  }
  return Guarded(static_cast<WordGraphAlternative *>(nullptr),
                 [=] { return WordGraphAlternatives::Get(*graph, startFrame, endFrame, count); });
}

extern "C" ZENTO_API void WordGraphAlternativesDelete(WordGraphAlternative *alternatives) {
  // Lists from WordGraphAlternativesGet are released here, not with free, as their memory is
  // managed by that class.
  WordGraphAlternatives::Delete(alternatives);
}

extern "C" ZENTO_API WordGraph *WordGraphExtract(WordGraph *graph) {
  if (graph == nullptr) return nullptr;
  return Guarded(static_cast<WordGraph *>(nullptr), [=] {
    // Makes a copy with its own node and arc arrays, so those outlive the record the graph came
    // from. The other fields are taken over by plain assignment.
    WordGraph *copy = static_cast<WordGraph *>(std::malloc(sizeof(WordGraph)));
    if (copy == nullptr) ZENTO_RAISE_NO_MEMORY(Interface);
    *copy = *graph;
    // After the assignment these still point to the source's arrays. Without clearing them, a
    // failed copy would make the handler below free memory that belongs to the source graph.
    copy->nodeFrames = nullptr;
    copy->arcs = nullptr;
    try {
      copy->nodeFrames =
          static_cast<uint32_t *>(CopyBlock(graph->nodeFrames, graph->nodeCount, sizeof(uint32_t)));
      copy->arcs = static_cast<WordGraphArc *>(
          CopyBlock(graph->arcs, graph->arcCount, sizeof(WordGraphArc)));
    } catch (...) {
      // Null when the first copy failed, which free accepts. The arcs need no release, as copying
      // them is the last step that can raise.
      std::free(copy->nodeFrames);
      std::free(copy);
      throw;
    }
    // A count without its array stands for nothing.
    if (copy->nodeFrames == nullptr) copy->nodeCount = 0;
    if (copy->arcs == nullptr) copy->arcCount = 0;
    return copy;
  });
}

extern "C" ZENTO_API void WordGraphDelete(WordGraph *graph) {
  if (graph == nullptr) return;
  // Fits graphs made by WordGraphExtract, whose struct and two arrays come from malloc. The arrays
  // go first, because their pointers are stored in the struct.
  std::free(graph->nodeFrames);
  std::free(graph->arcs);
  std::free(graph);
}

// The same function under its second name.
extern "C" ZENTO_API void WordGraphExtractedDelete(WordGraph *graph)
    __attribute__((alias("WordGraphDelete")));

extern "C" ZENTO_API void WordGraphWrite(WordGraph *graph, const char *file) {
  if (graph == nullptr) return;
  // A null name is turned into an empty one, so the file code receives a valid string.
  // WordGraphRead does the same.
  Guarded([=] { WordGraphFile::Write(*graph, file != nullptr ? file : ""); });
}

extern "C" ZENTO_API WordGraph *WordGraphRead(const char *file) {
  return Guarded(static_cast<WordGraph *>(nullptr),
                 [=] { return WordGraphFile::Read(file != nullptr ? file : ""); });
}

extern "C" ZENTO_API float GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor) {
  return Guarded(0.0f, [=]() -> float {
    Engine &engine = TheEngine();
    // The bigram probability comes from the decoder and needs a started engine; the trigram export
    // below reads the loaded model and does not.
    engine.CheckStarted();
    return engine.GetDecoder()->GetBigramProbability(unit, word, predecessor);
  });
}

extern "C" ZENTO_API float GetTrigramProbability(int32_t unit, int32_t word, int32_t predecessor,
                                                 int32_t secondPredecessor) {
  return Guarded(0.0f, [=]() -> float {
    EngineInterface &object = Interface();
    CheckUnit(unit, object.header.decoderUnits, object.decoderRecords);
    // A unit without a trigram model gives 0.0 without a report. A failure returns the same value,
    // but the host's ErrorCallback is then called.
    if (object.trigramModels == nullptr || object.trigramModels[unit] == nullptr) return 0.0f;
    return object.trigramModels[unit]->GetTrigramProbability(word, predecessor, secondPredecessor);
  });
}
