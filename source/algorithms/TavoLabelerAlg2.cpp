#include "algorithms/TavoLabelerAlg2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ZENTO_LABELER_AVX2 1
#endif

namespace zento {
namespace {

// The order of the full labeler's sort: best sum first, equal sums by leaf
// number. Defined before the contraction setting below, which would keep
// the sort from inlining it.
struct BetterSum {
  template <class E>
  bool operator()(const E &a, const E &b) const {
    return a.sum > b.sum || (a.sum == b.sum && a.leaf < b.leaf);
  }
};

}  // namespace
}  // namespace zento

// Every distance and transform operation is rounded on its own; a fused
// multiply-add would change the scores.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace zento {

namespace {

constexpr uint32_t kFastSlots = LabelerImage::kFastSlots;
constexpr uint32_t kSlotBits = 5;    // record = leaf × 32 + slot
constexpr uint32_t kBatch = 64;      // components evaluated together (fast labeler)
constexpr uint32_t kChunk = 256;     // components evaluated together (full labeler)
constexpr uint32_t kLeafBlock = 16;  // leaves whose masks are intersected together
// Beyond this cost exp(−0.5 · cost) is zero in double precision.
constexpr double kUnderflowCost = 1491.0;
// A term exp(−0.5 · c) cannot change a sum that already holds
// exp(−0.5 · m) when c > m + kNegligibleCost: the term is then below
// 2⁻⁵⁴ of the sum, less than half a unit in the last place of a normal
// double, so rounding to nearest gives the sum back unchanged. 108 · ln 2
// is 74.86; the rest covers the rounding of exp and of the costs. The sum
// is normal whenever the rule applies: c ≤ kUnderflowCost gives
// m < 1415, and exp(−707.5) is above the smallest normal double.
constexpr double kNegligibleCost = 76.0;

[[noreturn]] void Fail(const char *text) { ZENTO_RAISE(Labeler, text); }

[[noreturn]] void NoMemory() { Fail("Not enough memory."); }

template <class T>
T *AllocateArray(size_t count) {
  return static_cast<T *>(malloc(std::max<size_t>(count, 1) * sizeof(T)));
}

template <class T>
void AllocateOrFail(T *&p, size_t count) {
  p = AllocateArray<T>(count);
  if (p == nullptr) NoMemory();
}

template <class T>
void FreeArray(T *&p) {
  free(const_cast<std::remove_const_t<T> *>(p));
  p = nullptr;
}

[[noreturn]] void InconsistentComponent(uint32_t leaf, uint32_t slot) {
  char text[80];
  snprintf(text, sizeof text, "Inconsistent [leave:mixture] [%u:%u]\n", leaf, slot);
  Fail(text);
}

// The number of set bits, without a library call on processors whose
// baseline has no population count instruction.
inline uint32_t Bits(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Starts loading a Gaussian that is about to be evaluated.
template <class C>
inline void Prefetch(const C &c, uint32_t dimension) {
  const size_t bytes = size_t{dimension} * sizeof(float);
  for (size_t offset = 0; offset < bytes; offset += 64) {
    __builtin_prefetch(reinterpret_cast<const char *>(c.mean) + offset);
    __builtin_prefetch(reinterpret_cast<const char *>(c.inverseVariance) + offset);
  }
}

// One term of the distance: p · (y − μ)², in double.
inline double Term(double y, float mean, float precision) {
  const double diff = y - static_cast<double>(mean);
  return static_cast<double>(precision) * (diff * diff);
}

// The distance of one component, one dimension after the other.
template <class C>
float Chain(const C &c, uint32_t dimension) {
  float d = 0.0f;
  for (uint32_t i = 0; i < dimension; ++i) {
    d = static_cast<float>(Term(c.input[i], c.mean[i], c.inverseVariance[i]) +
                           static_cast<double>(d));
  }
  return d;
}

#if defined(__SSE2__)
// Two floats widened to doubles.
inline __m128d Widen2(const float *p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

// The terms of two consecutive dimensions of one component.
inline __m128d Terms2(const double *y, const float *mean, const float *precision) {
  const __m128d diff = _mm_sub_pd(_mm_loadu_pd(y), Widen2(mean));
  return _mm_mul_pd(Widen2(precision), _mm_mul_pd(diff, diff));
}

// d ← single(term + double(d)) for the two distances in the low lanes.
inline __m128 Accumulate(__m128 d, __m128d terms) {
  return _mm_cvtpd_ps(_mm_add_pd(terms, _mm_cvtps_pd(d)));
}

// Two dimensions of two components (two chains in the low lanes of d):
// the terms are computed per component and transposed, so that every chain
// still adds its terms in dimension order.
template <class C>
__attribute__((always_inline)) inline __m128 Step2(const C &a, const C &b, uint32_t i, __m128 d) {
  const __m128d ta = Terms2(a.input + i, a.mean + i, a.inverseVariance + i);
  const __m128d tb = Terms2(b.input + i, b.mean + i, b.inverseVariance + i);
  d = Accumulate(d, _mm_unpacklo_pd(ta, tb));
  return Accumulate(d, _mm_unpackhi_pd(ta, tb));
}

// One dimension of two components.
template <class C>
__attribute__((always_inline)) inline __m128 Step1(const C &a, const C &b, uint32_t i, __m128 d) {
  return Accumulate(d, _mm_set_pd(Term(b.input[i], b.mean[i], b.inverseVariance[i]),
                                  Term(a.input[i], a.mean[i], a.inverseVariance[i])));
}

inline void StorePair(__m128 d, float *out) {
  alignas(16) float v[4];
  _mm_store_ps(v, d);
  out[0] = v[0];
  out[1] = v[1];
}

// The distances of eight components: four pairs of chains.
template <class C>
void Pairs8(const C *const *c, uint32_t dimension, float *out) {
  __m128 d0 = _mm_setzero_ps(), d1 = _mm_setzero_ps(), d2 = _mm_setzero_ps(), d3 = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 2 <= dimension; i += 2) {
    d0 = Step2(*c[0], *c[1], i, d0);
    d1 = Step2(*c[2], *c[3], i, d1);
    d2 = Step2(*c[4], *c[5], i, d2);
    d3 = Step2(*c[6], *c[7], i, d3);
  }
  if (i < dimension) {
    d0 = Step1(*c[0], *c[1], i, d0);
    d1 = Step1(*c[2], *c[3], i, d1);
    d2 = Step1(*c[4], *c[5], i, d2);
    d3 = Step1(*c[6], *c[7], i, d3);
  }
  StorePair(d0, out);
  StorePair(d1, out + 2);
  StorePair(d2, out + 4);
  StorePair(d3, out + 6);
}

// The distances of two components.
template <class C>
void Pair(const C &a, const C &b, uint32_t dimension, float *out) {
  __m128 d = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 2 <= dimension; i += 2) d = Step2(a, b, i, d);
  if (i < dimension) d = Step1(a, b, i, d);
  StorePair(d, out);
}
#endif

// ---- Groups of Gaussians side by side (structure of arrays) ----
//
// A group holds kLanes Gaussians; for dimension i its block has the lanes'
// means at [i × 2 × kLanes] and their inverse variances right after. Every
// lane runs the chain of Chain, in double, rounded to single after each
// dimension; lanes never mix, so a lane's distance is its Gaussian's
// distance whatever sits beside it.
constexpr uint32_t kLanes = 8;
constexpr uint16_t kNoLeaf = 0xFFFF;  // a padding lane (leaves are below 65535)
// How many dimensions (cache lines) ahead the kernels ask for a group's
// parameters.
constexpr uint32_t kPrefetchAhead = 16;

inline size_t GroupFloats(uint32_t dimension) { return size_t{dimension} * 2 * kLanes; }

// The distances of the groups [first, last) into out (kLanes per group,
// from group first on).
using GroupKernel = void (*)(const float *groups, const double *const *inputs, uint32_t first,
                             uint32_t last, uint32_t dimension, float *out);

#if defined(__SSE2__)
// Four registers of two lanes per group; two groups at a time so that
// enough independent chains hide the latency of add and round.
template <uint32_t kAtOnce>
inline void GroupsSse2(const float *groups, const double *const *inputs, uint32_t k,
                       uint32_t dimension, float *out) {
  constexpr uint32_t kRegisters = kLanes / 2;
  __m128d d[kAtOnce][kRegisters];
  const float *block[kAtOnce];
  const double *y[kAtOnce];
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    block[g] = groups + (k + g) * GroupFloats(dimension);
    y[g] = inputs[k + g];
    for (uint32_t r = 0; r < kRegisters; ++r) d[g][r] = _mm_setzero_pd();
  }
  for (uint32_t i = 0; i < dimension; ++i) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kAtOnce; ++g) {
      const float *mean = block[g] + i * 2 * kLanes;
      const __m128d yi = _mm_set1_pd(y[g][i]);
#pragma GCC unroll 8
      for (uint32_t r = 0; r < kRegisters; ++r) {
        const __m128d diff = _mm_sub_pd(yi, Widen2(mean + 2 * r));
        const __m128d term = _mm_mul_pd(Widen2(mean + kLanes + 2 * r), _mm_mul_pd(diff, diff));
        d[g][r] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(term, d[g][r])));
      }
    }
  }
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    for (uint32_t r = 0; r < kRegisters; ++r) {
      StorePair(_mm_cvtpd_ps(d[g][r]), out + g * kLanes + 2 * r);
    }
  }
}

