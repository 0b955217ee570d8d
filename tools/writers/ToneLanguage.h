// A small recognition set that really recognises, built without any speech
// data: a "tone language" whose phones are steady tones, a rising and a
// falling chirp and a band of noise. Its audio is synthesised; the acoustic
// model is learnt from that audio with the engine's own front end (the
// parameterizer module runs over training sentences, so the features have
// the deltas, the silence decisions and the running mean the engine uses),
// one diagonal Gaussian per tied state; the networks are compiled from the
// word lists with the network builder, the bigram models follow a small
// word grammar. Everything is deterministic for a given seed.
//
// Phones: '#' is silence (leaves 0 to 2), then "aeioulrs", phone i on the
// leaves 3i to 3i + 2. Words are prefix-free by construction (the first
// phone fixes the length), so a phone string has one reading. Decoder unit
// 0 has 40 words, unit 1 a second vocabulary of 16 words over the same
// phones; word 0 of both is the sentence boundary "<s>".
//
// Decoder unit 0's network carries a phonetic transcription image
// (SpellingImage()), so that words can be added to it by spelling.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/TiedlistRecord.h"
#include "writers/NetImageWriter.h"
#include "writers/SetFileWriter.h"
#include "writers/TranscriptionImageWriter.h"

namespace zento {

struct ToneLanguageSettings {
  uint32_t seed = 7;
  // Unit record values (log10 units as the record keeps them).
  uint16_t languageModelWeight = 5;
  int16_t insertionPenalty = 0;
  uint16_t treeCopies = 10;
  int16_t beam = -60;
  int16_t treePruningBandwidth = -40;
  uint16_t silenceFrameThreshold = 35;
  float emissionFloor = -20.0f;
  uint32_t subTrees = 3;
  // The labeler unit: the full labeler (every Gaussian of every leaf), or
  // the fast labeler with its Gaussian selection tables and this output
  // count.
  bool fullLabeler = true;
  uint16_t fastOutputCount = 12;
  // Training: runs of the front end, each with a fresh running mean, and
  // the sentences of every run.
  uint32_t trainingRuns = 12;
  uint32_t sentencesPerRun = 6;
};

// One stretch of synthesised audio: a phone (index into Phones()), or a
// pause (-1); samples from first, count many.
struct ToneSegment {
  int32_t phone;
  uint32_t first;
  uint32_t count;
};

// Where a word of a synthesised file lies, in samples.
struct ToneWordSpan {
  uint32_t word;
  uint32_t first;
  uint32_t end;  // one past the last sample
};

// A synthesised file: utterances of words with short pauses between the
// words and long pauses between the utterances.
struct ToneRecording {
  std::vector<int16_t> samples;
  std::vector<ToneSegment> segments;
  // Per utterance, its words in order.
  std::vector<std::vector<ToneWordSpan>> utterances;
};

class ToneLanguage {
 public:
  static constexpr int32_t kFrequency = 16000;
  static constexpr int32_t kFrameShift = 160;
  static constexpr int32_t kFrameLength = 512;
  // Pauses in samples: between words at most kShortPause (the silence
  // threshold is far longer), between utterances kLongPause.
  static constexpr uint32_t kShortPause = 1600;
  static constexpr uint32_t kLongPause = 12800;
  static constexpr uint32_t kLeadIn = 4800;

  explicit ToneLanguage(const ToneLanguageSettings &settings = {});

  const ToneLanguageSettings &Settings() const { return settings_; }
  // "#aeioulrs".
  static const std::string &Phones();
  // The words of decoder unit 0 or 1, the sentence boundary first; the
  // name of a word is its transcription.
  const std::vector<NetWord> &Vocabulary(int unit) const { return vocabularies_[unit]; }
  // The word of the unit with this name; raises when there is none.
  uint32_t Word(int unit, const std::string &name) const;
  // The grammar's likely successors of a word (the bigrams of the model).
  const std::vector<uint32_t> &Successors(int unit, uint32_t word) const {
    return successors_[unit][word];
  }

  // A sentence of count words that follows the grammar, drawn with seed.
  std::vector<uint32_t> Sentence(int unit, uint32_t count, uint32_t seed) const;
  // Sentences of 3 to 6 words.
  std::vector<uint32_t> Sentence(int unit, uint32_t seed) const;

  // Audio of the utterances (words of unit `unit`), lead-in and trailing
  // pause included; seed varies durations, pitches and levels.
  ToneRecording Synthesise(int unit, const std::vector<std::vector<uint32_t>> &utterances,
                           uint32_t seed) const;

  // The spelling of the tone language, which the transcription image of
  // decoder unit 0 carries (word prefix character '#'):
  //   - the letters "aeioulrs" are their phones;
  //   - a doubled letter of these is one phone ("lloo" is "lo");
  //   - "y" is "i", or alternatively "e" (two transcriptions); "w" is "u",
  //     "z" is "s"; "h" is silent;
  //   - the exception dictionary spells "sea" as "si";
  //   - before a voiced context ("b", as the vocabulary extension asks for
  //     the second variant of each transcription) a final "s" becomes "r";
  //     the right-context rewriting stops at the last vowel.
  // So "Lyra" gives "lira" and "lera", "sues" gives "sues" and "suer".
  // Other letters are kept as they are (and are no phones of the set).
  static TranscriptionDescription SpellingRules();
  static std::vector<uint8_t> SpellingImage();

  // The tied triphone table of the labeler image and the networks: one
  // context-free record per phone, phone i on leaves 3i to 3i + 2.
  static std::vector<TiedlistRecord> TiedTable();

  // What a host feeds first after Start: one utterance of three words of
  // unit 0 (sentence seed 1). The front end's running mean starts from
  // nothing, so the first phones of a run reach the labeler close to the
  // zero vector and are not recognisable; a few phones later the mean has
  // settled.
  ToneRecording WarmUp() const;

  // The complete set: one parameterizer unit, one labeler unit learnt from
  // training sentences, decoder units 0 and 1. Takes about a second.
  SetDescription BuildSet() const;
  // Decoder unit `unit` alone, its network compiled for table with the
  // probability-to-cost multiplier M (the set's: TiedTable() and 1000).
  SetDescription::DecoderUnit BuildDecoderUnit(int unit, const std::vector<TiedlistRecord> &table,
                                               uint32_t multiplier = 1000) const;

  // Writes a demonstration into the folder dir (which must exist): the set
  // "tone.set", "warmup.wav" (WarmUp(), to be recognised first), the wave
  // files "sentence1.wav" .. "sentence<n>.wav" of unit 0 (each one
  // utterance) and "sentences.txt" with one line per sentence file: the
  // file name, then the words. Returns the sentence file names.
  std::vector<std::string> WriteDemo(const std::string &dir, uint32_t files) const;

  // Feature frame of a sample position (the frame whose centre lies at or
  // after it), counted from 1 as the decoder counts frames of a file.
  static uint32_t FrameOfSample(uint32_t sample);

 private:
  ToneLanguageSettings settings_;
  std::vector<NetWord> vocabularies_[2];
  std::vector<std::vector<uint32_t>> successors_[2];
};

}  // namespace zento
