// The C host (tests/Interface/host_dlopen.c), run as a real host would be:
// it loads the built library with dlopen and recognises a sentence of the
// tone language demonstration from a wave file. The host program is found
// beside the library (tests/zento_host_c) or through the environment
// variable ZENTO_HOST_PROGRAM; when it is not built the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/SetFixtures.h"
#include "support/ToneHost.h"

namespace zento {
namespace {

std::string HostProgram() {
  if (const char *path = std::getenv("ZENTO_HOST_PROGRAM")) return path;
  const std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tests/zento_host_c";
}

TEST(HostProgram, RecognisesADemonstrationSentenceFromAFile) {
  const std::string program = HostProgram();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  fixtures::TempDir dir;
  const std::vector<std::string> files = fixtures::Tones().WriteDemo(dir.Path(), 1);
  ASSERT_EQ(files.size(), 1u);

  const std::string command =
      "'" + program + "' '" + std::string(ZENTO_LIBRARY_PATH) + "' '" + dir.Path() + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace zento
