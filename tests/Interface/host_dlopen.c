/* A host written in C: loads the library given as argv[1] with dlopen, looks
 * the exports up by name and checks what a host sees of them. Given a
 * folder as argv[2], as zento-demo-set writes it, it also recognises the
 * first sentence listed in its sentences.txt (after warmup.wav) and checks
 * the words. Exits with a non-zero code when a check fails; the failures go
 * to stderr. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zento.h"

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      failures++;                                                                   \
    }                                                                               \
  } while (0)

/* The last error message the library reported, and how many. */
static char lastError[512];
static int errorCount = 0;

static void OnError(const char *message) {
  snprintf(lastError, sizeof lastError, "%s", message);
  errorCount++;
}

static void ExpectError(const char *expected) {
  if (errorCount != 1 || strcmp(lastError, expected) != 0) {
    fprintf(stderr, "expected the one error \"%s\", got %d errors, the last \"%s\"\n", expected,
            errorCount, lastError);
    failures++;
  }
  errorCount = 0;
  lastError[0] = '\0';
}

static void *lib;

/* What the result callback kept: per final result its type, the file and
 * the words. Records are valid only during the call, so they are copied. */
enum { kMaxResults = 16, kMaxWords = 64 };
static struct {
  uint16_t type;
  int32_t unit;
  char name[256];
  int32_t count;
  uint32_t words[kMaxWords];
} results[kMaxResults];
static int resultCount = 0;

static void OnResult(ResultRecord *record) {
  if ((record->type & 0x7F) == ZENTO_RESULT_PARTIAL || resultCount == kMaxResults) return;
  results[resultCount].type = record->type;
  results[resultCount].unit = record->unit;
  snprintf(results[resultCount].name, sizeof results[resultCount].name, "%s", record->name);
  results[resultCount].count = record->wordCount < kMaxWords ? record->wordCount : kMaxWords;
  for (int i = 0; i < results[resultCount].count; i++) {
    results[resultCount].words[i] = record->words[i].word;
  }
  resultCount++;
}

static void *Find(const char *name) {
  void *symbol = dlsym(lib, name);
  if (symbol == NULL) {
    fprintf(stderr, "%s is not exported\n", name);
    exit(1);
  }
  return symbol;
}

/* A pointer to export name, typed from its declaration in zento.h. */
#define FIND(name) __typeof__(&name) const p##name = (__typeof__(&name))Find(#name)

/* The version in the name of the library's file, libzento.so.X.Y.Z. */
static int FileNameVersion(const char *path, unsigned version[3]) {
  char real[PATH_MAX];
  if (realpath(path, real) == NULL) return 0;
  const char *at = strstr(real, ".so.");
  if (at == NULL) return 0;
  return sscanf(at, ".so.%u.%u.%u", &version[0], &version[1], &version[2]) == 3;
}

