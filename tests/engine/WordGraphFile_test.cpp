// WGR files: a graph written and read back is the same graph, the bytes
// written are those of the project's own WGR writer, and a truncated,
// oversized or hostile file is refused with a clear message before
// anything is allocated for it.
#include "engine/WordGraphFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/Exception.h"
#include "support/SetFixtures.h"
#include "writers/WaveWriter.h"
#include "writers/WgrWriter.h"

namespace zento {
namespace {

using fixtures::TempDir;

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  // An int holds EOF apart from the byte 0xFF, which a char could confuse with it and so end the
  // read early.
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// The message of what call raises, or "" when it raises nothing.
std::string Raised(const std::function<void()> &call) {
  try {
    call();
  } catch (Exception *e) {
    // The message is copied out first, because the exception is a heap object that this function
    // must delete.
    std::string message = e->message;
    delete e;
    return message;
  }
  return "";
}

WgrGraph Sample() {
  WgrGraph g;
  g.name = "sentence.wav";
  g.text2 = "second";
  g.text4 = std::string(255, 'x');  // the longest text
  g.languageModelWeight = 16.0;
  g.insertionPenalty = -2.0;
  g.slots = 40000;  // above 32767: sign-extended in the file
  g.nodeFrames = {0, 3, 20, 31, 40, 41};
  g.arcs = {{0, 1, 0, 0.0f, 1.0},    {1, 2, 7, -31.5f, 1.0}, {1, 3, 9, -50.25f, 0.25},
            {2, 3, 4, -12.0f, 0.75}, {3, 4, -1, -3.0f, 1.0}, {4, 5, -1, 0.0f, 1.0}};
  g.arcOrder = 3;
  return g;
}

TEST(WordGraphFile, WrittenAndReadBackTheSame) {
  TempDir dir;
  const std::string path = dir.File("g.wgr");
  WgrGraph sample = Sample();
  WordGraph view = sample.View();
  WordGraphFile::Write(view, path.c_str());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(bytes, EncodeWgr(sample));
  // The header takes 1056 bytes, each node frame 4 and each arc 24, so six of both give 1056 + 24
  // + 144 = 1224.
  ASSERT_EQ(bytes.size(), 1056u + 6 * 4 + 6 * 24);
  int32_t slots;
  // The 16-bit pattern of 40000 is stored sign-extended as -25536, and reading must bring back
  // 40000.
  std::memcpy(&slots, bytes.data() + 1040, 4);
  EXPECT_EQ(slots, int32_t{40000} - 65536);

  WordGraph *back = WordGraphFile::Read(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->slots, 40000u);
  EXPECT_EQ(WgrGraph::FromWordGraph(*back), sample);
  // Comparing raw bytes demands identical bit patterns in the arcs, which is stricter than
  // comparing their values.
  EXPECT_EQ(std::memcmp(back->arcs, view.arcs, 6 * sizeof(WordGraphArc)), 0);
  // The caller owns the graph and both arrays, all released with free. The arrays go first because
  // their pointers are held in the graph.
  std::free(back->nodeFrames);
  std::free(back->arcs);
  std::free(back);

  // A graph with no nodes and no arcs is a header alone.
  WgrGraph empty;
  WordGraph none = empty.View();
  WordGraphFile::Write(none, path.c_str());
  EXPECT_EQ(ReadBytes(path).size(), 1056u);
  back = WordGraphFile::Read(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->nodeCount, 0u);
  EXPECT_EQ(back->arcCount, 0u);
  EXPECT_EQ(back->nodeFrames, nullptr);
  EXPECT_EQ(back->arcs, nullptr);
  // Both arrays are null for an empty graph, so only the graph itself remains to be freed.
  std::free(back);
}

TEST(WordGraphFile, BadFilesAreRefused) {
  TempDir dir;
  const std::string path = dir.File("bad.wgr");
  const std::vector<uint8_t> good = EncodeWgr(Sample());
  // Patches one 32-bit count in a copy of the good file: offset 1044 holds the node count and 1048
  // the arc count.
  auto withCount = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  std::vector<uint8_t> outside = good;
  const uint32_t node = 6;
  // Arc 3 starts after the header, six frames and three arcs, and its end node sits 4 bytes in, at
  // 1156. Node 6 is the first index past the valid 0 to 5.
  std::memcpy(outside.data() + 1056 + 6 * 4 + 3 * 24 + 4, &node, 4);  // end node of arc 3
  const std::string prefix = "Cannot read from WGR file " + path;
  // The huge counts need 64-bit sizes. In 32 bits, 0x40000000 arcs of 24 bytes would wrap to 0 and
  // leave just 24 bytes for the nodes, which the 168 available would satisfy. With four nodes the
  // need is 16 + 144 = 160 bytes, so the size check passes and the arc's node range has to catch
  // it.
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, prefix + ", error 0"},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 1000),
       prefix + ", error 0"},
      {"last arc cut", std::vector<uint8_t>(good.begin(), good.end() - 1),
       prefix + ": 6 nodes and 6 arcs need 168 bytes after the header, the file has 167"},
      {"huge node count", withCount(1044, 0xFFFFFFFF),
       prefix + ": 4294967295 nodes and 6 arcs need 17179869324 bytes after the header, the "
                "file has 168"},
      {"huge arc count", withCount(1048, 0x40000000),
       prefix + ": 6 nodes and 1073741824 arcs need 25769803800 bytes after the header, the "
                "file has 168"},
      {"arc outside", outside, prefix + ": arc 3 joins nodes 2 and 6 of a graph of 6 nodes"},
      // The arcs are then read from the last two node frames on.
      {"fewer nodes", withCount(1044, 4),
       prefix + ": arc 0 joins nodes 40 and 41 of a graph of 4 nodes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, c.bytes);
    WordGraph *graph = nullptr;
    EXPECT_EQ(Raised([&] { graph = WordGraphFile::Read(path.c_str()); }), c.message);
    // The throw comes before the assignment, so the pointer keeps its null.
    EXPECT_EQ(graph, nullptr);
  }
  // The directory "none" does not exist, so opening fails with ENOENT, error 2, for reading and
  // writing alike.
  const std::string missing = dir.File("none/g.wgr");
  EXPECT_EQ(Raised([&] { WordGraphFile::Read(missing.c_str()); }),
            "Cannot open WGR file " + missing + ", error 2");
  WgrGraph sample = Sample();
  WordGraph view = sample.View();
  EXPECT_EQ(Raised([&] { WordGraphFile::Write(view, missing.c_str()); }),
            "Cannot open WGR file " + missing + ", error 2");
  // On Linux /dev/full opens normally but rejects data with ENOSPC, error 28. The expected message
  // places the failure at the close, when buffered output is flushed, so the result of closing
  // must be checked too.
  EXPECT_EQ(Raised([&] { WordGraphFile::Write(view, "/dev/full"); }),
            "Cannot close WGR file /dev/full, error 28");
}

}  // namespace
}  // namespace zento
