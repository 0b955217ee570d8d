/*
 * Rewrites a word from its end towards its start, filling 1000-byte buffers from the back, so that
 * the output runs from a moving cursor up to a boundary context at the end. Create must succeed
 * first; ASRTranscribeFirst then tries the dictionaries, falls back to RunRules, and leaves the
 * state from which ASRTranscribeNext continues. RunRules drives Step over a pool of records, where
 * the records of one pass read the buffers of the pass before in place. DoRCInfluence uses the
 * same matchers with its own rule list, and also adapts dictionary transcriptions to the boundary
 * context.
 */
#include "algorithms/TavoPhonTranAlg.h"

#include <cstring>
#include <new>

#include "Image/TranscriptionScramble.h"
#include "engine/Exception.h"

namespace zento {

namespace {

// Whether [at, end) begins with the NUL-terminated text s.
bool StartsWith(const char *at, const char *end, const char *s) {
  // The length test comes first so that memcmp stays inside the range. An empty s matches
  // anywhere, even at the end, so a rule with an empty literal context sets no condition on that
  // side.
  size_t n = strlen(s);
  return static_cast<size_t>(end - at) >= n && memcmp(at, s, n) == 0;
}

// Whether [start, end) ends with s; its start goes to *begin.
bool EndsWith(const char *start, const char *end, const char *s, const char **begin) {
  size_t n = strlen(s);
  // On false *begin is left untouched, so a caller must not read it then.
  if (static_cast<size_t>(end - start) < n || memcmp(end - n, s, n) != 0) return false;
  *begin = end - n;
  return true;
}

// An output of exactly "0" stands for no output: Apply consumes the input and writes nothing. A
// longer text such as "01" is written as it is.
bool IsZero(const char *output) { return output[0] == '0' && output[1] == 0; }

// Whether the NUL-terminated text equals head followed by tail.
bool EqualsJoined(const char *text, const char *head, const char *tail) {
  size_t n = strlen(head);
  // Equality over n bytes proves that text has at least n characters, so text + n still lies
  // inside it. With an empty head this is a plain comparison with tail.
  return strncmp(text, head, n) == 0 && strcmp(text + n, tail) == 0;
}

}  // namespace

TavoPhonTranAlg::TavoPhonTranAlg(const uint8_t *image, size_t size) : data_(image), size_(size) {}

TavoPhonTranAlg::~TavoPhonTranAlg() { Release(); }

// Works on a half-built or already released object too, since deleting null does nothing.
// Alternative has no destructor, so its buffers must be freed before the pool is cleared.
void TavoPhonTranAlg::Release() {
  delete[] result_;
  delete[] scramble_;
  result_ = nullptr;
  scramble_ = nullptr;
  for (Alternative &a : pool_) delete[] a.buffer;
  pool_.clear();
  passEnd_.clear();
  poolUsed_ = 0;
  state_ = 0;
}

// state_ becomes 2 as the last step; an earlier return leaves the object released, and the
// operations then answer kNotCreated.
uint16_t TavoPhonTranAlg::Create(char prefix) {
  Release();
  prefix_ = prefix;
  result_ = new (std::nothrow) char[kBufferLength];
  scramble_ = new (std::nothrow) char[kBufferLength];
  if (result_ == nullptr || scramble_ == nullptr) {
    Release();
    return kNoMemory;
  }
  if (data_ == nullptr || !TranscriptionImage::HasVersion(data_, size_)) {
    Release();
    return kBadVersion;
  }
  try {
    image_ = TranscriptionImage::Open(data_, size_, ModuleCode::Decoder);
  } catch (Exception *e) {
    // The exception arrives as a pointer, so the handler owns the object and frees it.
    delete e;
    Release();
    return kBadImage;
  }
  for (int i = 0; i < 2; ++i) {
    const PhonTranDictionary &view = image_.Dictionary(i);
    Dictionary &d = dictionaries_[i];
    d = Dictionary{};
    d.usable = view.usable;
    d.bucketCount = view.bucketCount;
    d.buckets = view.buckets;
    d.data = view.data;
  }
  // The index is built from image_, so this has to follow Open.
  if (BuildCandidates() != kOk) {
    Release();
    return kNoMemory;
  }
  // An image without passes still gets one round, in which the word is copied unchanged byte by
  // byte.
  passCount_ = image_.PassCount() > 0 ? image_.PassCount() : 1;
  try {
    passEnd_.assign(passCount_, 0);
    pool_.reserve(6);
  } catch (const std::bad_alloc &) {
    Release();
    return kNoMemory;
  }
  // Six records are made ahead. The records of all passes of a word count together, so a word with
  // three passes and no split uses three of them.
  for (int i = 0; i < 6; ++i) {
    if (Reserve(i) != kOk) {
      Release();
      return kNoMemory;
    }
  }
  currentDictionary_ = -1;
  dictionaryMode_ = false;
  // Equal bounds make an ASRTranscribeNext that comes before any ASRTranscribeFirst return an
  // empty text.
  lastBegin_ = lastEnd_ = 0;
  nextAlternative_ = 0;
  state_ = 2;
  return kOk;
}

uint16_t TavoPhonTranAlg::BuildCandidates() {
  const int lists = image_.PassCount() + 1;
  try {
    std::vector<std::vector<int32_t>> buckets(static_cast<size_t>(lists) * 256);
    for (int list = 0; list < lists; ++list) {
      // The list after the last pass holds the context rules, taken whole; a pass takes its slice
      // from firstRule up to, but not including, endRule.
      const bool context = list == image_.PassCount();
      const PhonTranRule *rules = context ? image_.ContextRules() : image_.Rules();
      const int first = context ? 0 : image_.Passes()[list].firstRule;
      const int end = context ? image_.ContextRuleCount() : image_.Passes()[list].endRule;
      for (int r = first; r < end; ++r) {
        const PhonTranRule &rule = rules[r];
        // The flags enter a rule once per byte even when several class members share it: members
        // "a" and "ba" give one entry under 'a'. Rules are visited by rising index, which keeps
        // the table order that decides which match comes first.
        bool ends[256] = {};
        // Consumed texts are never empty (Create's check).
        if (rule.consumedClass == PhonTranRule::kLiteral) {
          ends[static_cast<uint8_t>(rule.consumed[strlen(rule.consumed) - 1])] = true;
        } else {
          for (int m = 0, n = MemberCount(rule.consumedClass); m < n; ++m) {
            const char *member = Member(rule.consumedClass, m);
            ends[static_cast<uint8_t>(member[strlen(member) - 1])] = true;
          }
        }
        for (int b = 0; b < 256; ++b) {
          if (ends[b]) buckets[static_cast<size_t>(list) * 256 + b].push_back(r);
        }
      }
    }
    candidates_.clear();
    // Joins the lists into one array with start positions. List sizes 2, 0, 3 give starts 0, 2, 2,
    // 5: list k runs from start k up to start k + 1, and an empty list has equal bounds. The extra
    // element closes the last list.
    candidateStart_.assign(buckets.size() + 1, 0);
    for (size_t k = 0; k < buckets.size(); ++k) {
      candidates_.insert(candidates_.end(), buckets[k].begin(), buckets[k].end());
      candidateStart_[k + 1] = static_cast<int32_t>(candidates_.size());
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

// Records of earlier words are reused, so an existing index costs nothing. Growing the pool may
// move the records: take references to them again after this call. Pointers into their buffers
// stay valid.
uint16_t TavoPhonTranAlg::Reserve(int index) {
  while (static_cast<int>(pool_.size()) <= index) {
    if (static_cast<int>(pool_.size()) >= kMaxAlternatives) return kNoMemory;
    // The buffer is made before its record, so a failed push_back can free it and no record
    // without a buffer stays in the pool.
    char *buffer = new (std::nothrow) char[kBufferLength];
    if (buffer == nullptr) return kNoMemory;
    try {
      pool_.push_back(Alternative{});
    } catch (const std::bad_alloc &) {
      delete[] buffer;
      return kNoMemory;
    }
    pool_.back().buffer = buffer;
  }
  return kOk;
}

// ---- classes and matching ----

const char *TavoPhonTranAlg::Member(int classIndex, int position) const {
  return image_.Members()[image_.Classes()[classIndex].firstMember + position].text;
}

int TavoPhonTranAlg::MemberCount(int classIndex) const {
  const PhonTranClass &c = image_.Classes()[classIndex];
  return c.endMember - c.firstMember;
}

bool TavoPhonTranAlg::MatchRight(const PhonTranRule &rule, const char *at, const char *end) const {
  if (rule.rightClass == PhonTranRule::kLiteral) return StartsWith(at, end, rule.right);
  for (int m = 0, n = MemberCount(rule.rightClass); m < n; ++m) {
    if (StartsWith(at, end, Member(rule.rightClass, m))) return true;
  }
  return false;
}

// position pairs the consumed member with its output in OutputOf. The first fitting member in
// class order wins, not the longest: with members "a" and "ba" and the text "cba", "a" is consumed
// and position is 0.
bool TavoPhonTranAlg::MatchConsumed(const PhonTranRule &rule, const char *start, const char *cursor,
                                    const char **consumedStart, int *position) const {
  if (rule.consumedClass == PhonTranRule::kLiteral) {
    *position = 0;
    return EndsWith(start, cursor, rule.consumed, consumedStart);
  }
  for (int m = 0, n = MemberCount(rule.consumedClass); m < n; ++m) {
    if (EndsWith(start, cursor, Member(rule.consumedClass, m), consumedStart)) {
      *position = m;
      return true;
    }
  }
  return false;
}

// end is the start of the consumed part, so MatchConsumed must have succeeded before.
bool TavoPhonTranAlg::MatchLeft(const PhonTranRule &rule, const char *start,
                                const char *end) const {
  const char *begin;
  if (rule.leftClass == PhonTranRule::kLiteral) return EndsWith(start, end, rule.left, &begin);
  for (int m = 0, n = MemberCount(rule.leftClass); m < n; ++m) {
    if (EndsWith(start, end, Member(rule.leftClass, m), &begin)) return true;
  }
  return false;
}

const char *TavoPhonTranAlg::OutputOf(const PhonTranRule &rule, int position) const {
  if (rule.consumedClass == PhonTranRule::kLiteral) return rule.output;
  // Consumed and output class are paired by position: the third member consumed yields the third
  // member of the output class.
  return Member(rule.outputClass, position);
}

// Chooses the block of dictionary transcriptions: 'V' when the boundary context begins with a
// member of one of the V classes, else 'U'.
char TavoPhonTranAlg::ContextClass() const {
  for (int i = 0; i < image_.VClassCount(); ++i) {
    int c = image_.VClasses()[i].classIndex;
    for (int m = 0, n = MemberCount(c); m < n; ++m) {
      const char *member = Member(c, m);
      if (strncmp(boundary_, member, strlen(member)) == 0) return 'V';
    }
  }
  return 'U';
}

// ---- dictionaries ----

bool TavoPhonTranAlg::Lookup(Dictionary &d, const char *word, size_t length) {
  if (!d.usable || d.bucketCount == 0) return false;
  const uint8_t *plain = reinterpret_cast<const uint8_t *>(word);
  // Stored keys are scrambled, so the word is scrambled once and compared in that form; the hash
  // is taken over the scrambled bytes as well. The caller keeps length below kBufferLength, which
  // leaves room for the NUL.
  const uint8_t seed = TranscriptionScramble::Seed(plain, length);
  uint8_t *key = reinterpret_cast<uint8_t *>(scramble_);
  TranscriptionScramble::Scramble(plain, length, seed, key);
  key[length] = 0;
  // The same seed unscrambles the entry's transcriptions, so it is kept for later calls.
  d.seed = seed;
  uint32_t entry = ImageCheck::LoadU32(
      d.buckets + uint64_t{4} * (TranscriptionScramble::Hash(key, length) % d.bucketCount));
  while (entry != TranscriptionImage::kNoEntry) {
    const uint8_t *e = d.data + entry;
    // The comparison covers length + 1 bytes, NUL included, so a longer stored key that merely
    // begins with the word does not match.
    const char *stored = reinterpret_cast<const char *>(e + TranscriptionImage::kEntryHeaderSize);
    // The stored key is NUL-terminated inside the data area (Create).
    if (e[7] == seed && strncmp(stored, scramble_, length + 1) == 0) {
      const int16_t vOffset = static_cast<int16_t>(ImageCheck::LoadU16(e + 4));
      const uint8_t vCount = e[6];
      // The U transcriptions follow the key, each NUL-terminated, up to vOffset, which counts from
      // the start of the entry; the V transcriptions begin there.
      const char *u = stored + length + 1;
      const char *v = reinterpret_cast<const char *>(e) + vOffset;
      // A V context without V transcriptions falls back to the U block. blockClass records this,
      // and the callers then adapt the text with DoRCInfluence.
      if (contextClass_ == 'V' && vCount != 0) {
        d.current = v;
        d.blockClass = 'V';
        d.remaining = vCount - 1;
      } else {
        int uCount = 0;
        // The number of U transcriptions is found by walking them: "x" and "yz" give 2, so
        // remaining is 1 beside the current one.
        for (const char *p = u; p < v; p += strlen(p) + 1) ++uCount;
        d.current = u;
        d.blockClass = 'U';
        d.remaining = uCount - 1;
      }
      // Overwrites the key in scramble_, which is no longer needed once the entry is found.
      UnscrambleCurrent(d);
      return true;
    }
    entry = ImageCheck::LoadU32(e);
  }
  return false;
}

void TavoPhonTranAlg::UnscrambleCurrent(const Dictionary &d) {
  size_t n = strlen(d.current);  // at most 999 (Create)
  TranscriptionScramble::Unscramble(reinterpret_cast<const uint8_t *>(d.current), n, d.seed,
                                    reinterpret_cast<uint8_t *>(scramble_));
  scramble_[n] = 0;
}

// ---- the operations ----

uint16_t TavoPhonTranAlg::ASRTranscribeFirst(const char *word, int16_t length, char *output) {
  if (state_ != 2) return kNotCreated;
  boundary_ = "p";
  boundaryLength_ = 1;
  if (word == nullptr || output == nullptr || length < 2 || word[0] != prefix_) return kTooLong;
  // length counts the prefix character, which is left out of the dictionary key.
  const size_t plainLength = static_cast<size_t>(length) - 1;
  if (plainLength >= static_cast<size_t>(kBufferLength)) return kTooLong;
  contextClass_ = ContextClass();
  currentDictionary_ = -1;
  // An empty result_ means that no dictionary supplied a text; an entry with an empty
  // transcription therefore goes on to the rules as well.
  result_[0] = 0;
  for (int i = 0; i < 2; ++i) {
    if (!Lookup(dictionaries_[i], word + 1, plainLength)) continue;
    currentDictionary_ = i;
    if (dictionaries_[i].blockClass == contextClass_) {
      strcpy(result_, scramble_);
    } else {
      uint16_t code = DoRCInfluence(boundary_, kBufferLength, scramble_, result_);
      if (code != kOk) return code;
    }
    break;
  }
  if (result_[0] != 0) {
    size_t n = strlen(result_);
    // Prefix, text and NUL share 1000 bytes, so n may be at most 998.
    if (n + 1 >= static_cast<size_t>(kBufferLength)) return kTooLong;
    output[0] = prefix_;
    memcpy(output + 1, result_, n + 1);
    dictionaryMode_ = true;
    return kOk;
  }
  uint16_t code = RunRules(word, static_cast<size_t>(length));
  if (code != kOk) return code;
  const Alternative &first = pool_[lastBegin_];
  // The boundary context is cut off here. No prefix is added, unlike above, because the rules
  // received the word with its prefix.
  size_t n = BoundaryStart() - first.outputCursor;
  if (n >= static_cast<size_t>(kBufferLength)) return kTooLong;
  memcpy(output, first.buffer + first.outputCursor, n);
  output[n] = 0;
  dictionaryMode_ = false;
  nextAlternative_ = 1;
  return kOk;
}

uint16_t TavoPhonTranAlg::ASRTranscribeNext(char *output) {
  if (state_ != 2) return kNotCreated;
  if (output == nullptr) return kTooLong;
  if (!dictionaryMode_) {
    // The finished buffers stay in the pool until the next word, so the remaining alternatives
    // need only be copied out.
    if (nextAlternative_ < lastEnd_ - lastBegin_) {
      const Alternative &a = pool_[lastBegin_ + nextAlternative_];
      size_t n = BoundaryStart() - a.outputCursor;
      memcpy(output, a.buffer + a.outputCursor, n);
      output[n] = 0;
      ++nextAlternative_;
    } else {
      output[0] = 0;
    }
    return kOk;
  }
  if (currentDictionary_ < 0 || dictionaries_[currentDictionary_].remaining <= 0) {
    output[0] = 0;
    return kOk;
  }
  Dictionary &d = dictionaries_[currentDictionary_];
  // Steps over the current text and its NUL; remaining keeps this inside the block.
  d.current += strlen(d.current) + 1;
  --d.remaining;
  UnscrambleCurrent(d);
  output[0] = prefix_;
  if (d.blockClass != contextClass_) {
    // The text goes behind the prefix, so one byte less is available.
    uint16_t code = DoRCInfluence(boundary_, kBufferLength - 1, scramble_, output + 1);
    if (code != kOk) output[0] = 0;
    return code;
  }
  size_t n = strlen(scramble_);
  if (n + 1 >= static_cast<size_t>(kBufferLength)) {
    output[0] = 0;
    return kTooLong;
  }
  memcpy(output + 1, scramble_, n + 1);
  return kOk;
}

// Builds the result at the back of output: the context lies at the end, rewritten text grows down
// from w, and x[0..r) is still unread. With length 10, context "p" and an input "ab" that no rule
// changes, w falls from 8 to 6 and the two bytes are then moved to the front.
uint16_t TavoPhonTranAlg::DoRCInfluence(const char *context, int16_t length, const char *input,
                                        char *output) {
  if (state_ != 2) return kNotCreated;
  if (context == nullptr || input == nullptr || output == nullptr || length <= 0) {
    return kTooLong;
  }
  const size_t L = static_cast<size_t>(length);
  const size_t nt = strlen(context);
  if (nt + 1 > L) return kTooLong;
  char *const end = output + L - 1;  // the NUL after the context
  *end = 0;
  memcpy(end - nt, context, nt);
  size_t w = L - 1 - nt;
  const size_t xn = strlen(input);
  const char *const x = input;
  size_t r = xn;
  while (r > 0) {
    bool stopped = false;
    for (int s = 0; s < image_.StopClassCount() && !stopped; ++s) {
      int c = image_.StopClasses()[s].classIndex;
      for (int m = 0, n = MemberCount(c); m < n; ++m) {
        // The test reads the original input to the right of the cursor, so a stop text has itself
        // passed through the rules by the time it is found. With stop text "a", input "bat" and no
        // rule consuming more than one byte, "t" and "a" are processed and "b" is copied as it is.
        if (StartsWith(x + r, x + xn, Member(c, m))) {
          stopped = true;
          break;
        }
      }
    }
    if (stopped) {
      if (r > w) return kTooLong;
      memcpy(output + w - r, x, r);
      w -= r;
      r = 0;
      break;
    }
    bool matched = false;
    int count;
    const int32_t *candidates =
        Candidates(image_.PassCount(), static_cast<uint8_t>(x[r - 1]), &count);
    for (int i = 0; i < count; ++i) {
      const PhonTranRule &rule = image_.ContextRules()[candidates[i]];
      const char *cp;
      int position;
      // MatchConsumed must run first because it sets cp. The right context is the text already
      // rewritten, followed by the context. The first rule that matches ends the search; no
      // alternatives arise here.
      if (!MatchConsumed(rule, x, x + r, &cp, &position) || !MatchLeft(rule, x, cp) ||
          !MatchRight(rule, output + w, end)) {
        continue;
      }
      const char *out = OutputOf(rule, position);
      size_t n = strlen(out);
      if (n > w) return kTooLong;
      memcpy(output + w - n, out, n);
      w -= n;
      r = static_cast<size_t>(cp - x);
      matched = true;
      break;
    }
    if (matched) continue;
    if (w < 1) return kTooLong;
    output[--w] = x[--r];
  }
  const size_t n = (L - 1 - nt) - w;
  // Source and target may overlap, hence memmove. The context behind the text is not part of the
  // result.
  memmove(output, output + w, n);
  output[n] = 0;
  return kOk;
}

// ---- the multi-pass rules ----

void TavoPhonTranAlg::StartOutput(Alternative &a) const {
  // With the boundary "p", the context lies at 998 and the NUL at 999. The first step of a pass
  // sees this context on its right whatever the kind of pass; from then on MoveRight decides.
  a.buffer[kBufferLength - 1] = 0;
  memcpy(a.buffer + BoundaryStart(), boundary_, boundaryLength_);
  a.outputCursor = BoundaryStart();
  a.right = a.buffer + BoundaryStart();
  a.rightEnd = a.buffer + kBufferLength - 1;
}

uint16_t TavoPhonTranAlg::RunRules(const char *word, size_t length) {
  if (word == nullptr || boundaryLength_ + length >= static_cast<size_t>(kBufferLength)) {
    return kTooLong;
  }
  poolUsed_ = 0;
  for (int p = 0; p < passCount_; ++p) {
    const int begin = poolUsed_;
    if (p == 0) {
      if (Reserve(0) != kOk) return kNoMemory;
      Alternative &a = pool_[0];
      a.inputStart = word;
      a.inputCursor = word + length;
      a.inputRightEnd = word + length;
      StartOutput(a);
      poolUsed_ = 1;
    } else {
      // Records of the pass before run from the end of the pass before that. If pass 0 ends at 3
      // and pass 1 at 7, pass 2 reads records 3 to 6 and appends from 7.
      const int previousBegin = p == 1 ? 0 : passEnd_[p - 2];
      const int previousEnd = passEnd_[p - 1];
      for (int i = previousBegin; i < previousEnd; ++i) {
        if (Reserve(poolUsed_) != kOk) return kNoMemory;
        const Alternative &from = pool_[i];
        Alternative &a = pool_[poolUsed_];
        a.inputStart = from.buffer + from.outputCursor;
        a.inputCursor = from.buffer + BoundaryStart();
        a.inputRightEnd = from.buffer + kBufferLength - 1;
        StartOutput(a);
        ++poolUsed_;
      }
    }
    const int pass = image_.PassCount() > 0 ? p : -1;
    const uint8_t kind = pass >= 0 ? image_.Passes()[p].kind : 'I';
    const bool outputSide = kind == 'F' || kind == 'B';
    // poolUsed_ is read anew in each round, so records that Step splits off are finished here too,
    // from the point of the split. The inner loop ends because a step moves the input cursor back
    // by at least one byte.
    for (int a = begin; a < poolUsed_; ++a) {
      while (pool_[a].inputCursor > pool_[a].inputStart) {
        uint16_t code = Step(a, pass, outputSide);
        if (code != kOk) return code;
      }
    }
    passEnd_[p] = poolUsed_;
    lastBegin_ = begin;
    lastEnd_ = poolUsed_;
  }
  return kOk;
}

void TavoPhonTranAlg::MoveRight(Alternative &a, bool outputSide) const {
  // In pass 0 the input side ends with the word, so after the first step an input-side rule no
  // longer sees the boundary context there; in later passes it does.
  if (outputSide) {
    a.right = a.buffer + a.outputCursor;
    a.rightEnd = a.buffer + kBufferLength - 1;
  } else {
    a.right = a.inputCursor;
    a.rightEnd = a.inputRightEnd;
  }
}

uint16_t TavoPhonTranAlg::Apply(int index, const char *output, const char *cp, bool outputSide) {
  Alternative &a = pool_[index];
  const size_t n = strlen(output);
  // Output grows towards index 0, so the cursor is also the number of free bytes.
  if (static_cast<size_t>(a.outputCursor) < n) return kTooLong;
  a.inputCursor = cp;
  if (!IsZero(output)) {
    a.outputCursor -= static_cast<int>(n);
    memcpy(a.buffer + a.outputCursor, output, n);
  }
  // Must follow both cursor changes, since the new right context starts at one of them.
  MoveRight(a, outputSide);
  return kOk;
}

// Applies the first matching rule to the record itself and puts further flagged matches into new
// records. If "a" is rewritten to "x" by one rule and to "y" by a later flagged one, this record
// goes on with "x" and a new one with "y", both from the same earlier output.
uint16_t TavoPhonTranAlg::Step(int index, int pass, bool outputSide) {
  // The state before this step; later matches are tried against it.
  const char *const start = pool_[index].inputStart;
  const char *const c = pool_[index].inputCursor;
  const int o = pool_[index].outputCursor;
  const char *const r = pool_[index].right;
  const char *const rEnd = pool_[index].rightEnd;
  const int stepBegin = poolUsed_;
  bool matched = false;
  int count = 0;
  const int32_t *candidates =
      pass >= 0 ? Candidates(pass, static_cast<uint8_t>(c[-1]), &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    const PhonTranRule &rule = image_.Rules()[candidates[i]];
    const char *cp;
    int position;
    // All three must hold; the consumed part, which differs most between
    // rules, is tried first.
    if (!MatchConsumed(rule, start, c, &cp, &position) || !MatchLeft(rule, start, cp) ||
        !MatchRight(rule, r, rEnd)) {
      continue;
    }
    const char *out = OutputOf(rule, position);
    if (!matched) {
      matched = true;
      uint16_t code = Apply(index, out, cp, outputSide);
      if (code != kOk) return code;
      continue;
    }
    // The first further match without the flag ends the search, even if flagged rules follow it.
    if ((rule.flags & PhonTranRule::kAlternative) == 0) break;
    const char *head = IsZero(out) ? "" : out;
    const char *previous = pool_[index].buffer + o;  // unchanged behind the cursor
    // A match whose output text already exists in this step makes no new record: with "atp"
    // written before, a second rule giving "k" would repeat "katp". The output alone is compared,
    // not the length consumed.
    bool duplicate = EqualsJoined(pool_[index].buffer + pool_[index].outputCursor, head, previous);
    for (int k = stepBegin; k < poolUsed_ && !duplicate; ++k) {
      duplicate = EqualsJoined(pool_[k].buffer + pool_[k].outputCursor, head, previous);
    }
    if (duplicate) continue;
    if (Reserve(poolUsed_) != kOk) return kNoMemory;
    // Taken after Reserve, which may have moved the records.
    const Alternative &from = pool_[index];
    Alternative &a = pool_[poolUsed_];
    a.inputStart = from.inputStart;
    a.inputCursor = c;
    a.inputRightEnd = from.inputRightEnd;
    // Copies from the old cursor up to and including the final NUL; what lies below it belongs to
    // the first match.
    memcpy(a.buffer + o, from.buffer + o, kBufferLength - o);
    a.outputCursor = o;
    a.right = r;
    a.rightEnd = rEnd;
    ++poolUsed_;
    uint16_t code = Apply(poolUsed_ - 1, out, cp, outputSide);
    if (code != kOk) return code;
  }
  if (matched) return kOk;
  Alternative &a = pool_[index];
  // No rule matched, so the byte before the cursor is copied to the output unchanged.
  if (a.outputCursor < 1) return kTooLong;
  a.inputCursor = c - 1;
  a.buffer[--a.outputCursor] = *a.inputCursor;
  MoveRight(a, outputSide);
  return kOk;
}

}  // namespace zento
