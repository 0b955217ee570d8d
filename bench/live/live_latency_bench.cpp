// Latency of live recognition through a sound device that runs in real
// time: ALSA's file plugin reads the capture samples from a FIFO that this
// program fills at the sampling rate (10 ms at a time), so the engine gets
// its audio as a microphone would give it. Tone-language sentences with
// pauses between them are spoken into it; the program notes when each
// word's last sample and each utterance's last sample went in, and when
// the first partial result holding the word and the final result of the
// utterance came out.
//
// Counters (milliseconds, medians over the words and the utterances):
//   word_to_partial_ms   end of a word to the first partial result with it
//   speech_to_final_ms   end of an utterance's speech to its final result
//                        (includes the silence the detector waits for)
//   samples_lost         samples written that SoundDataCallback did not
//                        deliver, in order and unchanged (must be 0)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "writers/SetFileWriter.h"
#include "writers/ToneLanguage.h"
#include "zento.h"

namespace {

using namespace zento;
using Clock = std::chrono::steady_clock;

std::mutex lock;
std::vector<Clock::time_point> finals;     // per final result with words
std::vector<std::vector<uint32_t>> heard;  // its words
std::vector<std::pair<Clock::time_point, std::vector<uint32_t>>> partials;
std::atomic<int64_t> delivered{0};
std::vector<int16_t> captured;  // every sample SoundDataCallback gave

void OnResult(ResultRecord *record) {
  const Clock::time_point now = Clock::now();
  std::vector<uint32_t> words;
  for (int32_t i = 0; i < record->wordCount; i++) words.push_back(record->words[i].word);
  std::lock_guard<std::mutex> hold(lock);
  if ((record->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_PARTIAL) {
    partials.emplace_back(now, words);
  } else if (!words.empty()) {
    finals.push_back(now);
    heard.push_back(words);
  }
}
void OnError(const char *message) { std::fprintf(stderr, "error: %s\n", message); }
void OnSoundData(int16_t *samples, int32_t count, int32_t) {
  {
    std::lock_guard<std::mutex> hold(lock);
    captured.insert(captured.end(), samples, samples + count);
  }
  delivered.fetch_add(count);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LiveLatency(benchmark::State &state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zento-live-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::string dir = pattern;
  const ToneLanguage language;
  const std::string set = dir + "/tone.set";
  WriteSetFile(set, language.BuildSet());
  const std::string fifo = dir + "/in.fifo";
  mkfifo(fifo.c_str(), 0600);
  {
    std::ofstream conf(dir + "/alsa.conf");
    conf << "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << fifo
         << "\"; format \"raw\" }\npcm.null { type null }\n";
  }
  setenv("ALSA_CONFIG_PATH", (dir + "/alsa.conf").c_str(), 1);
  // Opened for reading and writing, so that neither side waits for the
  // other to open.
  const int writer = open(fifo.c_str(), O_RDWR);

  // The warm-up utterance, then sentences with their own pauses.
  std::vector<int16_t> samples = language.WarmUp().samples;
  samples.resize(samples.size() + ToneLanguage::kFrequency, 0);
  const size_t offset = samples.size();
  std::vector<std::vector<uint32_t>> sentences;
  for (uint32_t s = 0; s < 8; s++) sentences.push_back(language.Sentence(0, 700 + s));
  const ToneRecording recording = language.Synthesise(0, sentences, 700);
  samples.insert(samples.end(), recording.samples.begin(), recording.samples.end());
  samples.resize(samples.size() + 2 * ToneLanguage::kFrequency, 0);

  for (auto _ : state) {
    ClientCallbacks callbacks{};
    callbacks.ResultCallback = &OnResult;
    callbacks.ErrorCallback = &OnError;
    callbacks.SoundDataCallback = &OnSoundData;
    RunSettings settings{};
    settings.processorCount = 2;
    settings.resultPeriod = 5;
    Initialize(set.c_str(), ZENTO_SOURCE_SOUND_CARD, &callbacks, &settings, false, false);
    Start();
    StartRecording(0, 0, "live");
    // Real time: 160 samples every 10 ms, against the clock.
    std::vector<Clock::time_point> written(samples.size() / 160 + 1);
    const Clock::time_point begin = Clock::now();
    for (size_t block = 0; block * 160 < samples.size(); block++) {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(10 * block));
      const size_t n = std::min<size_t>(160, samples.size() - block * 160);
      if (write(writer, samples.data() + block * 160, n * 2) != static_cast<ssize_t>(n * 2)) {
        state.SkipWithError("cannot write the FIFO");
        break;
      }
      written[block] = Clock::now();
    }
    const int64_t fed = static_cast<int64_t>(samples.size());
    // Every full block has come through; the last one comes at the stop.
    while (delivered.load() + 4000 <= fed && Clock::now() - begin < std::chrono::minutes(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopRecording();
    // The reader may be waiting in the FIFO: silence lets it return (not
    // waiting when the FIFO is full: the stopped device reads no more).
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    std::vector<int16_t> silence(1600, 0);
    for (int i = 0; i < 20; i++) {
      (void)!write(writer, silence.data(), silence.size() * 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop(true);
    WaitForCompletion();
    DeInitialize();
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK);

    std::lock_guard<std::mutex> hold(lock);
    auto sampleTime = [&](size_t sample) { return written[sample / 160]; };
    std::vector<double> toFinal, toPartial;
    size_t partialFrom = 0;
    for (size_t u = 0; u < recording.utterances.size() && u + 1 < finals.size(); u++) {
      const auto &spans = recording.utterances[u];
      const Clock::time_point speechEnd = sampleTime(offset + spans.back().end - 1);
      toFinal.push_back(
          std::chrono::duration<double, std::milli>(finals[u + 1] - speechEnd).count());
      for (size_t w = 0; w < spans.size(); w++) {
        const Clock::time_point wordEnd = sampleTime(offset + spans[w].end - 1);
        for (size_t p = partialFrom; p < partials.size(); p++) {
          if (partials[p].first < wordEnd) continue;
          if (partials[p].second.size() > w && partials[p].second[w] == spans[w].word) {
            toPartial.push_back(
                std::chrono::duration<double, std::milli>(partials[p].first - wordEnd).count());
            break;
          }
        }
      }
    }
    state.counters["speech_to_final_ms"] = Median(toFinal);
    state.counters["word_to_partial_ms"] = Median(toPartial);
    // Samples missing or changed among those written.
    int64_t lost = 0;
    for (int64_t i = 0; i < fed; i++) {
      lost += i >= static_cast<int64_t>(captured.size()) || captured[i] != samples[i];
    }
    state.counters["samples_lost"] = static_cast<double>(lost);
    state.counters["utterances"] = static_cast<double>(toFinal.size());
    state.counters["words"] = static_cast<double>(toPartial.size());
  }
  close(writer);
  unsetenv("ALSA_CONFIG_PATH");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LiveLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
