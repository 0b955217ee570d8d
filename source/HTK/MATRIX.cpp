/*
 * Does the arithmetic of small dense matrices of doubles: storage, products, transpose,
 * determinant, cofactor, inverse and Choleski factor. An object owns a single calloc'ed block,
 * which Create replaces and the destructor frees. The type tag, not the element values, picks the
 * method in Det and Invert and decides whether a product is allowed. Work that would overwrite
 * input it still has to read, such as an aliased product or the general inverse, goes into a
 * second block that is taken over only on success.
 */
#include "HTK/MATRIX.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zento {

namespace {

// calloc supplies the zeros that Create promises and that Choleski leaves above the diagonal. A
// count of 0 also gives null, so Create calls this only for counts above 0 and can then read null
// as out of memory.
double *Allocate(int32_t count) {
  if (count <= 0) return nullptr;
  return static_cast<double *>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}

// A compact diagonal is stored as one row of D values, so the product loops would take it for a 1
// × D vector instead of a D × D matrix.
bool Multipliable(const MATRIX &m) {
  return m.Type() == MATRIX::kGeneral || m.Type() == MATRIX::kSymmetric ||
         m.Type() == MATRIX::kDiagonal;
}

}  // namespace

MATRIX::MATRIX(const MATRIX &other) { *this = other; }

MATRIX &MATRIX::operator=(const MATRIX &other) {
  if (this == &other) return *this;
  // Storage of the right shape is reused, so copying between matrices of equal size allocates
  // nothing. If Create fails, the target stays empty and keeps its own name.
  if (rows_ != other.rows_ || cols_ != other.cols_ || data_ == nullptr) {
    if (Create(other.rows_, other.cols_) != kOk) return *this;
  }
  if (other.count_ > 0) {
    std::memcpy(data_, other.data_, static_cast<size_t>(other.count_) * sizeof(double));
  }
  type_ = other.type_;
  std::memcpy(name_, other.name_, sizeof name_);
  return *this;
}

MATRIX::MATRIX(MATRIX &&other) noexcept { *this = std::move(other); }

MATRIX &MATRIX::operator=(MATRIX &&other) noexcept {
  if (this == &other) return *this;
  // The move constructor also comes through here; its default member initialisers have made data_
  // null by then, so the free does nothing.
  std::free(data_);
  type_ = other.type_;
  count_ = other.count_;
  data_ = other.data_;
  cols_ = other.cols_;
  rows_ = other.rows_;
  std::memcpy(name_, other.name_, sizeof name_);
  // Without this both objects would free the same block. The source is left as a valid 0 × 0
  // matrix.
  other.data_ = nullptr;
  other.count_ = other.rows_ = other.cols_ = 0;
  return *this;
}

MATRIX::~MATRIX() { std::free(data_); }

int MATRIX::Create(int32_t rows, int32_t cols) {
  // The old elements are gone even when the request is then refused. The name survives, and a zero
  // dimension is accepted: 0 × 5 gives kOk with no storage.
  Clear();
  if (rows < 0 || cols < 0) return kIncompatible;
  // Formed in 64 bits because count_ has only 32: 50000 × 50000 is 2500000000, above the limit of
  // 2147483647, and is refused instead of wrapping.
  const int64_t count = int64_t{rows} * cols;
  if (count > 0x7FFFFFFF) return kNoMemory;
  if (count > 0) {
    data_ = Allocate(static_cast<int32_t>(count));
    if (data_ == nullptr) return kNoMemory;
  }
  rows_ = rows;
  cols_ = cols;
  count_ = static_cast<int32_t>(count);
  type_ = kGeneral;
  return kOk;
}

void MATRIX::Clear() {
  std::free(data_);
  data_ = nullptr;
  rows_ = cols_ = count_ = 0;
}

void MATRIX::SetName(const char *name) {
  // Clearing all 20 bytes guarantees the terminator, since strncpy adds none when it cuts a long
  // name.
  std::memset(name_, 0, sizeof name_);
  if (name != nullptr) std::strncpy(name_, name, sizeof name_ - 1);
}

int MATRIX::Add(MATRIX &b) const {
  if (rows_ != b.rows_ || cols_ != b.cols_) return kDimensionsDiffer;
  for (int32_t i = 0; i < count_; i++) b.data_[i] += data_[i];
  return kOk;
}

