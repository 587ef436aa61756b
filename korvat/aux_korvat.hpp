// Solver module of korvat: identifier look-up and the dense iterative solvers.
//
// Both solvers start from sol = 0, use the Jacobi preconditioner (reciprocal diagonal,
// 0 where the diagonal is 0), measure convergence as |r|^2 / |rhs|^2 and write their
// progress and end lines to the console.  Every product with lhs goes through BLAS; lhs
// is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "liball/matrix.hpp"

namespace korvat::aux_korvat {

// Smallest 1-based position i with ivec[i-1] == ival, or 0 when there is none.
std::int32_t find_out(std::int32_t ival, std::span<const std::int32_t> ivec);

// Progress flag of solve_dense_pcg, kept from call to call; off when the run starts.
inline bool verbose2 = false;

// Jacobi preconditioned conjugate gradient for a symmetric positive-definite lhs
// (n x n, n = lhs.cols()).  A present verbose is copied into verbose2; while verbose2 is on
// a round line is written every 100 iterations.  Stops when the measure is below the
// 4-byte 1e-14 or after 100000 iterations; sol holds the last iterate and the end line
// gives the iteration count (100001 at the limit).  A measure that is not a number ends
// the loop in its iteration.  An all-zero rhs gives sol = 0 at once
// and the end line of iteration 1 with the measure 0.  Returns whether the measure met the
// threshold; when it did not, a line after the end line says so (iterations, measure and
// threshold).
bool solve_dense_pcg(const liball::Mat8& lhs, std::span<const double> rhs, std::span<double> sol,
                     std::optional<bool> verbose = std::nullopt);

// How a call of bicgsab ended.
enum class BicgOutcome {
    converged,     // a measure fell below the threshold: sol is the solution
    limit,         // 1000 iterations without: sol is the last iterate
    breakdown,     // rho or omega became 0: sol is all zeros and is not a solution
    not_a_number,  // a measure is not a number: sol is the last iterate
};

// BiCGSTAB with the Jacobi preconditioner on the right for a square lhs that need not be
// symmetric (n = rhs.size()).  At most 1000 iterations; threshold the 4-byte 1e-18.  A
// measure that is not a number ends the loop in its iteration.  At the limit, or on such a
// measure, a line after the final one says that it did not converge (iterations, measure
// and threshold).  An all-zero rhs gives rho = 0 in iteration 1, so "Method Fail", and
// sol = 0, which is the solution (converged); the final line shows iteration 1 with both
// measures 0.
BicgOutcome bicgsab(const liball::Mat8& lhs, std::span<const double> rhs, std::span<double> sol);

}  // namespace korvat::aux_korvat
