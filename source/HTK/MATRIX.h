// The small dense matrix of the adaptation code and of the in-memory
// acoustic model: double elements, row-major. Operations report problems
// by a result code and a line on standard output; they never raise.
//
// Types: 1 general, 2 symmetric, 3 diagonal in full storage, 4 diagonal
// kept compactly (one row of the diagonal entries).
#pragma once

#include <cstdint>

namespace zento {

class MATRIX {
 public:
  static constexpr int32_t kGeneral = 1;
  static constexpr int32_t kSymmetric = 2;
  static constexpr int32_t kDiagonal = 3;
  static constexpr int32_t kCompactDiagonal = 4;

  // Result codes.
  static constexpr int kOk = 1;
  static constexpr int kIncompatible = 2;
  static constexpr int kNoMemory = 3;
  static constexpr int kDimensionsDiffer = 15;

  MATRIX() = default;
  MATRIX(const MATRIX &other);
  MATRIX &operator=(const MATRIX &other);
  MATRIX(MATRIX &&other) noexcept;
  MATRIX &operator=(MATRIX &&other) noexcept;
  virtual ~MATRIX();

  // Drops the old storage and makes rows × cols zeros of type 1; kOk or
  // kNoMemory (the matrix is then empty).
  int Create(int32_t rows, int32_t cols);
  // Drops the storage: 0 × 0.
  void Clear();

  int32_t Rows() const { return rows_; }
  int32_t Cols() const { return cols_; }
  int32_t Count() const { return count_; }
  int32_t Type() const { return type_; }
  void SetType(int32_t type) { type_ = type; }
  const char *Name() const { return name_; }
  // Copies at most 19 characters.
  void SetName(const char *name);
  double *Data() { return data_; }
  const double *Data() const { return data_; }
  double &operator()(int32_t i, int32_t j) { return data_[i * cols_ + j]; }
  double operator()(int32_t i, int32_t j) const { return data_[i * cols_ + j]; }

  // b = this + b elementwise; kDimensionsDiffer when they differ.
  int Add(MATRIX &b) const;
  // this = this · b.
  int Mult(const MATRIX &b);
  // this = a · b (re-created when its dimensions do not fit).
  int MultAB(const MATRIX &a, const MATRIX &b);
  // this = aᵀ · b.
  int MultAtB(const MATRIX &a, const MATRIX &b);
  // In place; a vector only swaps its dimensions.
  void Transpose();
  // The determinant: a one-row matrix gives the product of its elements;
  // else square only, by type (general: elimination with partial pivoting;
  // symmetric: through Choleski; diagonal: product of the diagonal).
  double Det() const;
  // (−1)^(i+j) · det(this without row i and column j).
  double Cofact(int32_t i, int32_t j) const;
  // In place: types 1 and 2 by Gauss–Jordan elimination without pivoting,
  // type 3 by inverting the diagonal. A pivot that is zero, not finite or
  // below 1e-13 of the largest element's magnitude returns kIncompatible
  // and leaves the matrix unchanged.
  int Invert();
  // this = the lower-triangular L with L·Lᵀ = source; kIncompatible when
  // source is not square or not positive definite.
  int Choleski(const MATRIX &source);

 private:
  double DetGen() const;
  double DetSym() const;
  int InvertGen();

  int32_t type_ = kGeneral;
  int32_t count_ = 0;
  double *data_ = nullptr;
  int32_t cols_ = 0;
  int32_t rows_ = 0;
  char name_[20] = {};
};

}  // namespace zento
