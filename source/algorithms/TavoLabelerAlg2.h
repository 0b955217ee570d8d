// The acoustic scorer: for one feature frame, the N most likely tied states
// (leaves) of a labeler image with their negative base-10 log likelihoods,
// best first.
//
// Two methods. The full labeler evaluates every Gaussian of every leaf and
// combines each mixture exactly. The fast labeler selects a few hundred
// Gaussians by per-dimension quantisation bins of the input, widens the
// selection through each best Gaussian's nearest-neighbour list until a
// minimum number of evaluations is reached, and approximates each leaf by
// its best component.
//
// The image is used in place and must stay unchanged while it is bound:
// Create validates it and builds pointer tables into it plus every work
// buffer; Compute allocates nothing. A component's cost is
// g + Σᵢ pᵢ·(yᵢ − μᵢ)², accumulated in double and rounded to single after
// every component, on the vector y of the record's feature transform.
//
// Statuses are 16-bit codes, 1 = success. Create and Compute raise engine
// exceptions (ModuleCode Labeler) for a model they cannot score.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Image/LabelerImage.h"
#include "algorithms/FrameWorkers.h"

namespace zento {

class TavoLabelerAlg2 {
 public:
  // Status codes.
  static constexpr uint16_t kOk = 1;
  static constexpr uint16_t kNotFound = 2;    // MixtureLikelihood: no such component
  static constexpr uint16_t kNoMemory = 3;    // Create: the sort buffer
  static constexpr uint16_t kNotCreated = 5;  // Compute, MixtureLikelihood: nothing bound
  static constexpr uint16_t kNoImage = 114;   // Create: null image

  // Frame status of Compute.
  static constexpr uint16_t kScoreFrame = 1;  // a speech frame to score
  static constexpr uint16_t kNotScored = 2;   // skip (in) / rejected (out)

  static constexpr uint16_t kMinimumEvaluationsFloor = 500;
  static constexpr uint32_t kSelectionLimit = 450;  // restriction masks above it
  static constexpr double kScoreScale = 0.2171472;  // 0.5 · log10 e
  static constexpr float kFloorScore = 9999.0f;     // full labeler, zero likelihood
  static constexpr uint16_t kExtraCandidates = 5;   // candidate list: N + 5

  // Given by the labeler unit.
  struct Config {
    uint16_t outputCount = 0;           // N, leaves reported per frame
    uint8_t full = 1;                   // 1: full labeler; 0: fast labeler
    uint16_t neighbourCount = 50;       // taken from each neighbour list when expanding
    uint16_t minimumEvaluations = 500;  // fast labeler; below 500 acts as 500
    float maximumCost = 2000.1f;        // fast labeler cost ceiling
    uint8_t unused = 1;                 // carried, not read
  };

  explicit TavoLabelerAlg2(const Config &config);
  virtual ~TavoLabelerAlg2();
  TavoLabelerAlg2(const TavoLabelerAlg2 &) = delete;
  TavoLabelerAlg2 &operator=(const TavoLabelerAlg2 &) = delete;

  // Binds the image of size bytes. Returns kNoImage for a null image,
  // kNoMemory when the sort buffer cannot be allocated, else kOk. Raises
  // (ModuleCode Labeler) "Invalid labeler image: ..." for an image whose
  // offsets, counts or indices do not fit it, "Unsuported Labeler type
  // \"fast\"", "Too many NNs " nn " " K, "Too many output Leaves " N " " L,
  // "Unsuported type of transformation\n\treal     " + type character,
  // "No active mixtures in sil states\n" and "Not enough memory.". A bound
  // image is released first; after a failure nothing is bound.
  uint16_t Create(const uint8_t *image, size_t size);

  // Frees every work buffer and table and forgets the image; Create can
  // then bind another one. The destructor calls it.
  void Release();

  // Scores one frame. x: Din floats. scores, leaves: N entries each,
  // ascending scores (best first). status: kScoreFrame to score; a frame
  // with a component exactly 0.0 gets kNotScored and no scores; a frame
  // arriving with kNotScored is left alone. active: null, or L bytes of
  // which 0 excludes a leaf from selection and scoring. Returns kOk, or
  // kNotCreated when nothing is bound. The fast labeler reports an
  // unreached leaf with the maximum cost itself and may report the leaf
  // number L (no leaf) when fewer than N leaves were reached; it raises
  // "Inconsistent [leave:mixture] [l:s]\n" and "Inconsistent FastLabeler
  // Buffer ...\n" for selection tables that name empty slots.
  uint16_t Compute(const float *x, float *scores, uint16_t *leaves, uint16_t &status,
                   const uint8_t *active = nullptr);

  // How many of a scored frame's N entries name reached leaves: the
  // entries at the end that carry the maximum cost (unreached places of
  // the fast labeler) are left out; the full labeler's 9999.0 counts.
  uint16_t ReachedCount(const float *scores) const;

