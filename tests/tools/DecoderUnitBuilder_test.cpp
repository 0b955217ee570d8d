/*
 * Builds a tiny decoder unit, writes it to a set file and opens it again through the composer; a
 * second test checks that the record check refuses damaged values. The images depend on each
 * other: the network is opened first, and the bigram and trigram images are matched against it.
 */
#include "writers/DecoderUnitBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "Image/BigramImage.h"
#include "Image/DecoderUnitRecord.h"
#include "Image/SetComposer.h"
#include "Image/TrigramImage.h"
#include "support/DecoderFixtures.h"
#include "support/SetFixtures.h"

namespace zento {
namespace {

TEST(DecoderUnitBuilder, TinyUnitLoadsThroughTheSetReader) {
  DecoderUnitSettings settings;
  settings.text = "tiny";
  settings.treeCopies = 3;
  SetDescription set;
  set.name = "tiny";
  set.decoderUnits.push_back(MakeTinyDecoderUnit({"aia aia", "ae ae ea"}, settings));
  fixtures::TempDir dir;
  const std::string file = dir.File("tiny.set");
  WriteSetFile(file, set);

  SetComposer composer;
  SetInfo header;
  composer.OpenForReading(file.c_str(), &header);
  DecoderUnitInfo record;
  // The read hands over three buffers, which the test releases with free once the images opened on
  // them are no longer used.
  uint8_t *network = nullptr, *bigram = nullptr, *trigram = nullptr;
  composer.ReadDecoderUnit(&record, &network, &bigram, &trigram);  // digests checked here
  composer.Close();
  EXPECT_STREQ(record.text, "tiny");
  EXPECT_EQ(record.treeCopies, 3u);
  // Raises an exception on a bad record, so returning from it is the check.
  DecoderUnitRecord::Check(record, ModuleCode::Decoder);
  const NetImage net = NetImage::Open(network, record.networkImageSize, ModuleCode::Decoder);
  EXPECT_TRUE(BigramImage::BelongsTo(bigram, record.bigramImageSize, net));
  const BigramImage lm =
      BigramImage::Open(bigram, record.bigramImageSize, net, ModuleCode::Decoder);
  // log10(2) is 0.30103, so the scaled cost 301.03 is stored as the integer 301.
  EXPECT_EQ(lm.WordEntries()[1].unigram, 301u);  // -log10(1/2) x 1000
  const TrigramImage tlm = TrigramImage::Open(trigram, record.trigramImageSize, ModuleCode::TLM);
  EXPECT_EQ(tlm.UnigramCount(), 4u);
  EXPECT_EQ(memcmp(trigram, net.Trailer(), 16), 0);
  free(network);
  free(bigram);
  free(trigram);
}

TEST(DecoderUnitBuilder, RecordCheckRefusesValuesTheSearchCannotUse) {
  const DecoderUnitInfo good = MakeDecoderUnitInfo({}, 400, 116, 0);
  struct Case {
    void (*damage)(DecoderUnitInfo &);
    const char *message;
  };
  // Each case damages one field. NaN is included because it compares false with both ends of a
  // range, so a check written as "below or above" would let it through; its message shows 0.
  const Case cases[] = {
      {[](DecoderUnitInfo &r) { r.treeCopies = 0; }, "number of tree copies zero (0)"},
      {[](DecoderUnitInfo &r) { r.normalisationPeriod = 0; }, "cost normalisation period zero (0)"},
      {[](DecoderUnitInfo &r) { r.emissionFloor = 2.0f; }, "emission floor out of range (2)"},
      {[](DecoderUnitInfo &r) { r.emissionFloor = std::numeric_limits<float>::quiet_NaN(); },
       "emission floor out of range (0)"},
  };
  // The undamaged record passes, so each error below comes from its damage.
  EXPECT_EQ(
      fixtures::RaisedBy([&] { DecoderUnitRecord::Check(good, ModuleCode::Decoder); }).message,
      "no error");
  for (const Case &c : cases) {
    DecoderUnitInfo r = good;
    c.damage(r);
    const fixtures::Raised raised =
        fixtures::RaisedBy([&] { DecoderUnitRecord::Check(r, ModuleCode::Decoder); });
    EXPECT_EQ(raised.message, std::string("Invalid decoder unit record: ") + c.message);
    EXPECT_EQ(raised.code, static_cast<int32_t>(ModuleCode::Decoder));
  }
}

}  // namespace
}  // namespace zento
