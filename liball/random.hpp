// Non-uniform random variates drawn from the taus88 state.
//
// Every draw has two forms: one that steps the module state of ecuyer_random, and one
// that steps a local copy of it (ecuyer_random::Taus88), for callers that draw in a loop
// and store the words back once.  Both give the same stream.
#pragma once

#include <cstdint>
#include <span>

#include "liball/ecuyer_random.hpp"
#include "liball/matrix.hpp"

namespace liball::random {

using ecuyer_random::Taus88;

// u strictly between 0 and 1: the step of ecuyer_random::taus88.
double unif();
inline double unif(Taus88& g) { return g.next(); }

// True when u < 0.5.
bool toss();
bool toss(Taus88& g);

// True when p > u; p outside [0, 1] gives always false or always true.
bool bernouilli(double p);
bool bernouilli(Taus88& g, double p);

// An integer from a to b, each equally likely (one step).
std::int32_t unifint(std::int32_t a, std::int32_t b);
std::int32_t unifint(Taus88& g, std::int32_t a, std::int32_t b);

// A standard exponential variate in 4-byte precision (one step).
float random_exponential();
float random_exponential(Taus88& g);

// A standard normal variate by the cosine half of Box-Muller (two steps).
double normal01();
double normal01(Taus88& g);

// mean + sqrt(variance) * normal01().
double normal(double mean, double variance);
double normal(Taus88& g, double mean, double variance);

// One Metropolis decision: the proposed value when it is accepted, else the current one.
// Takes no step when the proposed log density is higher, else one.
double metropolis(double current, double proposed, double log_density_current,
                  double log_density_proposed);
double metropolis(Taus88& g, double current, double proposed, double log_density_current,
                  double log_density_proposed);

// A gamma variate of order trunc(a) for 1 <= a < 6 (product of uniforms) and of order a
// for a >= 6 (rejection); a < 1 ends the run.
double gamdev(double a);
double gamdev(Taus88& g, double a);

// A gamma(shape) variate times scale, for any shape > 0.
double random_gamma(double shape, double scale);
double random_gamma(Taus88& g, double shape, double scale);

// Fills v with gamma(shape) * scale draws, first element first.
void random_gamma_v(double shape, double scale, std::span<double> v);

// A beta(aa, bb) variate (Cheng's log-logistic method).
double random_beta(double aa, double bb);
double random_beta(Taus88& g, double aa, double bb);

// A Poisson variate of mean mu: table inversion below 10, Ahrens-Dieter PD from 10 on.
// mu <= 0 gives 0; a mean above 2e9 or not a number ends the run.
std::int32_t random_poisson(double mu);
std::int32_t random_poisson(Taus88& g, double mu);

// ---- variance parameters ----------------------------------------------------------------

// A scaled inverse chi-square draw (scale s2, nu degrees of freedom) by rejection from the
// window s2 +- 14 s2 / sqrt(nu); s2 below 1e-50 gives 0 without a step.
double chin(double s2, double nu);
// The same distribution cut to [lo, hi], by inversion of the chi-square distribution function.
// Where both bounds fall in one half of the chi-square, the inversion works with the log of
// that half's tail, so that the draw keeps its spread however far in either tail the bounds
// lie.  Above 2000 degrees of freedom, where chi_squared is a normal approximation, the
// probabilities of the bounds come from the accurate tails that the quantile inverts.  Where
// s2 nu / lo is below 1e-20, s2 = 0 included, the draw is the limit for s2 -> 0, whose
// density on [lo, hi] is proportional to x^-(nu/2 + 1).  The result always lies in [lo, hi];
// one step of the generator.  s2 < 0, bounds other than 0 <= lo <= hi with lo finite and
// hi > 0, an s2 nu that is not finite or an argument that is not a number is a
// ContractViolation.
double chin_bounded(double s2, double nu, double lo, double hi);
// One Metropolis step from x0 with a chi-square target of nu degrees of freedom; the
// proposal is x0 / s2 + u (hi s2 - lo s2).
double chin_bounded_not(double s2, double nu, double lo, double hi, double x0);

// Upper triangular U with A = U'U, reading the lower triangle of A; pivots below 1e-20 in
// magnitude drop their row and column, a negative pivot ends the run.
void chols4_ev(const Mat8& A, Mat8& U);
// Generalised inverse, in place, of the symmetric n x n block a (column by column, leading
// dimension n; the lower triangle is read).  Pivots below tol are dropped; rank counts the rest.
void ginv(std::span<double> a, std::int32_t n, double tol, std::int32_t& rank);

// The leading n x n block of W = a Wishart draw with df degrees of freedom whose expected
// value is the leading block of S (Bartlett's decomposition).  df must be at least n + 1.
void wish(std::int32_t n, const Mat8& S, Mat8& W, std::int32_t df);
// The generalised inverse of a Wishart draw whose expected value is the inverse of S.
Mat8 invwish_mat(const Mat8& S, std::int32_t df);
// invwish_mat of the 1 x 1 matrix [s]: a scaled inverse chi-square draw.
double invwish_sc(double s, std::int32_t df);

}  // namespace liball::random
