/*
 * Checks how a Tiedlist turns triphone records into a table of states and integer costs, and which
 * input it refuses. Each test builds records with MakeTriphone, passes them to Create with a cost
 * multiplier, then looks up the result through Find and PhoneNumber. Create has to run before a
 * lookup, since it defines the phones and fills the triphones. Refusals are compared by their full
 * message, which RaisedBy extracts from the thrown Exception.
 */
#include "engine/Tiedlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Exception.h"
#include "writers/LabelerModelBuilder.h"

namespace zento {
namespace {

using Records = std::vector<TiedlistRecord>;

// The message of the Exception that f raises with ModuleCode Tiedlist, or
// "no error".
std::string RaisedBy(const std::function<void()> &f) {
  try {
    f();
  } catch (Exception *e) {
    // Exceptions are thrown as heap pointers, so the catcher owns them. The returned string is
    // built before owned is destroyed, which keeps the message valid.
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::Tiedlist));
    return e->message;
  }
  return "no error";
}

std::vector<uint16_t> StatesOf(const TriphoneEntry &e) {
  return {e.states[0], e.states[1], e.states[2]};
}

TEST(Tiedlist, SingleContextFreeModelFillsItsOnlyTriphone) {
  Tiedlist list;
  EXPECT_EQ(list.PhoneCount(), 0);
  const Records records = {MakeTriphone(' ', 's', ' ', 0, 1, 2)};
  list.Create(records.data(), 1, 1000);
  EXPECT_EQ(list.PhoneCount(), 1);
  EXPECT_EQ(list.PhoneNumber('s'), 0);
  // A blank on both sides of a record stands for any context and does not become a phone, so the
  // lookup gives -1.
  EXPECT_EQ(list.PhoneNumber(' '), -1);
  const TriphoneEntry &e = list.Find('s', 's', 's');
  EXPECT_EQ(StatesOf(e), (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(e.undefined, 0);
  // −log10 0.6 · 1000 = 221.8 and −log10 0.4 · 1000 = 397.9, truncated.
  EXPECT_EQ(std::vector<int32_t>(e.costs, e.costs + 6),
            (std::vector<int32_t>{221, 221, 221, 397, 397, 397}));
}

// The 0.1f case separates the precisions: 0.1f lies slightly above 0.1, so a double product would
// be just under 1000 and truncate to 999, while the float logarithm rounds to 1. For 1e-30f the
// product is about 3e10, beyond int32_t, and the cost is capped at INT32_MAX.
TEST(Tiedlist, CostsTruncateTheSinglePrecisionProduct) {
  struct Case {
    float p;
    uint32_t multiplier;
    int32_t cost;
  };
  for (const Case &c : {Case{0.1f, 1000, 1000}, Case{0.5f, 100, 30}, Case{0.999f, 1000, 0},
                        Case{1e-30f, 1000000000, INT32_MAX}}) {
    TiedlistRecord r = MakeTriphone(' ', 'a', ' ', 0, 0, 0);
    for (float &p : r.probabilities) p = c.p;
    Tiedlist list;
    list.Create(&r, 1, c.multiplier);
    EXPECT_EQ(list.Find('a', 'a', 'a').costs[4], c.cost) << c.p << " " << c.multiplier;
  }
}

TEST(Tiedlist, LaterRecordsOverwriteEarlierOnes) {
  const TiedlistRecord free = MakeTriphone(' ', 'a', ' ', 3, 4, 5);
  const TiedlistRecord specific = MakeTriphone('b', 'a', 'b', 6, 7, 8);
  const TiedlistRecord other = MakeTriphone(' ', 'b', ' ', 0, 1, 2);
  {
    Tiedlist list;
    // The context-free record fills all contexts of 'a' first, then the specific one replaces
    // b-a+b alone.
    const Records records = {free, other, specific};
    list.Create(records.data(), 3, 100);
    EXPECT_EQ(list.PhoneNumber('a'), 0);
    EXPECT_EQ(list.PhoneNumber('b'), 1);
    EXPECT_EQ(StatesOf(list.Find('b', 'a', 'b')), (std::vector<uint16_t>{6, 7, 8}));
    EXPECT_EQ(StatesOf(list.Find('a', 'a', 'b')), (std::vector<uint16_t>{3, 4, 5}));
    EXPECT_EQ(StatesOf(list.Find('b', 'a', 'a')), (std::vector<uint16_t>{3, 4, 5}));
    EXPECT_EQ(StatesOf(list.Find('a', 'b', 'a')), (std::vector<uint16_t>{0, 1, 2}));
  }
  {
    Tiedlist list;
    // With the order reversed, the context-free record wipes out b-a+b, so all four contexts give
    // 3, 4, 5. The first record also names 'b' as context before any record has it as centre.
    const Records records = {specific, free, other};
    list.Create(records.data(), 3, 100);
    for (uint8_t left : {'a', 'b'}) {
      for (uint8_t right : {'a', 'b'}) {
        EXPECT_EQ(StatesOf(list.Find(left, 'a', right)), (std::vector<uint16_t>{3, 4, 5}));
      }
    }
  }
}

TEST(Tiedlist, CreateRefusesBadRecords) {
  // Probabilities must lie strictly between 0 and 1. The three variants put 1, 0 and NaN at
  // different positions, and NaN needs care because every ordered comparison with it is false.
  TiedlistRecord one = MakeTriphone('a', 'b', 'c', 0, 0, 0);
  TiedlistRecord zero = one, nan = one;
  one.probabilities[5] = 1.0f;
  zero.probabilities[0] = 0.0f;
  nan.probabilities[2] = std::nanf("");
  struct Case {
    Records records;
    std::string message;
  };
  const Case cases[] = {
      {{MakeTriphone(' ', 'a', ' ', 0, 0, 0), MakeTriphone(' ', 'b', ' ', 0, 0, 0),
        MakeTriphone(' ', 'c', ' ', 0, 0, 0), one},
       "Invalid probability for triphone a-b+c"},
      {{MakeTriphone(' ', 'a', ' ', 0, 0, 0), MakeTriphone(' ', 'b', ' ', 0, 0, 0),
        MakeTriphone(' ', 'c', ' ', 0, 0, 0), zero},
       "Invalid probability for triphone a-b+c"},
      {{MakeTriphone(' ', 'a', ' ', 0, 0, 0), MakeTriphone(' ', 'b', ' ', 0, 0, 0),
        MakeTriphone(' ', 'c', ' ', 0, 0, 0), nan},
       "Invalid probability for triphone a-b+c"},
      // 'z' is a context elsewhere, never a centre phone.
      {{MakeTriphone(' ', 'a', ' ', 0, 0, 0), MakeTriphone('z', 'a', 'z', 0, 0, 0),
        MakeTriphone('a', 'a', 'z', 0, 0, 0)},
       "Unknown phone z (0x7a) in triphone context"},
      {{MakeTriphone(' ', 'a', 'a', 0, 0, 0)}, "Triphone  -a+a has exactly one blank context"},
      {{MakeTriphone('a', 'a', ' ', 0, 0, 0)}, "Triphone a-a+  has exactly one blank context"},
  };
  for (const Case &c : cases) {
    Tiedlist list;
    EXPECT_EQ(RaisedBy([&] {
                list.Create(c.records.data(), static_cast<uint32_t>(c.records.size()), 1000);
              }),
              c.message);
  }
}

TEST(Tiedlist, FindRefusesUnknownPhonesAndUndefinedTriphones) {
  Tiedlist list;
  // Both phones are centres here, yet only a-a+b and b-b+a are filled, so a-b+b has known phones
  // but no definition.
  const Records records = {MakeTriphone('a', 'a', 'b', 0, 1, 2),
                           MakeTriphone('b', 'b', 'a', 0, 1, 2)};
  list.Create(records.data(), 2, 1000);
  EXPECT_EQ(RaisedBy([&] { list.Find(' ', 'a', 'b'); }), "Unknown phone   (0x20)");
  EXPECT_EQ(RaisedBy([&] { list.Find('a', 'a', 'x'); }), "Unknown phone x (0x78)");
  EXPECT_EQ(RaisedBy([&] { list.Find('a', 'b', 'b'); }), "Triphone a-b+bnot defined");
  EXPECT_EQ(list.Find('b', 'b', 'a').states[2], 2);

  // A blank that is itself a centre phone is an ordinary phone.
  Tiedlist blank;
  const Records withBlank = {MakeTriphone('a', ' ', 'a', 4, 5, 6),
                             MakeTriphone(' ', 'a', ' ', 0, 1, 2)};
  blank.Create(withBlank.data(), 2, 1000);
  EXPECT_EQ(blank.PhoneNumber(' '), 0);
  EXPECT_EQ(blank.Find(' ', 'a', ' ').states[0], 0);
  EXPECT_EQ(blank.Find('a', ' ', 'a').states[0], 4);
}

}  // namespace
}  // namespace zento
