/* ZENTO speech recognition engine: the public interface of libzento.so.
 *
 * A host loads the library, calls Initialize with a recognition set file,
 * a source, a table of callbacks and a settings record, then Start, feeds
 * or controls audio, receives results and events through its callbacks, and
 * ends the run with Stop, WaitForCompletion and DeInitialize.
 *
 * Usable from C (C11) and C++. All records are little-endian. Records whose
 * bytes a file fixes (set and unit records, RunSettings) are packed; records
 * that the host reads in memory use the natural alignment of the platform.
 */
#ifndef ZENTO_H
#define ZENTO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZENTO_BUILDING_LIBRARY)
#define ZENTO_API __attribute__((visibility("default")))
#else
#define ZENTO_API
#endif

#define ZENTO_PACKED __attribute__((packed))

/* Sources of Initialize and ChangeSource. */
#define ZENTO_SOURCE_FILES 1
#define ZENTO_SOURCE_SOUND_CARD 2
#define ZENTO_SOURCE_HOST_DATA 3

/* Status word bits (GetStatus, StatusCallback). */
#define ZENTO_STATUS_INITIALIZED 0x2u
#define ZENTO_STATUS_STARTED 0x4u
#define ZENTO_STATUS_STOPPED 0x8u
#define ZENTO_STATUS_RECORDING 0x10u
#define ZENTO_STATUS_RECORDING_PAUSED 0x20u
#define ZENTO_STATUS_WAVE_SAVING 0x40u
#define ZENTO_STATUS_RECOGNITION_OFF 0x80u
#define ZENTO_STATUS_OFFLINE_RECORDING 0x100u
#define ZENTO_STATUS_OFFLINE_RECORDING_PAUSED 0x200u
#define ZENTO_STATUS_PLAYING 0x400u
#define ZENTO_STATUS_SOUND_OFFLINE_FINISHED 0x800000u
#define ZENTO_STATUS_SOUND_OUTPUT_FINISHED 0x01000000u
#define ZENTO_STATUS_SOURCE_FILE_FINISHED 0x04000000u
#define ZENTO_STATUS_SOURCE_SOUND_FINISHED 0x08000000u
#define ZENTO_STATUS_PARAMETERIZER_FINISHED 0x10000000u
#define ZENTO_STATUS_LABELER_FINISHED 0x20000000u
#define ZENTO_STATUS_DECODER_FINISHED 0x40000000u
#define ZENTO_STATUS_RESULT_FINISHED 0x80000000u

/* Result types (ResultRecord.type); 0x80 is added when the best hypothesis
 * equals that of the previous result of the utterance. */
#define ZENTO_RESULT_PARTIAL 0
#define ZENTO_RESULT_END_OF_INPUT 1
#define ZENTO_RESULT_UNIT_CHANGE 2
#define ZENTO_RESULT_BREAK 4
#define ZENTO_RESULT_SILENCE_BREAK 8
#define ZENTO_RESULT_SAME_AS_PREVIOUS 0x80

/* ------------------------------------------------------------------ */
/* Set and unit records: fixed by the set file, packed.                */

typedef struct ZENTO_PACKED SetInfo {
  char magic[16];        /* "ZENTO_SET_002.0" and a NUL */
  char name[32];         /* NUL-terminated */
  char description[1024]; /* NUL-terminated */
  uint16_t parameterizerUnits;
  uint16_t labelerUnits;
  uint16_t decoderUnits;
} SetInfo;

typedef struct ZENTO_PACKED ParameterizerUnitInfo {
  char description[1028];
  int16_t sdStay;
  int16_t sdEnter;
  int16_t sdHalfWindow;
  uint8_t padding[2];
  float sdEnergyThreshold;
  int32_t plpImageSize;
  int32_t sdImageSize;
} ParameterizerUnitInfo;

