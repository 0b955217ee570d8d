// zento listen and zento play through the ALSA test device
// (POSIX/TestSoundDevice.h): live recognition of tone-language sentences,
// Ctrl-C, playback of a stretch, and wrong usage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "POSIX/TestSoundDevice.h"
#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/WaveWriter.h"

namespace zento {
namespace {

using fixtures::NamesOf;
using fixtures::TempDir;
using fixtures::TestSoundDevice;
using fixtures::Tones;
using fixtures::ToneSetPath;
using Lines = std::vector<std::string>;

// The environment variable wins; otherwise the tool is looked for in tools/ beside the library, so
// /b/libz.so gives /b/tools/zento. A library path without a slash gives plain tools/zento, since
// npos + 1 wraps to 0.
std::string ToolPath() {
  if (const char *path = getenv("ZENTO_TOOL")) return path;
  std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools/zento";
}

// The code stays -1 unless the shell exited normally. Output lines are held without their line
// feeds, while err is the raw text, line feeds included.
struct Ran {
  int code = -1;
  Lines out;
  std::string err;
};

// Runs a shell command line (the tool's path first) with standard output
// and error into the folder; the ALSA configuration of the test device
// comes through the environment the test has set.
Ran RunTool(const TempDir &dir, const std::string &line) {
  // The shell splits this line, so paths in it must hold no blanks. Each run truncates both files,
  // so a result never mixes with that of an earlier run.
  const std::string command = line + " >" + dir.File("out.txt") + " 2>" + dir.File("err.txt");
  Ran ran;
  const int status = std::system(command.c_str());
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(dir.File("out.txt"));
  for (std::string l; std::getline(out, l);) ran.out.push_back(l);
  std::ifstream err(dir.File("err.txt"));
  std::stringstream text;
  text << err.rdbuf();
  ran.err = text.str();
  return ran;
}

std::string Joined(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

class ZentoListen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "zento is not built";
  }
  TempDir dir_;
};

TEST_F(ZentoListen, ListenPrintsTheSentencesAndCtrlCEndsItCleanly) {
  TestSoundDevice device(dir_.Path());
  std::vector<int16_t> samples = Tones().WarmUp().samples;
  // Appends kFrequency zero samples, so that silence separates the warm-up from the first
  // sentence.
  samples.resize(samples.size() + ToneLanguage::kFrequency, 0);
  const std::vector<std::vector<uint32_t>> sentences = {Tones().Sentence(0, 4, 91),
                                                        Tones().Sentence(0, 5, 92)};
  const ToneRecording recording = Tones().Synthesise(0, sentences, 91);
  samples.insert(samples.end(), recording.samples.begin(), recording.samples.end());
  device.SetCapture(samples);
  const std::string listen = ToolPath() + " listen --set " + ToneSetPath();
  // The same capture is heard twice: once ended by the tool's own limit, once by SIGINT after 2
  // seconds. With --preserve-status, timeout hands on the tool's exit code instead of its own 124,
  // so the 0 expected below shows that the tool handled the signal itself.
  for (const std::string &line :
       {listen + " --seconds 2", "timeout --preserve-status -s INT 2 " + listen}) {
    SCOPED_TRACE(line);
    const Ran ran = RunTool(dir_, line);
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.err, "");
    ASSERT_EQ(ran.out.size(), 3u);
    EXPECT_EQ(ran.out[1], Joined(NamesOf(0, sentences[0])));
    EXPECT_EQ(ran.out[2], Joined(NamesOf(0, sentences[1])));
  }
}

TEST_F(ZentoListen, PlayWritesTheStretchAndItsPositions) {
  TestSoundDevice device(dir_.Path());
  std::vector<int16_t> samples(16000);
  // A ramp makes every sample equal to its index (up to 15999, which fits 16 bits), so playback
  // shifted by even one sample would fail the comparison.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(i);
  WriteFileBytes(dir_.File("one.wav"), Pcm16Wave(samples, 16000));
  const Ran ran = RunTool(
      dir_, ToolPath() + " play --set " + ToneSetPath() + " --start 0.5 " + dir_.File("one.wav"));
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err, "");
  ASSERT_FALSE(ran.out.empty());
  // 16000 samples at 16000 Hz last one second, so the positions run from 0.500 to 1.000 and the
  // stretch starts at sample 0.5 * 16000 = 8000.
  EXPECT_EQ(ran.out.front(), "0.500");
  EXPECT_EQ(ran.out.back(), "1.000");
  EXPECT_EQ(device.Played(), std::vector<int16_t>(samples.begin() + 8000, samples.end()));
}

TEST_F(ZentoListen, WrongUsageAndAMissingDeviceAreReported) {
  const Ran usage = RunTool(dir_, ToolPath() + " listen --set " + ToneSetPath() + " extra");
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("zento: listen takes no operands"), std::string::npos) << usage.err;
  TestSoundDevice device(dir_.Path(), fixtures::SoundDeviceKind::Missing);
  const Ran missing = RunTool(dir_, ToolPath() + " listen --seconds 1 --set " + ToneSetPath());
  // Failures at run time give 1, while wrong usage above gives 2.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "zento: Cannot open sound device default, error -2 (No such file or directory)\n");
}

}  // namespace
}  // namespace zento
