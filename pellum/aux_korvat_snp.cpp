/*
 * Solves the marker-effect equations for either kind of marker matrix through templates that use x
 * only through its products: times, transposed_times and the weighted column sums and updates.
 * pcg_solve builds the Jacobi preconditioner and right-hand side in one pass, then hands
 * jacobi_pcg a lambda that applies the system matrix through one per-record scratch vector.
 * gs_solve takes the equations in turn and keeps the residual e current after each change. The
 * public overloads wrap a dense Mat8 in DenseMarkers, so both kinds of matrix run the same code.
 */
#include "pellum/aux_korvat_snp.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "liball/iterative.hpp"
#include "liball/run.hpp"

namespace pellum::aux_korvat_snp {

using namespace liball;

namespace {

// The 4-byte real nearest to 1e-18, widened: the conjugate-gradient threshold.
constexpr double pcg_threshold = static_cast<double>(1e-18f);
// Used when maxit is absent.
constexpr std::int32_t pcg_default_limit = 100000;
constexpr std::int32_t pcg_round_every = 10;
// Every 100th iteration or sweep the residual is rebuilt from sol, so the rounding of the running
// updates does not pile up.
constexpr std::int32_t true_residual_every = 100;

// An absolute bound on a sweep's summed squared changes, so scaling y by 1000 needs more sweeps to
// reach it.
constexpr double gs_threshold = 1e-12;
constexpr std::int32_t gs_limit = 10000;
// Every 10th sweep writes a line with the sweep and its sum.
constexpr std::int32_t gs_line_every = 10;

using Vec = std::vector<double>;

// out = (x' V^-1 x + diag(lambda)) v through temp = V^-1 x v; the square matrix is never formed.
template <class Markers>
void apply_system(const Markers& x, std::span<const double> rdiag, std::span<const double> lambda,
                  std::span<const double> v, std::span<double> temp, std::span<double> out) {
    x.times(v, temp);
    // V is diagonal, so V^-1 divides each record by its own rdiag.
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
    require_contract(per_record_a.size() == nobs && per_record_b.size() == nobs &&
                         per_equation_a.size() == nm && per_equation_b.size() == nm,
                     solver, "vectors of", per_record_a.size(), "and", per_record_b.size(),
                     "elements per record and", per_equation_a.size(), "and", per_equation_b.size(),
                     "per equation do not fit the", nobs, "x", nm, "marker matrix");
}

template <class Markers>
bool pcg_solve(const Markers& x, std::span<const double> y, std::span<const double> rdiag,
               std::span<const double> lambda, std::span<double> sol,
               std::optional<std::int32_t> maxit) {
    // Checks y and rdiag against the rows, and lambda and sol against the columns, before any
    // vector is touched.
    require_fitting(x, y, rdiag, lambda, sol, "pcgru:");
    const std::size_t nm = sol.size();
    const std::size_t nobs = static_cast<std::size_t>(x.rows());
    const std::int32_t limit = maxit.value_or(pcg_default_limit);

    // MINV must start at 0, because preconditioner_and_rhs writes only the entries whose diagonal
    // is nonzero, which leaves 0 for a zero column with no lambda rather than dividing by zero.
    Vec MINV(nm, 0.0), RHS(nm), TEMP(nobs);
    preconditioner_and_rhs(x, y, rdiag, lambda, MINV, RHS);

    const iterative::PcgSettings settings{pcg_threshold, limit, true_residual_every};
    const iterative::PcgEnd end = iterative::jacobi_pcg(
        [&](std::span<const double> v, std::span<double> out) {
            // Every product reuses the one TEMP of nobs elements instead of allocating a new one.
            apply_system(x, rdiag, lambda, v, TEMP, out);
        },
        MINV, RHS, sol, settings,
        [](std::int64_t k, double conv) {
            // Called with every iteration's k and measure; only each 10th k is written.
            if (k % pcg_round_every == 0) say("round ", k, "   convergence=", conv);
        });
    // Swapping with an empty vector frees the three work vectors before the end lines are written.
    for (Vec* v : {&MINV, &RHS, &TEMP}) Vec().swap(*v);
    // Writes the end line and, short of the threshold, the line saying so; its result is pcgru's.
    return iterative::say_end(end, settings);
}

template <class Markers>
void gs_solve(const Markers& x, std::span<const double> xrx, std::span<double> e,
              std::span<const double> y, std::span<const double> rdiag,
              std::span<const double> lambda, std::span<double> sol) {
    require_fitting(x, y, rdiag, lambda, sol, "gsru:");
    // The second check covers e against the rows and xrx against the columns.
    require_fitting(x, e, y, xrx, sol, "gsru:");
    const std::size_t nm = sol.size();
    // Rebuilds e = y - x sol. The first call makes the sweeps start from the residual of the given
    // sol, whatever e held on entry.
    auto residual_from_scratch = [&] {
        Vec t(e.size());
        x.times(sol, t);
        for (std::size_t i = 0; i < e.size(); ++i) e[i] = y[i] - t[i];
    };

    residual_from_scratch();
    // Running out of sweeps returns without an end line.
    for (std::int32_t k = 1; k <= gs_limit; ++k) {
        double conv = 0.0;
        for (std::size_t j = 0; j < nm; ++j) {
            const double diagonal = xrx[j] + lambda[j];
            // An equation without a diagonal (a zero column and no lambda) is 0 = 0: its
            // solution stays where it is rather than turning into a non-number.
            if (diagonal == 0.0) continue;
            const Index c = static_cast<Index>(j);
            const double r = x.weighted_column_dot(c, rdiag, e);
            // r is x_j' V^-1 e, and adding back xrx_j sol_j removes column j's own term. For
            // example, xrx 4, lambda 1, sol 0.5 and r 3 give (2 + 3) / 5 = 1, a change of 0.5.
            const double updated = (xrx[j] * sol[j] + r) / diagonal;
            const double change = updated - sol[j];
            // Subtracting change times column j keeps e equal to y - x sol for the next equation
            // of the sweep.
            x.add_column(c, -change, e);
            conv += change * change;
            sol[j] = updated;
        }
        if (k % true_residual_every == 0) residual_from_scratch();
        if (k % gs_line_every == 0) say(k, conv);
        // A NaN sum fails this comparison and falls through to the next test.
        if (conv < gs_threshold) {
            say("gsru, iter", k, "convergence criterion", conv);
            return;
        }
        // NaN compares false with everything, so without this test the sweeps would run on to
        // gs_limit.
        if (std::isnan(conv)) return iterative::say_no_convergence(k, conv, gs_threshold);
    }
}

}  // namespace

bool pcgru(const Mat8& x, std::span<const double> y, std::span<const double> rdiag,
           std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit) {
    return pcg_solve(genoinput::markerop::DenseMarkers(x), y, rdiag, lambda, sol, maxit);
}

bool pcgru(const genoinput::markerop::ByteMarkers& x, std::span<const double> y,
           std::span<const double> rdiag, std::span<const double> lambda, std::span<double> sol,
           std::optional<std::int32_t> maxit) {
    return pcg_solve(x, y, rdiag, lambda, sol, maxit);
}

void gsru(const Mat8& x, std::span<const double> xrx, std::span<double> e,
          std::span<const double> y, std::span<const double> rdiag, std::span<const double> lambda,
          std::span<double> sol) {
    gs_solve(genoinput::markerop::DenseMarkers(x), xrx, e, y, rdiag, lambda, sol);
}

void gsru(const genoinput::markerop::ByteMarkers& x, std::span<const double> xrx,
          std::span<double> e, std::span<const double> y, std::span<const double> rdiag,
          std::span<const double> lambda, std::span<double> sol) {
    gs_solve(x, xrx, e, y, rdiag, lambda, sol);
}

}  // namespace pellum::aux_korvat_snp
