// zento-demo-set: writes the tone language demonstration into a folder: a
// recognition set that really recognises ("tone.set"), "warmup.wav" (a host
// recognises it first, while the front end's running mean settles), wave
// files of sentences of decoder unit 0 and "sentences.txt" with their
// words, so that a host can be tried out without speech data:
//   zento-demo-set <folder> [number of sentences, default 3]
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Exception.h"
#include "writers/ToneLanguage.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s folder [sentences]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  long sentences = 3;
  if (argc == 3) {
    char *end = nullptr;
    sentences = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || sentences < 1 || sentences > 1000) {
      std::fprintf(stderr, "%s: the number of sentences must be 1 to 1000\n", argv[0]);
      return 2;
    }
  }
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], folder.c_str(),
                 std::strerror(errno));
    return 1;
  }
  try {
    const zento::ToneLanguage language;
    language.WriteDemo(folder, static_cast<uint32_t>(sentences));
  } catch (zento::Exception *e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e != nullptr ? e->message.c_str() : "failure");
    delete e;
    return 1;
  }
  std::printf(
      "%s: tone.set, warmup.wav and %ld sentences written; their words are in "
      "sentences.txt\n",
      folder.c_str(), sentences);
  return 0;
}
