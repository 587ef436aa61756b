/*
 * Solves a dense system lhs · sol = rhs, either by Jacobi-preconditioned conjugate gradients
 * through liball's iterative routine (solve_dense_pcg) or by a preconditioned BiCGSTAB loop
 * written here (bicgsab), and finds a value's position in a vector. Both solvers first check that
 * the matrix is square of the vectors' size. Both build the reciprocal diagonal as the
 * preconditioner and multiply by lhs with gemv. Both report through say and the iterative module's
 * messages. bicgsab starts from sol = 0, treats an all-zero rhs on its own, and zeroes sol again
 * on a breakdown.
 */
#include "korvat/aux_korvat.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "liball/iterative.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"

namespace korvat::aux_korvat {

using namespace liball;

// The 1-based position of the first element equal to ival, or 0 when none is; for example, 7 in
// {3, 7, 7} gives 2.
std::int32_t find_out(std::int32_t ival, std::span<const std::int32_t> ivec) {
    for (std::size_t i = 0; i < ivec.size(); ++i)
        if (ivec[i] == ival) return static_cast<std::int32_t>(i + 1);
    return 0;
}

namespace {

using Vec = std::vector<double>;

// The thresholds are the 4-byte reals nearest to 1e-14 and 1e-18, widened exactly.
constexpr double pcg_threshold = static_cast<double>(1e-14f);
constexpr double bicg_threshold = static_cast<double>(1e-18f);
constexpr std::int64_t pcg_limit = 100000;
constexpr std::int64_t pcg_true_residual_every = 100;
// Governs only how often the verbose progress line is printed, not the iteration.
constexpr std::int64_t pcg_round_every = 100;
constexpr std::int64_t bicg_limit = 1000;
constexpr iterative::PcgSettings pcg_settings{pcg_threshold, pcg_limit, pcg_true_residual_every};

using stat::dot;
using stat::sum_of_squares;

bool all_zero(std::span<const double> x) {
    return std::all_of(x.begin(), x.end(), [](double v) { return v == 0; });
}

// y = lhs(0:n-1, 0:n-1) x.
void multiply(const Mat8& lhs, std::span<const double> x, std::span<double> y) {
    const Index n = static_cast<Index>(x.size());
    lapack::gemv('N', n, n, 1.0, lhs.data(), lhs.ld(), x.data(), 1, 0.0, y.data(), 1);
}

// Reciprocal diagonal, 0 where the diagonal is 0 (a negative zero included).
Vec jacobi_preconditioner(const Mat8& lhs, Index n) {
    Vec minv(static_cast<std::size_t>(n), 0.0);
    for (Index i = 0; i < n; ++i)
        if (lhs(i, i) != 0) minv[i] = 1 / lhs(i, i);
    return minv;
}

void check_shapes(const Mat8& lhs, std::size_t n, std::size_t rhs, std::size_t sol,
                  const char* who) {
    require_contract(lhs.rows() == static_cast<Index>(n) && lhs.cols() == static_cast<Index>(n),
                     who, "the matrix is", lhs.rows(), "x", lhs.cols(), "and not", n, "x", n);
    require_contract(rhs == n && sol == n, who, "the right-hand side has", rhs, "and the solution",
                     sol, "elements and not", n);
}

// The iteration itself; its work vectors live only in this call.
iterative::PcgEnd pcg_iterate(const Mat8& lhs, std::span<const double> rhs, std::span<double> sol) {
    // The preconditioner is rebuilt on each call; rhs.size() equals n once check_shapes has
    // passed.
    const Vec MINV = jacobi_preconditioner(lhs, static_cast<Index>(rhs.size()));
    return iterative::jacobi_pcg(
        [&](std::span<const double> v, std::span<double> out) { multiply(lhs, v, out); }, MINV, rhs,
        sol, pcg_settings,
        [](std::int64_t k, double conv) {
            if (verbose2 && k % pcg_round_every == 0) say("round ", k, "   convergence=", conv);
        });
}

struct BicgEnd {
    std::int64_t k;
    double conv, snorm;
    BicgOutcome outcome;
};

BicgEnd bicg_iterate(const Mat8& lhs, std::span<const double> rhs, std::span<double> sol) {
    const std::size_t n = rhs.size();
    Vec MINV = jacobi_preconditioner(lhs, static_cast<Index>(n));
    Vec RT(rhs.begin(), rhs.end()), R(rhs.begin(), rhs.end());
    Vec SHAT(n), PHAT(n), P(n), V(n), S(n), T(n);
    // A measure not formed yet shows that of the start, sol = 0, whose residual is rhs.
    double conv = 1, snorm = 1;
    double rho = 0, rho_old = 0, alpha = 0, omega = 0;
    // The squared residual norm relative to that of rhs; rhs is never all zero here, since bicgsab
    // sends that case to zero_right_hand_side.
    auto measure = [&](const Vec& v) { return sum_of_squares(v) / sum_of_squares(rhs); };
    auto broke_down = [&](const char* text, std::int64_t k) {
        say(text);
        // The partial iterate is discarded, so a breakdown always leaves sol = 0; the measures
        // reported are those of the last iteration that formed them.
        std::fill(sol.begin(), sol.end(), 0.0);
        return BicgEnd{k, conv, snorm, BicgOutcome::breakdown};
    };
    for (std::int64_t k = 1;; ++k) {
        // The limit is tested before an iteration runs, so k comes back as bicg_limit + 1;
        // bicgsab's message passes bicg_limit itself.
        if (k > bicg_limit) return {k, conv, snorm, BicgOutcome::limit};
        if (k > 1) rho_old = rho;
        rho = dot(RT, R);
        if (rho == 0) return broke_down("Method Fail", k);
        if (k == 1) {
            P = R;
        } else {
            // rho_old, alpha and omega still hold iteration k-1's values here; omega is never 0 at
            // this point, as a zero omega returns earlier.
            const double beta = (rho / rho_old) * (alpha / omega);
            for (std::size_t i = 0; i < n; ++i) P[i] = (P[i] - omega * V[i]) * beta + R[i];
        }
        for (std::size_t i = 0; i < n; ++i) PHAT[i] = MINV[i] * P[i];
        multiply(lhs, PHAT, V);
        alpha = rho / dot(RT, V);
        for (std::size_t i = 0; i < n; ++i) S[i] = R[i] - alpha * V[i];
        snorm = measure(S);
        // NaN is tested before the threshold because a comparison with NaN is false and would
        // otherwise fall through to the omega step.
        if (std::isnan(snorm)) return {k, conv, snorm, BicgOutcome::not_a_number};
        if (snorm < bicg_threshold) {
            say("converge by nomrs", snorm);
            // Converging on s needs only the half step along phat; the omega correction is
            // skipped.
            for (std::size_t i = 0; i < n; ++i) sol[i] += alpha * PHAT[i];
            return {k, conv, snorm, BicgOutcome::converged};
        }
        for (std::size_t i = 0; i < n; ++i) SHAT[i] = MINV[i] * S[i];
        multiply(lhs, SHAT, T);
        // This omega minimises the norm of s - omega t, which is the smoothing step of the method.
        omega = dot(T, S) / sum_of_squares(T);
        if (omega == 0) return broke_down("Method fail", k);
        for (std::size_t i = 0; i < n; ++i) sol[i] = (sol[i] + alpha * PHAT[i]) + omega * SHAT[i];
        for (std::size_t i = 0; i < n; ++i) R[i] = S[i] - omega * T[i];
        conv = measure(R);
        if (conv < bicg_threshold) return {k, conv, snorm, BicgOutcome::converged};
        // A NaN conv fails the test above and reaches this check.
        if (std::isnan(conv)) return {k, conv, snorm, BicgOutcome::not_a_number};
    }
}

// A zero rhs makes rho 0 in iteration 1: the breakdown's line, but the start, sol = 0, is
// the exact solution.  Neither measure is formed; both show that of the solution, 0.
BicgEnd zero_right_hand_side() {
    say("Method Fail");
    return {1, 0.0, 0.0, BicgOutcome::converged};
}

}  // namespace

bool solve_dense_pcg(const Mat8& lhs, std::span<const double> rhs, std::span<double> sol,
                     std::optional<bool> verbose) {
    // When given, verbose sets verbose2 for this and later calls, and verbose2 decides whether the
    // per-round lines are printed.
    if (verbose) verbose2 = *verbose;
    // n comes from the columns, so check_shapes then requires the rows and both vectors to match
    // it.
    const std::size_t n = static_cast<std::size_t>(lhs.cols());
    check_shapes(lhs, n, rhs.size(), sol.size(), "solve_dense_pcg:");
    return iterative::say_end(pcg_iterate(lhs, rhs, sol), pcg_settings);
}

BicgOutcome bicgsab(const Mat8& lhs, std::span<const double> rhs, std::span<double> sol) {
    check_shapes(lhs, rhs.size(), rhs.size(), sol.size(), "bicgsab:");
    // sol = 0 is the start; the iteration adds its steps into it.
    std::fill(sol.begin(), sol.end(), 0.0);
    const BicgEnd end = all_zero(rhs) ? zero_right_hand_side() : bicg_iterate(lhs, rhs, sol);
    // Printed for every outcome; for a zero rhs this shows round 1 with both measures 0.
    say("Round: ", end.k, " Convergence: ", end.conv, " Convergece by nomrs", end.snorm);
    if (end.outcome == BicgOutcome::limit)
        iterative::say_no_convergence(bicg_limit, end.conv, bicg_threshold);
    if (end.outcome == BicgOutcome::not_a_number)
        iterative::say_no_convergence(end.k, std::isnan(end.snorm) ? end.snorm : end.conv,
                                      bicg_threshold);
    return end.outcome;
}

}  // namespace korvat::aux_korvat