/* Recognises the first sentence of the demonstration in folder. */
static void Recognise(const char *folder) {
  FIND(Initialize);
  FIND(DeInitialize);
  FIND(Start);
  FIND(Stop);
  FIND(WaitForCompletion);
  FIND(AddFile);
  FIND(GetDecoderUnitInfo);
  FIND(GetStatus);

  char path[PATH_MAX], set[PATH_MAX], warmUp[PATH_MAX], sentence[PATH_MAX];
  snprintf(path, sizeof path, "%s/sentences.txt", folder);
  FILE *list = fopen(path, "r");
  CHECK(list != NULL);
  if (list == NULL) return;
  char line[1024] = "";
  CHECK(fgets(line, sizeof line, list) != NULL);
  fclose(list);
  line[strcspn(line, "\r\n")] = '\0';
  char *expected = strchr(line, ' ');
  CHECK(expected != NULL);
  if (expected == NULL) return;
  *expected++ = '\0';
  snprintf(set, sizeof set, "%s/tone.set", folder);
  snprintf(warmUp, sizeof warmUp, "%s/warmup.wav", folder);
  snprintf(sentence, sizeof sentence, "%s/%s", folder, line);

  ClientCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.ErrorCallback = OnError;
  callbacks.ResultCallback = OnResult;
  RunSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.processorCount = 2;
  pInitialize(set, ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
  CHECK(pGetStatus() == ZENTO_STATUS_INITIALIZED);
  WordPair *words = NULL;
  int32_t wordCount = 0;
  pGetDecoderUnitInfo(0, &words, &wordCount, NULL);
  CHECK(words != NULL && wordCount > 1);
  pStart();
  pAddFile(warmUp, 0, 0);
  pAddFile(sentence, 0, 0);
  pStop(true);
  pWaitForCompletion();
  CHECK(errorCount == 0);

  /* One end-of-input result per file, the sentence's with its words. */
  CHECK(resultCount == 2);
  if (resultCount == 2 && words != NULL) {
    CHECK(strcmp(results[0].name, warmUp) == 0);
    CHECK(strcmp(results[1].name, sentence) == 0);
    CHECK((results[0].type & 0x7F) == ZENTO_RESULT_END_OF_INPUT);
    CHECK((results[1].type & 0x7F) == ZENTO_RESULT_END_OF_INPUT);
    CHECK(results[1].unit == 0);
    char got[1024] = "";
    for (int i = 0; i < results[1].count; i++) {
      const uint32_t w = results[1].words[i];
      const char *name = (int32_t)w < wordCount ? words[w].first : "?";
      size_t used = strlen(got);
      snprintf(got + used, sizeof got - used, "%s%s", i > 0 ? " " : "", name);
    }
    if (strcmp(got, expected) != 0) {
      fprintf(stderr, "recognised \"%s\", spoken \"%s\"\n", got, expected);
      failures++;
    }
  }
  pDeInitialize();
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s library [demonstration folder]\n", argv[0]);
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  FIND(Nothing);
  FIND(GetVersion);
  FIND(Initialize);
  FIND(DeInitialize);
  FIND(GetStatus);
  FIND(Start);
  FIND(NVICreateDelete);
  FIND(NVIGetSetItem);
  FIND(NVIAddRemoveItem);
  FIND(WordGraphExtract);

  pNothing();

  /* The library's own version, packed like file version words. */
  uint64_t version = 1, second = 0, third = 1;
  pGetVersion(&version, &second, &third);
  CHECK(second == 4355);
  CHECK(third == 0);
  unsigned fileVersion[3];
  CHECK(FileNameVersion(argv[1], fileVersion));
  CHECK(version == (((uint64_t)fileVersion[0] << 48) | ((uint64_t)fileVersion[1] << 32) |
                    ((uint64_t)fileVersion[2] << 16)));

  /* Without an engine nothing is reported and the status has every bit. */
  CHECK(pGetStatus() == 0xFFFFFFFFu);
  CHECK(pWordGraphExtract(NULL) == NULL);

  ClientCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.ErrorCallback = OnError;
  RunSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.processorCount = 1;

  /* Source 4 is no source; the engine never becomes initialised. */
  pInitialize("no.set", 4, &callbacks, &settings, false, false);
  ExpectError("Invalid source");
  CHECK(pGetStatus() == 0);
  pStart();
  ExpectError("ZENTO system not initialized");
  pDeInitialize();

  settings.processorCount = 0;
  pInitialize("no.set", ZENTO_SOURCE_HOST_DATA, &callbacks, &settings, false, false);
  ExpectError("Positive processor number expected (0)");
  CHECK(pGetStatus() == 0);
  pDeInitialize();
  CHECK(pGetStatus() == 0xFFFFFFFFu);
  CHECK(errorCount == 0);

  /* A new-vocabulary item: texts, transcriptions and their removal. */
  NVIItem *item = pNVICreateDelete(NULL);
  CHECK(item != NULL);
  if (item != NULL) {
    char *out = (char *)&out;
    pNVIGetSetItem(item, NULL, -1, &out);
    CHECK(out == NULL);
    out = (char *)&out;
    pNVIGetSetItem(item, NULL, 0, &out);
    CHECK(out == NULL);
    pNVIGetSetItem(item, "hello", -1, &out);
    CHECK(out != NULL && strcmp(out, "hello") == 0);
    pNVIGetSetItem(item, "Hello", -2, &out);
    CHECK(out != NULL && strcmp(out, "Hello") == 0);
    pNVIGetSetItem(item, NULL, -1, &out);
    CHECK(out != NULL && strcmp(out, "hello") == 0);
    const char *phones[] = {"hElo", "helo", "hQlo"};
    for (int i = 0; i < 3; i++) {
      out = NULL;
      pNVIAddRemoveItem(item, phones[i], 0, &out);
      CHECK(out != NULL && strcmp(out, phones[i]) == 0);
    }
    CHECK(item->transcriptions.count == 3);
    out = (char *)&out;
    pNVIAddRemoveItem(item, NULL, 3, &out);
    CHECK(out == NULL);
    CHECK(item->transcriptions.count == 3);
    pNVIAddRemoveItem(item, NULL, 0, &out);
    CHECK(out == NULL);
    CHECK(item->transcriptions.count == 2);
    pNVIGetSetItem(item, NULL, 0, &out);
    CHECK(out != NULL && strcmp(out, "helo") == 0);
    pNVIGetSetItem(item, NULL, 1, &out);
    CHECK(out != NULL && strcmp(out, "hQlo") == 0);
    out = (char *)&out;
    pNVIGetSetItem(item, NULL, 2, &out);
    CHECK(out == NULL);
    CHECK(pNVICreateDelete(item) == NULL);
  }
  CHECK(errorCount == 0);

  if (argc > 2) Recognise(argv[2]);

  dlclose(lib);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return 0;
}