  // The weighted likelihood exp(−0.5 · (g′ + d)) of one component on x as
  // given (no transform applied), where g′ = g − ln det(AᵀA) with the
  // component's transform matrix A when the model has matrices. Returns
  // kOk, kNotFound for a leaf, slot or empty record that names no
  // component, kNotCreated when nothing is bound. Uses process-wide double
  // scratch matrices: not reentrant; a call with all four arguments zero
  // (null x, leaf 0, slot 0, null out) releases them and returns kOk.
  uint16_t MixtureLikelihood(const float *x, uint32_t leaf, uint32_t slot, float *out);

  // Configuration (after Create: the values in force).
  uint16_t OutputCount() const { return outputCount_; }
  bool IsFull() const { return full_; }
  uint16_t NeighbourCount() const { return neighbourCount_; }
  uint16_t MinimumEvaluations() const { return minimumEvaluations_; }
  float MaximumCost() const { return maximumCost_; }

  // The bound model (valid after a successful Create).
  bool IsCreated() const { return created_; }
  const LabelerImage *Image() const { return image_ ? &*image_ : nullptr; }
  uint32_t Dimension() const { return dimension_; }
  uint32_t InputDimension() const { return inputDimension_; }
  uint32_t Slots() const { return slots_; }
  uint32_t Leaves() const { return leaves_; }
  uint32_t Transforms() const { return transforms_; }
  uint32_t MixtureRecords() const { return records_; }
  uint8_t TransformType() const { return transformType_; }
  bool HasFastData() const { return fastData_; }
  float CarriedValue(int index) const { return carried_[index]; }
  // The slots non-empty in all three silence leaves (slots 0 to 31).
  uint32_t SilenceMask() const { return silenceMask_; }
  // Tied triphone table: null and −1 when the image has none.
  const TiedlistRecord *TiedTable() const { return tiedTable_; }
  int32_t TiedCount() const { return tiedCount_; }
  // Regression tree: null, −1 and 0 when the image has none.
  const RegressionTreeRecord *RegressionTree() const { return regressionTree_; }
  int32_t TreeCount() const { return treeCount_; }
  uint8_t Iterations() const { return iterations_; }

  // Gaussians evaluated by the last scored frame.
  uint32_t Evaluations() const { return evaluations_; }

  // How the full labeler evaluates its Gaussians. Every path gives the
  // same scores bit for bit.
  //   kScalar: one Gaussian after the other, in double (the reference);
  //   kPairs: two Gaussians per SSE2 register, read through the pointer
  //     tables;
  //   kSse2, kAvx2, kAvx512: eight Gaussians side by side per dimension
  //     from a copy laid out at Create (structure of arrays), with SSE2,
  //     AVX2 or AVX-512 registers, skipping the exponentials that cannot
  //     change a leaf's sum.
  // Create picks the path: the one forced by ForcePath, else the one the
  // environment variable ZENTO_LABELER_PATH names (scalar, pairs, sse2,
  // avx2, avx512), else the widest of AVX-512, AVX2 and SSE2 that the
  // processor has. A path the processor or the build lacks falls back to
  // the best one available.
  // The fast labeler evaluates scattered Gaussians through the pointer
  // tables: one by one on kScalar, in pairs on the other paths.
  enum class Path : uint8_t { kAuto, kScalar, kPairs, kSse2, kAvx2, kAvx512 };
  // Forces the path of every later Create (kAuto: choose as above); for
  // tests and benchmarks.
  static void ForcePath(Path path);
  static bool PathAvailable(Path path);
  static const char *PathName(Path path);
  // The path of the bound model.
  Path ActivePath() const { return path_; }

  // Threads over which the full labeler (the group paths) splits the leaves
  // of a frame; each leaf's sum stays with one thread, so the scores do
  // not depend on the count. SetThreads sets the count of every later
  // Create (0: the environment variable ZENTO_LABELER_THREADS, else 1).
  static void SetThreads(uint32_t threads);
  // The threads of the bound model (1 when it is not split).
  uint32_t Threads() const { return workers_ != nullptr ? workers_->Threads() : 1; }

 private:
  // One mixture record, resolved: the Gaussian's vectors, the transformed
  // input it is evaluated on, its cost constant. Null mean: empty slot.
  struct Component {
    const float *mean;
    const float *inverseVariance;
    const double *input;
    float costConstant;
    uint32_t leaf;
  };
  struct SortEntry {
    double sum;
    uint16_t leaf;
  };

