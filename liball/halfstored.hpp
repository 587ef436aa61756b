// Symmetric matrices held as their upper triangle column by column, factored as U'U by
// Applied Statistics algorithm AS 6 (positive semi-definite matrices allowed).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::halfstored {

// 1-based position of A(i,j) in the half-stored vector; i and j are swapped when j < i.
constexpr Index ihmssf2(Index i, Index j) {
    return j < i ? j + i * (i - 1) / 2 : i + j * (j - 1) / 2;
}

// Factors A = U'U.  a holds A, u receives U (both half-stored; they may be the same
// vector); nn is the length the caller declares for them.  nullty receives the number of
// zero pivots; ifault 0 done, 1 n < 1, 2 A not positive semi-definite, 3 nn < n(n+1)/2.
// Every 1000th column is announced by the line "chol in col" and the column.
void chol(std::span<const double> a, Index n, Index nn, std::span<double> u, std::int32_t& nullty,
          std::int32_t& ifault);

// x with U'x = b (forward substitution), n = length of b; b is unchanged.
std::vector<double> solvecholl(std::span<const double> u, std::span<const double> b);
// x with U x = b (back substitution by columns), n = length of b; b is used as work space.
std::vector<double> solvecholu(std::span<const double> u, std::span<double> b);

// sol = solution of A sol = rhs through the factor, which replaces xx; progress lines.
void solve_hs(std::span<double> xx, std::span<const double> rhs, std::span<double> sol);

}  // namespace liball::halfstored
