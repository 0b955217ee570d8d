/*
 * Checks TranscriptionScramble on its own, then TranscriptionImage::Open on images that
 * WriteTranscriptionImage builds from a sample description. An undamaged image is opened first,
 * and the view it returns tells where its tables lie; those offsets are then used to damage
 * copies, which Open must refuse with an exact message. The view points into the caller's buffer,
 * so that buffer has to stay alive and unmoved while the view is in use.
 */
#include "Image/TranscriptionImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Image/TranscriptionScramble.h"
#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::Peek;
using fixtures::Poke;

TEST(TranscriptionScramble, TableFollowsItsGenerator) {
  uint32_t x = 0x2F6B9E31;
  for (size_t i = 0; i < TranscriptionScramble::kTableSize; ++i) {
    // The recurrence relies on uint32_t wrapping at 2^32; the table keeps just the top byte of
    // each state.
    x = x * 1664525u + 1013904223u;
    ASSERT_EQ(TranscriptionScramble::kTable[i], x >> 24) << i;
  }
}

TEST(TranscriptionScramble, HashSeedAndRoundTrip) {
  auto u8 = [](const char *s) { return reinterpret_cast<const uint8_t *>(s); };
  EXPECT_EQ(TranscriptionScramble::Hash(u8("ab"), 2), 0x6162u);
  EXPECT_EQ(TranscriptionScramble::Hash(u8("abcd"), 4), 0x61626364u);
  // Further bytes: rotate left by 5, then xor.
  EXPECT_EQ(TranscriptionScramble::Hash(u8("abcde"), 5),
            ((0x61626364u << 5) | (0x61626364u >> 27)) ^ 0x65u);
  // The remainder is 0 to 399 but the seed is one byte, so remainders from 256 wrap: 300 would
  // give 44. For "abcde" the hash is 0x2C4C6CE9, and remainder and seed are both 121.
  EXPECT_EQ(TranscriptionScramble::Seed(u8("abcde"), 5),
            static_cast<uint8_t>(TranscriptionScramble::Hash(u8("abcde"), 5) % 400));

  // Every byte value 1 .. 255 at every position survives, and no
  // scrambled byte is 0.
  std::vector<uint8_t> plain(255), scrambled(255), back(255);
  // Zero is left out because the mapping has 255 results: x = 0 would give the same scrambled byte
  // as x = 255 and could not be undone.
  for (int i = 0; i < 255; ++i) plain[i] = static_cast<uint8_t>(i + 1);
  for (int seed : {0, 17, 255}) {
    TranscriptionScramble::Scramble(plain.data(), plain.size(), seed, scrambled.data());
    for (uint8_t b : scrambled) ASSERT_NE(b, 0);
    TranscriptionScramble::Unscramble(scrambled.data(), scrambled.size(), seed, back.data());
    EXPECT_EQ(back, plain);
  }
  // The formula: y = (T[k] + x) mod 255 + 1, k = (s + n + 256 + i) mod 400.
  uint8_t y;
  // With s = 150, n = 1 and i = 0 the sum is 407, so k wraps round to 7.
  TranscriptionScramble::Scramble(u8("a"), 1, 150, &y);
  EXPECT_EQ(y, (TranscriptionScramble::kTable[(150 + 1 + 256) % 400] + 'a') % 255 + 1);
}

// Gives the text of the error that Open raises, or "no error" when it raises none, so success and
// refusal can be compared alike.
std::string OpenMessage(const Bytes &image) {
  return fixtures::RaisedBy(
             [&] { TranscriptionImage::Open(image.data(), image.size(), ModuleCode::Decoder); })
      .message;
}