typedef struct ZENTO_PACKED LabelerUnitInfo {
  char text[1024];
  uint16_t reserved1;
  uint16_t adaptationType;    /* 0 not adaptable, 3 adaptable */
  uint16_t fullLabeler;       /* non-zero: score every mixture of every leaf */
  uint16_t outputCount;       /* N of the fast labeler */
  uint16_t minimumEvaluations;
  uint16_t reserved2;
  float volumeOkLow;
  float volumeOkHigh;
  float volumeSilence;
  uint32_t imageSize;
} LabelerUnitInfo;

typedef struct ZENTO_PACKED DecoderUnitInfo {
  char text[1024];
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t languageModelWeight;     /* s */
  int16_t insertionPenalty;         /* q, log10 units */
  uint16_t finalHypotheses;         /* N */
  uint16_t treeCopies;              /* S */
  int16_t beam;                     /* log10 units */
  int16_t treePruningBandwidth;     /* log10 units */
  uint16_t silenceFrameThreshold;   /* 0: silence never ends an utterance */
  uint32_t normalisationPeriod;     /* speech frames */
  float emissionFloor;              /* log10 units */
  uint32_t networkImageSize;
  uint32_t bigramImageSize;
  uint32_t trigramImageSize;        /* 0: none */
} DecoderUnitInfo;

/* Settings of Initialize. */
typedef struct ZENTO_PACKED RunSettings {
  int32_t processorCount;      /* threads that search, the decoder thread among them; at least 1 */
  int32_t progressPeriod;      /* frames between ProgressCallback calls, 0 none */
  int32_t resultPeriod;        /* frames between partial results, 0 none */
  int32_t resultMinimumFrames; /* stability limit of partial results (frames) */
  int32_t resultMinimumWords;  /* stability limit of partial results (words) */
  uint32_t inputDevice;
  uint32_t outputDevice;
  uint8_t labelerFlagA;
  uint8_t labelerFlagB;
} RunSettings;

/* ------------------------------------------------------------------ */
/* Records that the host reads or fills in memory.                     */

/* One block of the sound buffer; a quarter of a second of 16-bit samples. */
typedef struct SoundBlock {
  int16_t *samples;  /* capacity samples, owned by the buffer */
  int32_t count;     /* valid samples */
  bool last;         /* this block ends an utterance */
  int32_t tag1;
  int32_t tag2;
  char name[256];    /* NUL-terminated name of the source */
  bool end;          /* end of the stream */
  int32_t capacity;  /* samples the array holds */
} SoundBlock;

typedef struct ResultWord {
  uint32_t startFrame;
  uint32_t endFrame;
  uint32_t word;     /* index into the unit's vocabulary */
  uint32_t unused;
  double score;      /* 1.0, or a posterior probability */
} ResultWord;

/* One entry of a result's adaptation frames; the list ends with a null
 * vector. */
typedef struct AdaptationFrame {
  uint32_t frame;
  float *vector;
} AdaptationFrame;

struct WordGraph;

typedef struct ResultRecord {
  ResultWord *words;
  int32_t wordCount;
  int32_t firstWordIndex;
  uint32_t frame;
  bool posteriors;
  struct WordGraph *wordGraph;
  uint32_t contextWord1;
  uint32_t contextWord2;
  AdaptationFrame *adaptationFrames;
  uint16_t type;
  int32_t unit;
  char name[256];
  bool end;
  int32_t wordCapacity;
} ResultRecord;

typedef struct WordGraphArc {
  uint32_t startNode;
  uint32_t endNode;
  int32_t word;      /* 0 sentence boundary, -1 null arc */
  float score;       /* acoustic log10 score */
  double weight;     /* 1.0, or a posterior probability */
} WordGraphArc;

typedef struct WordGraph {
  char name[256];
  char text2[256];
  char text3[256];
  char text4[256];
  double languageModelWeight;
  double insertionPenalty;
  uint16_t slots;
  uint32_t *nodeFrames;
  WordGraphArc *arcs;
  uint32_t nodeCount;
  uint32_t arcCount;
  uint32_t arcOrder;  /* 3: sorted by ascending end node */
} WordGraph;

