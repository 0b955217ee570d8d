/*
 * Makes up a small language of tones, chirps and noise, synthesises speech in it and trains a
 * recogniser set on that speech. The constructor draws two vocabularies and their successor lists;
 * Sentence walks these lists, and Synthesise turns word numbers into samples plus the segments
 * that tell which phone lies where. BuildSet uses the segments as labels: it trains the silence
 * detector first, runs the parameterizer with it to get features for the acoustic model, and then
 * adds the decoder units. Random numbers come from seeded generators, so adding or moving a draw
 * changes the words or the audio.
 */
#include "writers/ToneLanguage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamOutData.h"
#include "algorithms/TavoParamPlpAlg2.h"
#include "engine/Buffer.h"
#include "engine/ControlQueue.h"
#include "engine/Engine.h"
#include "engine/Exception.h"
#include "engine/LabelerUnit.h"
#include "engine/Parameterizer.h"
#include "writers/BigramImageWriter.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerImageWriter.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetworkBuilder.h"
#include "writers/PlpImageWriter.h"
#include "writers/SilenceDetectorImageWriter.h"
#include "writers/UnitRecords.h"
#include "writers/WaveWriter.h"

namespace zento {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kOrder = 13;
constexpr int32_t kFloats = 3 * kOrder;
// Three leaves for each of the nine phones: phone p owns leaves 3p to 3p + 2, so leaves 0 to 2
// belong to "#", the silence.
constexpr uint16_t kLeaves = 27;
// A quarter of a second, the largest piece of audio handed to the front end at once. The sound
// buffer is prepared with this size, so no block may hold more.
constexpr int32_t kBlock = ToneLanguage::kFrequency / 4;
// Frames of audio one training run may hold: every block and every frame
// of a run fits the parameterizer's buffers, so that the run needs no
// second thread.
constexpr uint32_t kRunSamples = 19 * ToneLanguage::kFrequency;

// Being noreturn, it may end a function that has a result, as in Word.
[[noreturn]] void Fail(const std::string &text) { ZENTO_RAISE(Tools, "Tone language: " + text); }

// splitmix64: the same numbers on every platform.
class Random {
 public:
  // The multiplier spreads neighbouring seeds over distant states, and the added constant keeps
  // seed 0 from starting at state 0.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // lies in [0, 1): 1 itself is not reached.
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
  // Yields 0 to n - 1, since Uniform stays below 1. Callers that want n included pass n + 1.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Uniform() * n); }
  // Box-Muller transform, using two uniform draws for one value. The lower bound on u keeps the
  // logarithm finite when the draw is 0.
  double Gauss() {
    const double u = std::max(Uniform(), 1e-300);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * Uniform());
  }

 private:
  uint64_t state_;
};

enum class Kind { Tone, Chirp, Noise };

// A tone has equal from and to, so the chirp formula in Synthesise serves it too and yields a
// constant frequency.
struct PhoneSound {
  Kind kind;
  double from;  // Hz: the tone, the chirp's start, the band's lower edge
  double to;    // the chirp's end, the band's upper edge
};

// Phones 1 .. 8 of "#aeioulrs".
const PhoneSound kSounds[] = {
    {Kind::Tone, 300.0, 300.0},   {Kind::Tone, 520.0, 520.0},    {Kind::Tone, 850.0, 850.0},
    {Kind::Tone, 1350.0, 1350.0}, {Kind::Tone, 2200.0, 2200.0},  {Kind::Chirp, 3400.0, 1900.0},
    {Kind::Chirp, 500.0, 1400.0}, {Kind::Noise, 4200.0, 6800.0},
};

// count distinct words of the given length, first phones from firsts, no
// phone twice in a row.
std::vector<std::string> DrawWords(Random &random, const std::string &firsts, uint32_t length,
                                   uint32_t count, std::vector<std::string> &taken) {
  // Drops "#", the silence, so drawn words hold only the eight sounding phones.
  const std::string phones = ToneLanguage::Phones().substr(1);
  std::vector<std::string> words;
  uint32_t attempts = 0;
  while (words.size() < count) {
    // Rejected draws count as well, which ends the loop when too few words exist. Length 2 with
    // firsts "ae" allows 2 * 7 = 14 words, of which the constructor asks for 8 at most.
    if (++attempts > 100000) Fail("cannot draw the words");
    std::string w(1, firsts[random.Below(static_cast<uint32_t>(firsts.size()))]);
    while (w.size() < length) {
      const char c = phones[random.Below(static_cast<uint32_t>(phones.size()))];
      if (c != w.back()) w += c;
    }
    if (std::find(taken.begin(), taken.end(), w) != taken.end()) continue;
    taken.push_back(w);
    words.push_back(w);
  }
  return words;
}