void GroupDistancesSse2(const float *groups, const double *const *inputs, uint32_t first,
                        uint32_t last, uint32_t dimension, float *out) {
  uint32_t k = first;
  for (; k + 2 <= last; k += 2)
    GroupsSse2<2>(groups, inputs, k, dimension, out + (k - first) * kLanes);
  for (; k < last; ++k) GroupsSse2<1>(groups, inputs, k, dimension, out + (k - first) * kLanes);
}
#endif

#if defined(ZENTO_LABELER_AVX2)
// Two registers of four lanes per group, kAtOnce groups together. The
// target attribute gives these functions AVX2 without fused multiply-add,
// so each operation keeps its own rounding.
template <uint32_t kAtOnce>
__attribute__((target("avx2"), always_inline)) inline void GroupsAvx2(
    const float *groups, const double *const *inputs, uint32_t k, uint32_t dimension, float *out) {
  __m256d d[kAtOnce][2];
  const float *block[kAtOnce];
  const double *y[kAtOnce];
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    block[g] = groups + (k + g) * GroupFloats(dimension);
    y[g] = inputs[k + g];
    d[g][0] = d[g][1] = _mm256_setzero_pd();
  }
  for (uint32_t i = 0; i < dimension; ++i) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kAtOnce; ++g) {
      const float *mean = block[g] + i * 2 * kLanes;
      _mm_prefetch(reinterpret_cast<const char *>(mean + kPrefetchAhead * 2 * kLanes), _MM_HINT_T0);
      const __m256d yi = _mm256_broadcast_sd(y[g] + i);
#pragma GCC unroll 8
      for (uint32_t r = 0; r < 2; ++r) {
        const __m256d m = _mm256_cvtps_pd(_mm_load_ps(mean + 4 * r));
        const __m256d p = _mm256_cvtps_pd(_mm_load_ps(mean + kLanes + 4 * r));
        const __m256d diff = _mm256_sub_pd(yi, m);
        const __m256d term = _mm256_mul_pd(p, _mm256_mul_pd(diff, diff));
        d[g][r] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(term, d[g][r])));
      }
    }
  }
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    float *o = out + g * kLanes;
    _mm_storeu_ps(o, _mm256_cvtpd_ps(d[g][0]));
    _mm_storeu_ps(o + 4, _mm256_cvtpd_ps(d[g][1]));
  }
}

__attribute__((target("avx2"))) void GroupDistancesAvx2(const float *groups,
                                                        const double *const *inputs, uint32_t first,
                                                        uint32_t last, uint32_t dimension,
                                                        float *out) {
  uint32_t k = first;
  for (; k + 4 <= last; k += 4)
    GroupsAvx2<4>(groups, inputs, k, dimension, out + (k - first) * kLanes);
  for (; k < last; ++k) GroupsAvx2<1>(groups, inputs, k, dimension, out + (k - first) * kLanes);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// One register of eight lanes per group, kAtOnce groups together; as with
// AVX2, no fused multiply-add. The widenings and roundings, four per lane
// and dimension, bound both kernels: AVX-512 does the same conversions in
// half the instructions. (The zero-masked forms with every lane selected
// are the plain conversions; they keep the compiler from warning about the
// unmasked forms' undefined pass-through operand.)
__attribute__((target("avx512f"), always_inline)) inline __m512d Widen8(__m256 v) {
  return _mm512_maskz_cvtps_pd(0xFF, v);
}
__attribute__((target("avx512f"), always_inline)) inline __m256 Round8(__m512d v) {
  return _mm512_maskz_cvtpd_ps(0xFF, v);
}

template <uint32_t kAtOnce>
__attribute__((target("avx512f"), always_inline)) inline void GroupsAvx512(
    const float *groups, const double *const *inputs, uint32_t k, uint32_t dimension, float *out) {
  __m512d d[kAtOnce];
  const float *block[kAtOnce];
  const double *y[kAtOnce];
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    block[g] = groups + (k + g) * GroupFloats(dimension);
    y[g] = inputs[k + g];
    d[g] = _mm512_setzero_pd();
  }
  for (uint32_t i = 0; i < dimension; ++i) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kAtOnce; ++g) {
      const float *mean = block[g] + i * 2 * kLanes;
      _mm_prefetch(reinterpret_cast<const char *>(mean + kPrefetchAhead * 2 * kLanes), _MM_HINT_T0);
      const __m512d yi = _mm512_set1_pd(y[g][i]);
      const __m512d m = Widen8(_mm256_load_ps(mean));
      const __m512d p = Widen8(_mm256_load_ps(mean + kLanes));
      const __m512d diff = _mm512_sub_pd(yi, m);
      const __m512d term = _mm512_mul_pd(p, _mm512_mul_pd(diff, diff));
      d[g] = Widen8(Round8(_mm512_add_pd(term, d[g])));
    }
  }
  for (uint32_t g = 0; g < kAtOnce; ++g) {
    _mm256_storeu_ps(out + g * kLanes, Round8(d[g]));
  }
}

