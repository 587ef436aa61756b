/*
 * Computes descriptive statistics over spans of doubles, with every sum starting at 0 in index
 * order. dot is the one cross sum, which sum_of_squares, compute_covar and compute_corr2 reuse.
 * check_lengths warns on unequal lengths and stops through require_contract only when y is shorter
 * than x, so a longer y is accepted and its extra elements enter sum(y) or sum_of_squares(y).
 */
#include "liball/stat.hpp"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "liball/run.hpp"

namespace liball::stat {

namespace {

constexpr const char* lengths_differ = "lengths of x and y differ, covar";

double sum(std::span<const double> x) {
    double s = 0.0;
    for (double v : x) s += v;
    return s;
}

// Warns about unequal lengths; a y too short for the cross sum over x cannot go on.
void check_lengths(std::span<const double> x, std::span<const double> y, const char* who) {
    if (x.size() == y.size()) return;
    warn(lengths_differ);
    require_contract(y.size() >= x.size(), who, "y has", y.size(), "elements, fewer than the",
                     x.size(), "of x");
}

}  // namespace

double dot(std::span<const double> x, std::span<const double> y) {
    assert(y.size() >= x.size());
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
    return s;
}

double sum_of_squares(std::span<const double> x) { return dot(x, x); }

double compute_var(std::span<const double> x) {
    const double n = static_cast<double>(x.size());
    const double m = sum(x) / n;
    double ss = 0.0;
    for (double v : x) ss += (v - m) * (v - m);
    // A single element gives 0/0, NaN; x = {1, 3} gives mean 2, ss 1 + 1 = 2 and variance 2 / 1 =
    // 2.
    return ss / (n - 1.0);
}

double mean(std::span<const double> x) { return sum(x) / static_cast<double>(x.size()); }

double compute_covar(std::span<const double> x, std::span<const double> y) {
    check_lengths(x, y, "compute_covar:");
    const double n = static_cast<double>(x.size());
    // For x = {1, 2}, y = {3, 5}: mean_xy = 13 / 2 = 6.5, mean_x = 1.5, mean_y = 4, covariance 6.5
    // - 6 = 0.5.
    const double mean_xy = dot(x, y) / n;
    const double mean_x = sum(x) / n;
    const double mean_y = sum(y) / n;  // all of y, divided by the length of x
    return mean_xy - mean_x * mean_y;
}

double compute_corr(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) warn(lengths_differ);
    const double c = compute_covar(x, y);
    return c / std::sqrt(compute_var(x) * compute_var(y));
}

double compute_corr2(std::span<const double> x, std::span<const double> y) {
    check_lengths(x, y, "compute_corr2:");
    return dot(x, y) / std::sqrt(sum_of_squares(x) * sum_of_squares(y));
}

double log_like_normal(std::span<const double> x, double var) {
    constexpr double two_pi_cut = 6.2831853;
    const double n = static_cast<double>(x.size());
    // -n/2 ln(2 pi var) - sum(x^2) / (2 var); x = {1}, var = 1 gives -0.91894 - 0.5 = -1.41894.
    return (-0.5 * n) * std::log(var * two_pi_cut) + (-0.5 * sum_of_squares(x)) / var;
}

double dnormal(double x, double mu, double var) {
    constexpr double two_pi_15 = 6.28318530717958;
    const double d = x - mu;
    // exp(-(x-mu)^2 / (2 var)) / sqrt(2 pi var); at x = mu with var = 1 this is 1/sqrt(2 pi),
    // about 0.39894.
    return std::exp(d * d / (-2.0 * var)) * (1.0 / std::sqrt(var * two_pi_15));
}

}  // namespace liball::stat