// ---------------------------------------------------------------------------
// The front end as the engine runs it.

PlpSettings FrontEndSettings() {
  PlpSettings plp;
  plp.frequency = ToneLanguage::kFrequency;
  plp.frameShift = ToneLanguage::kFrameShift;
  plp.frameLength = ToneLanguage::kFrameLength;
  plp.fftLength = ToneLanguage::kFrameLength;
  plp.order = kOrder;
  return plp;
}

// The static cepstra (c0 the log energy) of every analysed frame, before
// any normalisation: what the silence detectors score.
std::vector<std::vector<float>> Statics(const std::vector<uint8_t> &plpImage,
                                        const std::vector<int16_t> &samples) {
  const PlpImage image = PlpImage::Validate(plpImage.data(), plpImage.size(), ModuleCode::Tools);
  TavoParamPlpAlg2 plp(kBlock);
  if (plp.Create(image) != TavoParamPlpAlg2::kOk) Fail("the PLP analysis cannot be created");
  std::vector<std::vector<float>> frames;
  float vector[kOrder];
  // One Put may complete several frames or none, so the frames are drained after each block before
  // the next goes in.
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, samples.size() - at));
    if (plp.Put(samples.data() + at, n) != TavoParamPlpAlg2::kOk) Fail("PLP Put failed");
    for (;;) {
      TavoParamOutData out(vector, kOrder);
      out.type = TavoParamOutData::kAnalysed;
      const uint16_t rc = plp.Get(out);
      if (rc == TavoParamPlpAlg2::kNoFrame) break;
      if (rc != TavoParamPlpAlg2::kMoreFrames && rc != TavoParamPlpAlg2::kLastFrame) {
        Fail("PLP Get failed");
      }
      // A frame's position in the result must stay its number in the audio, because BuildSet
      // computes the frame's start from it. Skipping a frame here would shift the labels of the
      // later ones, so this raises instead.
      if (out.type != TavoParamOutData::kAnalysed) Fail("a synthesised frame was not analysed");
      frames.emplace_back(vector, vector + kOrder);
      if (rc == TavoParamPlpAlg2::kLastFrame) break;
    }
  }
  return frames;
}

struct FeatureOutput {
  std::vector<float> vector;  // kFloats values
  int16_t status;
};

// Runs the parameterizer module over files, in one run (one running mean),
// and returns the feature frames of each file (its end record left out).
std::vector<std::vector<FeatureOutput>> RunParameterizer(
    const SetDescription::ParameterizerUnit &unit, const std::vector<ToneRecording> &files) {
  // The blocks are all queued before anything consumes them, so the length has to be checked
  // before the first TakeFree.
  uint64_t total = 0;
  for (const ToneRecording &f : files) total += f.samples.size();
  if (total > kRunSamples) Fail("a training run is too long");

  Engine engine;
  Buffer<SoundBlock> sound;
  Buffer<FeatureFrame> features;
  ControlQueue queue;
  sound.Prepare(kBlock);
  features.Prepare(kFloats);
  Parameterizer parameterizer(&engine, &sound, &features, &queue);
  auto copy = [](const std::vector<uint8_t> &bytes) {
    // malloc(0) may return null, which would look like a lack of memory; at least one byte is
    // therefore requested.
    auto *block = static_cast<uint8_t *>(std::malloc(std::max<size_t>(bytes.size(), 1)));
    if (block == nullptr) ZENTO_RAISE_NO_MEMORY(Tools);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
  };
  parameterizer.AddUnit(unit.record, copy(unit.plpImage), copy(unit.sdImage));

  for (const ToneRecording &f : files) {
    for (size_t at = 0; at < f.samples.size(); at += kBlock) {
      SoundBlock *block = sound.TakeFree();
      block->count = static_cast<int32_t>(std::min<size_t>(kBlock, f.samples.size() - at));
      std::memcpy(block->samples, f.samples.data() + at, sizeof(int16_t) * block->count);
      // Marks the block that reaches the end of the file. With blocks of 4000, a file of 10000
      // samples gives 4000, 4000 and 2000, and only the third is last.
      block->last = at + kBlock >= f.samples.size();
      block->end = false;
      block->tag1 = block->tag2 = 0;
      std::strcpy(block->name, "training");
      sound.Deliver();
    }
  }
  // A block without samples closes the stream after the last file.
  SoundBlock *end = sound.TakeFree();
  end->end = true;
  end->count = 0;
  sound.Deliver();
  // Called directly instead of on a thread of its own: the run is processed here in full, and only
  // then are the features collected.
  parameterizer.ThreadBody();

  // Starts with a list for the first file; each record with count 0 closes a file and opens the
  // next list. Three files thus leave four lists, the fourth empty, which is popped after the
  // loop.
  std::vector<std::vector<FeatureOutput>> out(1);
  for (;;) {
    FeatureFrame *frame = features.TakeFilled();
    if (frame->end) break;
    if (frame->count == 0) {
      out.emplace_back();
    } else {
      if (frame->status == 3) Fail("a synthesised frame carried no signal");
      out.back().push_back({std::vector<float>(frame->data, frame->data + kFloats), frame->status});
    }
    features.ReleaseSlot();
  }
  out.pop_back();  // after the last file's end record
  if (out.size() != files.size()) Fail("the front end lost an utterance end");
  return out;
}