int MATRIX::Mult(const MATRIX &b) {
  if (cols_ != b.rows_) {
    std::printf("MATRIX::Mult() : Incompatible matrix sizes {%d,%d}{%d,%d}\n", rows_, cols_,
                b.rows_, b.cols_);
    return kIncompatible;
  }
  // *this is still an operand, so the result is built apart and a failure leaves the matrix as it
  // was.
  MATRIX product;
  const int result = product.MultAB(*this, b);
  if (result != kOk) return result;
  *this = std::move(product);
  return kOk;
}

int MATRIX::MultAB(const MATRIX &a, const MATRIX &b) {
  if (a.cols_ != b.rows_) {
    std::printf("MATRIX::MultAB() : Incompatible matrix sizes {%d,%d}{%d,%d}\n", a.rows_, a.cols_,
                b.rows_, b.cols_);
    return kIncompatible;
  }
  if (!Multipliable(a) || !Multipliable(b)) {
    std::printf("MATRIX::MultAB() : Incompatible matrix type\n");
    return kIncompatible;
  }
  // Writing into an operand would spoil elements that later sums still read. The temporary is
  // neither a nor b, so the inner call does not come back here.
  if (this == &a || this == &b) {
    MATRIX product;
    const int result = product.MultAB(a, b);
    if (result == kOk) *this = std::move(product);
    return result;
  }
  if (rows_ != a.rows_ || cols_ != b.cols_ || data_ == nullptr) {
    if (Create(a.rows_, b.cols_) != kOk) return kNoMemory;
  }
  // Reused storage may carry another type, and the product of two symmetric matrices need not be
  // symmetric.
  type_ = kGeneral;
  for (int32_t i = 0; i < a.rows_; i++) {
    for (int32_t j = 0; j < b.cols_; j++) {
      double sum = 0.0;
      for (int32_t k = 0; k < a.cols_; k++) sum += a(i, k) * b(k, j);
      (*this)(i, j) = sum;
    }
  }
  return kOk;
}

int MATRIX::MultAtB(const MATRIX &a, const MATRIX &b) {
  if (a.rows_ != b.rows_) {
    std::printf("MATRIX::MultAtB() : Incompatible matrix sizes {%d,%d}{%d,%d}\n", a.cols_, a.rows_,
                b.rows_, b.cols_);
    return kIncompatible;
  }
  if (!Multipliable(a) || !Multipliable(b)) {
    std::printf("MATRIX::MultAB() : Incompatible matrix type\n");
    return kIncompatible;
  }
  if (this == &a || this == &b) {
    MATRIX product;
    const int result = product.MultAtB(a, b);
    if (result == kOk) *this = std::move(product);
    return result;
  }
  if (rows_ != a.cols_ || cols_ != b.cols_ || data_ == nullptr) {
    if (Create(a.cols_, b.cols_) != kOk) return kNoMemory;
  }
  type_ = kGeneral;
  for (int32_t i = 0; i < a.cols_; i++) {
    for (int32_t j = 0; j < b.cols_; j++) {
      double sum = 0.0;
      // Running k over the first index of a reads it by columns, which gives aᵀ without storing a
      // transpose: a 3 × 2 a and a 3 × 4 b make a 2 × 4 result.
      for (int32_t k = 0; k < a.rows_; k++) sum += a(k, i) * b(k, j);
      (*this)(i, j) = sum;
    }
  }
  return kOk;
}

void MATRIX::Transpose() {
  // A single row or column has the same element order in memory either way round.
  if (rows_ <= 1 || cols_ <= 1) {
    std::swap(rows_, cols_);
    return;
  }
  double *t = Allocate(count_);
  if (t == nullptr) return;
  for (int32_t i = 0; i < rows_; i++) {
    // For a 2 × 3 matrix, element (0, 2) at index 2 moves to index 2 * 2 + 0 = 4, and (1, 0) at
    // index 3 moves to index 1.
    for (int32_t j = 0; j < cols_; j++) t[j * rows_ + i] = data_[i * cols_ + j];
  }
  std::free(data_);
  data_ = t;
  std::swap(rows_, cols_);
}