TEST(TranscriptionImage, ViewOfTablesAndDictionaries) {
  const Bytes image = WriteTranscriptionImage(fixtures::SampleTranscription());
  // Room after the image (as inside a network) does not change it.
  Bytes padded = image;
  padded.resize(image.size() + 40, 0x33);
  const TranscriptionImage t =
      TranscriptionImage::Open(padded.data(), padded.size(), ModuleCode::Decoder);
  // The size comes from the length stored in the image, so the 40 bytes of padding do not count.
  EXPECT_EQ(t.Size(), image.size());
  EXPECT_EQ(t.ClassCount(), 3);
  EXPECT_EQ(t.ClassMemberCount(), 13);
  EXPECT_EQ(t.PassCount(), 2);
  EXPECT_EQ(t.RuleCount(), 5);
  EXPECT_STREQ(t.Members()[t.Classes()[1].firstMember + 2].text, "I");
  EXPECT_EQ(t.Passes()[1].kind, 'I');
  EXPECT_STREQ(t.Rules()[t.Passes()[1].firstRule].consumed, "x");
  EXPECT_STREQ(t.ContextRules()[0].output, "z");
  EXPECT_EQ(t.StopClasses()[0].classIndex, 2);
  EXPECT_EQ(t.VClasses()[0].classIndex, 2);
  EXPECT_TRUE(t.Dictionary(0).usable);
  EXPECT_EQ(t.Dictionary(0).bucketCount, 3u);
  EXPECT_EQ(t.Dictionary(0).entryCount, 3u);
  EXPECT_TRUE(t.Dictionary(1).usable);
  EXPECT_EQ(t.Dictionary(1).kind, 3);

  // A section of the wrong kind is present but never looked into.
  TranscriptionDescription d = fixtures::SampleTranscription();
  d.dictionaries[1]->kind = 2;
  const Bytes wrongKind = WriteTranscriptionImage(d);
  const TranscriptionImage w =
      TranscriptionImage::Open(wrongKind.data(), wrongKind.size(), ModuleCode::Decoder);
  EXPECT_TRUE(w.Dictionary(1).present);
  EXPECT_FALSE(w.Dictionary(1).usable);
  // The same image opened at its full length just above, so it is the length of 55 bytes that
  // makes this false.
  EXPECT_FALSE(TranscriptionImage::HasVersion(wrongKind.data(), 55));
}

