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
  int32_t processorCount;      /* decoder worker threads, at least 1 */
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

ZENTO_API void Nothing(void);
ZENTO_API void CheckCPU(void);
ZENTO_API void GetVersion(uint64_t *fileVersion, uint64_t *second, uint64_t *third);
ZENTO_API bool GetNewSetInfo(const char *setFile, SetInfo *header);
ZENTO_API void Initialize(const char *setFile, int16_t source, ClientCallbacks *callbacks,
                          RunSettings *settings, bool offlineRecording, bool playback);
ZENTO_API void Start(void);
ZENTO_API void Stop(bool graceful);
ZENTO_API void WaitForCompletion(void);
ZENTO_API void ChangeSource(int16_t source, bool offlineRecording);
ZENTO_API void DeInitialize(void);
ZENTO_API uint32_t GetStatus(void);

/* Set, unit and engine information. */
ZENTO_API void GetSetInfo(SetInfo **header);
ZENTO_API void GetParameterizerUnitInfo(int32_t unit, ParameterizerUnitInfo **record);
ZENTO_API void GetLabelerUnitInfo(int32_t unit, LabelerUnitInfo **record);
ZENTO_API void GetDecoderUnitInfo(int32_t unit, WordPair **words, int32_t *wordCount,
                                  DecoderUnitInfo **record);
ZENTO_API char **GetWordTranscriptions(int32_t unit, int32_t word, int32_t *count);
ZENTO_API void GetActiveUnits(int32_t *parameterizerUnit, int32_t *labelerUnit,
                              int32_t *decoderUnit);
ZENTO_API int32_t GetFrequency(void);
ZENTO_API float GetTimeFrameRatio(void);
ZENTO_API void GetBufferSizes(int32_t *fileRequests, int32_t *sound, int32_t *features,
                              int32_t *likelihoods, int32_t *results);
ZENTO_API void GetPhones(int32_t unit, const char **phones, const char **nonSpeech);

/* Audio input. */
ZENTO_API bool GetInputFileLength(const char *file, int32_t *frames);
ZENTO_API void AddFile(const char *file, int32_t tag1, int32_t tag2);
ZENTO_API void AddListFile(const char *listFile);
ZENTO_API SoundBlock *GetEmptyDataPointer(void);
ZENTO_API void AddData(bool commit);
ZENTO_API void StartRecording(int32_t tag1, int32_t tag2, const char *name);
ZENTO_API void StopRecording(void);
ZENTO_API void PauseRecording(void);
ZENTO_API void UnpauseRecording(void);
ZENTO_API float GetSoundVolume(void);
ZENTO_API void SetSoundVolume(float volume);
ZENTO_API void SetSoundVolumeOnSilence(int32_t seconds);
ZENTO_API void SetSoundVolumeOnSpeech(int32_t seconds);
ZENTO_API float VolumeTransform(float level, float low, float high);
ZENTO_API float VolumeTransformInverse(float low, float high, float value);

/* Offline recording, wave saving and playback. */
ZENTO_API void StartOfflineRecording(int32_t tag1, int32_t tag2, const char *name);
ZENTO_API void StopOfflineRecording(void);
ZENTO_API void PauseOfflineRecording(void);
ZENTO_API void UnpauseOfflineRecording(void);
ZENTO_API void WaveSaving(bool on, const char *path, bool deferred);
ZENTO_API void StartPlaying(const char *file, float start, float end, int32_t rate);
ZENTO_API void StopPlaying(void);
ZENTO_API void PausePlaying(void);
ZENTO_API void UnpausePlaying(void);
ZENTO_API void AdjustOutputVolume(float factor);

/* Recognition control. */
ZENTO_API void Recognition(bool on);
ZENTO_API void ResultBreak(int32_t tag1, int32_t tag2);
ZENTO_API void ChangeLabelerUnit(int32_t unit, bool deferred);
ZENTO_API void ChangeDecoderUnit(int32_t unit, bool deferred);
ZENTO_API void SetDecoderUnitSilenceFrameThreshold(int32_t unit, int32_t frames, bool deferred);
ZENTO_API void SetDecoderUnitTreePruningBandwidth(int32_t unit, int32_t bandwidth, bool deferred);
ZENTO_API int32_t GetDecoderUnitTreePruningBandwidth(int32_t unit);
ZENTO_API void AutomaticSpeedControl(int32_t unit, bool on, bool deferred);
ZENTO_API void WordGraphs(int32_t unit, bool on, bool deferred);
ZENTO_API void PartialWordGraphs(int32_t unit, bool on, bool deferred);

/* Adaptation and vocabulary. */
ZENTO_API void LabelerAdaptation(int32_t unit, bool on);
ZENTO_API float LabelerAdaptationAddData(int32_t unit, ResultRecord *result, float threshold);
ZENTO_API float LabelerAdapt(int32_t unit);
ZENTO_API uint16_t GetLabelerAdaptationIteration(int32_t unit);
ZENTO_API NVIItem *NVICreateDelete(NVIItem *item);
ZENTO_API void NVIGetSetItem(NVIItem *item, const char *value, int32_t index, char **out);
ZENTO_API void NVIAddRemoveItem(NVIItem *item, const char *value, int32_t index, char **out);
ZENTO_API void GeneratePhoneticTranscriptions(int32_t unit, NVIItem *item);
ZENTO_API void AddNewWords(int32_t unit, NVIItem **items, int32_t count, bool deferred);
ZENTO_API void DeleteNewWords(int32_t unit);
ZENTO_API void UpdateSet(const char *sourceSet, const char *newSet, const char *setName,
                         const char *setDescription, const char **labelerUnitDescriptions);

/* Word graphs and language models. */
ZENTO_API void WordGraphRescore(ResultRecord *result);
ZENTO_API void WordGraphComputePosteriors(ResultRecord *result, bool flag);
ZENTO_API void WordGraphRescorePosteriors(ResultRecord *result);
ZENTO_API WordGraphAlternative *WordGraphAlternativesGet(WordGraph *graph, int32_t startFrame,
                                                         int32_t endFrame, int32_t *count);
ZENTO_API void WordGraphAlternativesDelete(WordGraphAlternative *alternatives);
ZENTO_API WordGraph *WordGraphExtract(WordGraph *graph);
ZENTO_API void WordGraphDelete(WordGraph *graph);
ZENTO_API void WordGraphExtractedDelete(WordGraph *graph);
ZENTO_API void WordGraphWrite(WordGraph *graph, const char *file);
ZENTO_API WordGraph *WordGraphRead(const char *file);
ZENTO_API float GetBigramProbability(int32_t unit, int32_t word, int32_t predecessor);
ZENTO_API float GetTrigramProbability(int32_t unit, int32_t word, int32_t predecessor,
                                      int32_t secondPredecessor);

#ifdef __cplusplus
}
#endif

#endif /* ZENTO_H */
