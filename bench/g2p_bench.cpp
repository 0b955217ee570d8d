// Grapheme-to-phoneme transcription speed: every transcription of a list of
// words through TavoPhonTranAlg, as the vocabulary extension asks for them.
//
// Material: the transcription image named by ZENTO_BENCH_G2P_IMAGE and the
// words of the dictionary ZENTO_BENCH_G2P_WORDS (lines "word<TAB>phones";
// the first field), e.g. recipes/en/work/g2p/en.img or en-final-rules.img
// with recipes/en/work/g2p/heldout.lex; without them, the tone language's
// spelling image and its vocabulary.
//
// BM_Transcribe: one pass over the words; items are words, so the rate is
// words a second. Counter transcriptions_per_word.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "algorithms/TavoPhonTranAlg.h"
#include "writers/ToneLanguage.h"

namespace {

struct Material {
  std::vector<uint8_t> image;
  std::vector<std::string> words;  // with the prefix character
};

const Material &Load() {
  static const Material m = [] {
    Material m;
    const char *image = getenv("ZENTO_BENCH_G2P_IMAGE");
    const char *words = getenv("ZENTO_BENCH_G2P_WORDS");
    if (image != nullptr && words != nullptr) {
      std::ifstream in(image, std::ios::binary);
      m.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::ifstream list(words);
      std::string line, last;
      while (std::getline(list, line)) {
        std::string w = line.substr(0, line.find('\t'));
        if (!w.empty() && w != last && w[0] != '<') m.words.push_back("#" + w);
        last = w;
      }
    } else {
      m.image = zento::ToneLanguage::SpellingImage();
      zento::ToneLanguage tone;
      for (const zento::NetWord &w : tone.Vocabulary(0)) {
        if (!w.transcriptions.empty()) m.words.push_back("#" + w.name);
      }
    }
    return m;
  }();
  return m;
}

void BM_Transcribe(benchmark::State &state) {
  const Material &m = Load();
  zento::TavoPhonTranAlg alg(m.image.data(), m.image.size());
  if (m.words.empty() || alg.Create('#') != zento::TavoPhonTranAlg::kOk) {
    state.SkipWithError("no words, or the image is refused");
    return;
  }
  char out[zento::TavoPhonTranAlg::kBufferLength];
  size_t transcriptions = 0;
  for (auto _ : state) {
    for (const std::string &w : m.words) {
      uint16_t code = alg.ASRTranscribeFirst(w.data(), static_cast<int16_t>(w.size()), out);
      while (code == zento::TavoPhonTranAlg::kOk && out[0] != 0) {
        ++transcriptions;
        code = alg.ASRTranscribeNext(out);
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * m.words.size()));
  state.counters["transcriptions_per_word"] =
      static_cast<double>(transcriptions) /
      static_cast<double>(state.iterations() * m.words.size());
}
BENCHMARK(BM_Transcribe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
