// Descriptive statistics and distribution functions (normal, gamma, chi-square).
#pragma once

#include <cstdint>
#include <span>

namespace liball::stat {

// ---- Descriptive statistics (stat.cpp) -------------------------------------------------
// All sums run in increasing index order.  n is the length of x.

// x(1)*y(1) + ... + x(n)*y(n), from 0 in ascending order (y at least as long as x): the one
// dot product of the library, so that every solver rounds its sums alike.
double dot(std::span<const double> x, std::span<const double> y);

// x(1)^2 + ... + x(n)^2, the same sum as dot(x, x).
double sum_of_squares(std::span<const double> x);

// Sample variance with divisor n - 1, by two passes (mean first, then squared deviations).
double compute_var(std::span<const double> x);

// Arithmetic mean.
double mean(std::span<const double> x);

// Covariance with divisor n: sum(x*y)/n - (sum(x)/n) * (sum(y)/n), where the cross sum
// takes the first n elements of y and sum(y) all of them.  Unequal lengths write the line
// "lengths of x and y differ, covar" and go on; a y shorter than x then throws
// ContractViolation.
double compute_covar(std::span<const double> x, std::span<const double> y);

// compute_covar(x, y) / sqrt(compute_var(x) * compute_var(y)): (n-1)/n times Pearson's r.
// Unequal lengths write the warning line twice (once here, once in compute_covar).
double compute_corr(std::span<const double> x, std::span<const double> y);

// Uncentred correlation sum(x*y) / sqrt(sum(x*x) * sum(y*y)), sum(y*y) over all of y.
double compute_corr2(std::span<const double> x, std::span<const double> y);

// Log-likelihood of x under a normal distribution with mean 0 and variance var.
double log_like_normal(std::span<const double> x, double var);

// Normal density with mean mu and variance var at the point x.
double dnormal(double x, double mu, double var);

// ---- Normal distribution (stat_dist.cpp) -----------------------------------------------

struct NormalTails {
    double p;    // P(Z < z)
    double q;    // P(Z > z)
    double pdf;  // density at z
};

// Both tail probabilities and the density of the standard normal (Hart et al. 5666).
NormalTails normp(double z);

// P(Z < z), the p of normp(z).
double normalcdf(double z);

// Tail area of AS 66: P(Z > x) when upper, else P(Z < x).
double alnorm(double x, bool upper);

struct NormalDeviate {
    double x;       // deviate with P(Z < x) = p
    int32_t fault;  // 0 done, 1 p outside (0, 1) (x is then 0)
};

// Normal quantile of AS 241 (PPND16).
NormalDeviate ppnd16(double p);

// ---- Gamma and chi-square (stat_dist.cpp) ----------------------------------------------

// ln Gamma(z) for z > 0 (Lanczos, g = 7; below z = 1e-10, -ln z - gamma z, which holds to
// rounding there and stays finite down to the smallest subnormal); +infinity where the
// value passes the largest real, z = +infinity included.  z <= 0 writes
// "Error: zero or -ve argument for lngamma" and returns NaN.
double lngamma(double z);

// ln of the chi-square density with df degrees of freedom at x.
double logdchisq(double x, double df);

// Regularised lower incomplete gamma ratio P(p, x) of AS 239 (x the limit, p the shape).
// p <= 0 or x < 0 writes "Error: Function gammad.  1st argument < 0 or 2nd argument <= 0"
// and returns 0.  Above shape 1000 the ratio is Wilson and Hilferty's normal
// approximation.  An x that is not a number gives NaN; a p that is not a number gives 0
// for x <= 1 (the series, whose exponent then fails its lower limit) and NaN otherwise.
double gammad(double x, double p);

// Above this shape (half the chi-square degrees of freedom) gammad, and chi_squared with
// it, is a normal approximation; the quantiles there solve the accurate tails of
// chi_squared_log_tails instead.
inline constexpr double gammad_approximated_above_shape = 1000.0;

// Chi-square distribution function at x; df enters rounded to a 4-byte real.
double chi_squared(double x, double df);

// Chi-square quantile of AS 91 for probability p and v degrees of freedom; g must be
// ln Gamma(v/2).  Far in the tails, where its steps fail, where 1 - p is below 1e-10 or
// where its steps on the lower tail cannot resolve the quantile to 1e-13 (the rounding of P
// over the density times x: tiny v, and P near 1), the quantile comes from Newton steps on
// the log of the nearer tail: every 0 < p < 1 gives a finite value, without a message.  Above 2000
// degrees of freedom, where gammad is an approximation, the quantile comes throughout from the same
// steps on Temme's uniform expansion of the tails; it is accurate to about 1e-12 relative and rises
// with p. A quantile below half the smallest subnormal is 0. v <= 0 writes "Error in PPCHI2: Number
// of deg. of freedom <= 0" and returns -1. p = 0 gives 0, p = 1 gives +infinity, any other p
// outside [0, 1] NaN.  A p, v or g that is not a number, v = +infinity or the smallest subnormal v
// (whose half rounds to 0) gives NaN.
double ppchi2(double p, double v, double g);

struct ChiSquareLogTails {
    double lower, upper;  // ln P(X <= x) and ln P(X > x)
};

// Both tails of the chi-square distribution with df degrees of freedom at x, as logs that
// hold where a tail is far below the range of the reals.  df is taken as it is (not
// rounded as by chi_squared).  df <= 0, the smallest subnormal df (whose half rounds to
// 0), df = +infinity, x < 0 or an argument that is not a number gives NaN for both.
ChiSquareLogTails chi_squared_log_tails(double x, double df);

// The chi-square quantile whose lower tail (upper tail when upper is set) has the log
// log_tail <= 0, for tails below the range of the reals; g = ln Gamma(v/2) as for ppchi2,
// and v <= 0 writes the same message and returns -1.  A tail of 1 or 0 gives 0 or
// +infinity as the quantile's end, and so does a quantile below half the smallest
// subnormal or one above the largest real; log_tail > 0, an argument that is not a
// number, v = +infinity or the smallest subnormal v gives NaN.
double ppchi2_log_tail(double log_tail, bool upper, double v, double g);

}  // namespace liball::stat
