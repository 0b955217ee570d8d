// Grapheme-to-phoneme transcription of written words by the rules and the
// exception dictionaries of a phonetic transcription image.
//
// A word is looked up in the image's first, then its second exception
// dictionary; a word that neither holds is rewritten by the multi-pass
// rules, which work from the end of the word towards its start and may
// split it into alternative pronunciations. DoRCInfluence rewrites the end
// of a transcription for the phone that follows the word (right-context
// influence). Every word handed in, and every transcription handed out,
// begins with the word prefix character fixed at Create.
//
// The image is used in place and must outlive the transcriber. Create
// checks all of it once (every count, offset, text and chain against its
// size); a malformed image is refused with kBadImage, so that no later call
// reads outside it.
//
// Every operation returns a 16-bit code, 1 = success; nothing here throws.
// Create also makes an index of the rules by the last byte they consume.
// Per word nothing is allocated unless the pool of alternatives must grow.
// One transcriber must not be used from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Image/TranscriptionImage.h"

namespace zento {

class TavoPhonTranAlg {
 public:
  static constexpr uint16_t kOk = 1;
  static constexpr uint16_t kNoMemory = 3;
  static constexpr uint16_t kBadVersion = 112;  // Create: version fields differ
  // Create: an offset, count, text or chain of the image lies outside it or
  // is inconsistent (a rule consuming nothing, a class index out of range,
  // an output class shorter than its consumed class, ...).
  static constexpr uint16_t kBadImage = 113;
  static constexpr uint16_t kNotCreated = 127;
  // A word or transcription too long for the buffers, a word not beginning
  // with the prefix character or shorter than 2.
  static constexpr uint16_t kTooLong = 130;

  static constexpr int kBufferLength = 1000;
  // The pool of alternatives of one word never holds more than this many
  // records; a word that would need more is refused with kNoMemory.
  static constexpr int kMaxAlternatives = 4096;

  // image and size describe the transcription image (size may exceed it,
  // as for an image embedded in a network image). Nothing is checked here.
  TavoPhonTranAlg(const uint8_t *image, size_t size);
  ~TavoPhonTranAlg();
  TavoPhonTranAlg(const TavoPhonTranAlg &) = delete;
  TavoPhonTranAlg &operator=(const TavoPhonTranAlg &) = delete;

  uint16_t Create(char prefix);

  // word holds length bytes, the prefix character first; output at least
  // kBufferLength bytes, receives the first transcription, NUL-terminated.
  uint16_t ASRTranscribeFirst(const char *word, int16_t length, char *output);
  // The next transcription of the last word, or an empty text (code 1)
  // when there are no more.
  uint16_t ASRTranscribeNext(char *output);
  // Rewrites the end of the NUL-terminated transcription input for the
  // right context text context into output, which holds length bytes and
  // must not overlap input.
  uint16_t DoRCInfluence(const char *context, int16_t length, const char *input, char *output);

  bool Created() const { return state_ == 2; }

 private:
  struct Alternative {
    char *buffer = nullptr;  // kBufferLength bytes, owned
    const char *inputStart = nullptr;
    const char *inputCursor = nullptr;
    // Where the right context of an input-side pass ends: the end of the
    // word in pass 0, the NUL after the boundary context later.
    const char *inputRightEnd = nullptr;
    int outputCursor = 0;  // the output runs from here to the boundary context
    const char *right = nullptr;
    const char *rightEnd = nullptr;
  };
  struct Dictionary {
    bool usable = false;
    uint32_t bucketCount = 0;
    const uint8_t *buckets = nullptr;
    const uint8_t *data = nullptr;
    const char *current = nullptr;  // the stored, scrambled transcription
    char blockClass = 'U';
    int remaining = 0;
    uint8_t seed = 0;
  };

  void Release();
  bool Lookup(Dictionary &d, const char *word, size_t length);
  // Unscrambles the current transcription of d into the scramble buffer.
  void UnscrambleCurrent(const Dictionary &d);
  char ContextClass() const;

  // Text matching over the classes of the image.
  const char *Member(int classIndex, int position) const;
  int MemberCount(int classIndex) const;
  bool MatchRight(const PhonTranRule &rule, const char *at, const char *end) const;
  bool MatchConsumed(const PhonTranRule &rule, const char *start, const char *cursor,
                     const char **consumedStart, int *position) const;
  bool MatchLeft(const PhonTranRule &rule, const char *start, const char *end) const;
  const char *OutputOf(const PhonTranRule &rule, int position) const;

  uint16_t RunRules(const char *word, size_t length);
  uint16_t Step(int alternative, int pass, bool outputSide);
  // For each pass and for the context rules (list PassCount()), and for
  // each byte: the rules whose consumed part can end with that byte, in
  // table order. A step tries only the rules of the byte before its
  // cursor, which finds the same matches as trying every rule in order.
  uint16_t BuildCandidates();
  const int32_t *Candidates(int list, uint8_t byte, int *count) const {
    const size_t k = static_cast<size_t>(list) * 256 + byte;
    *count = candidateStart_[k + 1] - candidateStart_[k];
    return candidates_.data() + candidateStart_[k];
  }
  // Applies a rule that matched with consumed start cp to alternative a.
  uint16_t Apply(int a, const char *output, const char *cp, bool outputSide);
  // After a step: the right context is the output so far (output-side
  // passes) or the rest of the input.
  void MoveRight(Alternative &a, bool outputSide) const;
  // Makes record index available in the pool.
  uint16_t Reserve(int index);
  // Resets record a to an empty output before the boundary context.
  void StartOutput(Alternative &a) const;
  int BoundaryStart() const { return kBufferLength - 1 - boundaryLength_; }

  const uint8_t *data_;
  size_t size_;
  uint16_t state_ = 0;
  char prefix_ = 0;
  TranscriptionImage image_;
  char *result_ = nullptr;    // dictionary transcription
  char *scramble_ = nullptr;  // scrambled key, unscrambled transcription
  bool dictionaryMode_ = false;
  const char *boundary_ = "p";
  int boundaryLength_ = 1;
  char contextClass_ = 'U';
  int currentDictionary_ = -1;
  Dictionary dictionaries_[2];

  std::vector<int32_t> candidates_;
  std::vector<int32_t> candidateStart_;  // lists x 256 + 1
  std::vector<Alternative> pool_;
  int poolUsed_ = 0;
  std::vector<int> passEnd_;
  int passCount_ = 0;
  int lastBegin_ = 0;  // the alternatives of the last pass
  int lastEnd_ = 0;
  int16_t nextAlternative_ = 0;
};

}  // namespace zento
