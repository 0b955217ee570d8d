/* recognise: the smallest host of libzento. Recognises wave files with a
 * recognition set and prints one line per utterance: the file, a colon and
 * the words.
 *
 *   recognise SET WAVE...
 *
 * Build it against an installed ZENTO with
 *   cc recognise.c $(pkg-config --cflags --libs zento) -o recognise
 * or with CMake through find_package(zento) (CMakeLists.txt beside it).
 */
#include <stdio.h>
#include <string.h>

#include <zento.h>

static WordPair *vocabulary;
static int32_t vocabularySize;
static int errors;

/* On the engine's result thread. */
static void OnResult(ResultRecord *result) {
  if ((result->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_PARTIAL) return;
  printf("%s:", result->name);
  for (int32_t i = 0; i < result->wordCount; i++) {
    const uint32_t word = result->words[i].word;
    printf(" %s", word < (uint32_t)vocabularySize ? vocabulary[word].first : "?");
  }
  printf("\n");
  fflush(stdout);
}

/* On an engine thread, or on the thread of the call that failed. */
static void OnError(const char *message) {
  fprintf(stderr, "recognise: %s\n", message);
  errors++;
}

static void OnWarning(int32_t kind, const char *text) {
  (void)kind;
  fprintf(stderr, "recognise: warning: %s\n", text);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: recognise SET WAVE...\n");
    return 2;
  }
  ClientCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  callbacks.WarningCallback = OnWarning;
  RunSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.processorCount = 1;

  Initialize(argv[1], ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
  if (errors > 0) {
    DeInitialize();
    return 1;
  }
  DecoderUnitInfo *unit = NULL;
  GetDecoderUnitInfo(0, &vocabulary, &vocabularySize, &unit);
  Start();
  if ((GetStatus() & ZENTO_STATUS_STARTED) == 0) return 1;
  for (int i = 2; i < argc && errors == 0; i++) AddFile(argv[i], 0, 0);
  /* The graceful stop: every file queued is recognised first. */
  Stop(errors == 0);
  WaitForCompletion();
  DeInitialize();
  return errors > 0 ? 1 : 0;
}