TEST(TranscriptionImage, RefusesDamagedFields) {
  const Bytes good = WriteTranscriptionImage(fixtures::SampleTranscription());
  const TranscriptionImage t =
      TranscriptionImage::Open(good.data(), good.size(), ModuleCode::Decoder);
  // Turns a pointer of the view into an offset, which holds for copies of the image too, whereas
  // the pointer is tied to good.
  auto at = [&](const void *p) {
    return static_cast<size_t>(static_cast<const uint8_t *>(p) - good.data());
  };
  const size_t classes = at(t.Classes()), members = at(t.Members()), passes = at(t.Passes());
  const size_t rules = at(t.Rules()), context = at(t.ContextRules());
  const size_t stop = at(t.StopClasses()), v = at(t.VClasses());
  const size_t dict = at(t.Dictionary(0).section), data = at(t.Dictionary(0).data);
  const size_t bucket0 = dict + 16;
  const uint32_t entry0 = Peek<uint32_t>(good, bucket0);  // chain of bucket 0
  // Later cases alter the first entry of bucket 0, so the sample has to put one there.
  ASSERT_NE(entry0, TranscriptionImage::kNoEntry);
  const size_t e0 = data + entry0;
  auto s = [](auto x) { return std::to_string(x); };
  struct Case {
    std::function<void(Bytes &)> damage;
    std::string message;
  };
  // The number in brackets is the offending value or an offset, depending on the check. A V class
  // index of 0xFF is reported as -1 because it is read as signed, while 200 in a rule stays 200.
  // With 0x1000 buckets the section would need 16 + 4 * 4096 = 16400 bytes plus its data. An entry
  // linked to itself is refused as well, since a lookup would circle in such a chain.
  const Case cases[] = {
      {[](Bytes &b) { b.resize(55); }, "header outside the image (0)"},
      {[](Bytes &b) { Poke<uint16_t>(b, 12, 24); }, "version text length differs (24)"},
      {[](Bytes &b) { b[28 + 25] = ' '; }, "version text differs (28)"},
      {[](Bytes &b) { Poke<int16_t>(b, 20, -3); }, "rule count negative (-3)"},
      {[](Bytes &b) { Poke<uint32_t>(b, 8, 1000); },
       "image length outside the image (" + s(good.size() - Peek<uint32_t>(good, 8) + 1000) + ")"},
      {[](Bytes &b) { Poke<int16_t>(b, 20, 100); },
       "rule table outside the image (" + s(rules) + ")"},
      {[&](Bytes &b) { Poke<uint16_t>(b, classes + 12 + 2, 14); },
       "members of class 1 out of range (14)"},
      {[&](Bytes &b) { memset(b.data() + members, 'a', 8); }, "class member 0 not terminated (0)"},
      {[&](Bytes &b) { Poke<uint16_t>(b, passes + 2, 6); }, "rules of pass 0 out of range (6)"},
      {[&](Bytes &b) { b[rules + 10] = 200; }, "consumed class of rule 0 out of range (200)"},
      {[&](Bytes &b) { b[rules + 19] = 2; },
       "output class of rule 0 shorter than the consumed class (2)"},
      {[&](Bytes &b) { b[rules + 38 + 2] = 0; }, "consumed text of rule 1 empty (0)"},
      {[&](Bytes &b) { b[members] = 0; }, "consumed class of rule 0 has an empty member (0)"},
      {[&](Bytes &b) { b[context + 37] = 9; },
       "right context class of context rule 0 out of range (9)"},
      {[&](Bytes &b) { b[stop + 8] = 3; }, "class of stop class 0 out of range (3)"},
      {[&](Bytes &b) { b[v + 8] = 0xFF; }, "class of V class 0 out of range (-1)"},
      {[&](Bytes &b) { Poke<uint32_t>(b, dict + 8, 0x1000); },
       "first dictionary section too short for its buckets and data (" +
           s(16 + 4 * 0x1000 + Peek<uint32_t>(good, dict + 12)) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, bucket0, 0x7000); },
       "chain of bucket 0 of the first dictionary outside the data area (" + s(0x7000) + ")"},
      {[&](Bytes &b) { Poke<uint32_t>(b, e0, entry0); },
       "chain of bucket 0 of the first dictionary outside the data area (" + s(entry0) + ")"},
      {[&](Bytes &b) { b[e0 + 8] ^= 0x40; },
       "key of the entry at " + s(entry0) + " of the first dictionary in another bucket (0)"},
      {[&](Bytes &b) { Poke<int16_t>(b, e0 + 4, Peek<int16_t>(good, e0 + 4) - 1); },
       "V offset of the entry at " + s(entry0) + " of the first dictionary inconsistent (" +
           s(Peek<int16_t>(good, e0 + 4) - 1) + ")"},
  };
  for (const Case &c : cases) {
    // A fresh copy keeps damages from adding up, and comparing the whole message pins down which
    // check refused the image.
    Bytes damaged = good;
    c.damage(damaged);
    EXPECT_EQ(OpenMessage(damaged), "Invalid phonetic transcription image: " + c.message);
  }
}

TEST(TranscriptionImage, DictionaryTextsFitTheTranscribersBuffers) {
  TranscriptionDescription d = fixtures::SampleTranscription();
  // With its NUL this text takes 1000 bytes and must still be accepted.
  d.dictionaries[1]->entries[0].u[0] = std::string(999, 'a');
  EXPECT_EQ(OpenMessage(WriteTranscriptionImage(d)), "no error");
  // A longer text can only come from a damaged image: lengthen one by
  // overwriting its NUL and those of the texts after it.
  const Bytes image = WriteTranscriptionImage(d);
  const TranscriptionImage t =
      TranscriptionImage::Open(image.data(), image.size(), ModuleCode::Decoder);
  Bytes damaged = image;
  const size_t data = t.Dictionary(1).data - image.data();
  const size_t text = data + 8 + 3;  // entry at 0: header, key "zz" and its NUL
  // The text fills positions 0 to 998, so 999 is its NUL; overwriting it leaves 1000 characters
  // without an end. The 11 in the message is the text's offset in the data area, 8 + 3.
  damaged[text + 999] = 'x';
  EXPECT_EQ(OpenMessage(damaged),
            "Invalid phonetic transcription image: U transcription of the entry at 0 of the second "
            "dictionary not terminated (11)");
}

}  // namespace
}  // namespace zento
