/*
 * Builds parameterizer and labeler records from settings and checks that each value lands at its
 * byte offset, and that texts too long for their field are refused. Offsets are written as
 * numbers, so a reordered or resized member shows up as a failure.
 */
#include "writers/UnitRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/Exception.h"

namespace zento {
namespace {

// Reads by raw offset instead of member name, which is what ties the test to the binary layout.
template <class T, class R>
T At(const R &record, size_t offset) {
  T value;
  memcpy(&value, reinterpret_cast<const uint8_t *>(&record) + offset, sizeof value);
  return value;
}

TEST(UnitRecords, FieldsSitAtTheirOffsets) {
  ParameterizerUnitSettings p;
  p.description = "front end";
  p.sdStay = 6;
  p.sdEnter = 8;
  p.sdHalfWindow = 5;
  p.sdEnergyThreshold = 12.5f;
  const ParameterizerUnitInfo pr = MakeParameterizerUnitInfo(p, 50, 180);
  EXPECT_STREQ(pr.description, "front end");
  EXPECT_EQ(At<int16_t>(pr, 1028), 6);
  EXPECT_EQ(At<int16_t>(pr, 1030), 8);
  EXPECT_EQ(At<int16_t>(pr, 1032), 5);
  EXPECT_EQ(At<float>(pr, 1036), 12.5f);
  EXPECT_EQ(At<int32_t>(pr, 1040), 50);
  EXPECT_EQ(At<int32_t>(pr, 1044), 180);

  LabelerUnitSettings l;
  l.text = "speaker 1";
  l.fullLabeler = 0;
  l.outputCount = 40;
  const LabelerUnitInfo lr = MakeLabelerUnitInfo(l, 4096);
  EXPECT_STREQ(lr.text, "speaker 1");
  // Set nowhere above, so this 3 is a default of LabelerUnitSettings, as are 500, 0.3 and 0.05
  // below.
  EXPECT_EQ(At<uint16_t>(lr, 0x402), 3);
  EXPECT_EQ(At<uint16_t>(lr, 0x404), 0);
  EXPECT_EQ(At<uint16_t>(lr, 0x406), 40);
  EXPECT_EQ(At<uint16_t>(lr, 0x408), 500);
  EXPECT_EQ(At<float>(lr, 0x40C), 0.3f);
  EXPECT_EQ(At<float>(lr, 0x414), 0.05f);
  EXPECT_EQ(At<uint32_t>(lr, 0x418), 4096u);
}

TEST(UnitRecords, TextsMustLeaveRoomForTheTerminator) {
  LabelerUnitSettings l;
  l.text.assign(1024, 'x');
  try {
    MakeLabelerUnitInfo(l, 0);
    FAIL() << "no error";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tools));
    EXPECT_EQ(e->message, "Labeler unit text over 1023 bytes");
  }
  // One character less, 1023, just fits; strlen then also shows that the terminator is in place.
  l.text.pop_back();
  EXPECT_EQ(strlen(MakeLabelerUnitInfo(l, 0).text), 1023u);
}

}  // namespace
}  // namespace zento
