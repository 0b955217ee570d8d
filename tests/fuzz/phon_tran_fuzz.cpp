// Fuzzes the transcriber on arbitrary images: Create either refuses an
// image with a code or accepts it, and then transcribes words (dictionary
// words of the seeds among them) without reading outside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/TavoPhonTranAlg.h"

using namespace zento;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly size bytes, so that AddressSanitizer sees its end.
  std::vector<uint8_t> image(data, data + size);
  TavoPhonTranAlg alg(image.data(), image.size());
  if (alg.Create('#') != TavoPhonTranAlg::kOk) return 0;
  char out[TavoPhonTranAlg::kBufferLength], variant[TavoPhonTranAlg::kBufferLength];
  for (const char *word : {"#hello", "#ab", "#zz", "#sea", "#achb", "#lyra", "#x"}) {
    uint16_t code =
        alg.ASRTranscribeFirst(word, static_cast<int16_t>(std::string(word).size()), out);
    for (int n = 0; code == TavoPhonTranAlg::kOk && out[0] != 0 && n < 64; ++n) {
      if (memchr(out, 0, sizeof out) == nullptr) abort();
      alg.DoRCInfluence("b", TavoPhonTranAlg::kBufferLength, out, variant);
      code = alg.ASRTranscribeNext(out);
    }
  }
  return 0;
}
