// General (not necessarily symmetric) square solve and inverse through LAPACK's LU
// factorisation with partial pivoting.  A singular matrix or a wrong shape ends the run in
// LA_GESV with a line naming the driver and a line with its error code.
#pragma once

#include <span>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::denseop {

// A becomes its LU factors and B the solution X of A X = B.  Ends the run on any error:
// code -1 if A is not square, -2 if B does not have as many rows as A, -100 if the pivot
// vector cannot be allocated, i >= 1 if U(i,i) is exactly zero (B then unchanged).
void LA_GESV(Mat8& A, Mat8& B);

// x(0:n) = solution of a x = b, n = rows of a (its leading n x n block); a and b unchanged,
// elements of x beyond n untouched.
void gesv8(const Mat8& a, std::span<const double> b, std::span<double> x);
std::vector<double> fgesv8(const Mat8& a, std::span<const double> b);
// a becomes its inverse.
void geinv8(Mat8& a);
// The inverse of the leading n x n block of a, as a new matrix; a unchanged.
Mat8 fgeinv8(const Mat8& a);

// 4-byte members: solved in 8-byte reals, results rounded to 4-byte reals.
void gesv4(const Mat4& a, std::span<const float> b, std::span<float> x);
std::vector<float> fgesv4(const Mat4& a, std::span<const float> b);
void geinv4(Mat4& a);
Mat4 fgeinv4(const Mat4& a);

}  // namespace liball::denseop
