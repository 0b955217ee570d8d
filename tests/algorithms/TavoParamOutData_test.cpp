#include "algorithms/TavoParamOutData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zento {
namespace {

TEST(TavoParamOutData, StrideRoundsTheVectorBytesUpToEight) {
  struct Case {
    int16_t count;
    int16_t stride;
  };
  for (const Case c : {Case{0, 0}, Case{1, 8}, Case{2, 8}, Case{39, 160}, Case{40, 160}}) {
    TavoParamOutData out(nullptr, c.count);
    EXPECT_EQ(out.stride, c.stride) << c.count;
    EXPECT_EQ(out.SerializedSize(), c.stride + 8) << c.count;
  }
}

// An odd count leaves 4 bytes of padding in the serialised form; loading
// must not write them past the end of the vector.
TEST(TavoParamOutData, SaveAndLoadRoundTripWithoutTouchingPastTheVector) {
  std::vector<float> source(39);
  for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * static_cast<float>(i) - 3.0f;
  TavoParamOutData from(source.data(), 39);
  from.mark = -7;
  from.type = TavoParamOutData::kTooManyZeros;
  from.aux = 123456789;
  std::vector<uint8_t> buffer(from.SerializedSize(), 0xAB);
  EXPECT_EQ(from.Save(buffer.data()), 1);
  int16_t mark, type;
  int32_t aux;
  memcpy(&mark, buffer.data(), 2);
  memcpy(&type, buffer.data() + 2, 2);
  memcpy(&aux, buffer.data() + 4, 4);
  EXPECT_EQ(mark, -7);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(aux, 123456789);
  for (size_t i = 8 + 39 * 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;

  std::vector<float> target(40, 99.0f);  // one guard float after the vector
  TavoParamOutData to(target.data(), 39);
  EXPECT_EQ(to.Load(buffer.data()), 1);
  EXPECT_EQ(to.mark, -7);
  EXPECT_EQ(to.type, 3);
  EXPECT_EQ(to.aux, 123456789);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(target[i], source[i]) << i;
  EXPECT_EQ(target[39], 99.0f);
}

}  // namespace
}  // namespace zento
