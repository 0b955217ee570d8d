/*
 * Puts the prefix character before a word, runs it through TavoPhonTranAlg and collects the
 * results until an empty one; a code other than kOk raises.
 */
#include "WordTranscriber.h"

#include "engine/Exception.h"

namespace zento::g2p {

namespace {

void Check(uint16_t code, const char *method) {
  if (code != TavoPhonTranAlg::kOk) {
    ZENTO_RAISE(Tools,
                std::string("TavoPhonTranAlg::") + method + "() error " + std::to_string(code));
  }
}

}  // namespace

WordTranscriber::WordTranscriber(const std::vector<uint8_t> &image, char prefix)
    : alg_(image.data(), image.size()), prefix_(prefix) {
  Check(alg_.Create(prefix), "Create");
}

std::vector<std::string> WordTranscriber::Transcribe(const std::string &word) {
  const std::string input = prefix_ + word;
  // The length is passed as int16_t, so an input over 32767 bytes is refused before the cast.
  if (input.size() > 0x7FFF) Check(TavoPhonTranAlg::kTooLong, "ASRTranscribeFirst");
  char out[TavoPhonTranAlg::kBufferLength];
  Check(alg_.ASRTranscribeFirst(input.data(), static_cast<int16_t>(input.size()), out),
        "ASRTranscribeFirst");
  std::vector<std::string> all;
  // An empty buffer ends the list; out + 1 skips the prefix character.
  while (out[0] != 0) {
    all.emplace_back(out + 1);
    Check(alg_.ASRTranscribeNext(out), "ASRTranscribeNext");
  }
  return all;
}

}  // namespace zento::g2p