/* One word sequence of WordGraphAlternativesGet. */
typedef struct WordGraphAlternative {
  double probability;
  uint32_t wordCount;
  uint32_t *words;
} WordGraphAlternative;

/* The two texts of one vocabulary word. */
typedef struct WordPair {
  const char *first;
  const char *second;
} WordPair;

/* Growable array of texts inside an NVIItem. */
typedef struct NVITextArray {
  char **data;
  int32_t step;
  int32_t capacity;
  int32_t count;
  int32_t rebuilds;
} NVITextArray;

/* A new-vocabulary item, built through the NVI functions. */
typedef struct NVIItem {
  char *first;
  char *second;
  NVITextArray transcriptions;
} NVIItem;

/* ------------------------------------------------------------------ */
/* Callbacks. Any entry may be null: that event is dropped.            */
/*
 * On which thread each callback arrives:
 *   ResultCallback     the engine's result thread; the record and all it
 *                      points to are valid only during the call.
 *   ErrorCallback      any thread: an engine module thread, a decoder
 *                      worker, or the host's own thread during the export
 *                      that failed; the text is valid only during the call.
 *   WarningCallback    the source file thread (kind 1: an input file cannot
 *                      be opened; kind 3: a queued input file was not
 *                      processed because the pipeline ended after a module
 *                      failure) or the sound output thread (kind 2).
 *   StatusCallback     any thread that changes the status word, including
 *                      the host's during Initialize, Start and Stop.
 *   ProgressCallback   the decoder thread (the parameterizer thread while
 *                      recognition is off, or an input volume monitor).
 *   PlaybackCallback   the sound output thread.
 *   VolumeCallback     the host's thread during SetSoundVolumeOnSilence and
 *                      SetSoundVolumeOnSpeech, or the parameterizer thread.
 *   SoundDataCallback  the sound capture thread.
 * Calls in callbacks (on an engine thread):
 *   allowed        Stop(false): ends every other engine thread and marks
 *                  the calling one, which ends when the callback returns
 *                  (refused on a decoder worker thread: "Stop cannot be
 *                  called in this callback");
 *                  the status, information and control-message exports.
 *   without waiting AddFile, GetEmptyDataPointer and Stop(true) act only
 *                  when their buffer has room and no other thread is
 *                  queueing into it at that moment (the room is freed by
 *                  engine threads that may wait for the callback); else
 *                  each reports "Request buffer busy - AddFile cannot wait
 *                  in a callback" ("Sound buffer busy - ..." for host
 *                  blocks; "... Stop cannot wait ...") and changes nothing.
 *                  AddData adds a block taken before.
 *   refused        WaitForCompletion, ChangeSource and DeInitialize: they
 *                  would wait for the calling thread itself; AddListFile: a
 *                  list may need more room than is free. Each reports
 *                  "... cannot be called in a callback" and does nothing.
 *
 * After a module fails (its message goes to ErrorCallback), the pipeline
 * ends: the modules after it finish what they hold, those before it end,
 * every host call that would queue input (AddFile, AddListFile,
 * GetEmptyDataPointer, ChangeSource) reports "Pipeline ended - input not
 * accepted" instead of waiting, and Stop and WaitForCompletion return.
 */

typedef void (*ZENTOResultCallback)(ResultRecord *result);
typedef void (*ZENTOErrorCallback)(const char *message);
typedef void (*ZENTOWarningCallback)(int32_t kind, const char *text);
typedef void (*ZENTOStatusCallback)(uint32_t status, uint32_t changed);
typedef void (*ZENTOProgressCallback)(int32_t frame, float quality1, float quality2,
                                      int32_t final);
typedef void (*ZENTOPlaybackCallback)(float seconds, const char *file);
typedef void (*ZENTOVolumeCallback)(int32_t event, float volume);
typedef void (*ZENTOSoundDataCallback)(int16_t *samples, int32_t count, int32_t last);

