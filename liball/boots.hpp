// Resampling from a vector: permutations, samples without and with replacement, and
// weighted draws, all from the taus88 state (one step per draw, first position first).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace liball::boots {

// The elements of x in random order (forward Fisher-Yates; n draws).
std::vector<std::int32_t> swr_int(std::span<const std::int32_t> x);
std::vector<double> swr_r8(std::span<const double> x);
std::vector<std::string> swr_chr(std::span<const std::string> x);

// The first m elements of a random permutation of x (m draws); m > n ends the run.
std::vector<std::int32_t> swr_int_some(std::span<const std::int32_t> x, std::int32_t m);
std::vector<double> swr_r8_some(std::span<const double> x, std::int32_t m);
std::vector<std::string> swr_chr_some(std::span<const std::string> x, std::int32_t m);

// n (or m) elements of x drawn with replacement, one draw each.
std::vector<std::int32_t> bootstrap_int(std::span<const std::int32_t> x);
std::vector<double> bootstrap_r8(std::span<const double> x);
std::vector<std::int32_t> bootstrap_int_some(std::span<const std::int32_t> x, std::int32_t m);
std::vector<double> bootstrap_r8_some(std::span<const double> x, std::int32_t m);

// One element of x, x(i) with probability w(i) / sum(w) (one draw, also for an empty w).
// Finite weights whose sum overflows are first divided by the largest magnitude.  When
// the running sums never pass the draw, the result is still an element of x: after
// rounding in the sums, the last x(i) with w(i) / sum(w) > 0; with weights that are not
// finite, a zero sum or no weights, the first x(i) of largest weight (NaN weights
// skipped), else the first element of x.
// An empty x throws InputError, fewer elements than weights ContractViolation, before
// drawing.
std::int32_t importance_int(std::span<const std::int32_t> x, std::span<const double> w);
double importance_r8(std::span<const double> x, std::span<const double> w);
bool importance_logical(const std::vector<bool>& x, std::span<const double> w);

// Probabilities exp(l(i)) / sum exp(l), computed without overflow.
std::vector<double> log2p(std::span<const double> l);

void swap_int(std::int32_t& a, std::int32_t& b);
void swap_r8(double& a, double& b);
// Exchanges two texts; each keeps its own length (cut or padded with blanks).
void swap_chr(std::string& a, std::string& b);

}  // namespace liball::boots
