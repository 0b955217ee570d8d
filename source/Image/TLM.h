// The trigram language model of a decoder unit: a standard back-off
// trigram model with log10 probabilities, used in place on its image. The
// search does not use it; word graph rescoring and GetTrigramProbability
// do. It holds no state between queries, so queries may run on any thread.
//
// Word numbers are the decoder's word indices, with two exceptions: word 0
// as the predicted word is the sentence end (unigram entry n-1), and any
// index at or above n-1 (a word added at run time) lies outside the model,
// which gives it the outside-model probability as a predicted word and the
// outside-model back-off weight as a predecessor. -1 stands for no
// predecessor; any other negative number counts as outside the model.
//
// Failures raise with ModuleCode TLM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/TrigramImage.h"

namespace zento {

class TLM {
 public:
  TLM() = default;
  // Frees the image.
  ~TLM();
  TLM(const TLM &) = delete;
  TLM &operator=(const TLM &) = delete;

  // Takes ownership of image (a malloc block; freed by the destructor, also
  // when Create raises): compares the magic ("Trigram language model image
  // version mismatch (" + field + ")"), checks the layout
  // (TrigramImage::Open) and sets up the tables. Called once per object.
  void Create(uint8_t *image, size_t size);

  const TrigramImage &Image() const { return image_; }
  // n - 1, the unigram entry of the sentence end and the first word number
  // outside the model.
  uint32_t SentenceEnd() const { return sentenceEnd_; }
  float OutsideLogProbability() const { return outsideProbability_; }
  float OutsideBackoff() const { return outsideBackoff_; }
  // The 8 bytes from offset 84, kept with the model.
  const uint8_t *Kept() const { return image_.Kept(); }

  // GetTrigramProbability: log10 P(word | secondPredecessor predecessor)
  // by back-off: the trigram if the model has it, else the bigram plus the
  // back-off weight of the pair, else the unigram plus the back-off
  // weights of the predecessor and of the pair. predecessor -1 asks for the
  // unigram; secondPredecessor -1 starts at the bigram level. Sums in
  // double precision.
  float GetTrigramProbability(int32_t word, int32_t predecessor, int32_t secondPredecessor) const;

 private:
  // log10 P(x) of a predicted word number (already mapped), outside: x >=
  // n-1 except the sentence end itself.
  double Unigram(uint32_t x, bool outside) const;

  uint8_t *block_ = nullptr;
  TrigramImage image_;
  const TrigramUnigram *unigrams_ = nullptr;
  const TrigramBigram *bigrams_ = nullptr;
  const TrigramEntry *trigrams_ = nullptr;
  uint32_t sentenceEnd_ = 0;
  float outsideProbability_ = 0.0f;
  float outsideBackoff_ = 0.0f;
};

}  // namespace zento