  bool Allocate();
  void Transform(const float *x);
  void Distances(const uint32_t *records, uint32_t count, float *distances) const;
  void LayOutGroups();
  void FullLabeler(float *scores, uint16_t *leaves, const uint8_t *active);
  // The full labeler's sums over the copy laid out by LayOutGroups.
  uint32_t GroupSums(const uint8_t *active, uint32_t firstGroup, uint32_t lastGroup);
  void SplitGroups(uint32_t threads);
  static void RunPart(void *scorer, uint32_t thread);
  void SortSums();
  // Sorts the sums and writes the N best.
  void FinishFull(float *scores, uint16_t *leaves);
  void FastLabeler(const float *x, float *scores, uint16_t *leaves, const uint8_t *active);
  uint32_t Select(const float *x, const uint8_t *active);
  void Queue(uint32_t leaf, uint32_t slot);
  void Flush();
  // One neighbour expansion; false when every candidate is expanded.
  bool Expand(const uint8_t *active, uint32_t &scored);
  void Insert(float cost, uint16_t leaf, uint8_t slot);
  double LogDeterminant(uint32_t transform);

  // Configuration.
  uint16_t outputCount_;
  bool full_;
  uint16_t neighbourCount_;
  uint16_t configuredNeighbourCount_;
  uint16_t minimumEvaluations_;
  float maximumCost_;

  // The bound model.
  bool created_ = false;
  std::optional<LabelerImage> image_;
  uint32_t dimension_ = 0, inputDimension_ = 0, slots_ = 0, storedNeighbours_ = 0;
  uint32_t leaves_ = 0, transforms_ = 0, records_ = 0;
  uint8_t transformType_ = 0;
  bool fastData_ = false;
  float carried_[2] = {0.0f, 0.0f};
  uint32_t silenceMask_ = 0;
  const TiedlistRecord *tiedTable_ = nullptr;
  int32_t tiedCount_ = -1;
  const RegressionTreeRecord *regressionTree_ = nullptr;
  int32_t treeCount_ = -1;
  uint8_t iterations_ = 0;

  // Tables and work buffers, all made by Create.
  Component *components_ = nullptr;            // R
  const uint32_t **neighbourLists_ = nullptr;  // R (fast)
  const float **matrices_ = nullptr;           // T (types 2, 3)
  const float **offsets_ = nullptr;            // T (types 1, 2)
  double *logDeterminants_ = nullptr;          // T (types 2, 3), NaN until computed
  double *transformedWide_ = nullptr;          // max(T, 1) × D, the same in double
  SortEntry *sortBuffer_ = nullptr;            // L
  uint32_t *fullRecords_ = nullptr;            // the non-empty records in order
  uint32_t fullRecordCount_ = 0;
  uint32_t *workRecords_ = nullptr;        // G: the records of one pass
  float *workDistances_ = nullptr;         // G
  const uint32_t **chosenRows_ = nullptr;  // D (fast)
  uint32_t *selection_ = nullptr;          // L (fast)
  uint8_t *bestSlot_ = nullptr;            // L + 1 (fast)
  float *bestCost_ = nullptr;              // L + 1 (fast)
  uint8_t *expanded_ = nullptr;            // L + 1 (fast)
  uint16_t *candidates_ = nullptr;         // N + 5 (fast)
  uint16_t *touched_ = nullptr;            // L (fast): the leaves that entered the list
  uint32_t touchedCount_ = 0;
  uint32_t candidateCount_ = 0;
  uint32_t firstUnexpanded_ = 0;  // candidates before it are expanded
  uint32_t queued_ = 0;           // records waiting in workRecords_ (fast)
  uint32_t evaluations_ = 0;

  // The full labeler's copy of the Gaussians (the group paths): groups of
  // kGroupLanes non-empty records of one transform, in record order; per
  // group and dimension the lanes' means, then their inverse variances.
  static constexpr uint32_t kGroupLanes = 8;
  Path path_ = Path::kScalar;
  float *groups_ = nullptr;               // groupCount_ × D × 2 × kGroupLanes, 64-byte aligned
  const double **groupInputs_ = nullptr;  // groupCount_: the transformed input of each group
  float *laneCosts_ = nullptr;            // groupCount_ × kGroupLanes: cost constants
  uint16_t *laneLeaves_ = nullptr;        // groupCount_ × kGroupLanes: leaves, 0xFFFF on padding
  uint16_t *groupLeaves_ = nullptr;       // groupCount_ × 2: first and last leaf of each group
  float *laneDistances_ = nullptr;        // groupCount_ × kGroupLanes
  SortEntry *sortSpare_ = nullptr;        // L: the second buffer of the radix sort
  uint32_t groupCount_ = 0;
  // The split over threads: part p has the groups [partGroups_[p],
  // partGroups_[p + 1]), each beginning with a leaf's first Gaussian.
  uint32_t partCount_ = 1;
  uint32_t *partGroups_ = nullptr;       // partCount_ + 1
  uint32_t *partEvaluations_ = nullptr;  // per thread
  std::atomic<uint32_t> nextPart_{0};    // the next part a thread takes
  const uint8_t *partActive_ = nullptr;  // the active array of the frame
  std::unique_ptr<FrameWorkers> workers_;
};

}  // namespace zento
