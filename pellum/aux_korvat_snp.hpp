// Solver module of pellum: the marker-effect equations
//   (x' V^-1 x + diag(lambda)) sol = x' V^-1 y,  V = diag(rdiag),
// solved without ever forming x' V^-1 x.  Rows of x are records, columns equations.
// x is either a dense matrix or the marker matrix of the one-byte genotype sums
// (markerop::ByteMarkers); both give the same iterations up to rounding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "genoinput/markerop.hpp"
#include "liball/matrix.hpp"

namespace pellum::aux_korvat_snp {

// Jacobi-preconditioned conjugate gradient from sol = 0.  Each product with the system
// matrix is one product with x and one with its transpose.  Writes a round line every 10
// iterations and an end line; sol holds the last iterate on return (at most maxit
// iterations, 100000 when absent); a measure that is not a number ends the loop in its
// iteration.  A zero right-hand side x' V^-1 y gives sol = 0 at once
// and the end line of iteration 1 with the measure 0.  Returns whether the measure met the
// threshold; when it did not, a line after the end line says so (iterations, measure and
// threshold).
bool pcgru(const liball::Mat8& x, std::span<const double> y, std::span<const double> rdiag,
           std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit = std::nullopt);
bool pcgru(const genoinput::markerop::ByteMarkers& x, std::span<const double> y,
           std::span<const double> rdiag, std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit = std::nullopt);

// Gauss-Seidel with residual update, started from the sol it is given.  xrx(j) is the
// caller's diagonal x_j' V^-1 x_j; e receives the residual y - x sol of the returned sol.
// Stops when the squared changes of a sweep sum below 1e-12, or after 10000 sweeps, or at
// once, with a line that says so, when that sum is not a number.
void gsru(const liball::Mat8& x, std::span<const double> xrx, std::span<double> e,
          std::span<const double> y, std::span<const double> rdiag, std::span<const double> lambda,
          std::span<double> sol);
void gsru(const genoinput::markerop::ByteMarkers& x, std::span<const double> xrx,
          std::span<double> e, std::span<const double> y, std::span<const double> rdiag,
          std::span<const double> lambda, std::span<double> sol);

}  // namespace pellum::aux_korvat_snp
