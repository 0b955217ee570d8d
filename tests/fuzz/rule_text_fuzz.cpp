// Fuzzes the rule text parser of zento-g2p: whatever parses must compile
// into an image that the transcriber accepts and runs on a few words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algorithms/TavoPhonTranAlg.h"
#include "engine/Exception.h"
#include "writers/TranscriptionImageWriter.h"
#include "zento-g2p/RuleText.h"

using namespace zento;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TranscriptionDescription d;
  try {
    d = g2p::RuleText::Parse(std::string(reinterpret_cast<const char *>(data), size));
  } catch (Exception *e) {
    delete e;
    return 0;
  }
  std::vector<uint8_t> image;
  try {
    image = WriteTranscriptionImage(d);
  } catch (Exception *e) {  // more rules than the image can count
    delete e;
    return 0;
  }
  TavoPhonTranAlg alg(image.data(), image.size());
  if (alg.Create('#') != TavoPhonTranAlg::kOk) abort();
  char out[TavoPhonTranAlg::kBufferLength], variant[TavoPhonTranAlg::kBufferLength];
  for (const char *word : {"#a", "#chech", "#abcdefghijklmnopqrstuvwxyz", "#p#p"}) {
    uint16_t code =
        alg.ASRTranscribeFirst(word, static_cast<int16_t>(std::string(word).size()), out);
    for (int n = 0; code == TavoPhonTranAlg::kOk && out[0] != 0 && n < 64; ++n) {
      alg.DoRCInfluence("b", TavoPhonTranAlg::kBufferLength, out, variant);
      code = alg.ASRTranscribeNext(out);
    }
  }
  return 0;
}
