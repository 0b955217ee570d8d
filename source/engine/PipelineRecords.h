// The records that travel through the pipeline buffers, and how the buffer
// gives each its storage. SoundBlock and ResultRecord are part of the public
// interface (zento.h); the others are the engine's own.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "zento.h"

namespace zento {

// One file request of the request buffer.
struct InputFileRequest {
  int32_t tag1;
  int32_t tag2;
  char name[256];
  bool end;
  int32_t nameCapacity;
};

// One frame of the feature buffer.
struct FeatureFrame {
  float *data;
  int32_t count;   // 3 x P values, 0 for an end of utterance
  int16_t status;  // 1 speech, 2 silence, 3 no usable signal
  int32_t tag1;
  int32_t tag2;
  float clippingQuality;
  float levelQuality;
  char name[256];
  bool end;
  int32_t capacity;
};

// One frame of the likelihood buffer.
struct LikelihoodFrame {
  float *scores;     // ascending, best first
  uint16_t *leaves;  // same order
  float bestScore;
  uint32_t count;
  bool notScored;
  int32_t tag1;
  int32_t tag2;
  float clippingQuality;
  float levelQuality;
  float *featureCopy;  // owned by the receiver, or null
  char name[256];
  bool end;
  int32_t capacity;
};

// How a buffer sizes and frees the storage of its elements. Each element
// type gives its fixed ring capacity, makes the storage of one element for
// the element parameter (false when memory runs out) and frees it.
template <typename T>
struct BufferElement;

template <>
struct BufferElement<InputFileRequest> {
  static constexpr int32_t kCapacity = 10;
  static bool Prepare(InputFileRequest &e, int32_t parameter) {
    e.nameCapacity = parameter;
    return true;
  }
  static void Release(InputFileRequest &) {}
  static bool IsEnd(const InputFileRequest &e) { return e.end; }
};

template <>
struct BufferElement<SoundBlock> {
  static constexpr int32_t kCapacity = 80;
  static bool Prepare(SoundBlock &e, int32_t parameter) {
    e.samples = static_cast<int16_t *>(std::calloc(parameter > 0 ? parameter : 1, sizeof(int16_t)));
    e.capacity = parameter;
    return e.samples != nullptr;
  }
  static void Release(SoundBlock &e) {
    std::free(e.samples);
    e.samples = nullptr;
  }
  static bool IsEnd(const SoundBlock &e) { return e.end; }
};

template <>
struct BufferElement<FeatureFrame> {
  static constexpr int32_t kCapacity = 2000;
  static bool Prepare(FeatureFrame &e, int32_t parameter) {
    e.data = static_cast<float *>(std::calloc(parameter > 0 ? parameter : 1, sizeof(float)));
    e.capacity = parameter;
    return e.data != nullptr;
  }
  static void Release(FeatureFrame &e) {
    std::free(e.data);
    e.data = nullptr;
  }
  static bool IsEnd(const FeatureFrame &e) { return e.end; }
};

template <>
struct BufferElement<LikelihoodFrame> {
  static constexpr int32_t kCapacity = 2000;
  static bool Prepare(LikelihoodFrame &e, int32_t parameter) {
    const size_t n = parameter > 0 ? static_cast<size_t>(parameter) : 1;
    e.scores = static_cast<float *>(std::calloc(n, sizeof(float)));
    e.leaves = static_cast<uint16_t *>(std::calloc(n, sizeof(uint16_t)));
    e.capacity = parameter;
    return e.scores != nullptr && e.leaves != nullptr;
  }
  static void Release(LikelihoodFrame &e) {
    std::free(e.scores);
    std::free(e.leaves);
    std::free(e.featureCopy);
    e.scores = nullptr;
    e.leaves = nullptr;
    e.featureCopy = nullptr;
  }
  static bool IsEnd(const LikelihoodFrame &e) { return e.end; }
};

template <>
struct BufferElement<ResultRecord> {
  static constexpr int32_t kCapacity = 10;
  static bool Prepare(ResultRecord &e, int32_t) {
    e.words = nullptr;
    e.wordCapacity = 0;
    return true;
  }
  static void Release(ResultRecord &e) {
    std::free(e.words);
    e.words = nullptr;
    e.wordCapacity = 0;
  }
  static bool IsEnd(const ResultRecord &e) { return e.end; }
};

// Room for n words in a result record's word array; the old entries are not
// kept and the array never shrinks. "Not enough memory" (Buffer).
void EnsureWords(ResultRecord &record, int32_t n);

}  // namespace zento
