// The inputs of acoustic training: the phone alphabet, the lexicon and a
// corpus folder (wav.scp, text, utt2spk), and the samples of its waves.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zento::train {

// One character per phone. '#' (silence) is always phone 0 and '~'
// (non-speech) phone 1; the others follow in the order of the file.
struct PhoneSet {
  static constexpr char kSilence = '#';
  static constexpr char kNoise = '~';
  static constexpr char kNoContext = ' ';

  std::string phones;
  std::vector<std::string> names;  // the CMU names, same order

  int Count() const { return static_cast<int>(phones.size()); }
  // The number of a phone, or −1.
  int Index(char phone) const;
  // Silence and non-speech: models without context.
  static bool IsContextFree(char phone) { return phone == kSilence || phone == kNoise; }
};

// phones.txt: "character TAB name TAB example" per line.
PhoneSet ReadPhoneSet(const std::string &path);

// lexicon.txt: "word TAB phones", several lines for several
// pronunciations. "<noise>" is given the pronunciation "~" when the file
// has none.
struct Lexicon {
  std::map<std::string, std::vector<std::string>> words;
  const std::vector<std::string> *Find(const std::string &word) const;
};
Lexicon ReadLexicon(const std::string &path, const PhoneSet &phones);

struct CorpusUtterance {
  std::string id;
  std::string wave;  // path, resolved against the corpus folder
  std::string speaker;
  std::vector<std::string> words;
};

// The utterances of wav.scp in its order, with their text and speaker
// (an utterance without a line in text raises; without utt2spk the
// speaker is the utterance itself).
std::vector<CorpusUtterance> ReadCorpus(const std::string &folder);

// The samples of a 16-bit PCM mono wave file at the given frequency.
std::vector<int16_t> ReadSamples(const std::string &path, int32_t frequency);

}  // namespace zento::train