typedef struct ClientCallbacks {
  ZENTOResultCallback ResultCallback;
  ZENTOErrorCallback ErrorCallback;
  ZENTOWarningCallback WarningCallback;
  ZENTOStatusCallback StatusCallback;
  ZENTOProgressCallback ProgressCallback;
  ZENTOPlaybackCallback PlaybackCallback;
  ZENTOVolumeCallback VolumeCallback;
  ZENTOSoundDataCallback SoundDataCallback;
} ClientCallbacks;

/* ------------------------------------------------------------------ */
/* Library and lifecycle.                                              */
/*
 * Beside each export: the engine state it requires and what it returns
 * when it fails. States: Initialized = after Initialize, before Start;
 * Running = started and not stopped; Stopped = started and stopped;
 * Started = started, stopped or not; "after Initialize" = between
 * Initialize and DeInitialize, in any state; "any" = no check. An export
 * called in the wrong state, or that fails, reports the problem through
 * ErrorCallback (on the caller's thread) and returns its failure value;
 * "no report" exports never call ErrorCallback. One process runs one
 * engine: a second run needs DeInitialize and a new Initialize.
 */

/* any; does nothing. */
ZENTO_API void Nothing(void);
/* any; fails when the processor has no SSE2 (reported when a handler exists).
   */
ZENTO_API void CheckCPU(void);
/* any; stores 0 as the file version when it cannot be read. */
ZENTO_API void GetVersion(uint64_t *fileVersion, uint64_t *second, uint64_t *third);
/* any, no engine needed; false (no report) when the header cannot be read. */
ZENTO_API bool GetNewSetInfo(const char *setFile, SetInfo *header);
/* before any other engine call, or after DeInitialize; on failure
   ErrorCallback of the table passed in (StatusCallback on the caller's
   thread); end a failed attempt with DeInitialize. */
ZENTO_API void Initialize(const char *setFile, int16_t source, ClientCallbacks *callbacks,
                          RunSettings *settings, bool offlineRecording, bool playback);
/* Initialized; on failure the status word lacks ZENTO_STATUS_STARTED. */
ZENTO_API void Start(void);
/* Running; graceful: the queued input is recognised first; else the pipeline
   ends at once. One stop per run. */
ZENTO_API void Stop(bool graceful);
/* Stopped; returns when every module thread has finished. */
ZENTO_API void WaitForCompletion(void);
/* Running. */
ZENTO_API void ChangeSource(int16_t source, bool offlineRecording);
/* any, but no module thread may run (never started, or WaitForCompletion
   returned); no report. */
ZENTO_API void DeInitialize(void);
/* any; all bits set when there is no engine. */
ZENTO_API uint32_t GetStatus(void);

/* Set, unit and engine information. */
/* after Initialize; stores null (and reports) without an engine. */
ZENTO_API void GetSetInfo(SetInfo **header);
/* after Initialize; stores null (and reports) for a unit the set lacks. */
ZENTO_API void GetParameterizerUnitInfo(int32_t unit, ParameterizerUnitInfo **record);
/* after Initialize; stores null (and reports) for a unit the set lacks. */
ZENTO_API void GetLabelerUnitInfo(int32_t unit, LabelerUnitInfo **record);
/* after Initialize; null pointers and count 0 (reported) for a unit the set
   lacks; the word list is the one of set loading. */
ZENTO_API void GetDecoderUnitInfo(int32_t unit, WordPair **words, int32_t *wordCount,
                                  DecoderUnitInfo **record);
/* after Initialize; null and count 0 on failure. */
ZENTO_API char **GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count);
/* Started. */
ZENTO_API void GetActiveUnits(int32_t *parameterizerUnit, int32_t *labelerUnit,
                              int32_t *decoderUnit);
