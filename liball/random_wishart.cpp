// Variance parameters: scaled inverse chi-square, Wishart and inverse Wishart draws, with
// the Cholesky factor and the generalised inverse that they need.
#include <algorithm>
#include <cmath>
#include <limits>

#include "liball/lapack.hpp"
#include "liball/random.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"

namespace liball::random {

using ecuyer_random::with_state;

// ---- scaled inverse chi-square ------------------------------------------------------------

double chin(double s2, double nu) {
    if (s2 < 1e-50) return 0.0;
    // Outside these the window or the density ratio is not a number and no value would
    // ever be accepted.
    if (!(nu > 0) || !std::isfinite(nu) || !std::isfinite(s2))
        end_run("chin with impermissible scale or degrees of freedom:", s2, nu);
    double hw = 14 * s2 / std::pow(nu, 0.5);
    double width = 2 * hw;
    double low = s2 - hw;
    auto log_density = [=](double y) { return -0.5 * (nu + 2) * std::log(y) - 0.5 * s2 * nu / y; };
    double at_mode = log_density(s2 * (nu / (nu + 2)));
    return with_state([&](Taus88& g) {
        for (;;) {
            double x = low + g.next() * width;
            if (x < 0) continue;
            double ratio = std::exp(log_density(x) - at_mode);
            if (ratio > g.next()) return x;
        }
    });
}

namespace {

// ln(e^a + e^b), also where either is -infinity.
double log_add_exp(double a, double b) {
    const double high = std::max(a, b);
    if (high == -std::numeric_limits<double>::infinity()) return high;
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

// The chi-square value q whose given tail is (1 - u) T(y_lo) + u T(y_hi), the tails T
// taken in logs, so that the draw keeps its spread where the tails are far below the
// resolution of the distribution function or below the range of the reals.
double quantile_within_one_tail(bool upper, double y_lo, double y_hi, double nu, double u) {
    const stat::ChiSquareLogTails at_lo = stat::chi_squared_log_tails(y_lo, nu);
    const stat::ChiSquareLogTails at_hi = stat::chi_squared_log_tails(y_hi, nu);
    const double log_lo = upper ? at_lo.upper : at_lo.lower;
    const double log_hi = upper ? at_hi.upper : at_hi.lower;
    const double log_tail = log_add_exp(std::log1p(-u) + log_lo, std::log(u) + log_hi);
    return stat::ppchi2_log_tail(log_tail, upper, nu, stat::lngamma(0.5 * nu));
}

// P(X <= y) for a chi-square X with nu degrees of freedom, from the tails that the quantile
// inverts, so that the probabilities of the bounds and the quantile agree.
double lower_tail(double y, double nu) {
    // Where chi_squared is the normal approximation, off by up to about 1e-5 near the median.
    if (nu > 2.0 * stat::gammad_approximated_above_shape)
        return std::exp(stat::chi_squared_log_tails(y, nu).lower);
    return stat::chi_squared(y, nu);
}

// Below this chi-square value the lower tail is (y/2)^a / Gamma(a + 1), a = nu / 2, to far
// better than rounding (the next term is a y / (2 (a + 1)) of it).
constexpr double lower_tail_power_below = 1e-20;

// The draw where both bounds' chi-square values are below lower_tail_power_below, s2 = 0
// included: the tails are then powers and s2 drops out, x^-a = (1 - u) lo^-a + u hi^-a.
// It is the limit of the draws as s2 falls to 0, whose density on [lo, hi] is
// proportional to x^-(a + 1).  Formed as x = lo (1 - u (1 - (lo/hi)^a))^(-1/a), which
// neither overflows nor cancels for any a.
double power_tail_draw(double nu, double lo, double hi, double u) {
    const double a = 0.5 * nu;
    const double spread = -std::expm1(a * std::log(lo / hi));  // 1 - (lo/hi)^a, in [0, 1]
    return std::min(lo * std::exp(-std::log1p(-u * spread) / a), hi);
}

// The arguments for which no value in [lo, hi] can be drawn.
void require_bounded_draw(double s2, double nu, double lo, double hi) {
    require_contract(s2 >= 0 && std::isfinite(s2 * nu) && 0 <= lo && lo <= hi &&
                         std::isfinite(lo) && hi > 0,
                     "chin_bounded: scale", s2, "degrees of freedom", nu, "and bounds", lo, hi,
                     "give no draw: needed a scale of at least 0, bounds 0 <= lo <= hi with lo "
                     "finite and hi above 0, and a finite scale times degrees of freedom");
}

}  // namespace

double chin_bounded(double s2, double nu, double lo, double hi) {
    require_bounded_draw(s2, nu, lo, hi);
    const double y_lo = s2 * nu / lo;  // the chi-square value of the bound lo
    const double y_hi = s2 * nu / hi;
    if (nu > 0 && (s2 == 0 || y_lo < lower_tail_power_below))
        return power_tail_draw(nu, lo, hi, unif());
    const double g1 = lower_tail(y_lo, nu);
    const double g2 = lower_tail(y_hi, nu);
    const double u = unif();
    double q;
    if (nu > 0 && g2 >= 0.5) {
        // Both bounds in the upper half: its tail, which cannot round to 0.
        q = quantile_within_one_tail(true, y_lo, y_hi, nu, u);
    } else if (nu > 0 && g1 <= 0.5) {
        q = quantile_within_one_tail(false, y_lo, y_hi, nu, u);
    } else {
        const double p = g1 + u * (g2 - g1);
        q = stat::ppchi2(p, nu, stat::lngamma(0.5 * nu));
    }
    // The quantile is found to within its tolerance; the draw stays within its bounds.
    return std::min(std::max(s2 * nu / q, lo), hi);
}

double chin_bounded_not(double s2, double nu, double lo, double hi, double x0) {
    double x1 = x0 / s2 + unif() * (hi * s2 - lo * s2);
    double l0 = stat::logdchisq(x0, nu);
    double l1 = stat::logdchisq(x1, nu);
    return metropolis(x0, x1, l0, l1);
}

// ---- Cholesky factor and generalised inverse ----------------------------------------------

void chols4_ev(const Mat8& A, Mat8& U) {
    require_contract(A.rows() == A.cols(), "chols4_ev: the matrix must be square, it is", A.rows(),
                     "x", A.cols());
    const Index m = A.rows();
    U = A;
    // The factor is built in the lower triangle, column by column, and transposed at the end.
    for (Index k = 0; k < m; ++k) {
        double d = U(k, k);
        for (Index l = 0; l < k; ++l) d -= U(k, l) * U(k, l);
        if (std::abs(d) < 1e-20) {
            for (Index l = 0; l < m; ++l) U(k, l) = U(l, k) = 0.0;
            continue;
        }
        if (d < 0) end_run(" Matrix not semipositive-definite, row ", k + 1);
        U(k, k) = std::sqrt(d);
        for (Index r = k + 1; r < m; ++r) {
            double s = U(r, k);
            for (Index l = 0; l < k; ++l) s -= U(r, l) * U(k, l);
            U(r, k) = s / U(k, k);
        }
    }
    for (Index j = 0; j < m; ++j)
        for (Index i = 0; i < j; ++i) {
            U(i, j) = U(j, i);
            U(j, i) = 0.0;
        }
}

void ginv(std::span<double> block, std::int32_t n, double tol, std::int32_t& rank) {
    rank = n;
    if (n <= 0) return;
    const Index nn = n;
    require_contract(block.size() >= static_cast<std::size_t>(nn * nn), "ginv: the block has",
                     block.size(), "elements, fewer than", n, "x", n);
    const MatRef<double> a(block.data(), nn, nn, nn);

    // Lower Cholesky factor, left-looking; small (or negative) pivots drop their column.
    for (Index i = 0; i < nn; ++i) {
        for (Index j = 0; j < i; ++j)
            for (Index k = i; k < nn; ++k) a(k, i) -= a(i, j) * a(k, j);
        if (a(i, i) >= tol) {
            a(i, i) = std::sqrt(a(i, i));
            for (Index k = i + 1; k < nn; ++k) a(k, i) /= a(i, i);
        } else {
            for (Index k = i; k < nn; ++k) a(k, i) = 0.0;
            --rank;
        }
    }
    // Inverse of the factor, column by column, by forward substitution.
    std::vector<double> w(static_cast<std::size_t>(nn));
    for (Index i = 0; i < nn; ++i) {
        if (a(i, i) != 0) {
            a(i, i) = 1 / a(i, i);
            for (Index k = i + 1; k < nn; ++k) w[static_cast<std::size_t>(k)] = 0.0;
            for (Index ii = i + 1; ii < nn; ++ii) {
                for (Index k = ii; k < nn; ++k)
                    w[static_cast<std::size_t>(k)] -= a(k, ii - 1) * a(ii - 1, i);
                a(ii, i) = a(ii, ii) != 0 ? w[static_cast<std::size_t>(ii)] / a(ii, ii) : 0.0;
            }
        } else {
            for (Index k = i + 1; k < nn; ++k) a(k, i) = 0.0;
        }
    }
    // inverse = inv(L)' inv(L), lower triangle in place, then mirrored.
    for (Index j = 0; j < nn; ++j)
        for (Index i = j; i < nn; ++i) {
            double s = 0;
            for (Index k = i; k < nn; ++k) s += a(k, j) * a(k, i);
            a(i, j) = s;
        }
    for (Index i = 0; i < nn; ++i)
        for (Index k = i + 1; k < nn; ++k) a(i, k) = a(k, i);
}

// ---- Wishart and inverse Wishart ----------------------------------------------------------

void wish(std::int32_t n, const Mat8& S, Mat8& W, std::int32_t df) {
    const Index m = S.rows();
    require_contract(S.cols() == m && n <= m, "wish: S must be square and at least", n, "x", n,
                     "but it is", m, "x", S.cols());
    Mat8 T(m, m), B(m, m), U(m, m), C(m, m);
    if (n < 1) {
        chols4_ev(S, U);
        return;
    }
    require_contract(W.rows() >= n && W.cols() >= n, "wish: W must be at least", n, "x", n,
                     "but it is", W.rows(), "x", W.cols());

    // Bartlett's factor, column by column: the chi-square diagonal first, then the
    // normal draws from the top of the column down.
    Taus88 g = Taus88::load();
    for (Index i = 0; i < n; ++i) {
        T(i, i) = std::sqrt(2 * gamdev(g, static_cast<double>(df - i) * 0.5));
        for (Index r = 0; r < i; ++r) T(r, i) = normal01(g);
    }
    g.store();

    lapack::gemm('T', 'N', n, n, n, 1.0, T.data(), m, T.data(), m, 0.0, B.data(), m);
    chols4_ev(S, U);
    lapack::gemm('T', 'N', n, n, n, 1.0, U.data(), m, B.data(), m, 0.0, C.data(), m);
    lapack::gemm('N', 'N', n, n, n, 1.0, C.data(), m, U.data(), m, 0.0, W.data(), W.ld());
    const double divisor = df;
    for (Index c = 0; c < n; ++c)
        for (Index r = 0; r < n; ++r) W(r, c) /= divisor;
}

Mat8 invwish_mat(const Mat8& S, std::int32_t df) {
    const Index m = S.rows();
    require_contract(S.cols() >= m, "invwish_mat: S must have at least as many columns as rows,",
                     "it is", m, "x", S.cols());
    Mat8 X = leading_block<double>(S);
    std::int32_t rank = 0;
    const auto order = static_cast<std::int32_t>(m);
    ginv(X.values(), order, 1e-20, rank);
    Mat8 R(m, m);
    wish(order, X, R, df);
    ginv(R.values(), order, 1e-20, rank);
    return R;
}

double invwish_sc(double s, std::int32_t df) {
    Mat8 S(1, 1, s);
    return invwish_mat(S, df)(0, 0);
}

}  // namespace liball::random
