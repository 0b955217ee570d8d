// Transcriptions of written words by a phonetic transcription image, as the
// decoder's vocabulary extension asks for them: the prefix character
// before the word, every transcription of ASRTranscribeFirst and
// ASRTranscribeNext, returned without the prefix. A failing code raises an
// Exception (ModuleCode Tools) with the transcriber's method and code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/TavoPhonTranAlg.h"

namespace zento::g2p {

class WordTranscriber {
 public:
  // image must outlive the transcriber.
  WordTranscriber(const std::vector<uint8_t> &image, char prefix = '#');

  std::vector<std::string> Transcribe(const std::string &word);

 private:
  TavoPhonTranAlg alg_;
  char prefix_;
};

}  // namespace zento::g2p
