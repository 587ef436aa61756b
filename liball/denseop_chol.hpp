// Generalised Cholesky factor, solve, inverse and determinant of dense symmetric
// positive semi-definite matrices: a pivot below denseop_tol in magnitude is dropped (its
// row and column become zero) and the factorisation goes on with the remaining rows.
//
// Only the lower triangle of a matrix argument (diagonal included) is read; n is always the
// number of rows, and a matrix must have at least n columns.  A negative pivot ends the run
// with " Matrix not semipositive-definite, row " and the row number.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::denseop {

// Pivot tolerance: a pivot d with |d| < denseop_tol is dropped.  Callers may change it
// between calls; every operation reads its current value.
inline double denseop_tol = 1e-50;

// ---- 8-byte members

// a becomes its generalised factor L (lower triangle, zero above); rank = retained pivots.
void chols8(Mat8& a, std::int32_t* rank = nullptr);
// The factor of the leading n x n block of a, as a new matrix.
Mat8 fchols8(const Mat8& a);
// On entry x(0:n) holds b; on exit x solves a x = b on the retained indices and is 0
// elsewhere (every element of x, also beyond n); a holds the factor.
void solvs8(Mat8& a, std::span<double> x, std::int32_t* rank = nullptr);
// x = solution of a x = b; a and b unchanged (b must be at least as long as x).
void solvs8f(const Mat8& a, std::span<const double> b, std::span<double> x,
             std::int32_t* rank = nullptr);
std::vector<double> fsolvs8(const Mat8& a, std::span<const double> b);
// a becomes its symmetric generalised inverse: the inverse of the retained block,
// zero rows and columns for the dropped pivots.
void invcs8(Mat8& a, std::int32_t* rank = nullptr);
Mat8 finvcs8(const Mat8& a);
// The squared product of the non-zero diagonal elements of the generalised factor.
double fdets8(const Mat8& a);

// ---- 4-byte members: sums, pivots and quotients in 8-byte precision, values stored as
// 4-byte reals; the pivot test uses the 8-byte tolerance unrounded.
void chols4(Mat4& a, std::int32_t* rank = nullptr);
Mat4 fchols4(const Mat4& a);
void solvs4(Mat4& a, std::span<float> x, std::int32_t* rank = nullptr);
void solvs4f(const Mat4& a, std::span<const float> b, std::span<float> x,
             std::int32_t* rank = nullptr);
std::vector<float> fsolvs4(const Mat4& a, std::span<const float> b);
void invcs4(Mat4& a, std::int32_t* rank = nullptr);
Mat4 finvcs4(const Mat4& a);
// Computed by fdets8 on the 8-byte conversion of a, rounded to a 4-byte real.
float fdets4(const Mat4& a);

}  // namespace liball::denseop