double MATRIX::Det() const {
  // Tested before the square check and the type, so that a compact diagonal of 1 × D yields the
  // determinant of the D × D matrix it stands for.
  if (rows_ == 1) {
    double product = 1.0;
    for (int32_t i = 0; i < count_; i++) product *= data_[i];
    return product;
  }
  if (rows_ != cols_) {
    std::printf("MATRIX::Det(): Determinant a non-square MATRIX!\n");
    return 0.0;
  }
  switch (type_) {
    case kGeneral:
      return DetGen();
    case kSymmetric:
      return DetSym();
    case kDiagonal: {
      double product = 1.0;
      for (int32_t i = 0; i < rows_; i++) product *= (*this)(i, i);
      return product;
    }
    default:
      std::printf("MATRIX::Det() : Incompatible matrix type\n");
      return 2.0;
  }
}

double MATRIX::DetGen() const {
  if (rows_ != cols_) {
    std::printf("MATRIX::_DetGen(): Determinant a non-square MATRIX!\n");
    return 0.0;
  }
  const int32_t n = rows_;
  // Elimination destroys its input, and this method is const, so it runs on a copy.
  double *a = Allocate(count_);
  if (a == nullptr) return 0.0;
  std::memcpy(a, data_, static_cast<size_t>(count_) * sizeof(double));
  double product = 1.0;
  for (int32_t k = 0; k < n; k++) {
    int32_t pivotRow = -1;
    double largest = 0.0;
    for (int32_t r = k; r < n; r++) {
      const double magnitude = std::fabs(a[r * n + k]);
      if (magnitude > largest) {
        largest = magnitude;
        pivotRow = r;
      }
    }
    // No element from the diagonal down is above zero in magnitude, so the matrix is singular and
    // there is nothing to divide by.
    if (pivotRow < 0) {
      product = 0.0;
      break;
    }
    // Each row swap flips the sign. For {0, 2; 3, 4} the rows change places, the pivots are 3 and
    // 2, and the result is -6.
    if (pivotRow != k) {
      for (int32_t j = 0; j < n; j++) std::swap(a[k * n + j], a[pivotRow * n + j]);
      product = -product;
    }
    const double pivot = a[k * n + k];
    product *= pivot;
    for (int32_t i = k + 1; i < n; i++) {
      const double factor = a[i * n + k] / pivot;
      // Column k below the pivot is not cleared, because no later step reads it.
      for (int32_t j = k + 1; j < n; j++) a[i * n + j] -= factor * a[k * n + j];
    }
  }
  std::free(a);
  return product;
}

double MATRIX::DetSym() const {
  if (rows_ != cols_) {
    std::printf("MATRIX::_Det_Sym(): Determinant a non-square MATRIX!\n");
    return 0.0;
  }
  MATRIX l;
  if (l.Choleski(*this) != kOk) {
    std::printf("MATRIX::_Det_Sym(): LU decomposition not succesful!\n");
    return 0.0;
  }
  double product = 1.0;
  // det(L·Lᵀ) is the square of the product of L's diagonal: {4, 2; 2, 5} has the diagonal 2, 2 and
  // gives 16.
  for (int32_t i = 0; i < rows_; i++) product *= l(i, i) * l(i, i);
  return product;
}

double MATRIX::Cofact(int32_t i, int32_t j) const {
  if (rows_ != cols_) {
    std::printf("MATRIX::Cofact(): Cofactor of a non-square MATRIX!");
    return 0.0;
  }
  if (i < 0 || j < 0 || i >= rows_ || j >= cols_) {
    std::printf("MATRIX::Cofact(): Index out of range!");
    return 0.0;
  }
  const int32_t n = rows_ - 1;
  // The determinant of an empty matrix is 1 by convention; DetGen would return 0 for it.
  if (n == 0) return 1.0;
  MATRIX minor;
  // Create makes the minor general, which is right even for a symmetric matrix: dropping row i and
  // a different column j breaks the symmetry.
  if (minor.Create(n, n) != kOk) return 0.0;
  for (int32_t r = 0, mr = 0; r < rows_; r++) {
    if (r == i) continue;
    for (int32_t c = 0, mc = 0; c < cols_; c++) {
      if (c == j) continue;
      minor(mr, mc++) = (*this)(r, c);
    }
    mr++;
  }
  const double det = minor.Det();
  return ((i + j) % 2 == 0) ? det : -det;
}

