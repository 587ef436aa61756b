#include "pellum/aux_korvat_snp.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "liball/run.hpp"

namespace liball::aux_korvat_snp {

namespace {

// The 4-byte real nearest to 1e-18, widened: the conjugate-gradient threshold.
constexpr double pcg_threshold = static_cast<double>(1e-18f);
constexpr std::int32_t pcg_default_limit = 100000;
constexpr std::int32_t pcg_round_every = 10;
constexpr std::int32_t true_residual_every = 100;

constexpr double gs_threshold = 1e-12;
constexpr std::int32_t gs_limit = 10000;
constexpr std::int32_t gs_line_every = 10;

using Vec = std::vector<double>;

double dot_ascending(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double squares_ascending(std::span<const double> a) { return dot_ascending(a, a); }

// out = (x' V^-1 x + diag(lambda)) v through temp = V^-1 x v; the square matrix is never formed.
template <class Markers>
void apply_system(const Markers& x, std::span<const double> rdiag, std::span<const double> lambda,
                  std::span<const double> v, std::span<double> temp, std::span<double> out) {
    x.times(v, temp);
    for (std::size_t i = 0; i < temp.size(); ++i) temp[i] /= rdiag[i];
    x.transposed_times(temp, out);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = lambda[j] * v[j] + out[j];
}

// The Jacobi preconditioner (0 where the whole diagonal entry is 0) and x' V^-1 y, from
// one pass over x.
template <class Markers>
void preconditioner_and_rhs(const Markers& x, std::span<const double> y,
                            std::span<const double> rdiag, std::span<const double> lambda,
                            std::span<double> minv, std::span<double> rhs) {
    Vec diagonal(minv.size());
    x.weighted_squares_and_cross(rdiag, y, diagonal, rhs);
    for (std::size_t j = 0; j < minv.size(); ++j)
        if (diagonal[j] + lambda[j] != 0.0) minv[j] = 1.0 / (diagonal[j] + lambda[j]);
}

// The solvers index every vector by the extents of x: vectors that do not fit are refused
// rather than read or written out of bounds.
template <class Markers>
void require_fitting(const Markers& x, std::span<const double> per_record_a,
                     std::span<const double> per_record_b, std::span<const double> per_equation_a,
                     std::span<const double> per_equation_b, const char* solver) {
    const auto nobs = static_cast<std::size_t>(x.rows());
    const auto nm = static_cast<std::size_t>(x.cols());
    require(per_record_a.size() == nobs && per_record_b.size() == nobs &&
                per_equation_a.size() == nm && per_equation_b.size() == nm,
            std::string(solver) + ": the vectors do not fit the " + std::to_string(nobs) + " x " +
                std::to_string(nm) + " marker matrix");
}

template <class Markers>
void pcg_solve(const Markers& x, std::span<const double> y, std::span<const double> rdiag,
               std::span<const double> lambda, std::span<double> sol,
               std::optional<std::int32_t> maxit) {
    require_fitting(x, y, rdiag, lambda, sol, "pcgru");
    const std::size_t nm = sol.size();
    const std::size_t nobs = static_cast<std::size_t>(x.rows());
    const std::int32_t limit = maxit.value_or(pcg_default_limit);

    Vec MINV(nm, 0.0), P(nm), Z(nm), W(nm), RHS(nm), TEMP(nobs), R(nm);
    preconditioner_and_rhs(x, y, rdiag, lambda, MINV, RHS);
    std::fill(sol.begin(), sol.end(), 0.0);
    R = RHS;

    const double rhs_squares = squares_ascending(RHS);
    std::int32_t k = 1;
    // Before any iteration the residual is the whole right-hand side.  A zero right-hand
    // side has the exact solution 0: the iteration would only divide 0 by 0.
    double conv = rhs_squares == 0.0 ? 0.0 : 1.0;
    double oldtau = 0.0;
    while (rhs_squares != 0.0 && k <= limit) {
        for (std::size_t j = 0; j < nm; ++j) Z[j] = MINV[j] * R[j];
        const double tau = dot_ascending(Z, R);
        if (k == 1) {
            P = Z;
        } else {
            const double beta = tau / oldtau;
            for (std::size_t j = 0; j < nm; ++j) P[j] = P[j] * beta + Z[j];
        }
        apply_system(x, rdiag, lambda, P, TEMP, W);
        const double alpha = tau / dot_ascending(P, W);
        for (std::size_t j = 0; j < nm; ++j) sol[j] += alpha * P[j];
        if (k % true_residual_every == 0) {
            // The recursive residual drifts; start again from the true one.
            apply_system(x, rdiag, lambda, sol, TEMP, W);
            for (std::size_t j = 0; j < nm; ++j) R[j] = RHS[j] - W[j];
        } else {
            for (std::size_t j = 0; j < nm; ++j) R[j] -= alpha * W[j];
        }
        conv = squares_ascending(R) / rhs_squares;
        if (k % pcg_round_every == 0) say("round ", k, "   convergence=", conv);
        if (conv < pcg_threshold) break;
        oldtau = tau;
        ++k;
    }

    for (Vec* v : {&MINV, &P, &Z, &W, &RHS, &TEMP, &R}) Vec().swap(*v);
    say(k, " iterations,   convergence criterion=", conv);
}

template <class Markers>
void gs_solve(const Markers& x, std::span<const double> xrx, std::span<double> e,
              std::span<const double> y, std::span<const double> rdiag,
              std::span<const double> lambda, std::span<double> sol) {
    require_fitting(x, y, rdiag, lambda, sol, "gsru");
    require_fitting(x, e, y, xrx, sol, "gsru");
    const std::size_t nm = sol.size();
    auto residual_from_scratch = [&] {
        Vec t(e.size());
        x.times(sol, t);
        for (std::size_t i = 0; i < e.size(); ++i) e[i] = y[i] - t[i];
    };

    residual_from_scratch();
    for (std::int32_t k = 1; k <= gs_limit; ++k) {
        double conv = 0.0;
        for (std::size_t j = 0; j < nm; ++j) {
            const double diagonal = xrx[j] + lambda[j];
            // An equation without a diagonal (a zero column and no lambda) is 0 = 0: its
            // solution stays where it is rather than turning into a non-number.
            if (diagonal == 0.0) continue;
            const Index c = static_cast<Index>(j);
            const double r = x.weighted_column_dot(c, rdiag, e);
            const double updated = (xrx[j] * sol[j] + r) / diagonal;
            const double change = updated - sol[j];
            x.add_column(c, -change, e);
            conv += change * change;
            sol[j] = updated;
        }
        if (k % true_residual_every == 0) residual_from_scratch();
        if (k % gs_line_every == 0) say(k, conv);
        if (conv < gs_threshold) {
            say("gsru, iter", k, "convergence criterion", conv);
            return;
        }
    }
}

}  // namespace

void pcgru(const Mat8& x, std::span<const double> y, std::span<const double> rdiag,
           std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit) {
    pcg_solve(markerop::DenseMarkers(x), y, rdiag, lambda, sol, maxit);
}

void pcgru(const markerop::ByteMarkers& x, std::span<const double> y,
           std::span<const double> rdiag, std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit) {
    pcg_solve(x, y, rdiag, lambda, sol, maxit);
}

void gsru(const Mat8& x, std::span<const double> xrx, std::span<double> e,
          std::span<const double> y, std::span<const double> rdiag,
          std::span<const double> lambda, std::span<double> sol) {
    gs_solve(markerop::DenseMarkers(x), xrx, e, y, rdiag, lambda, sol);
}

void gsru(const markerop::ByteMarkers& x, std::span<const double> xrx, std::span<double> e,
          std::span<const double> y, std::span<const double> rdiag,
          std::span<const double> lambda, std::span<double> sol) {
    gs_solve(x, xrx, e, y, rdiag, lambda, sol);
}

}  // namespace liball::aux_korvat_snp
