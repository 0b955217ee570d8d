// Fuzzes the reading of WGR files: a file that parses is written again,
// and what is written must parse and write again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/Exception.h"
#include "writers/WgrWriter.h"

using namespace zento;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const std::vector<uint8_t> bytes = EncodeWgr(DecodeWgr(data, size));
    if (EncodeWgr(DecodeWgr(bytes)) != bytes) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
