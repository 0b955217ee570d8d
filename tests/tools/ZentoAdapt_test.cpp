// zento adapt and recognise --adapt on the tone language spoken 20 %
// higher: the adapted set passes zento-set verify and recognises the
// speaker better; wrong usage and bad transcripts are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/SetFixtures.h"
#include "support/SpeakerShift.h"
#include "support/ToneHost.h"
#include "writers/WaveWriter.h"

namespace zento {
namespace {

using fixtures::Shifted;
using fixtures::TempDir;
using fixtures::Tones;
using fixtures::ToneSetPath;
using fixtures::WordErrors;

// Finds a tool in the tools directory beside the library. If the library path has no slash, rfind
// gives npos, npos + 1 wraps to 0, and the result is relative to the current directory.
std::string BuildTool(const std::string &name) {
  std::string library = ZENTO_LIBRARY_PATH;
  return library.substr(0, library.rfind('/') + 1) + "tools/" + name;
}

// Exit status of the command line, its standard output into out.
int Shell(const std::string &command, const std::string &out) {
  // Standard error follows standard output into the same file, which each call overwrites, so a
  // log must be read before the next command uses its name.
  const int status = std::system((command + " > " + out + " 2>&1").c_str());
  // A command that did not exit normally, for instance one ended by a signal, counts as -1 and so
  // matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own temporary directory and its own table of reference words. Waves fills
// the table while writing the recordings, and Errors later scores a recogniser output against
// whatever the table holds at that moment.
class ZentoAdaptThreads : public ::testing::Test {
 protected:
  // Writes sentence files first .. first + count − 1; returns their names
  // and appends "NAME WORDS" lines to references.
  std::string Waves(uint32_t first, uint32_t count) {
    std::string names;
    for (uint32_t s = first; s < first + count; s++) {
      const std::vector<uint32_t> sentence = Tones().Sentence(0, s);
      const ToneRecording r = Tones().Synthesise(0, {sentence}, s);
      const std::string name = dir_.File("s" + std::to_string(s) + ".wav");
      // Shifting by 1.2 makes the 20 % higher speaker, whom the unadapted set does not fit.
      WriteFileBytes(name, Pcm16Wave(Shifted(r.samples, 1.2), ToneLanguage::kFrequency));
      // Each name gets a space in front, so the returned list can be appended directly to a
      // command line.
      names += " " + name;
      std::string words;
      for (const std::string &w : fixtures::NamesOf(0, sentence)) {
        // The sentence marker is left out of the reference, otherwise it would count as a word to
        // be recognised.
        if (w != "<s>") words += " " + w;
      }
      references_[name] = words;
    }
    return names;
  }
  // Uses the same shifted voice, but adds nothing to references_, so the warm-up is not scored.
  std::string WarmUp() {
    const std::string name = dir_.File("warmup.wav");
    WriteFileBytes(name,
                   Pcm16Wave(Shifted(Tones().WarmUp().samples, 1.2), ToneLanguage::kFrequency));
    return name;
  }
  // Word errors of zento recognise's text output against the references.
  size_t Errors(const std::string &output) {
    std::map<std::string, std::vector<std::string>> hypotheses;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string file, start, end, word;
      // A line holds the file, its start and end, and then the words; several lines for one file
      // are joined in their order.
      fields >> file >> start >> end;
      while (fields >> word) hypotheses[file].push_back(word);
    }
    size_t errors = 0;
    // The references decide what is scored: output for other files is ignored, and a file without
    // output is compared as an empty word list.
    for (const auto &[file, words] : references_) {
      std::istringstream in(words);
      std::vector<std::string> reference;
      for (std::string w; in >> w;) reference.push_back(w);
      errors += WordErrors(reference, hypotheses[file]);
    }
    return errors;
  }

  TempDir dir_;
  std::map<std::string, std::string> references_;
};

TEST_F(ZentoAdaptThreads, AdaptedSetVerifiesAndRecognisesTheSpeakerBetter) {
  const std::string zento = BuildTool("zento"), warmUp = WarmUp();
  // Sentences 100 to 129 serve for adaptation and 500 to 511 for the test, so the gain is measured
  // on recordings that were not adapted to.
  const std::string adaptation = Waves(100, 30);
  const std::string adapted = dir_.File("adapted.set"), log = dir_.File("log.txt");
  ASSERT_EQ(Shell(zento + " adapt --set " + ToneSetPath() + " --out " + adapted + " --warm-up " +
                      warmUp + adaptation,
                  log),
            0);
  EXPECT_EQ(Shell(BuildTool("zento-set") + " verify " + adapted, log), 0);

  // Drops the adaptation sentences; from here on only the twelve test files are scored.
  references_.clear();
  const std::string test = Waves(500, 12);
  const std::string before = dir_.File("before.txt"), after = dir_.File("after.txt");
  const std::string recognise = zento + " recognise -q --warm-up " + warmUp;
  ASSERT_EQ(Shell(recognise + " --set " + ToneSetPath() + test, before), 0);
  ASSERT_EQ(Shell(recognise + " --set " + adapted + test, after), 0);
  // The errors must fall to less than half: with 10 before, 4 pass and 5 do not. It also fails if
  // there were no errors before, as there would be nothing to improve.
  EXPECT_LT(Errors(after) * 2, Errors(before));

  // Adapting while recognising also helps the later files.
  const std::string live = dir_.File("live.txt");
  // The adaptation files come first, so the set has been adapted to the speaker by the time the
  // test files are reached.
  ASSERT_EQ(Shell(recognise + " --adapt --adapt-every 4 --set " + ToneSetPath() + adaptation + test,
                  live),
            0);
  const size_t liveErrors = Errors(live);  // the test files only
  EXPECT_LT(liveErrors, Errors(before));
}

TEST_F(ZentoAdaptThreads, WrongRequestsAreRefused) {
  const std::string zento = BuildTool("zento"), log = dir_.File("log.txt");
  const std::string waves = Waves(100, 2);
  // A missing option is wrong usage and gives exit status 2; the requests below are well formed
  // but cannot be carried out, and give 1.
  EXPECT_EQ(Shell(zento + " adapt --set " + ToneSetPath() + waves, log), 2);  // no --out
  const std::string transcripts = dir_.File("t.txt");
  // The temporary stream is closed at the end of this statement, so the transcript is complete on
  // disk before the tool starts.
  std::ofstream(transcripts) << dir_.File("s100.wav") << " nosuchword\n";
  EXPECT_EQ(Shell(zento + " adapt --set " + ToneSetPath() + " --out " + dir_.File("x.set") +
                      " --transcripts " + transcripts + waves,
                  log),
            1);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exit status 1 alone would not tell which error occurred, so the text must name the unknown
  // word.
  EXPECT_NE(text.find("nosuchword is not a word of the set"), std::string::npos) << text;
  EXPECT_EQ(Shell(zento + " adapt --set " + ToneSetPath() + " --out " + ToneSetPath() + waves, log),
            1);  // onto the set in use
}

}  // namespace
}  // namespace zento