/* Started; 0 on failure. */
ZENTO_API int32_t GetFrequency(void);
/* Started; 0 on failure. */
ZENTO_API float GetTimeFrameRatio(void);
/* Started; capacities, not fill levels. */
ZENTO_API void GetBufferSizes(int32_t *fileRequests, int32_t *sound, int32_t *features,
                              int32_t *likelihoods, int32_t *results);
/* Started; null texts on failure. */
ZENTO_API void GetPhones(int32_t unit, const char **phones, const char **nonSpeech);

/* Audio input. */
/* Started, file source; false on failure (reported) and false without a report
   for another source or a file shorter than a frame. */
ZENTO_API bool GetInputFileLength(const char *file, int32_t *frames);
/* Running, file source; may wait while 10 requests are queued; a file that
   cannot be opened is a warning later. */
ZENTO_API void AddFile(const char *file, int32_t tag1, int32_t tag2);
/* Running, file source; may wait like AddFile. */
ZENTO_API void AddListFile(const char *listFile);
/* Running, host source; null on failure; waits while no block is free. */
ZENTO_API SoundBlock *GetEmptyDataPointer(void);
/* Running, host source; commit false gives the block back unused. */
ZENTO_API void AddData(bool commit);
/* Running, sound card source. */
ZENTO_API void StartRecording(int32_t tag1, int32_t tag2, const char *name);
/* Running, sound card source. */
ZENTO_API void StopRecording(void);
/* Running, sound card source. */
ZENTO_API void PauseRecording(void);
/* Running, sound card source. */
ZENTO_API void UnpauseRecording(void);
/* Started, sound card source; -1.0 on failure. */
ZENTO_API float GetSoundVolume(void);
/* Started, sound card source. */
ZENTO_API void SetSoundVolume(float volume);
/* Running, sound card source; VolumeCallback on the caller's thread. */
ZENTO_API void SetSoundVolumeOnSilence(int32_t seconds);
/* Running, sound card source; VolumeCallback on the caller's thread. */
ZENTO_API void SetSoundVolumeOnSpeech(int32_t seconds);
/* Started; 0 on failure. */
ZENTO_API float VolumeTransform(float level, float low, float high);
/* Started; 0 on failure. */
ZENTO_API float VolumeTransformInverse(float low, float high, float value);

/* Offline recording, wave saving and playback. */
/* Running, offline recording enabled at Initialize. */
ZENTO_API void StartOfflineRecording(int32_t tag1, int32_t tag2, const char *name);
/* Running, offline recording enabled. */
ZENTO_API void StopOfflineRecording(void);
/* Running, offline recording enabled. */
ZENTO_API void PauseOfflineRecording(void);
/* Running, offline recording enabled. */
ZENTO_API void UnpauseOfflineRecording(void);
/* Running; a null path with on fails. */
ZENTO_API void WaveSaving(bool on, const char *path, bool deferred);
/* Running, playback enabled at Initialize; a null file fails; PlaybackCallback
   on the sound output thread. */
ZENTO_API void StartPlaying(const char *file, float start, float end, int32_t rate);
/* Running, playback enabled. */
ZENTO_API void StopPlaying(void);
/* Running, playback enabled. */
ZENTO_API void PausePlaying(void);
/* Running, playback enabled. */
ZENTO_API void UnpausePlaying(void);
/* Running; nothing when playback is not enabled. */
ZENTO_API void AdjustOutputVolume(float factor);