// The segment a sample position lies in (-1: none).
int32_t SegmentAt(const ToneRecording &r, uint32_t sample) {
  // Needs segments in ascending order without overlap, as Synthesise appends them. The search
  // finds the first segment starting after the sample, and the one before it is the candidate.
  // With segments 0 to 99 and 100 to 149, sample 100 gives 1 and sample 150 gives -1.
  auto it = std::upper_bound(r.segments.begin(), r.segments.end(), sample,
                             [](uint32_t s, const ToneSegment &seg) { return s < seg.first; });
  if (it == r.segments.begin()) return -1;
  --it;
  if (sample >= it->first + it->count) return -1;
  return static_cast<int32_t>(it - r.segments.begin());
}

// Holds what a mean and a variance need: sum / count, and square / count minus the squared mean.
// Doubles limit the loss in that subtraction. n may not exceed kFloats.
struct Accumulator {
  double count = 0.0;
  std::vector<double> sum = std::vector<double>(kFloats, 0.0);
  std::vector<double> square = std::vector<double>(kFloats, 0.0);
  void Add(const float *x, size_t n) {
    count += 1.0;
    for (size_t i = 0; i < n; i++) {
      sum[i] += x[i];
      square[i] += static_cast<double>(x[i]) * x[i];
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The language

const std::string &ToneLanguage::Phones() {
  static const std::string phones = "#aeioulrs";
  return phones;
}

ToneLanguage::ToneLanguage(const ToneLanguageSettings &settings) : settings_(settings) {
  Random random(settings.seed);
  std::vector<std::string> taken;
  // Words per unit by length 2, 3 and 4: 40 words in unit 0 and 16 in unit 1. The length minus 2
  // is the column.
  const uint32_t counts[2][3] = {{8, 16, 16}, {4, 6, 6}};
  for (int unit = 0; unit < 2; unit++) {
    std::vector<std::string> names;
    for (const auto &group : {std::pair<std::string, uint32_t>{"ae", 2}, {"iou", 3}, {"lrs", 4}}) {
      const uint32_t count = counts[unit][group.second - 2];
      for (const std::string &w : DrawWords(random, group.first, group.second, count, taken)) {
        names.push_back(w);
      }
    }
    // Unit 1 may reuse unit 0's words: it draws from a list of its own.
    if (unit == 0) taken.clear();
    // Sorted before numbering, so word numbers follow the alphabet and not the order of drawing.
    std::sort(names.begin(), names.end());
    std::vector<NetWord> &words = vocabularies_[unit];
    // The sentence start takes number 0 and has no transcription. Other code relies on this:
    // Sentence starts from 0, Synthesise refuses it, and the bigrams treat it as a predecessor
    // only.
    words.push_back(NetWord{"<s>", "", {}});
    for (const std::string &n : names) words.push_back(NetWord{n, "", {n}});

    // Four likely successors per word (the sentence start included); a
    // successor never begins with the phone its predecessor ends with.
    const uint32_t w = static_cast<uint32_t>(words.size());
    successors_[unit].resize(w);
    for (uint32_t p = 0; p < w; p++) {
      std::vector<uint32_t> &next = successors_[unit][p];
      const char last = p == 0 ? '\0' : words[p].name.back();
      // Ends because the last phone of a word can rule out the first phones of one length group at
      // most: in unit 1 that is 6 of 16 words, leaving at least 10 for the four places.
      while (next.size() < 4) {
        // Adding 1 skips the sentence start; with 41 entries the draw covers 1 to 40.
        const uint32_t s = 1 + random.Below(w - 1);
        if (words[s].name.front() == last) continue;
        if (std::find(next.begin(), next.end(), s) != next.end()) continue;
        next.push_back(s);
      }
      // BuildDecoderUnit appends bigrams in this order, so they come out ascending by predecessor
      // and then successor.
      std::sort(next.begin(), next.end());
    }
  }
}

// Linear search over names, which are unique within a unit. "<s>" gives 0; an unknown name raises.
uint32_t ToneLanguage::Word(int unit, const std::string &name) const {
  const std::vector<NetWord> &words = vocabularies_[unit];
  for (uint32_t w = 0; w < words.size(); w++) {
    if (words[w].name == name) return w;
  }
  Fail("no word " + name);
}

std::vector<uint32_t> ToneLanguage::Sentence(int unit, uint32_t count, uint32_t seed) const {
  Random random(seed * 7919u + 17u);
  std::vector<uint32_t> sentence;
  // The walk begins at the sentence start, so the first word is one of its four successors. Each
  // later word is a successor of the one before, which keeps the sentence inside the bigrams that
  // get the high probability.
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; i++) {
    const std::vector<uint32_t> &next = successors_[unit][previous];
    previous = next[random.Below(static_cast<uint32_t>(next.size()))];
    sentence.push_back(previous);
  }
  return sentence;
}

std::vector<uint32_t> ToneLanguage::Sentence(int unit, uint32_t seed) const {
  // The length, 3 to 6 words, comes from a generator with a seed formula of its own, apart from
  // the one that picks the words.
  Random random(seed * 104729u + 3u);
  return Sentence(unit, 3 + random.Below(4), seed);
}

// Gives the number, counted from 1, of the first frame whose centre lies at or after the sample.
// The division rounds up: a sample on the first centre gives frame 1, the next sample frame 2.
// Samples before the first centre also give 1.
uint32_t ToneLanguage::FrameOfSample(uint32_t sample) {
  const int64_t centre = kFrameLength / 2;
  const int64_t t = (static_cast<int64_t>(sample) - centre + kFrameShift - 1) / kFrameShift;
  return static_cast<uint32_t>(std::max<int64_t>(t, 0) + 1);
}

// ---------------------------------------------------------------------------
// Synthesis

ToneRecording ToneLanguage::Synthesise(int unit,
                                       const std::vector<std::vector<uint32_t>> &utterances,
                                       uint32_t seed) const {
  Random random(seed * 2654435761u + 11u);
  ToneRecording r;
  std::vector<double> signal;
  // Appends silence and its segment together, so that segments cover the signal without gaps. A
  // length of 0 adds nothing, which keeps empty segments out of the list SegmentAt searches.
  auto pause = [&](uint32_t n) {
    if (n == 0) return;
    r.segments.push_back({-1, static_cast<uint32_t>(signal.size()), n});
    signal.resize(signal.size() + n, 0.0);
  };
  pause(kLeadIn);
  for (size_t u = 0; u < utterances.size(); u++) {
    if (u > 0) pause(kLongPause);
    std::vector<ToneWordSpan> spans;
    for (size_t j = 0; j < utterances[u].size(); j++) {
      const uint32_t word = utterances[u][j];
      // Word 0 has an empty transcription list, so transcriptions[0] below would not exist for it.
      if (word == 0 || word >= vocabularies_[unit].size()) Fail("no such word to synthesise");
      if (j > 0) pause(random.Below(kShortPause + 1));
      const std::string &phones = vocabularies_[unit][word].transcriptions[0];
      const uint32_t wordStart = static_cast<uint32_t>(signal.size());
      const double level = random.Uniform(3500.0, 7000.0);
      // The phase runs on through the word's tones and chirps, so a phone does not restart its
      // sine at a fixed point; noise phones leave it as it is.
      double phase = random.Uniform(0.0, 2.0 * kPi);
      for (char c : phones) {
        const int32_t phone = static_cast<int32_t>(Phones().find(c));
        // The table starts with phone 1, hence the - 1. Vocabulary words contain no "#", so phone
        // is at least 1.
        const PhoneSound &sound = kSounds[phone - 1];
        const uint32_t n = static_cast<uint32_t>(kFrameShift * random.Uniform(7.0, 12.0));
        const uint32_t first = static_cast<uint32_t>(signal.size());
        r.segments.push_back({phone, first, n});
        const double detune = random.Uniform(0.985, 1.015);
        // The word's level of 3500 to 7000 varies by a fifth either way per phone, so sine peaks
        // stay between 2800 and 8400, well inside 16 bits.
        const double amplitude = level * random.Uniform(0.8, 1.2);
        std::vector<double> part(n);
        if (sound.kind == Kind::Noise) {
          // White noise through a two-pole resonator over the band.
          const double centre = 0.5 * (sound.from + sound.to) * detune;
          // The pole radius sets the bandwidth: 2600 Hz at 16 kHz gives exp(-0.51) = 0.60, so a2
          // is -0.36. Below 1 the filter is stable.
          const double radius = std::exp(-kPi * (sound.to - sound.from) / kFrequency);
          const double a1 = 2.0 * radius * std::cos(2.0 * kPi * centre / kFrequency);
          const double a2 = -radius * radius;
          double y1 = 0.0, y2 = 0.0, energy = 0.0;
          // The first 64 outputs are discarded, so that the filter has left its zero start before
          // samples are kept.
          for (uint32_t i = 0; i < n + 64; i++) {
            const double y = random.Gauss() + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            if (i >= 64) {
              part[i - 64] = y;
              energy += y * y;
            }
          }
          // Brings the noise to an effective value of amplitude / sqrt(2), the same as a sine of
          // that amplitude, so that noise phones are about as loud as the others.
          const double scale = amplitude / std::sqrt(2.0 * energy / n);
          for (double &v : part) v *= scale;
        } else {
          for (uint32_t i = 0; i < n; i++) {
            const double f = (sound.from + (sound.to - sound.from) * i / n) * detune;
            // Summing the phase sample by sample keeps the wave continuous while f glides from one
            // end of the chirp to the other.
            phase += 2.0 * kPi * f / kFrequency;
            part[i] = amplitude * std::sin(phase);
          }
        }
        // Short ramps at the phone's edges.
        const uint32_t ramp = std::min<uint32_t>(80, n / 4);
        for (uint32_t i = 0; i < ramp; i++) {
          const double g = 0.5 - 0.5 * std::cos(kPi * (i + 0.5) / ramp);
          part[i] *= g;
          part[n - 1 - i] *= g;
        }
        signal.insert(signal.end(), part.begin(), part.end());
      }
      spans.push_back({word, wordStart, static_cast<uint32_t>(signal.size())});
    }
    r.utterances.push_back(std::move(spans));
  }
  pause(kLeadIn);

  r.samples.resize(signal.size());
  for (size_t i = 0; i < signal.size(); i++) {
    // The noise floor covers pauses too, so they are not runs of exact zeros; RunParameterizer
    // raises on frames reported as carrying no signal.
    const double v = signal[i] + 25.0 * random.Gauss();
    r.samples[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return r;
}

// ---------------------------------------------------------------------------
// The set

std::vector<TiedlistRecord> ToneLanguage::TiedTable() { return MakeTiedTable(Phones(), kLeaves); }

SetDescription ToneLanguage::BuildSet() const {
  const std::vector<TiedlistRecord> table = TiedTable();
  const uint16_t leaves = kLeaves;

  // Training material: runs of a few sentences, each run a fresh front end.
  std::vector<std::vector<ToneRecording>> runs(settings_.trainingRuns);
  for (uint32_t run = 0; run < settings_.trainingRuns; run++) {
    for (uint32_t s = 0; s < settings_.sentencesPerRun; s++) {
      // Alternates the units within a run and from run to run: run 0 starts with unit 0, run 1
      // with unit 1. Both vocabularies thus feed the one acoustic model.
      const int unit = static_cast<int>((run + s) % 2);
      // Run 2, sentence 3 gives 102003. Seeds stay distinct while a run has at most 1000
      // sentences.
      const uint32_t seed = 100000u + run * 1000u + s;
      runs[run].push_back(Synthesise(unit, {Sentence(unit, seed)}, seed));
    }
  }

  // Silence detector: the log energy of pause frames against that of
  // phone frames, each frame taken only where its window lies in one
  // segment.
  SetDescription::ParameterizerUnit parameterizer;
  parameterizer.plpImage = WritePlpImage(FrontEndSettings());
  {
    double n[2] = {0, 0}, sum[2] = {0, 0}, square[2] = {0, 0};
    for (const auto &run : runs) {
      for (const ToneRecording &file : run) {
        const std::vector<std::vector<float>> frames =
            Statics(parameterizer.plpImage, file.samples);
        for (size_t t = 0; t < frames.size(); t++) {
          const uint32_t a = static_cast<uint32_t>(t * kFrameShift);
          const int32_t s = SegmentAt(file, a);
          // Checks the first and the last sample of the window. A frame that straddles a border
          // mixes pause and phone and would blur both classes.
          if (s < 0 || s != SegmentAt(file, a + kFrameLength - 1)) continue;
          // Index 0 is silence and 1 is speech, the order in which the detector image expects its
          // models.
          const int k = file.segments[s].phone < 0 ? 0 : 1;
          n[k] += 1;
          sum[k] += frames[t][0];
          square[k] += static_cast<double>(frames[t][0]) * frames[t][0];
        }
      }
    }
    SilenceDetectorModel sd;
    sd.header = "tone language";
    sd.modelType = 2;
    for (int k = 0; k < 2; k++) {
      if (n[k] < 10) Fail("too little material for the silence detector");
      const double mean = sum[k] / n[k];
      // The floor of 0.05 keeps the precision at 20 or less, even when the energies hardly vary.
      const double variance = std::max(square[k] / n[k] - mean * mean, 0.05);
      SilenceDetectorComponent c;
      // A single dimension: this detector scores only coefficient 0, the log energy.
      c.mean = {static_cast<float>(mean)};
      c.precision = {static_cast<float>(1.0 / variance)};
      c.constant = SilenceDetectorConstant(c.precision);
      c.weight = 1.0f;
      sd.models.push_back({c});
    }
    parameterizer.sdImage = WriteSilenceDetectorImage(sd);
    ParameterizerUnitSettings unit;
    unit.description = "tone language front end: 16 kHz PLP, 13 coefficients";
    const double silence = sum[0] / n[0];
    const double speech = sum[1] / n[1];
    // A quarter of the way from the silence mean to the speech mean: means of 8 and 16 would give
    // 10.
    unit.sdEnergyThreshold = static_cast<float>(silence + 0.25 * (speech - silence));
    // The record carries the sizes of both images, so it can only be made once they are final.
    // RunParameterizer below needs all three.
    parameterizer.record =
        MakeParameterizerUnitInfo(unit, static_cast<int32_t>(parameterizer.plpImage.size()),
                                  static_cast<int32_t>(parameterizer.sdImage.size()));
  }

  // Acoustic model: one Gaussian per leaf over the engine's feature
  // vectors. Speech frames go to the state of the phone their centre lies
  // in (the phone's duration cut in thirds), pause frames to the three
  // silence leaves.
  std::vector<Accumulator> leafData(leaves);
  Accumulator all;
  for (const auto &run : runs) {
    // One call per run, since the running mean carries over from file to file within a run but
    // must not cross into the next.
    const std::vector<std::vector<FeatureOutput>> output = RunParameterizer(parameterizer, run);
    for (size_t f = 0; f < run.size(); f++) {
      const ToneRecording &file = run[f];
      for (size_t t = 0; t < output[f].size(); t++) {
        const FeatureOutput &frame = output[f][t];
        // The scorer rejects vectors with an exact zero; so does training.
        if (std::find(frame.vector.begin(), frame.vector.end(), 0.0f) != frame.vector.end()) {
          continue;
        }
        const uint32_t centre = static_cast<uint32_t>(t * kFrameShift + kFrameLength / 2);
        const int32_t s = SegmentAt(file, centre);
        if (s < 0) continue;
        const ToneSegment &seg = file.segments[s];
        if (seg.phone < 0) {
          // All three silence leaves get the same frames, so their Gaussians come out identical.
          for (int k = 0; k < 3; k++) leafData[k].Add(frame.vector.data(), kFloats);
          continue;
        }
        // Applies to phone frames only; pause frames were taken above whatever their status.
        if (frame.status != 1) continue;
        // For a segment from 1000 with 1600 samples, a centre at 2100 gives 3 * 1100 / 1600 = 2,
        // the last third. For phone 5 that is leaf 17.
        const uint32_t state = std::min<uint32_t>(2, 3 * (centre - seg.first) / seg.count);
        leafData[3 * seg.phone + state].Add(frame.vector.data(), kFloats);
        all.Add(frame.vector.data(), kFloats);
      }
    }
  }

  LabelerModel model;
  model.identifier = "tones";
  model.inputDimension = kFloats;
  model.dimension = kFloats;
  model.slots = 1;
  model.leafCount = leaves;
  model.tiedTable = table;
  model.regressionTree = MakeRegressionTree(1);
  std::vector<double> floor(kFloats);
  for (int i = 0; i < kFloats; i++) {
    const double mean = all.sum[i] / all.count;
    // The variance floor is 2 percent of the variance over all accepted phone frames, dimension by
    // dimension. Pause frames are not part of it.
    floor[i] = 0.02 * (all.square[i] / all.count - mean * mean);
  }
  for (uint32_t l = 0; l < leaves; l++) {
    const Accumulator &a = leafData[l];
    // Also keeps the divisions below from a count of 0. A failure here calls for more runs or
    // sentences in the settings.
    if (a.count < 20) Fail("too little material for leaf " + std::to_string(l));
    LabelerGaussian g;
    for (int i = 0; i < kFloats; i++) {
      const double mean = a.sum[i] / a.count;
      const double variance = std::max(a.square[i] / a.count - mean * mean, floor[i]);
      g.mean.push_back(static_cast<float>(mean));
      g.inverseVariance.push_back(static_cast<float>(1.0 / variance));
    }
    // Mixture l and Gaussian l are added in the same pass and share the number l. The constant has
    // to be computed before g is moved away below.
    model.mixtures.push_back(MixtureRecord{LabelerCostConstant(1.0f, g.inverseVariance),
                                           static_cast<int32_t>(l), 0, 0, 0xFFFF});
    model.gaussians.push_back(std::move(g));
  }

  SetDescription set;
  set.name = "tone language";
  set.description =
      "A synthetic tone language: phones are tones, chirps and a noise band; two decoder units.";
  set.parameterizerUnits.push_back(std::move(parameterizer));
  LabelerUnitSettings labeler;
  if (settings_.fullLabeler) {
    labeler.text = "tone language acoustic model, full labeler";
    labeler.outputCount = leaves;
  } else {
    // Changes the model itself, so it has to come before WriteLabelerImage.
    AddFastData(model, LabelerUnit::kNeighbourCount);
    labeler.text = "tone language acoustic model, fast labeler";
    labeler.fullLabeler = 0;
    labeler.outputCount = settings_.fastOutputCount;
  }
  const std::vector<uint8_t> labelerImage = WriteLabelerImage(model);
  set.labelerUnits.push_back(
      {MakeLabelerUnitInfo(labeler, static_cast<uint32_t>(labelerImage.size())), labelerImage});

  for (int unit = 0; unit < 2; unit++) set.decoderUnits.push_back(BuildDecoderUnit(unit, table));
  return set;
}

TranscriptionDescription ToneLanguage::SpellingRules() {
  auto rule = [](const std::string &consumed, const std::string &output, bool alternative) {
    PhonTranRuleSpec r;
    r.consumed = consumed;
    r.output = output;
    r.alternative = alternative;
    return r;
  };
  TranscriptionDescription d;
  // Rules refer to classes by position, so the order matters: 0 double, 1 single, 2 voiced, 3
  // vowel. The first two lists run in parallel, "ll" standing opposite "l"; an entry added to one
  // needs its partner in the other.
  d.classes = {{"double", {"aa", "ee", "ii", "oo", "uu", "ll", "rr", "ss"}},
               {"single", {"a", "e", "i", "o", "u", "l", "r", "s"}},
               {"voiced", {"b"}},
               {"vowel", {"a", "e", "i", "o", "u"}}};
  PhonTranRuleSpec doubled;
  doubled.consumedClass = 0;
  doubled.outputClass = 1;
  d.passes = {{'F',
               {doubled, rule("y", "i", false), rule("y", "e", true), rule("w", "u", false),
                rule("z", "s", false), rule("h", "0", false)}}};
  PhonTranRuleSpec finalS = rule("s", "r", false);
  // Ties the rule to class 2 on its right, which holds just "b".
  finalS.rightClass = 2;
  d.contextRules = {finalS};
  d.stopClasses = {3};
  d.vClasses = {2};
  PhonTranDictionarySpec exceptions;
  exceptions.bucketCount = 1;
  exceptions.entries = {{"sea", {"si"}, {}}};
  d.dictionaries[0] = exceptions;
  return d;
}

std::vector<uint8_t> ToneLanguage::SpellingImage() {
  return WriteTranscriptionImage(SpellingRules());
}

SetDescription::DecoderUnit ToneLanguage::BuildDecoderUnit(int unit,
                                                           const std::vector<TiedlistRecord> &table,
                                                           uint32_t multiplier) const {
  NetworkSettings net;
  net.tiedTable = table;
  net.multiplier = multiplier;
  net.loopPhones = "#";
  net.subTreeCount = settings_.subTrees;
  // Only unit 0 gets spelling rules; the second vocabulary has to do with its listed
  // transcriptions.
  if (unit == 0) net.transcriptionImage = SpellingImage();
  const NetworkDescription network = MakeNetwork(vocabularies_[unit], net);

  // Bigrams: the grammar's successors share most of the probability, every
  // other word backs off to the uniform unigram.
  const uint32_t w = static_cast<uint32_t>(vocabularies_[unit].size());
  // The sentence start follows no word, so it gets no share.
  const double unigram = 1.0 / (w - 1);
  const double likely = 0.9 / 4.0;
  // Scales the unigrams so that the words after a predecessor add up to 1. With 40 words the
  // factor is 0.1 / 0.9 = 0.111: the 36 other words get 0.111 * 0.025 each, 0.1 in total, beside 4
  // * 0.225 = 0.9.
  const double backoff = 0.1 / (1.0 - 4.0 * unigram);
  // Costs are negative decimal logarithms times the multiplier: 0.225 at a multiplier of 1000
  // gives 648. The probability may not exceed 1, as the result is unsigned.
  auto cost = [multiplier](double probability) {
    return static_cast<uint32_t>(std::lround(-std::log10(probability) * multiplier));
  };
  BigramModel bigram;
  const BigramWordEntry entry{cost(unigram), static_cast<int32_t>(cost(backoff)), cost(0.25),
                              cost(likely)};
  bigram.defaultEntry = entry;
  bigram.words.assign(w, entry);
  for (uint32_t p = 0; p < w; p++) {
    for (uint32_t s : successors_[unit][p]) bigram.bigrams.push_back({p, s, cost(likely)});
  }
  DecoderUnitSettings record;
  record.text = unit == 0 ? "tone language, 40 words" : "tone language, second vocabulary";
  record.languageModelWeight = settings_.languageModelWeight;
  record.insertionPenalty = settings_.insertionPenalty;
  record.finalHypotheses = 1;
  record.treeCopies = settings_.treeCopies;
  record.beam = settings_.beam;
  record.treePruningBandwidth = settings_.treePruningBandwidth;
  record.silenceFrameThreshold = settings_.silenceFrameThreshold;
  record.normalisationPeriod = 50;
  record.emissionFloor = settings_.emissionFloor;
  return MakeDecoderUnit(network, bigram, nullptr, record);
}

// Fixed seeds give the same three-word recording for the same language.
ToneRecording ToneLanguage::WarmUp() const { return Synthesise(0, {Sentence(0, 3, 1)}, 1); }

// Trains the whole set before writing it, then adds the audio. Each line of sentences.txt holds a
// file name and the words spoken in it. The names returned lack the directory and leave out
// warmup.wav.
std::vector<std::string> ToneLanguage::WriteDemo(const std::string &dir, uint32_t files) const {
  WriteSetFile(dir + "/tone.set", BuildSet());
  WriteFileBytes(dir + "/warmup.wav", Pcm16Wave(WarmUp().samples, kFrequency));
  std::string text;
  std::vector<std::string> names;
  for (uint32_t f = 1; f <= files; f++) {
    // Seeds from 7001 on lie below the training seeds, which start at 100000, so up to 92999 files
    // use seeds of their own.
    const std::vector<uint32_t> sentence = Sentence(0, 7000 + f);
    const ToneRecording recording = Synthesise(0, {sentence}, 7000 + f);
    const std::string name = "sentence" + std::to_string(f) + ".wav";
    WriteFileBytes(dir + "/" + name, Pcm16Wave(recording.samples, kFrequency));
    text += name;
    for (uint32_t w : sentence) text += " " + vocabularies_[0][w].name;
    text += "\n";
    names.push_back(name);
  }
  WriteFileBytes(dir + "/sentences.txt", std::vector<uint8_t>(text.begin(), text.end()));
  return names;
}

}  // namespace zento
