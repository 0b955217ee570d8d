// Fuzzes WordGraphRead's reader on files: whatever the bytes, reading either
// raises or gives a graph whose arcs join nodes of the graph; a graph read
// is written again, and that file reads and writes back to the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Exception.h"
#include "engine/WordGraphFile.h"

using namespace zento;

namespace {

const std::string &Folder() {
  static const std::string folder = [] {
    std::string name = std::string(P_tmpdir) + "/zento-wgr-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) abort();
    return name;
  }();
  return folder;
}

void Put(const std::string &path, const uint8_t *data, size_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);
}

std::vector<uint8_t> Get(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) abort();
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

void Free(WordGraph *graph) {
  std::free(graph->nodeFrames);
  std::free(graph->arcs);
  std::free(graph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = Folder() + "/input.wgr";
  const std::string again = Folder() + "/again.wgr";
  const std::string third = Folder() + "/third.wgr";
  Put(input, data, size);
  WordGraph *graph = nullptr;
  try {
    graph = WordGraphFile::Read(input.c_str());
  } catch (Exception *e) {
    delete e;
    return 0;
  }
  for (uint32_t i = 0; i < graph->arcCount; ++i) {
    if (graph->arcs[i].startNode >= graph->nodeCount) abort();
    if (graph->arcs[i].endNode >= graph->nodeCount) abort();
  }
  WordGraphFile::Write(*graph, again.c_str());
  Free(graph);
  graph = WordGraphFile::Read(again.c_str());
  WordGraphFile::Write(*graph, third.c_str());
  Free(graph);
  if (Get(again) != Get(third)) abort();
  return 0;
}