__attribute__((target("avx512f"))) void GroupDistancesAvx512(const float *groups,
                                                             const double *const *inputs,
                                                             uint32_t first, uint32_t last,
                                                             uint32_t dimension, float *out) {
  uint32_t k = first;
  for (; k + 8 <= last; k += 8)
    GroupsAvx512<8>(groups, inputs, k, dimension, out + (k - first) * kLanes);
  for (; k < last; ++k) GroupsAvx512<1>(groups, inputs, k, dimension, out + (k - first) * kLanes);
}

bool HasAvx512() { return __builtin_cpu_supports("avx512f"); }
#else
bool HasAvx2() { return false; }
bool HasAvx512() { return false; }
#endif

// The paths that evaluate the laid-out groups of eight Gaussians.
bool IsGroupPath(TavoLabelerAlg2::Path path) {
  using Path = TavoLabelerAlg2::Path;
  return path == Path::kSse2 || path == Path::kAvx2 || path == Path::kAvx512;
}

// Sorts entries by descending sum, equal sums by ascending leaf, as
// BetterSum orders them: a stable radix sort of the sums' bit patterns
// (the sums are never negative, so their patterns order as they do) over
// entries that arrive in leaf order. spare: room for count entries.
template <class E>
void RadixSortSums(E *entries, E *spare, uint32_t count) {
  constexpr uint32_t kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  constexpr uint32_t kPasses = (64 + kDigitBits - 1) / kDigitBits;
  const auto key = [](const E &e) {
    uint64_t bits;
    memcpy(&bits, &e.sum, sizeof bits);
    return ~bits;  // descending
  };
  uint32_t histogram[kPasses][kDigits] = {};
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t v = key(entries[k]);
    for (uint32_t pass = 0; pass < kPasses; ++pass) {
      ++histogram[pass][(v >> (pass * kDigitBits)) & (kDigits - 1)];
    }
  }
  E *from = entries, *to = spare;
  for (uint32_t pass = 0; pass < kPasses; ++pass) {
    uint32_t *h = histogram[pass];
    const uint32_t shift = pass * kDigitBits;
    // A digit that every entry shares moves nothing.
    if (count == 0 || h[(key(from[0]) >> shift) & (kDigits - 1)] == count) continue;
    uint32_t start = 0;
    for (uint32_t v = 0; v < kDigits; ++v) {
      const uint32_t n = h[v];
      h[v] = start;
      start += n;
    }
    for (uint32_t k = 0; k < count; ++k) to[h[(key(from[k]) >> shift) & (kDigits - 1)]++] = from[k];
    std::swap(from, to);
  }
  if (from != entries) std::copy(from, from + count, entries);
}

TavoLabelerAlg2::Path gForcedPath = TavoLabelerAlg2::Path::kAuto;
uint32_t gThreads = 0;

// The threads that Create splits the full labeler over.
uint32_t ChooseThreads() {
  if (gThreads != 0) return gThreads;
  if (const char *text = getenv("ZENTO_LABELER_THREADS")) {
    char *end = nullptr;
    const unsigned long n = strtoul(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1 && n <= 256) return static_cast<uint32_t>(n);
  }
  return 1;
}

// Process-wide double scratch of MixtureLikelihood: the transform matrix
// (D × Din) and its Gram matrix AᵀA (Din × Din).
struct Scratch {
  double *matrix = nullptr;
  double *gram = nullptr;
  uint32_t rows = 0, columns = 0;

  void Release() {
    free(matrix);
    free(gram);
    matrix = gram = nullptr;
    rows = columns = 0;
  }
  void Dimension(uint32_t d, uint32_t din) {
    if (matrix != nullptr && rows == d && columns == din) return;
    Release();
    matrix = AllocateArray<double>(size_t{d} * din);
    gram = AllocateArray<double>(size_t{din} * din);
    if (matrix == nullptr || gram == nullptr) {
      Release();
      NoMemory();
    }
    rows = d;
    columns = din;
  }
};
Scratch gScratch;

// Determinant by Gaussian elimination with partial pivoting (the largest
// non-zero magnitude, the first on ties), destroying a.
double Determinant(double *a, uint32_t n) {
  double product = 1.0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t pivotRow = n;
    double largest = 0.0;
    for (uint32_t r = k; r < n; ++r) {
      const double magnitude = std::fabs(a[size_t{r} * n + k]);
      if (magnitude > largest) {
        largest = magnitude;
        pivotRow = r;
      }
    }
    if (pivotRow == n) return 0.0;
    if (pivotRow != k) {
      for (uint32_t j = 0; j < n; ++j) std::swap(a[size_t{k} * n + j], a[size_t{pivotRow} * n + j]);
      product = -product;
    }
    const double pivot = a[size_t{k} * n + k];
    product *= pivot;
    for (uint32_t i = k + 1; i < n; ++i) {
      const double factor = a[size_t{i} * n + k] / pivot;
      for (uint32_t j = k + 1; j < n; ++j) a[size_t{i} * n + j] -= factor * a[size_t{k} * n + j];
    }
  }
  return product;
}

}  // namespace

TavoLabelerAlg2::TavoLabelerAlg2(const Config &config)
    : outputCount_(config.outputCount),
      full_(config.full != 0),
      neighbourCount_(config.neighbourCount),
      configuredNeighbourCount_(config.neighbourCount),
      minimumEvaluations_(std::max(config.minimumEvaluations, kMinimumEvaluationsFloor)),
      maximumCost_(config.maximumCost) {}

TavoLabelerAlg2::~TavoLabelerAlg2() { Release(); }

void TavoLabelerAlg2::ForcePath(Path path) { gForcedPath = path; }

void TavoLabelerAlg2::SetThreads(uint32_t threads) { gThreads = threads; }

bool TavoLabelerAlg2::PathAvailable(Path path) {
  switch (path) {
    case Path::kAuto:
    case Path::kScalar:
      return true;
    case Path::kPairs:
    case Path::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Path::kAvx2:
      return HasAvx2();
    case Path::kAvx512:
      return HasAvx512();
  }
  return false;
}