int MATRIX::Invert() {
  if (rows_ != cols_) {
    std::printf("MATRIX::Invert(): Determinant a non-square MATRIX!\n");
    return kIncompatible;
  }
  switch (type_) {
    case kGeneral:
    case kSymmetric:
      return InvertGen();
    case kDiagonal:
      // All entries are checked before the first one changes, so a refusal leaves the matrix
      // intact.
      for (int32_t i = 0; i < rows_; i++) {
        if ((*this)(i, i) == 0.0) return kIncompatible;
      }
      for (int32_t i = 0; i < rows_; i++) (*this)(i, i) = 1.0 / (*this)(i, i);
      return kOk;
    default:
      std::printf("MATRIX::Invert() : Incompatible matrix type\n");
      return kIncompatible;
  }
}

int MATRIX::InvertGen() {
  const int32_t n = rows_;
  double *a = Allocate(count_);
  if (a == nullptr) return kNoMemory;
  std::memcpy(a, data_, static_cast<size_t>(count_) * sizeof(double));
  // A pivot that elimination has brought down to rounding noise of the
  // matrix's scale counts as zero.
  double scale = 0.0;
  for (int32_t i = 0; i < count_; i++) scale = std::fmax(scale, std::fabs(a[i]));
  const double tiny = scale * 1e-13;
  for (int32_t k = 0; k < n; k++) {
    const double p = a[k * n + k];
    // Written as a negated comparison so that NaN is refused too; isfinite adds the infinities.
    if (!(std::fabs(p) > tiny) || !std::isfinite(p)) {
      std::free(a);
      return kIncompatible;
    }
    // The order matters: the other cells need the old pivot row and column, and both of those need
    // the old p, so the pivot goes last. For {2, 1; 1, 1} the first round gives {0.5, -0.5; 0.5,
    // 0.5} and the second the inverse {1, -1; -1, 2}.
    for (int32_t i = 0; i < n; i++) {
      if (i == k) continue;
      const double aik = a[i * n + k];
      for (int32_t j = 0; j < n; j++) {
        if (j != k) a[i * n + j] -= a[k * n + j] * aik / p;
      }
    }
    for (int32_t j = 0; j < n; j++) {
      if (j != k) a[k * n + j] = -a[k * n + j] / p;
    }
    for (int32_t i = 0; i < n; i++) {
      if (i != k) a[i * n + k] = a[i * n + k] / p;
    }
    a[k * n + k] = 1.0 / p;
  }
  // Acceptable pivots can still let an element overflow, so the result is checked before it
  // replaces data_.
  for (int32_t i = 0; i < count_; i++) {
    if (!std::isfinite(a[i])) {
      std::free(a);
      return kIncompatible;
    }
  }
  std::free(data_);
  data_ = a;
  return kOk;
}

int MATRIX::Choleski(const MATRIX &source) {
  if (source.rows_ != source.cols_) {
    std::printf("MATRIX::Choleski(): Invert a non-square MATRIX!\n");
    return kIncompatible;
  }
  const int32_t n = source.rows_;
  // This wipes the target first, so source must be a different matrix. After a later failure the
  // target holds a partly filled factor.
  if (Create(n, n) != kOk) return kNoMemory;
  for (int32_t i = 0; i < n; i++) {
    for (int32_t j = 0; j <= i; j++) {
      // Only the lower triangle of source is read; symmetry is assumed, not checked. {4, 2; 2, 5}
      // gives L = {2, 0; 1, 2}: 2 / 2 = 1, then √(5 - 1 · 1) = 2.
      double s = source(i, j);
      for (int32_t k = 0; k < j; k++) s -= (*this)(i, k) * (*this)(j, k);
      if (i == j) {
        if (!(s > 0.0)) return kIncompatible;
        (*this)(i, i) = std::sqrt(s);
      } else {
        const double d = (*this)(j, j);
        if (d == 0.0 || std::isnan(d)) return kIncompatible;
        (*this)(i, j) = s / d;
      }
    }
  }
  return kOk;
}

}  // namespace zento
