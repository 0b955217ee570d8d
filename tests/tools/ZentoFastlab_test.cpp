// zento-fastlab, run as the built executable. Its path is taken from the
// environment variable ZENTO_FASTLAB_TOOL, else from the build folder of the
// library (tools/zento-fastlab beside it); when it is not built the tests
// are skipped with a note.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/SetFixtures.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using fixtures::TempDir;

// Also written into the chunk header, so the model, the raw frames and the chunk agree on it. One
// frame is 3 floats, 12 bytes.
constexpr uint8_t kDimension = 3;

// The cut keeps the last slash: /b/libx.so gives /b/tools/zento-fastlab. Without a slash, rfind
// returns npos, npos + 1 wraps to 0, and the path is relative to the working directory.
std::string ToolPath() {
  if (const char *path = getenv("ZENTO_FASTLAB_TOOL")) return path;
  std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools/zento-fastlab";
}

// A code of -1 means that the pipe could not be opened and nothing ran.
struct ToolRun {
  int code;            // exit code, or 128 + signal
  std::string output;  // standard output and standard error
};

// The command goes through the shell. The quotes keep a tool path with spaces in one piece, while
// the arguments are left for the shell to split. popen captures standard output alone, hence the
// 2>&1 to get the error messages too.
ToolRun RunTool(const std::string &arguments) {
  const std::string command = "'" + ToolPath() + "' " + arguments + " 2>&1";
  ToolRun run{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // Close only after reading to the end, or a tool with much output could be cut off. The result
  // is a wait status, not an exit code: a tool killed by signal 11 gives 139, the same number a
  // shell would report for it.
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The stream closes on return, so the bytes are handed over before a tool run opens the file.
void WriteFile(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// Stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frames near the model's means, 3 values each, none exactly 0.
std::vector<float> Frames(const LabelerModel &model, size_t count) {
  std::vector<float> frames;
  for (size_t t = 0; t < count; ++t) {
    // 7 shares no factor with the 48 Gaussians of the fixture, so each run of 48 frames visits
    // every one once. Frame 7 lands on Gaussian 49 % 48 = 1 with an offset of 0.02 + 0.003.
    const LabelerGaussian &g = model.gaussians[(t * 7) % model.gaussians.size()];
    for (uint32_t i = 0; i < kDimension; ++i) {
      frames.push_back(g.mean[i] + 0.01f * static_cast<float>(t % 5) + 0.003f);
    }
  }
  return frames;
}

// A feature chunk of a training run: "ZTFEAT01", dimension, utterance
// count, per utterance id length, frame count, id, frames; the second
// utterance has no frames (0xFFFFFFFF).
void WriteChunk(const std::string &path, const std::vector<float> &frames) {
  std::vector<uint8_t> bytes = {'Z', 'T', 'F', 'E', 'A', 'T', '0', '1'};
  // Appends the four bytes in the byte order of the host.
  const auto u32 = [&bytes](uint32_t v) {
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  };
  u32(kDimension);
  u32(2);
  // Length of the id "u1"; its characters follow only after the frame count.
  u32(2);
  u32(static_cast<uint32_t>(frames.size() / kDimension));
  bytes.push_back('u');
  bytes.push_back('1');
  const auto *f = reinterpret_cast<const uint8_t *>(frames.data());
  bytes.insert(bytes.end(), f, f + frames.size() * sizeof(float));
  u32(2);
  u32(0xFFFFFFFFu);
  bytes.push_back('u');
  bytes.push_back('2');
  WriteFile(path, bytes.data(), bytes.size());
}

// Each test gets its own fixture object, so the files are written afresh and one test cannot see
// images built by another.
class ZentoFastlab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the skip returns from SetUp and keeps the test body from running.
    if (access(ToolPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "zento-fastlab is not built at " << ToolPath()
                   << " (build the zento-fastlab target or set ZENTO_FASTLAB_TOOL)";
    // 12 leaves with 4 Gaussians each, the 48 Gaussians that the tests look for in the output.
    model_ = MakeSmallLabelerModel(12, 4, kDimension);
    full_ = dir_.File("full.img");
    const std::vector<uint8_t> image = WriteLabelerImage(model_);
    WriteFile(full_, image.data(), image.size());
    const std::vector<float> frames = Frames(model_, 300);
    frames_ = dir_.File("frames.f32");
    WriteFile(frames_, frames.data(), frames.size() * sizeof(float));
    chunk_ = dir_.File("frames.chunk");
    WriteChunk(chunk_, frames);
    odd_ = dir_.File("odd.f32");
    // 7 bytes are less than one 12-byte frame and not even whole floats.
    WriteFile(odd_, frames.data(), 7);
  }

  TempDir dir_;
  LabelerModel model_;
  std::string full_, frames_, chunk_, odd_;
};

// Code 2 stands for a faulty command line, code 1 for a well-formed command that fails on its
// files. The table is local because its arguments use paths set in SetUp.
TEST_F(ZentoFastlab, UsageAndExitCodes) {
  const struct {
    std::string arguments;
    int code;
    std::string says;
  } cases[] = {
      {"", 2, "no command"},
      {"--help", 0, "usage: zento-fastlab"},
      {"frobnicate", 2, "unknown command frobnicate"},
      {"build " + full_ + " --frames " + frames_, 2, "build takes 2 image paths"},
      {"build " + full_ + " out.img", 2, "no --frames"},
      {"compare " + full_ + " " + full_, 2, "no --test-frames"},
      {"build " + full_ + " out.img --frames " + frames_ + " --k 2,3", 2,
       "build takes one value of each setting"},
      {"sweep " + full_ + " --frames " + frames_ + " --test-frames " + frames_ + " --k x", 2,
       "--k needs a number, not x"},
      {"sweep " + full_ + " --frames " + frames_ + " --test-frames " + frames_ + " --every", 2,
       "--every needs a value"},
      {"build " + dir_.File("missing.img") + " out.img --frames " + frames_, 1,
       "Cannot open " + dir_.File("missing.img")},
      {"build " + full_ + " " + dir_.File("o.img") + " --frames " + odd_, 1,
       "not whole frames of the dimension"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the rest.
  for (const auto &c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

TEST_F(ZentoFastlab, BuildsTablesFromEitherFrameFileAndComparesTheLabelers) {
  // The chunk holds the same 300 frames as the raw file, its second utterance adding none, so both
  // passes expect the same numbers. The second pass builds over the fast.img of the first.
  for (const std::string &frames : {frames_, chunk_}) {
    SCOPED_TRACE(frames);
    const std::string fast = dir_.File("fast.img");
    const ToolRun build =
        RunTool("build " + full_ + " " + fast + " --frames " + frames + " --neighbours 60");
    ASSERT_EQ(build.code, 0) << build.output;
    EXPECT_NE(build.output.find("frames 300, Gaussians 48, leaves 12"), std::string::npos)
        << build.output;
    // Reads the image back through the library, so the check does not rest on what the tool prints
    // about itself.
    const LabelerModel model = ReadLabelerImage(ReadFile(fast));
    EXPECT_TRUE(model.fastData);
    EXPECT_EQ(model.neighbourCount, 60);
    EXPECT_EQ(model.gaussians.size(), 48u);

    const ToolRun compare = RunTool("compare " + full_ + " " + fast + " --test-frames " + frames +
                                    " --every 2 --output-count 5");
    ASSERT_EQ(compare.code, 0) << compare.output;
    std::istringstream lines(compare.output);
    std::string header, line;
    std::getline(lines, header);
    std::getline(lines, line);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("k\tshare\tsurvey\tmin_eval\tframes\tG", 0), 0u) << header;
    // Every second of the 300 frames, 48 Gaussians.
    EXPECT_NE(line.find("\t150\t48\t"), std::string::npos) << line;
  }
  // A fast image cannot be built again.
  const ToolRun again =
      RunTool("build " + dir_.File("fast.img") + " " + dir_.File("x.img") + " --frames " + frames_);
  // Relies on the fast.img left by the loop above.
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.output.find("already has fast-labeler tables"), std::string::npos);
}

TEST_F(ZentoFastlab, SweepPrintsOneLinePerCombination) {
  const ToolRun run = RunTool("sweep " + full_ + " --frames " + frames_ + " --test-frames " +
                              chunk_ + " --k 1,3 --min-evaluations 500,600 --output-count 4");
  ASSERT_EQ(run.code, 0) << run.output;
  std::istringstream lines(run.output);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Two values of k times two of min-evaluations, plus the header. ASSERT, because the rows are
  // indexed below.
  ASSERT_EQ(rows.size(), 5u) << run.output;
  // The last setting varies fastest: k stays at 1 while min_eval goes from 500 to 600. Without
  // --every all 300 test frames count.
  EXPECT_EQ(rows[1].rfind("1.00\t1.00\t0\t500\t300\t48\t", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("1.00\t1.00\t0\t600\t", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3].rfind("3.00\t1.00\t0\t500\t", 0), 0u) << rows[3];
  EXPECT_EQ(rows[4].rfind("3.00\t1.00\t0\t600\t", 0), 0u) << rows[4];
}

}  // namespace
}  // namespace zento
