// Numerical rank of a symmetric matrix from its eigenvalues; covariance to correlation.
#pragma once

#include <cstdint>
#include <optional>

#include "liball/matrix.hpp"

namespace liball::statrank {

// The default rank tolerance: 1e-20 as a 4-byte real, widened.
inline constexpr double default_rank_tol = static_cast<double>(1e-20f);

// Number of eigenvalues of the leading n x n block of a (n = rows) strictly above tol.
std::int32_t rankmatrix(const Mat8& a, std::optional<double> tol = std::nullopt);
// The same count, written as "rank: " and the count, then "eigenvalues" and all of them.
void rankeigen(const Mat8& a, std::optional<double> tol = std::nullopt);

// Correlations v(j,k) / sqrt(v(j,j) v(k,k)) of the leading n x n block of v (n = rows);
// 0 in every row and column whose diagonal element is not positive.
Mat8 corr(const Mat8& v);

}  // namespace liball::statrank
