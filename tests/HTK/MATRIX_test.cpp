/*
 * Checks MATRIX determinants, cofactors, Choleski factors, inverses and products against small
 * cases worked by hand, plus one inverse of a random 6 × 6 matrix. Operands mostly come from short
 * value lists through one helper, and the tests then read the returned status code, the elements
 * left in the target, or both. The type set on a matrix decides how its values are read, so equal
 * numbers can give different results.
 */
#include "HTK/MATRIX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>

namespace zento {
namespace {

// Values fill the matrix row by row and must number at most rows × cols, since the copy has no
// bound of its own. ASSERT_EQ would not compile here, because it returns void.
MATRIX Make(int32_t rows, int32_t cols, std::initializer_list<double> values,
            int32_t type = MATRIX::kGeneral) {
  MATRIX m;
  EXPECT_EQ(m.Create(rows, cols), MATRIX::kOk);
  int i = 0;
  for (double v : values) m.Data()[i++] = v;
  m.SetType(type);
  return m;
}

TEST(MATRIX, DeterminantsOfSmallCases) {
  // As kDiagonal, {2, 7, 7, 5} gives 2 × 5 = 10 with the 7s ignored; as a general matrix it would
  // give 10 - 49 = -39.
  struct Case {
    MATRIX m;
    double det;
  } cases[] = {
      {Make(2, 2, {0, 1, 1, 0}), -1.0},
      {Make(2, 2, {1, 0, 2, 0}), 0.0},
      {Make(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}), 6.0},
      {Make(1, 3, {2, 3, 4}, MATRIX::kCompactDiagonal), 24.0},
      {Make(2, 2, {4, 2, 2, 3}, MATRIX::kSymmetric), 8.0},
      {Make(2, 2, {1, 2, 2, 1}, MATRIX::kSymmetric), 0.0},  // not positive definite
      {Make(2, 2, {2, 7, 7, 5}, MATRIX::kDiagonal), 10.0},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.m.Det(), c.det, 1e-12);
}

TEST(MATRIX, CofactorsOfTheIdentity) {
  MATRIX id = Make(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(id.Cofact(0, 1), 0.0);
  EXPECT_EQ(id.Cofact(1, 1), 1.0);
  MATRIX a = Make(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(a.Cofact(0, 1), -3.0);
  EXPECT_EQ(a.Cofact(2, 0), 0.0);  // out of range
}

TEST(MATRIX, CholeskiFactorsOrRefuses) {
  MATRIX l;
  ASSERT_EQ(l.Choleski(Make(2, 2, {4, 2, 2, 3})), MATRIX::kOk);
  EXPECT_DOUBLE_EQ(l(0, 0), 2.0);
  EXPECT_DOUBLE_EQ(l(0, 1), 0.0);
  EXPECT_DOUBLE_EQ(l(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(l(1, 1), std::sqrt(2.0));
  EXPECT_EQ(l.Choleski(Make(2, 2, {1, 2, 2, 1})), MATRIX::kIncompatible);
}

TEST(MATRIX, InvertsGeneralAndDiagonalAndRefusesZeroPivots) {
  MATRIX d = Make(2, 2, {2, 0, 0, 4}, MATRIX::kDiagonal);
  ASSERT_EQ(d.Invert(), MATRIX::kOk);
  EXPECT_EQ(d(0, 0), 0.5);
  EXPECT_EQ(d(1, 1), 0.25);

  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  MATRIX a;
  ASSERT_EQ(a.Create(6, 6), MATRIX::kOk);
  for (int i = 0; i < 36; i++) a.Data()[i] = normal(random);
  MATRIX spd;
  ASSERT_EQ(spd.MultAtB(a, a), MATRIX::kOk);
  // AᵀA plus the identity has no eigenvalue below 1, so elimination meets no zero pivot.
  for (int i = 0; i < 6; i++) spd(i, i) += 1.0;
  MATRIX inverse = spd;
  ASSERT_EQ(inverse.Invert(), MATRIX::kOk);
  MATRIX product;
  ASSERT_EQ(product.MultAB(spd, inverse), MATRIX::kOk);
  for (int i = 0; i < 6; i++) {
    for (int j = 0; j < 6; j++) EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-10);
  }

  // The determinant is -1, so an inverse exists; the refusal comes from the zero in the leading
  // pivot.
  MATRIX singular = Make(2, 2, {0, 1, 1, 0});
  EXPECT_EQ(singular.Invert(), MATRIX::kIncompatible);
  EXPECT_EQ(singular(0, 1), 1.0);  // unchanged
  MATRIX compact = Make(1, 2, {1, 2}, MATRIX::kCompactDiagonal);
  EXPECT_EQ(compact.Invert(), MATRIX::kIncompatible);
}

TEST(MATRIX, ProductsCheckSizesAndTransposeSwaps) {
  MATRIX a = Make(2, 3, {1, 2, 3, 4, 5, 6});
  MATRIX b = Make(2, 3, {1, 0, 0, 0, 1, 0});
  MATRIX c;
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.MultAB(a, b), MATRIX::kIncompatible);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MATRIX::MultAB() : Incompatible matrix sizes {2,3}{2,3}\n");
  ASSERT_EQ(c.MultAtB(a, b), MATRIX::kOk);  // 3 × 3
  EXPECT_EQ(c.Rows(), 3);
  EXPECT_EQ(c(2, 1), 6.0);
  MATRIX t = a;
  t.Transpose();
  EXPECT_EQ(t.Rows(), 3);
  EXPECT_EQ(t(2, 0), 3.0);
  EXPECT_EQ(t(0, 1), 4.0);
  // Row 0 with itself gives 1 + 4 + 9 = 14, row 1 with row 0 gives 4 + 10 + 18 = 32.
  ASSERT_EQ(a.Mult(t), MATRIX::kOk);  // 2 × 2: a·aᵀ
  EXPECT_EQ(a(0, 0), 14.0);
  EXPECT_EQ(a(1, 0), 32.0);
  MATRIX x = Make(1, 2, {1, 2}), y = Make(2, 1, {1, 2});
  EXPECT_EQ(x.Add(y), MATRIX::kDimensionsDiffer);
}

}  // namespace
}  // namespace zento
