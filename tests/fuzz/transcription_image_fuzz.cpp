// Fuzzes the phonetic transcription image check: every input that passes
// is walked through its tables and dictionaries (the reader follows every
// chain and unscrambles every text), then written again from what was
// read; what is written must read back and write again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/TranscriptionImage.h"
#include "engine/Exception.h"
#include "writers/TranscriptionImageWriter.h"

using namespace zento;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    TranscriptionImage::Open(data, size, ModuleCode::Decoder);
    const TranscriptionDescription d = ReadTranscriptionImage(data, size);
    // A section the transcriber ignores keeps a bucket count that nothing
    // bounds; writing it again would write that many buckets.
    for (const auto &dictionary : d.dictionaries) {
      if (dictionary && dictionary->bucketCount > size) return 0;
    }
    std::vector<uint8_t> image;
    try {
      image = WriteTranscriptionImage(d);
    } catch (Exception *e) {  // e.g. a dictionary holding one word twice
      delete e;
      return 0;
    }
    if (WriteTranscriptionImage(ReadTranscriptionImage(image)) != image) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
