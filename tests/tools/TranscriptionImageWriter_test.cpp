/*
 * Writes transcription descriptions as images and checks them in three ways: by reading them back,
 * by looking words up in the raw dictionary bytes, and by offering content that must be refused.
 * Lookup walks the stored hash table itself, so an error shared by the writer and
 * ReadTranscriptionImage would still show.
 */
#include "writers/TranscriptionImageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Image/TranscriptionScramble.h"
#include "support/DecoderFixtures.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TranscriptionImageWriter, RoundTripsByteForByte) {
  const TranscriptionDescription d = fixtures::SampleTranscription();
  const Bytes image = WriteTranscriptionImage(d);
  EXPECT_EQ(image.size() % 4, 0u);
  const TranscriptionDescription back = ReadTranscriptionImage(image);
  EXPECT_EQ(back, d);
  EXPECT_EQ(WriteTranscriptionImage(back), image);

  TranscriptionDescription rulesOnly;
  // The smallest case tried: one pass without rules, and neither classes nor dictionaries added.
  rulesOnly.passes = {{'B', {}}};
  EXPECT_EQ(ReadTranscriptionImage(WriteTranscriptionImage(rulesOnly)), rulesOnly);
}

// The lookup of the transcriber: scramble the word, walk the chain of its
// bucket, match key and seed, unscramble the transcriptions.
std::vector<std::string> Lookup(const PhonTranDictionary &d, const std::string &word) {
  const uint8_t *w = reinterpret_cast<const uint8_t *>(word.data());
  // The seed is computed from the plain word, so a search for the same word arrives at the same
  // scrambled key.
  const uint8_t seed = TranscriptionScramble::Seed(w, word.size());
  std::vector<uint8_t> key(word.size());
  TranscriptionScramble::Scramble(w, word.size(), seed, key.data());
  // The terminator is added after scrambling, for strcmp alone; the hash below covers word.size()
  // bytes and leaves it out.
  key.push_back(0);
  const uint32_t bucket = TranscriptionScramble::Hash(key.data(), word.size()) % d.bucketCount;
  // Buckets and links hold offsets from d.data. The first four bytes of an entry are the offset of
  // the next one, and kNoEntry ends the chain.
  for (uint32_t e = ImageCheck::LoadU32(d.buckets + 4 * bucket); e != TranscriptionImage::kNoEntry;
       e = ImageCheck::LoadU32(d.data + e)) {
    const uint8_t *entry = d.data + e;
    // An entry holds its link at 0, the end of the U texts at 4, the number of V texts at 6, the
    // seed at 7 and the scrambled key from 8. Both seed and key must match, as different words can
    // share a bucket.
    if (entry[7] != seed || strcmp(reinterpret_cast<const char *>(entry + 8),
                                   reinterpret_cast<const char *>(key.data())) != 0) {
      continue;
    }
    std::vector<std::string> texts;
    const uint8_t *p = entry + 8 + word.size() + 1;
    const uint8_t *end = entry + static_cast<int16_t>(ImageCheck::LoadU16(entry + 4));
    // While p is before end the right side is not evaluated, so v counts down only once the U
    // texts are done. For "hello" two U texts pass, then v = 1 admits one V text, and v = 0 stops
    // the loop.
    for (int v = entry[6]; p < end || v-- > 0;) {
      const size_t n = strlen(reinterpret_cast<const char *>(p));
      std::string plain(n, '\0');
      TranscriptionScramble::Unscramble(p, n, seed, reinterpret_cast<uint8_t *>(plain.data()));
      // The U or V mark depends on where the text starts, so it must be set before p moves on.
      texts.push_back((p < end ? "U:" : "V:") + plain);
      p += n + 1;
    }
    return texts;
  }
  return {};
}

TEST(TranscriptionImageWriter, DictionariesAnswerTheTranscribersLookup) {
  const Bytes image = WriteTranscriptionImage(fixtures::SampleTranscription());
  const TranscriptionImage t =
      TranscriptionImage::Open(image.data(), image.size(), ModuleCode::Tools);
  EXPECT_EQ(Lookup(t.Dictionary(0), "hello"),
            (std::vector<std::string>{"U:helo", "U:hElo", "V:hEl"}));
  EXPECT_EQ(Lookup(t.Dictionary(0), "cd"), (std::vector<std::string>{"U:tsd"}));
  // The word is in dictionary 1 only, so dictionary 0 must answer with an empty list.
  EXPECT_EQ(Lookup(t.Dictionary(0), "zz"), std::vector<std::string>{});
  EXPECT_EQ(Lookup(t.Dictionary(1), "zz"), (std::vector<std::string>{"U:zet"}));
  // Stored texts are scrambled: the plain key is nowhere in the image.
  const std::string bytes(image.begin(), image.end());
  EXPECT_EQ(bytes.find("hello"), std::string::npos);
}

TEST(TranscriptionImageWriter, RefusesWhatTheImageCannotHold) {
  auto raised = [](const TranscriptionDescription &d) {
    return fixtures::RaisedBy([&] { WriteTranscriptionImage(d); }).message;
  };
  TranscriptionDescription member = fixtures::SampleTranscription();
  // Eight characters, one more than a class member may have.
  member.classes[0].members[0] = "abcdefgh";
  EXPECT_EQ(
      raised(member),
      "Transcription image: class member \"abcdefgh\" longer than 7 characters or holding a NUL");
  TranscriptionDescription noU = fixtures::SampleTranscription();
  noU.dictionaries[0]->entries[1].u.clear();
  EXPECT_EQ(raised(noU), "Transcription image: dictionary word \"ab\" without U transcription");
  TranscriptionDescription twice = fixtures::SampleTranscription();
  // Dictionary 1 already holds "zz", so the added entry repeats its key.
  twice.dictionaries[1]->entries.push_back({"zz", {"z"}, {}});
  EXPECT_EQ(raised(twice), "Transcription image: dictionary word \"zz\" given twice");
}

}  // namespace
}  // namespace zento
