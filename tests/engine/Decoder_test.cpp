// The decoder module's own checks: its settings, and what its thread
// checks before it starts (a unit to search with, networks built for the
// labeler's tied triphone table). Recognition through the module is in
// tests/Interface/Recognition_test.cpp.
#include "engine/Decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "Interface/EngineInterface.h"
#include "engine/Engine.h"
#include "support/DecoderFixtures.h"
#include "support/SetFixtures.h"
#include "support/ToneHost.h"
#include "writers/SetFileWriter.h"

namespace zento {
namespace {

using fixtures::RaisedBy;

TEST(Decoder, SettingsOutOfRangeAreRefused) {
  const struct {
    RunSettings settings;
    const char *message;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, "Positive processor number expected (0)"},
      {{-2, -1, -1, -1, -1, 0, 0, 0, 0}, "Positive processor number expected (-2)"},
      {{1, -1, 0, 0, 0, 0, 0, 0, 0}, "Not negative progress period expected (-1)"},
      {{1, 0, -5, 0, 0, 0, 0, 0, 0}, "Not negative result period expected (-5)"},
      {{1, 0, 0, -1, 0, 0, 0, 0, 0}, "Not negative result minimum frame number expected (-1)"},
      {{1, 0, 0, 0, -7, 0, 0, 0, 0}, "Not negative result minimum word number expected (-7)"},
  };
  for (const auto &c : cases) {
    const fixtures::Raised raised =
        RaisedBy([&] { Decoder decoder(nullptr, nullptr, nullptr, nullptr, c.settings); });
    EXPECT_EQ(raised.message, c.message);
    EXPECT_EQ(raised.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
  RunSettings good{4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(RaisedBy([&] { Decoder decoder(nullptr, nullptr, nullptr, nullptr, good); }).message,
            "no error");
}

class Silent : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *) override {}
};

// Loads set into an engine of the real modules and runs the decoder's
// thread body on this thread; it must raise before its start handshake.
std::string DecoderRefusalOf(const SetDescription &set) {
  fixtures::TempDir dir;
  WriteSetFile(dir.File("check.set"), set);
  Silent handler;
  EngineInterface object;
  object.engine = new Engine;
  RunSettings settings{1, 0, 0, 0, 0, 0, 0, 0, 0};
  object.engine->Initialize(ZENTO_SOURCE_HOST_DATA, &handler, settings, false, false);
  // Refused when the set is loaded, before any thread would start.
  const fixtures::Raised raised =
      RaisedBy([&] { object.engine->LoadSet(dir.File("check.set").c_str(), object); });
  EXPECT_EQ(raised.code, static_cast<int32_t>(ModuleCode::Decoder));
  return raised.message;
}

TEST(DecoderThreads, SetLoadingNeedsAUnitAndNetworksOfTheLabelersTiedTable) {
  SetDescription set = fixtures::Tones().BuildSet();
  std::vector<TiedlistRecord> other = ToneLanguage::TiedTable();
  other[2].probabilities[0] = 0.5f;
  set.decoderUnits[1] = fixtures::Tones().BuildDecoderUnit(1, other);
  EXPECT_EQ(DecoderRefusalOf(set), "Labeler image and network image do not match");
  // A unit whose record gives its bigram image no bytes.
  set.decoderUnits[1] = fixtures::Tones().BuildDecoderUnit(1, ToneLanguage::TiedTable());
  set.decoderUnits[1].bigram.clear();
  EXPECT_EQ(DecoderRefusalOf(set), "Bigram language model image missing");
  set.decoderUnits.clear();
  EXPECT_EQ(DecoderRefusalOf(set), "No decoder unit");
}

}  // namespace
}  // namespace zento
