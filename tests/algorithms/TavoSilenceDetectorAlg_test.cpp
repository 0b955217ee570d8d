#include "algorithms/TavoSilenceDetectorAlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writers/SilenceDetectorImageWriter.h"

namespace zento {
namespace {

// Frames of two scored coefficients and one more float: the small model's
// silence lies at energy 8, its speech at energy 16.
constexpr int16_t kFloats = 3;

struct Fixture {
  explicit Fixture(int32_t modelType = 2)
      : bytes(WriteSilenceDetectorImage(MakeSmallSilenceDetectorModel(2, 1, modelType))),
        image(SilenceDetectorImage::Validate(bytes.data(), bytes.size(), ModuleCode::Tools)) {}
  std::vector<uint8_t> bytes;
  SilenceDetectorImage image;
};

TavoSilenceDetectorSettings Settings(const Fixture &f, int16_t d, int16_t stay = 4,
                                     int16_t enter = 4, float threshold = 0.0f) {
  TavoSilenceDetectorSettings s;
  s.image = &f.image;
  s.stay = stay;
  s.enter = enter;
  s.energyThreshold = threshold;
  s.halfWindow = d;
  return s;
}

// One frame per character: 'P' speech, 's' silence, 'z' two zero
// coefficients, 'g' a near-zero last coefficient, 'G' a smaller one.
void Fill(float *v, char c) {
  v[2] = 7.0f;
  switch (c) {
    case 'P':
      v[0] = 16.0f, v[1] = 0.3f;
      break;
    case 's':
      v[0] = 8.0f, v[1] = 0.3f;
      break;
    case 'z':
      v[0] = 0.0f, v[1] = 0.0f;
      break;
    case 'g':
      v[0] = 16.0f, v[1] = 0.00005f;
      break;
    case 'G':
      v[0] = 16.0f, v[1] = 0.000005f;
      break;
  }
}

struct Out {
  std::vector<int16_t> marks;
  std::string types;  // '1' speech, '2' silence
};

// Feeds one utterance (frame i carries mark i), flushes, resets; checks
// that exactly d frames fill the FIFO and that the flush ends with 56.
Out Utterance(TavoSilenceDetectorAlg &sd, const std::string &frames) {
  float v[kFloats];
  TavoParamOutData carrier(v, kFloats);
  Out out;
  auto take = [&] {
    out.marks.push_back(carrier.mark);
    out.types += static_cast<char>('0' + carrier.type);
    EXPECT_EQ(carrier.aux, 1000 + carrier.mark);
    EXPECT_FLOAT_EQ(v[2], 7.0f);
  };
  for (size_t i = 0; i < frames.size(); i++) {
    Fill(v, frames[i]);
    carrier.mark = static_cast<int16_t>(i);
    carrier.aux = 1000 + static_cast<int32_t>(i);
    carrier.type = 1;
    const uint16_t rc = sd.GetSDStatus(carrier, false);
    if (static_cast<int>(i) < sd.HalfWindow()) {
      EXPECT_EQ(rc, TavoSilenceDetectorAlg::kFilling) << "frame " << i;
    } else {
      EXPECT_EQ(rc, TavoSilenceDetectorAlg::kOk) << "frame " << i;
      take();
    }
  }
  uint16_t rc;
  while ((rc = sd.GetSDStatus(carrier, true)) == TavoSilenceDetectorAlg::kOk) take();
  EXPECT_EQ(rc, TavoSilenceDetectorAlg::kFlushed);
  sd.Reset();
  return out;
}

TEST(TavoSilenceDetectorAlg, HandsFramesBackAfterHalfWindowAndFlushesTheRestInOrder) {
  const Fixture f;
  for (int16_t d : {0, 1, 2, 5}) {
    for (const std::string frames : {"PPPPPPPP", "PP", ""}) {
      SCOPED_TRACE("d " + std::to_string(d) + " frames " + frames);
      TavoSilenceDetectorAlg sd(Settings(f, d));
      float v[kFloats];
      ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
      for (int utterance = 0; utterance < 2; utterance++) {
        const Out out = Utterance(sd, frames);
        std::vector<int16_t> expected;
        for (size_t i = 0; i < frames.size(); i++) expected.push_back(static_cast<int16_t>(i));
        EXPECT_EQ(out.marks, expected);
        EXPECT_EQ(sd.FifoCount(), 0);
      }
    }
  }
}

TEST(TavoSilenceDetectorAlg, SmoothsDecisionsOverTheWindow) {
  const Fixture f;
  struct Case {
    const char *what;
    int16_t stay, enter;
    float threshold;
    const char *frames;
    const char *types;
  };
  const Case cases[] = {
      {"a single speech decision stays silence", 4, 4, 0.0f, "sssPsss", "2222222"},
      {"entering needs 4 of 5, staying lasts while the previous frame is not silence", 4, 4, 0.0f,
       "sssPPPPPsss", "22221111122"},
      {"energy not above the threshold is no speech", 4, 4, 16.0f, "sssPPPPPsss", "22222222222"},
      {"a zero pair forces silence on the frame after it", 4, 4, 0.0f, "PPPPPzPPPPP",
       "21111122111"},
      {"lower thresholds follow single decisions", 1, 1, 0.0f, "ssssPssss", "221111122"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TavoSilenceDetectorAlg sd(Settings(f, 2, c.stay, c.enter, c.threshold));
    float v[kFloats];
    ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
    EXPECT_EQ(Utterance(sd, c.frames).types, c.types);
  }
}

TEST(TavoSilenceDetectorAlg, DegenerateFramesAndCoolDown) {
  const Fixture f;
  TavoSilenceDetectorAlg sd(Settings(f, 2));
  float v[kFloats];
  ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
  auto classify = [&](char c) {
    Fill(v, c);
    return sd.Classify(v);
  };
  EXPECT_EQ(classify('P'), 2);
  EXPECT_EQ(classify('s'), 0);
  EXPECT_EQ(classify('z'), -1);
  EXPECT_EQ(classify('P'), 2);
  EXPECT_EQ(classify('g'), -2);  // the previous frame was not near zero
  EXPECT_EQ(classify('G'), -2);  // the previous one was not below 0.00001
  EXPECT_EQ(classify('G'), -10);
  for (int i = 0; i < 9; i++) EXPECT_EQ(classify('P'), -2) << i;
  EXPECT_EQ(classify('P'), 2);
}

TEST(TavoSilenceDetectorAlg, TwoDegenerateFramesForceSilenceOnTheNextFrame) {
  const Fixture f;
  TavoSilenceDetectorAlg sd(Settings(f, 2));
  float v[kFloats];
  ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
  // Speech stays speech through the first degenerate decisions (the previous
  // decision is not 0), is forced to silence right after the -10 and then
  // needs 4 speech decisions of 5 again once the cool-down has passed.
  EXPECT_EQ(Utterance(sd, "PPPPPGGPPPPPPPPPPPPPP").types, "211111122222222222111");
}

TEST(TavoSilenceDetectorAlg, ThirdModelOfTypeFourAlsoHasToLose) {
  for (int32_t type : {2, 4}) {
    const Fixture f(type);
    TavoSilenceDetectorAlg sd(Settings(f, 2));
    float v[kFloats] = {13.0f, 0.3f, 0.0f};  // between silence and speech, nearest to model C
    ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
    EXPECT_EQ(sd.Classify(v), type == 4 ? 0 : 2) << "model type " << type;
  }
}

TEST(TavoSilenceDetectorAlg, ShortUtteranceAfterResetIsJudgedOnItsOwnDecisions) {
  const Fixture f;
  // With d = 3 a one-frame utterance is flushed before its window fills;
  // the decisions of the previous utterance must not leak into its sum.
  TavoSilenceDetectorAlg sd(Settings(f, 3, 1, 1));
  float v[kFloats];
  ASSERT_EQ(sd.Create(TavoParamOutData(v, kFloats), 0), TavoSilenceDetectorAlg::kOk);
  EXPECT_EQ(Utterance(sd, "PPPPPPPP").types, "11111111");
  EXPECT_EQ(Utterance(sd, "P").types, "1");
  EXPECT_EQ(Utterance(sd, "s").types, "2");
}

TEST(TavoSilenceDetectorAlg, StatusCodesOfMisuse) {
  const Fixture f;
  float v[kFloats];
  TavoParamOutData carrier(v, kFloats);
  TavoSilenceDetectorAlg none(TavoSilenceDetectorSettings{});
  EXPECT_EQ(none.Create(carrier, 0), TavoSilenceDetectorAlg::kNoImage);

  TavoSilenceDetectorAlg sd(Settings(f, 2));
  EXPECT_EQ(sd.GetSDStatus(carrier, false), TavoSilenceDetectorAlg::kNotCreated);
  EXPECT_EQ(sd.Create(TavoParamOutData(v, 1), 0), TavoSilenceDetectorAlg::kCarrierMismatch);
  EXPECT_EQ(sd.Create(carrier, 3), TavoSilenceDetectorAlg::kCarrierMismatch);
  ASSERT_EQ(sd.Create(carrier, 0), TavoSilenceDetectorAlg::kOk);
  float w[8] = {};
  TavoParamOutData other(w, 8);
  EXPECT_EQ(sd.GetSDStatus(other, false), TavoSilenceDetectorAlg::kCarrierMismatch);

  TavoSilenceDetectorAlg negative(Settings(f, -1));
  EXPECT_EQ(negative.Create(carrier, 0), TavoSilenceDetectorAlg::kBadSettings);
}

}  // namespace
}  // namespace zento