const char *TavoLabelerAlg2::PathName(Path path) {
  switch (path) {
    case Path::kAuto:
      return "auto";
    case Path::kScalar:
      return "scalar";
    case Path::kPairs:
      return "pairs";
    case Path::kSse2:
      return "sse2";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512:
      return "avx512";
  }
  return "unknown";
}

namespace {

// The path that Create binds: forced, named by the environment, or the
// best one available.
TavoLabelerAlg2::Path ChoosePath() {
  using Path = TavoLabelerAlg2::Path;
  Path wanted = gForcedPath;
  if (wanted == Path::kAuto) {
    if (const char *name = getenv("ZENTO_LABELER_PATH")) {
      for (Path p : {Path::kScalar, Path::kPairs, Path::kSse2, Path::kAvx2, Path::kAvx512}) {
        if (strcmp(name, TavoLabelerAlg2::PathName(p)) == 0) wanted = p;
      }
    }
  }
  if (wanted != Path::kAuto && TavoLabelerAlg2::PathAvailable(wanted)) return wanted;
  for (Path p : {Path::kAvx512, Path::kAvx2, Path::kSse2, Path::kScalar}) {
    if (TavoLabelerAlg2::PathAvailable(p)) return p;
  }
  return Path::kScalar;
}

}  // namespace

void TavoLabelerAlg2::Release() {
  created_ = false;
  image_.reset();
  FreeArray(components_);
  FreeArray(neighbourLists_);
  FreeArray(matrices_);
  FreeArray(offsets_);
  FreeArray(logDeterminants_);
  FreeArray(transformedWide_);
  FreeArray(sortBuffer_);
  FreeArray(fullRecords_);
  FreeArray(workRecords_);
  FreeArray(workDistances_);
  FreeArray(chosenRows_);
  FreeArray(selection_);
  FreeArray(bestSlot_);
  FreeArray(bestCost_);
  FreeArray(expanded_);
  FreeArray(candidates_);
  FreeArray(touched_);
  free(groups_);
  groups_ = nullptr;
  FreeArray(groupInputs_);
  FreeArray(laneCosts_);
  FreeArray(laneLeaves_);
  FreeArray(groupLeaves_);
  FreeArray(sortSpare_);
  workers_.reset();
  FreeArray(partGroups_);
  FreeArray(partEvaluations_);
  partCount_ = 1;
  groupCount_ = 0;
  path_ = Path::kScalar;
  touchedCount_ = 0;
  dimension_ = inputDimension_ = slots_ = storedNeighbours_ = 0;
  leaves_ = transforms_ = records_ = 0;
  transformType_ = 0;
  fastData_ = false;
  carried_[0] = carried_[1] = 0.0f;
  silenceMask_ = 0;
  tiedTable_ = nullptr;
  tiedCount_ = -1;
  regressionTree_ = nullptr;
  treeCount_ = -1;
  iterations_ = 0;
  neighbourCount_ = configuredNeighbourCount_;
  fullRecordCount_ = candidateCount_ = queued_ = evaluations_ = 0;
}