/* Recognition control. */
/* Running; taken by the parameterizer at its next frame. */
ZENTO_API void Recognition(bool on);
/* Running; ends the utterance with a result-break result. */
ZENTO_API void ResultBreak(int32_t tag1, int32_t tag2);
/* Running; deferred: at the next utterance boundary. */
ZENTO_API void ChangeLabelerUnit(int32_t unit, bool deferred);
/* Running; deferred: at the next utterance boundary. */
ZENTO_API void ChangeDecoderUnit(int32_t unit, bool deferred);
/* Running. */
ZENTO_API void SetDecoderUnitSilenceFrameThreshold(int32_t unit, int32_t frames, bool deferred);
/* Running. */
ZENTO_API void SetDecoderUnitTreePruningBandwidth(int32_t unit, int32_t bandwidth, bool deferred);
/* Started; 0 on failure. */
ZENTO_API int32_t GetDecoderUnitTreePruningBandwidth(int32_t unit);
/* Running. */
ZENTO_API void AutomaticSpeedControl(int32_t unit, bool on, bool deferred);
/* Running. */
ZENTO_API void WordGraphs(int32_t unit, bool on, bool deferred);
/* Started. */
ZENTO_API void PartialWordGraphs(int32_t unit, bool on, bool deferred);

/* Adaptation and vocabulary. */
/* Running; always deferred. */
ZENTO_API void LabelerAdaptation(int32_t unit, bool on);
/* Started; 0.0 on failure. */
ZENTO_API float LabelerAdaptationAddData(int32_t unit, ResultRecord *result, float threshold);
/* Started; 0.0 on failure. */
ZENTO_API float LabelerAdapt(int32_t unit);
/* after Initialize; 0 on failure (an unknown unit is reported). */
ZENTO_API uint16_t GetLabelerAdaptationIteration(int32_t unit);
/* any; null item: a new item (null on failure); else frees it and returns
   null. */
ZENTO_API NVIItem *NVICreateDelete(NVIItem *item);
/* any; stores null for an index out of range. */
ZENTO_API void NVIGetSetItem(NVIItem *item, const char *value, int32_t index, char **out);
/* any; stores null when nothing is added. */
ZENTO_API void NVIAddRemoveItem(NVIItem *item, const char *value, int32_t index, char **out);
/* Started. */
ZENTO_API void GeneratePhoneticTranscriptions(int32_t unit, NVIItem *item);
/* Running; prepared on the caller's thread, taken by the decoder later. */
ZENTO_API void AddNewWords(int32_t unit, NVIItem **items, int32_t count, bool deferred);
/* Running; always deferred. */
ZENTO_API void DeleteNewWords(int32_t unit);
/* Started. */
ZENTO_API void UpdateSet(const char *sourceSet, const char *newSet, const char *setName,
                         const char *setDescription, const char **labelerUnitDescriptions);

/* Word graphs and language models. */
/* after Initialize; nothing without a word graph or trigram model. */
ZENTO_API void WordGraphRescore(ResultRecord *result);
/* after Initialize. */
ZENTO_API void WordGraphComputePosteriors(ResultRecord *result, bool flag);
/* after Initialize. */
ZENTO_API void WordGraphRescorePosteriors(ResultRecord *result);
/* any; null and count 0 for a null graph or on failure. */
ZENTO_API WordGraphAlternative *WordGraphAlternativesGet(WordGraph *graph, int32_t startFrame,
                                                         int32_t endFrame, int32_t *count);
/* any. */
ZENTO_API void WordGraphAlternativesDelete(WordGraphAlternative *alternatives);
/* any; null for a null graph or on failure. */
ZENTO_API WordGraph *WordGraphExtract(WordGraph *graph);
/* any; no report. */
ZENTO_API void WordGraphDelete(WordGraph *graph);
/* any; no report (the same as WordGraphDelete). */
ZENTO_API void WordGraphExtractedDelete(WordGraph *graph);
/* any; nothing for a null graph. */
ZENTO_API void WordGraphWrite(WordGraph *graph, const char *file);
/* any; null on failure. */
ZENTO_API WordGraph *WordGraphRead(const char *file);
/* Started; 0.0 on failure. */
ZENTO_API float GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor);
/* after Initialize; 0.0 without a trigram model or on failure. */
ZENTO_API float GetTrigramProbability(int32_t unit, int32_t word, int32_t predecessor,
                                      int32_t secondPredecessor);

#ifdef __cplusplus
}
#endif

#endif /* ZENTO_H */
