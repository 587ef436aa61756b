// The Jacobi-preconditioned conjugate gradient, written once for every system it solves:
// the caller supplies the product with its matrix, the preconditioner, the limits and
// what to report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "liball/errors.hpp"
#include "liball/stat.hpp"

namespace liball::iterative {

struct PcgSettings {
    double threshold;                  // stop once conv < threshold (strictly)
    std::int64_t limit;                // at most this many iterations
    std::int64_t true_residual_every;  // at every such iteration R = rhs - A sol anew; > 0
};

struct PcgEnd {
    std::int64_t k;           // the iteration that met the threshold or whose measure is not a
                              // number, or limit + 1; 1 when none ran
    double conv;              // |R|^2 / |rhs|^2 of iteration k; 1 (the start) when none ran
    bool converged;           // conv < threshold; never for a conv that is not a number
    std::int64_t iterations;  // the iterations made: k, or the limit where it stopped the loop
};

// Writes the line of a solve that stopped without meeting its threshold, with why it
// stopped: "no convergence after" iterations "iterations (the criterion is not a number):
// criterion=" criterion "threshold=" threshold, or "(the limit; the end line shows one
// more)" in the parenthesis for a solve that ran to its limit, whose end line counts one
// past it.
void say_no_convergence(std::int64_t iterations, double criterion, double threshold);

// Writes the end line of a conjugate-gradient solve, k " iterations,   convergence
// criterion=" conv, and after it the line of say_no_convergence where the threshold was not
// met.  Returns end.converged.
bool say_end(const PcgEnd& end, const PcgSettings& settings);

// Solves A sol = rhs from sol = 0.  apply(v, out) sets out = A v; minv is the Jacobi
// preconditioner (reciprocal diagonal, 0 where it has none); report(k, conv) is called
// after the measure of every iteration.  Every sum adds its terms in ascending order.
// A measure that is not a number ends the loop at once: no later iteration can bring it
// back.  An all-zero rhs is solved exactly by the start: no iteration runs (the measure
// would be 0 / 0) and the end is iteration 1 with conv 0, converged.  minv, rhs and sol
// have one size (a ContractViolation otherwise).
template <class Apply, class Report>
PcgEnd jacobi_pcg(Apply&& apply, std::span<const double> minv, std::span<const double> rhs,
                  std::span<double> sol, const PcgSettings& settings, Report&& report) {
    require_contract(settings.true_residual_every > 0, "jacobi_pcg: the true residual every",
                     settings.true_residual_every, "iterations: the count must be positive");
    require_contract(minv.size() == rhs.size() && sol.size() == rhs.size(),
                     "jacobi_pcg: the preconditioner has", minv.size(), "elements and the solution",
                     sol.size(), "where the right-hand side has", rhs.size());
    std::fill(sol.begin(), sol.end(), 0.0);
    if (std::all_of(rhs.begin(), rhs.end(), [](double v) { return v == 0.0; }))
        return {1, 0.0, true, 0};
    const std::size_t n = rhs.size();
    std::vector<double> P(n), Z(n), W(n), R(rhs.begin(), rhs.end());
    const double rhs_squares = stat::sum_of_squares(rhs);
    double conv = 1.0, oldtau = 0.0;
    std::int64_t k = 1;
    for (; k <= settings.limit; ++k) {
        for (std::size_t i = 0; i < n; ++i) Z[i] = minv[i] * R[i];
        const double tau = stat::dot(Z, R);
        if (k == 1) {
            P = Z;
        } else {
            const double beta = tau / oldtau;
            for (std::size_t i = 0; i < n; ++i) P[i] = P[i] * beta + Z[i];
        }
        apply(std::span<const double>(P), std::span<double>(W));
        const double alpha = tau / stat::dot(P, W);
        for (std::size_t i = 0; i < n; ++i) sol[i] += alpha * P[i];
        if (k % settings.true_residual_every == 0) {
            // The recursive residual drifts; start again from the true one.
            apply(std::span<const double>(sol), std::span<double>(W));
            for (std::size_t i = 0; i < n; ++i) R[i] = rhs[i] - W[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) R[i] -= alpha * W[i];
        }
        conv = stat::sum_of_squares(R) / rhs_squares;
        report(k, conv);
        if (conv < settings.threshold || std::isnan(conv))
            return {k, conv, conv < settings.threshold, k};
        oldtau = tau;
    }
    return {k, conv, false, k - 1};
}

}  // namespace liball::iterative
