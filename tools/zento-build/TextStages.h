// The text stages of the set builder: the vocabulary of the word network,
// and the phone text that the phone recogniser's bigram is estimated from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PronunciationTable.h"

namespace zento::build {

class TextStages {
 public:
  // The size most frequent words of a normalised text (one sentence a
  // line, words separated by blanks) that have a pronunciation, most
  // frequent first (equal counts in alphabetical order). Tokens in angle
  // brackets ("<noise>", "<unk>", "<s>") are never words of the network.
  // size 0: every such word.
  static std::vector<std::string> VocabularyFromText(const std::string &textPath,
                                                     const PronunciationTable &lexicon,
                                                     uint32_t size);
  // The same from the unigrams of an ARPA model, most probable first.
  static std::vector<std::string> VocabularyFromArpa(const std::string &arpaPath,
                                                     const PronunciationTable &lexicon,
                                                     uint32_t size);

  struct PhoneTextReport {
    uint64_t sentences = 0, skipped = 0, phones = 0;
  };
  // Each sentence of the text spelled in phones: the first pronunciation
  // of every word, one phone a token ("h @ l o"); "<noise>" becomes the
  // non-speech phone '~'; a sentence with a word without pronunciation is
  // left out. At most maxSentences sentences (0: all). Returns the lines.
  static std::string PhoneText(const std::string &textPath, const PronunciationTable &lexicon,
                               uint64_t maxSentences, PhoneTextReport *report);
};

}  // namespace zento::build
