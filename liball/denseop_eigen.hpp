// Eigen-decomposition of real symmetric matrices (LAPACK's DSYEV).
#pragma once

#include <vector>

#include "liball/matrix.hpp"

namespace liball {

// The driver over DSYEV.  With n the number of rows of a: w receives the eigenvalues in
// ascending order and, for jobz 'V', a the orthonormal eigenvectors in its columns.  Only
// the upper triangle of a is read.  When a is not square or w does not have n elements
// nothing is done; a failure of DSYEV to converge is not reported.
void LA_SYEV(Mat8& a, std::vector<double>& w, char jobz = 'V');

namespace denseop {

// w = eigenvalues of a (ascending), z = its eigenvectors in columns; a is unchanged.
// In both members z gives the order: z is n x n, w has n elements, and the leading n x n
// block of a (a must be at least that large) is decomposed.  The 4-byte member decomposes
// in 8-byte arithmetic and rounds the results.  Shapes that do not fit throw
// ContractViolation.
void syev8(const Mat8& a, std::vector<double>& w, Mat8& z);
void syev4(const Mat4& a, std::vector<float>& w, Mat4& z);

}  // namespace denseop

}  // namespace liball