uint16_t TavoLabelerAlg2::Create(const uint8_t *image, size_t size) {
  Release();
  if (image == nullptr) return kNoImage;
  const LabelerImage view = LabelerImage::Validate(image, size, ModuleCode::Labeler);
  const LabelerImageHeader &h = view.Header();
  fastData_ = view.HasFastData();
  transformType_ = view.TransformType();
  dimension_ = view.Dimension();
  inputDimension_ = view.InputDimension();
  slots_ = view.Slots();
  storedNeighbours_ = view.NeighbourCount();
  leaves_ = view.Leaves();
  transforms_ = view.Transforms();
  records_ = view.MixtureRecords();
  carried_[0] = view.CarriedValue(0);
  carried_[1] = view.CarriedValue(1);

  char text[96];
  if (!full_ && !fastData_) Fail("Unsuported Labeler type \"fast\"");
  if (fastData_) {
    if (neighbourCount_ > storedNeighbours_) {
      snprintf(text, sizeof text, "Too many NNs %u %u", unsigned{neighbourCount_},
               storedNeighbours_);
      Fail(text);
    }
  } else {
    neighbourCount_ = static_cast<uint16_t>(storedNeighbours_);
  }
  if (outputCount_ > leaves_) {
    snprintf(text, sizeof text, "Too many output Leaves %u %u", unsigned{outputCount_}, leaves_);
    Fail(text);
  }
  if (transformType_ > LabelerImage::kTransformMatrix) {
    snprintf(text, sizeof text, "Unsuported type of transformation\n\treal     %c",
             static_cast<char>(transformType_));
    Fail(text);
  }
  // The silence leaves need a slot that all three use.
  silenceMask_ = 0;
  bool sharedSlot = false;
  for (uint32_t s = 0; s < slots_; ++s) {
    bool used = true;
    for (uint32_t l = 0; l < LabelerImage::kFirstNonSilenceLeaf; ++l) {
      used = used && view.Mixture(l, s).gaussian != -1;
    }
    if (!used) continue;
    sharedSlot = true;
    if (s < kFastSlots) silenceMask_ |= 1u << s;
  }
  if (!sharedSlot) Fail("No active mixtures in sil states\n");

  const bool matrices = transformType_ == LabelerImage::kTransformMatrixOffset ||
                        transformType_ == LabelerImage::kTransformMatrix;
  const bool offsets = transformType_ == LabelerImage::kTransformOffset ||
                       transformType_ == LabelerImage::kTransformMatrixOffset;
  const uint32_t vectors = transformType_ == LabelerImage::kTransformNone ? 1 : transforms_;
  const uint32_t gaussians = view.Gaussians();

  // Pointer tables into the image.
  if (matrices) {
    AllocateOrFail(matrices_, transforms_);
    AllocateOrFail(logDeterminants_, transforms_);
    for (uint32_t t = 0; t < transforms_; ++t) {
      matrices_[t] = view.Matrix(t);
      logDeterminants_[t] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (offsets) {
    AllocateOrFail(offsets_, transforms_);
    for (uint32_t t = 0; t < transforms_; ++t) offsets_[t] = view.Offset(t);
  }
  AllocateOrFail(transformedWide_, size_t{vectors} * dimension_);
  AllocateOrFail(components_, records_);
  AllocateOrFail(fullRecords_, gaussians);
  if (fastData_) AllocateOrFail(neighbourLists_, records_);
  fullRecordCount_ = 0;
  for (uint32_t r = 0; r < records_; ++r) {
    const MixtureRecord &m = view.Mixtures()[r];
    Component &c = components_[r];
    c.leaf = r / slots_;
    c.costConstant = m.costConstant;
    if (m.gaussian == -1) {
      c.mean = c.inverseVariance = nullptr;
      c.input = nullptr;
      if (fastData_) neighbourLists_[r] = nullptr;
      continue;
    }
    const auto n = static_cast<uint32_t>(m.gaussian);
    c.mean = view.Mean(n);
    c.inverseVariance = view.InverseVariance(n);
    const uint32_t t =
        transformType_ == LabelerImage::kTransformNone ? 0 : static_cast<uint32_t>(m.transform);
    c.input = transformedWide_ + size_t{t} * dimension_;
    if (fastData_) neighbourLists_[r] = view.Neighbours(n);
    fullRecords_[fullRecordCount_++] = r;
  }

  // Work buffers.
  sortBuffer_ = AllocateArray<SortEntry>(leaves_);
  if (sortBuffer_ == nullptr) return kNoMemory;
  AllocateOrFail(workRecords_, std::max(gaussians, kBatch));
  AllocateOrFail(workDistances_, std::max(gaussians, kBatch));
  path_ = ChoosePath();
  if (full_ && IsGroupPath(path_)) {
    LayOutGroups();
    SplitGroups(ChooseThreads());
  }
  if (fastData_) {
    AllocateOrFail(chosenRows_, dimension_);
    AllocateOrFail(selection_, leaves_);
    AllocateOrFail(bestSlot_, size_t{leaves_} + 1);
    AllocateOrFail(bestCost_, size_t{leaves_} + 1);
    AllocateOrFail(expanded_, size_t{leaves_} + 1);
    AllocateOrFail(touched_, leaves_);
    candidateCount_ = uint32_t{outputCount_} + kExtraCandidates;
    AllocateOrFail(candidates_, candidateCount_);
    // Every leaf and the sentinel at rest: no cost yet, not expanded; the
    // sentinel counts as expanded.
    for (uint32_t l = 0; l <= leaves_; ++l) {
      bestCost_[l] = maximumCost_;
      bestSlot_[l] = 0;
      expanded_[l] = 0;
    }
    expanded_[leaves_] = 1;
    touchedCount_ = 0;
  }

  if (h.tiedCount != 0) {
    tiedTable_ = view.TiedTable();
    tiedCount_ = static_cast<int32_t>(h.tiedCount);
  }
  if (h.treeCount != 0) {
    regressionTree_ = view.RegressionTree();
    treeCount_ = h.treeCount;
    iterations_ = h.iterations;
  }
  image_ = view;
  created_ = true;
  return kOk;
}

void TavoLabelerAlg2::LayOutGroups() {
  // A group ends after kGroupLanes records or where the transform changes.
  uint32_t count = 0;
  for (uint32_t k = 0, lanes = 0; k < fullRecordCount_; ++k) {
    const bool sameInput =
        lanes > 0 && components_[fullRecords_[k]].input == components_[fullRecords_[k - 1]].input;
    if (lanes == 0 || lanes == kGroupLanes || !sameInput) {
      ++count;
      lanes = 0;
    }
    ++lanes;
  }
  const size_t floats = GroupFloats(dimension_);
  groups_ = static_cast<float *>(aligned_alloc(64, std::max<size_t>(count, 1) * floats * 4));
  if (groups_ == nullptr) NoMemory();
  AllocateOrFail(groupInputs_, count);
  AllocateOrFail(laneCosts_, size_t{count} * kGroupLanes);
  AllocateOrFail(laneLeaves_, size_t{count} * kGroupLanes);
  AllocateOrFail(groupLeaves_, size_t{count} * 2);
  AllocateOrFail(sortSpare_, leaves_);
  // Padding lanes: mean 0, inverse variance 0.
  memset(groups_, 0, size_t{count} * floats * sizeof(float));
  uint32_t group = 0, lane = 0;
  for (uint32_t k = 0; k < fullRecordCount_; ++k) {
    const uint32_t r = fullRecords_[k];
    const Component &c = components_[r];
    if (k == 0 || lane == kGroupLanes || c.input != components_[fullRecords_[k - 1]].input) {
      if (k > 0) ++group;
      lane = 0;
      groupInputs_[group] = c.input;
      groupLeaves_[2 * group] = static_cast<uint16_t>(c.leaf);
      for (uint32_t j = 0; j < kGroupLanes; ++j) {
        laneCosts_[group * kGroupLanes + j] = 0.0f;
        laneLeaves_[group * kGroupLanes + j] = kNoLeaf;
      }
    }
    float *block = groups_ + group * floats;
    for (uint32_t i = 0; i < dimension_; ++i) {
      block[i * 2 * kGroupLanes + lane] = c.mean[i];
      block[i * 2 * kGroupLanes + kGroupLanes + lane] = c.inverseVariance[i];
    }
    laneCosts_[group * kGroupLanes + lane] = c.costConstant;
    laneLeaves_[group * kGroupLanes + lane] = static_cast<uint16_t>(c.leaf);
    groupLeaves_[2 * group + 1] = static_cast<uint16_t>(c.leaf);
    ++lane;
  }
  groupCount_ = count;
}

void TavoLabelerAlg2::SplitGroups(uint32_t threads) {
  // Several parts per thread of about equal numbers of groups, each
  // starting where a leaf starts, so that every leaf adds its terms on one
  // thread; the threads take the parts one after the other, so that one
  // that runs late leaves its parts to the others.
  constexpr uint32_t kPartsPerThread = 4;
  const uint32_t wanted = threads > 1 ? threads * kPartsPerThread : 1;
  AllocateOrFail(partGroups_, size_t{wanted} + 1);
  uint32_t parts = 0;
  partGroups_[0] = 0;
  for (uint32_t p = 1; p < wanted; ++p) {
    uint32_t g =
        std::max(static_cast<uint32_t>(uint64_t{groupCount_} * p / wanted), partGroups_[parts] + 1);
    while (g < groupCount_ && groupLeaves_[2 * g] == groupLeaves_[2 * (g - 1) + 1]) ++g;
    if (g >= groupCount_) break;
    partGroups_[++parts] = g;
  }
  partGroups_[++parts] = groupCount_;
  partCount_ = parts;
  const uint32_t used = std::min(threads, partCount_);
  AllocateOrFail(partEvaluations_, used);
  if (used > 1) {
    try {
      workers_ = std::make_unique<FrameWorkers>(used);
    } catch (const std::exception &) {
      NoMemory();
    }
  }
}

void TavoLabelerAlg2::RunPart(void *scorer, uint32_t thread) {
  auto *self = static_cast<TavoLabelerAlg2 *>(scorer);
  uint32_t evaluated = 0;
  for (;;) {
    const uint32_t part = self->nextPart_.fetch_add(1, std::memory_order_relaxed);
    if (part >= self->partCount_) break;
    evaluated +=
        self->GroupSums(self->partActive_, self->partGroups_[part], self->partGroups_[part + 1]);
  }
  self->partEvaluations_[thread] = evaluated;
}

void TavoLabelerAlg2::Transform(const float *x) {
  const uint32_t d = dimension_;
  const uint32_t din = inputDimension_;
  switch (transformType_) {
    case LabelerImage::kTransformNone:
      for (uint32_t i = 0; i < d; ++i) transformedWide_[i] = x[i];
      return;
    case LabelerImage::kTransformOffset:
      for (uint32_t t = 0; t < transforms_; ++t) {
        const float *b = offsets_[t];
        double *y = transformedWide_ + size_t{t} * d;
        for (uint32_t i = 0; i < d; ++i) {
          const float sum = b[i] + x[i];
          y[i] = sum;
        }
      }
      return;
    case LabelerImage::kTransformMatrixOffset:
    case LabelerImage::kTransformMatrix:
      for (uint32_t t = 0; t < transforms_; ++t) {
        const float *a = matrices_[t];
        const float *b = offsets_ != nullptr ? offsets_[t] : nullptr;
        double *y = transformedWide_ + size_t{t} * d;
        for (uint32_t i = 0; i < d; ++i) {
          const float *row = a + size_t{i} * din;
          float sum = 0.0f;
          for (uint32_t j = 0; j < din; ++j) {
            const float product = row[j] * x[j];
            sum = product + sum;
          }
          if (b != nullptr) sum = b[i] + sum;
          y[i] = sum;
        }
      }
      return;
    default: {
      char text[64];
      snprintf(text, sizeof text, "Unsuported type of transformation\n\treal     %c",
               static_cast<char>(transformType_));
      Fail(text);
    }
  }
}

void TavoLabelerAlg2::Distances(const uint32_t *records, uint32_t count, float *distances) const {
  const uint32_t d = dimension_;
  uint32_t k = 0;
#if defined(__SSE2__)
  if (path_ != Path::kScalar) {
    const Component *c[8];
    for (; k + 8 <= count; k += 8) {
      for (int j = 0; j < 8; ++j) c[j] = components_ + records[k + j];
      Pairs8(c, d, distances + k);
    }
    for (; k + 2 <= count; k += 2) {
      Pair(components_[records[k]], components_[records[k + 1]], d, distances + k);
    }
  }
#endif
  for (; k < count; ++k) distances[k] = Chain(components_[records[k]], d);
}

uint16_t TavoLabelerAlg2::Compute(const float *x, float *scores, uint16_t *leaves, uint16_t &status,
                                  const uint8_t *active) {
  if (!created_) return kNotCreated;
  // A component that is exactly zero marks a frame the front end could not
  // analyse.
  for (uint32_t i = inputDimension_; i-- > 0;) {
    if (x[i] == 0.0f) {
      status = kNotScored;
      return kOk;
    }
  }
  if (status == kNotScored) return kOk;
  Transform(x);
  if (full_) {
    FullLabeler(scores, leaves, active);
  } else {
    FastLabeler(x, scores, leaves, active);
  }
  return kOk;
}

uint32_t TavoLabelerAlg2::GroupSums(const uint8_t *active, uint32_t firstGroup,
                                    uint32_t lastGroup) {
  // Distances a few groups at a time, so that they are still in the
  // first-level cache when their sums are formed.
  constexpr uint32_t kGroupsAtOnce = 32;
  GroupKernel distances = nullptr;
#if defined(__SSE2__)
  distances = GroupDistancesSse2;
#endif
#if defined(ZENTO_LABELER_AVX2)
  if (path_ == Path::kAvx2) distances = GroupDistancesAvx2;
  if (path_ == Path::kAvx512) distances = GroupDistancesAvx512;
#endif
  uint32_t evaluated = 0;
  float distanceChunk[kGroupsAtOnce * kGroupLanes];
  uint32_t leaf = kNoLeaf;
  double lowest = 0.0;  // the lowest cost added to the sum of leaf
  for (uint32_t first = firstGroup; first < lastGroup; first += kGroupsAtOnce) {
    const uint32_t last = std::min(first + kGroupsAtOnce, lastGroup);
    uint32_t from = first;
    while (from < last) {
      // Runs of groups with an active leaf.
      uint32_t to = from;
      if (active != nullptr) {
        const auto any = [&](uint32_t g) {
          for (uint32_t l = groupLeaves_[2 * g]; l <= groupLeaves_[2 * g + 1]; ++l) {
            if (active[l] != 0) return true;
          }
          return false;
        };
        while (from < last && !any(from)) ++from;
        to = from;
        while (to < last && any(to)) ++to;
      } else {
        to = last;
      }
      if (from == to) break;
      distances(groups_, groupInputs_, from, to, dimension_, distanceChunk);
      const uint32_t base = from * kGroupLanes;
      for (uint32_t k = base; k < to * kGroupLanes; ++k) {
        const uint16_t l = laneLeaves_[k];
        if (l == kNoLeaf || (active != nullptr && active[l] == 0)) continue;
        ++evaluated;
        const double cost =
            static_cast<double>(laneCosts_[k]) + static_cast<double>(distanceChunk[k - base]);
        if (cost > kUnderflowCost) continue;
        if (l != leaf) {
          leaf = l;
          lowest = cost;
        } else if (cost > lowest + kNegligibleCost) {
          continue;
        } else if (cost < lowest) {
          lowest = cost;
        }
        sortBuffer_[leaf].sum += std::exp(-0.5 * cost);
      }
      from = to;
    }
  }
  return evaluated;
}

void TavoLabelerAlg2::SortSums() {
  const BetterSum better;
  if (IsGroupPath(path_)) {
    RadixSortSums(sortBuffer_, sortSpare_, leaves_);
  } else if (outputCount_ == leaves_) {
    std::sort(sortBuffer_, sortBuffer_ + leaves_, better);
  } else {
    std::partial_sort(sortBuffer_, sortBuffer_ + outputCount_, sortBuffer_ + leaves_, better);
  }
}

void TavoLabelerAlg2::FullLabeler(float *scores, uint16_t *leaves, const uint8_t *active) {
  for (uint32_t l = 0; l < leaves_; ++l) {
    sortBuffer_[l].sum = 0.0;
    sortBuffer_[l].leaf = static_cast<uint16_t>(l);
  }
  if (groups_ != nullptr) {
    if (workers_ != nullptr) {
      partActive_ = active;
      nextPart_.store(0, std::memory_order_relaxed);
      workers_->Run(RunPart, this);
      evaluations_ = 0;
      for (uint32_t t = 0; t < workers_->Threads(); ++t) evaluations_ += partEvaluations_[t];
    } else {
      evaluations_ = GroupSums(active, 0, groupCount_);
    }
    FinishFull(scores, leaves);
    return;
  }
  const uint32_t *records = fullRecords_;
  uint32_t count = fullRecordCount_;
  if (active != nullptr) {
    count = 0;
    for (uint32_t k = 0; k < fullRecordCount_; ++k) {
      const uint32_t r = fullRecords_[k];
      if (active[components_[r].leaf] != 0) workRecords_[count++] = r;
    }
    records = workRecords_;
  }
  // Chunks keep the distances in the first-level cache; the sums run in
  // record order, so each leaf adds its slots in slot order.
  float distances[kChunk];
  for (uint32_t k = 0; k < count; k += kChunk) {
    const uint32_t n = std::min(kChunk, count - k);
    Distances(records + k, n, distances);
    for (uint32_t j = 0; j < n; ++j) {
      const Component &c = components_[records[k + j]];
      const double cost = static_cast<double>(c.costConstant) + static_cast<double>(distances[j]);
      // Adding the zero of an underflow changes nothing; exp is slow to
      // produce it.
      if (!(cost > kUnderflowCost)) sortBuffer_[c.leaf].sum += std::exp(-0.5 * cost);
    }
  }
  evaluations_ = count;
  FinishFull(scores, leaves);
}

void TavoLabelerAlg2::FinishFull(float *scores, uint16_t *leaves) {
  // A frame that produced no number ranks its leaves with the empty ones.
  for (uint32_t l = 0; l < leaves_; ++l) {
    if (std::isnan(sortBuffer_[l].sum)) sortBuffer_[l].sum = 0.0;
  }
  SortSums();
  for (uint32_t r = 0; r < outputCount_; ++r) {
    leaves[r] = sortBuffer_[r].leaf;
    const double sum = sortBuffer_[r].sum;
    scores[r] = sum == 0.0 ? kFloorScore : static_cast<float>(-std::log10(sum));
  }
}

uint32_t TavoLabelerAlg2::Select(const float *x, const uint8_t *active) {
  const LabelerImage &image = *image_;
  const uint32_t d = dimension_;
  const uint32_t l = leaves_;
  for (uint32_t i = 0; i < d; ++i) {
    const float *t = image.Thresholds(i);
    uint32_t q = 0;
    for (uint32_t k = 0; k < LabelerImage::kThresholds; ++k) q += t[k] <= x[i] ? 1 : 0;
    chosenRows_[i] = image.BinMasks(i, q);
  }
  // Intersect the rows a block of leaves at a time, stopping once the
  // whole block is empty.
  uint32_t first = 0;
  for (; first + kLeafBlock <= l; first += kLeafBlock) {
    uint32_t mask[kLeafBlock];
    memcpy(mask, chosenRows_[0] + first, sizeof mask);
    for (uint32_t i = 1; i < d; ++i) {
      const uint32_t *row = chosenRows_[i] + first;
      __builtin_prefetch(row + 4 * kLeafBlock);
      uint32_t any = 0;
      for (uint32_t k = 0; k < kLeafBlock; ++k) {
        mask[k] &= row[k];
        any |= mask[k];
      }
      if (any == 0) break;
    }
    memcpy(selection_ + first, mask, sizeof mask);
  }
  for (; first < l; ++first) {
    uint32_t mask = chosenRows_[0][first];
    for (uint32_t i = 1; i < d && mask != 0; ++i) mask &= chosenRows_[i][first];
    selection_[first] = mask;
  }
  if (active != nullptr) {
    for (uint32_t k = 0; k < l; ++k) {
      if (active[k] == 0) selection_[k] = 0;
    }
  }
  const auto countSelection = [&] {
    uint32_t count = 0;
    for (uint32_t k = 0; k < l; ++k) count += Bits(selection_[k]);
    return count;
  };
  uint32_t count = countSelection();
  if (count > kSelectionLimit) {
    const uint32_t *restriction = image.RestrictionMasks();
    for (uint32_t k = 0; k < l; ++k) selection_[k] &= restriction[k];
    count = countSelection();
  }
  if (count == 0) {
    memcpy(selection_, image.FallbackMasks(), size_t{l} * sizeof(uint32_t));
    count = countSelection();
  }
  for (uint32_t k = 0; k < LabelerImage::kFirstNonSilenceLeaf; ++k) selection_[k] = silenceMask_;
  return count;
}

void TavoLabelerAlg2::Queue(uint32_t leaf, uint32_t slot) {
  const uint32_t record = (leaf << kSlotBits) + slot;
  if (record >= records_ || components_[record].mean == nullptr) InconsistentComponent(leaf, slot);
  Prefetch(components_[record], dimension_);
  workRecords_[queued_++] = record;
  if (queued_ == kBatch) Flush();
}

void TavoLabelerAlg2::Flush() {
  if (queued_ == 0) return;
  Distances(workRecords_, queued_, workDistances_);
  for (uint32_t k = 0; k < queued_; ++k) {
    const uint32_t record = workRecords_[k];
    const Component &c = components_[record];
    float cost = static_cast<float>(static_cast<double>(workDistances_[k]) +
                                    static_cast<double>(c.costConstant));
    if (cost > maximumCost_) cost = maximumCost_;
    const auto leaf = static_cast<uint16_t>(c.leaf);
    if (cost < bestCost_[leaf] && cost < bestCost_[candidates_[candidateCount_ - 1]]) {
      Insert(cost, leaf, static_cast<uint8_t>(record & (kFastSlots - 1)));
    }
  }
  evaluations_ += queued_;
  queued_ = 0;
}

bool TavoLabelerAlg2::Expand(const uint8_t *active, uint32_t &scored) {
  // Every entry before firstUnexpanded_ is expanded.
  uint32_t position = firstUnexpanded_;
  while (position < candidateCount_ && expanded_[candidates_[position]] != 0) ++position;
  firstUnexpanded_ = position;
  if (position == candidateCount_) return false;
  const uint16_t leaf = candidates_[position];
  expanded_[leaf] = 1;
  firstUnexpanded_ = position + 1;
  const uint32_t *list = neighbourLists_[(uint32_t{leaf} << kSlotBits) + bestSlot_[leaf]];
  scored = 0;
  constexpr uint32_t kAhead = 8;
  for (uint32_t j = 0; j < neighbourCount_; ++j) {
    if (j + kAhead < neighbourCount_) __builtin_prefetch(components_ + list[j + kAhead]);
    const uint32_t record = list[j];
    const uint32_t other = record >> kSlotBits;
    const uint32_t bit = 1u << (record & (kFastSlots - 1));
    if (active != nullptr && active[other] == 0) continue;
    if ((selection_[other] & bit) != 0) continue;
    if (components_[record].mean == nullptr) {
      InconsistentComponent(other, record & (kFastSlots - 1));
    }
    selection_[other] |= bit;
    ++scored;
    Prefetch(components_[record], dimension_);
    workRecords_[queued_++] = record;
    if (queued_ == kBatch) Flush();
  }
  Flush();
  return true;
}

void TavoLabelerAlg2::FastLabeler(const float *x, float *scores, uint16_t *leaves,
                                  const uint8_t *active) {
  uint32_t count = Select(x, active);
  // Only the leaves that entered the list last frame are not at rest.
  for (uint32_t k = 0; k < touchedCount_; ++k) {
    const uint16_t l = touched_[k];
    bestCost_[l] = maximumCost_;
    bestSlot_[l] = 0;
    expanded_[l] = 0;
  }
  touchedCount_ = 0;
  const auto sentinel = static_cast<uint16_t>(leaves_);
  for (uint32_t k = 0; k < candidateCount_; ++k) candidates_[k] = sentinel;
  evaluations_ = 0;
  queued_ = 0;
  firstUnexpanded_ = 0;

  for (uint32_t l = 0; l < leaves_; ++l) {
    uint32_t mask = selection_[l];
    if (mask == 0 || (active != nullptr && active[l] == 0)) continue;
    while (mask != 0) {
      Queue(l, static_cast<uint32_t>(std::countr_zero(mask)));
      mask &= mask - 1;
    }
  }
  Flush();

  while (count < minimumEvaluations_) {
    uint32_t scored = 0;
    if (!Expand(active, scored)) break;
    count += scored;
  }

  for (uint32_t r = 0; r < outputCount_; ++r) {
    const uint16_t leaf = candidates_[r];
    leaves[r] = leaf;
    const float cost = bestCost_[leaf];
    scores[r] = cost == maximumCost_ ? maximumCost_ : static_cast<float>(cost * kScoreScale);
  }
}

void TavoLabelerAlg2::Insert(float cost, uint16_t leaf, uint8_t slot) {
  uint16_t *list = candidates_;
  float *best = bestCost_;
  const int32_t m = static_cast<int32_t>(candidateCount_);

  // Where the new cost goes: before the last equal entry examined, or after
  // a run of lower ones.
  int32_t low = 0, high = m - 1, position = 0;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    position = middle;
    if (best[list[middle]] > cost) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  if (cost > best[list[position]]) ++position;

  if (list[position] != leaf) {
    const float old = best[leaf];
    const float last = best[list[m - 1]];
    if (old > last || old == maximumCost_) {
      // Not in the list: the last entry drops out.
      memmove(list + position + 1, list + position,
              static_cast<size_t>(m - 1 - position) * sizeof *list);
    } else {
      // In the list behind the new position: find it among the entries of
      // its old cost.
      int32_t found = m - 1;
      low = position + 1;
      high = m - 1;
      while (low <= high) {
        const int32_t middle = (low + high) / 2;
        found = middle;
        const float c = best[list[middle]];
        if (c == old) break;
        if (c > old) {
          high = middle - 1;
        } else {
          low = middle + 1;
        }
      }
      char text[128];
      if (best[list[found]] != old) {
        snprintf(text, sizeof text, "Inconsistent FastLabeler Buffer %g %g\n",
                 static_cast<double>(old), static_cast<double>(best[list[found]]));
        Fail(text);
      }
      int32_t at = -1;
      for (int32_t i = found; i > position && best[list[i]] == old; --i) {
        if (list[i] == leaf) {
          at = i;
          break;
        }
      }
      for (int32_t i = found + 1; at < 0 && i < m && best[list[i]] == old; ++i) {
        if (list[i] == leaf) at = i;
      }
      if (at < 0) {
        // Only a leaf that tied with the last entry may have dropped out;
        // it takes the place of an entry of the same cost.
        if (old != last) {
          snprintf(text, sizeof text, "Inconsistent FastLabeler Buffer [leaf %u and leaf %u]\n",
                   unsigned{leaf}, unsigned{list[found]});
          Fail(text);
        }
        at = found;
      }
      memmove(list + position + 1, list + position,
              static_cast<size_t>(at - position) * sizeof *list);
    }
    list[position] = leaf;
  }
  if (best[leaf] == maximumCost_) touched_[touchedCount_++] = leaf;
  best[leaf] = cost;
  bestSlot_[leaf] = slot;
  expanded_[leaf] = 0;
  firstUnexpanded_ = std::min(firstUnexpanded_, static_cast<uint32_t>(position));
}

uint16_t TavoLabelerAlg2::ReachedCount(const float *scores) const {
  uint16_t count = outputCount_;
  while (count > 0 && scores[count - 1] == maximumCost_) --count;
  return count;
}

double TavoLabelerAlg2::LogDeterminant(uint32_t transform) {
  double &cached = logDeterminants_[transform];
  if (!std::isnan(cached)) return cached;
  const uint32_t d = dimension_;
  const uint32_t din = inputDimension_;
  gScratch.Dimension(d, din);
  const float *source = matrices_[transform];
  for (size_t k = 0; k < size_t{d} * din; ++k) gScratch.matrix[k] = source[k];
  // AᵀA, Din × Din.
  for (uint32_t i = 0; i < din; ++i) {
    for (uint32_t j = 0; j < din; ++j) {
      double sum = 0.0;
      for (uint32_t k = 0; k < d; ++k) {
        sum += gScratch.matrix[size_t{k} * din + i] * gScratch.matrix[size_t{k} * din + j];
      }
      gScratch.gram[size_t{i} * din + j] = sum;
    }
  }
  const double determinant = Determinant(gScratch.gram, din);
  // A singular transform makes every likelihood on it zero.
  cached = determinant > 0.0 ? std::log(determinant) : -std::numeric_limits<double>::infinity();
  return cached;
}

uint16_t TavoLabelerAlg2::MixtureLikelihood(const float *x, uint32_t leaf, uint32_t slot,
                                            float *out) {
  if (x == nullptr && leaf == 0 && slot == 0 && out == nullptr) {
    gScratch.Release();
    return kOk;
  }
  if (!created_) return kNotCreated;
  if (x == nullptr || out == nullptr || leaf >= leaves_ || slot >= slots_) return kNotFound;
  const uint32_t record = leaf * slots_ + slot;
  const Component &c = components_[record];
  if (c.mean == nullptr) return kNotFound;
  double g = c.costConstant;
  if (matrices_ != nullptr) {
    g -= LogDeterminant(static_cast<uint32_t>(image_->Mixtures()[record].transform));
  }
  float d = 0.0f;
  for (uint32_t i = 0; i < dimension_; ++i) {
    d = static_cast<float>(Term(static_cast<double>(x[i]), c.mean[i], c.inverseVariance[i]) +
                           static_cast<double>(d));
  }
  *out = static_cast<float>(std::exp(-0.5 * (g + static_cast<double>(d))));
  return kOk;
}

}  // namespace zento
