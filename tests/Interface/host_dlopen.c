/* A host written in C: loads the library given as argv[1] with dlopen, looks
 * the exports up by name and checks what a host sees of them. Exits with a
 * non-zero code when a check fails; the failures go to stderr. */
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

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s library\n", argv[0]);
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

  dlclose(lib);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return 0;
}
