// Probability that two haplotypes are identical by descent (IBD) at a putative QTL
// between two markers, from the marker alleles, allele frequencies, map distances, the
// effective population size Ne and the number of generations T.
//
// Positions 1..n are the markers in map order with the QTL inserted as position k;
// with m markers n = m + 1.  IBD comes in runs of consecutive positions that descend
// without recombination from one common ancestor within T generations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::prob_haplo_m {

// P(position k IBD | markers) = L1 / (L0 + L1), the likelihoods of the markers with the
// QTL forced IBD (L1) and forced not IBD (L0).  m = h1.size() markers; h2 and frq hold
// at least m elements, dist exactly m (the intervals between the n = m + 1 positions,
// QTL included, as changedist forms them); 1 <= k <= n; Ne, T > 0.
double computeibd(std::span<const std::int32_t> h1, std::span<const std::int32_t> h2,
                  std::span<const double> dist, std::span<const double> frq, std::int32_t k,
                  double ne, double t);

// Likelihood of the observations by a forward recursion over "not IBD" and "end of an
// IBD run of length l" states.  pcond is 2 x n: row 1 the probability of the
// observation at a position if it is not IBD, row 2 if it is.  dist holds at least n - 1
// intervals.  The result is a 4-byte real; the recursion runs in 8-byte reals.
float prob_haplo(std::int32_t n, std::int32_t k, std::span<const double> dist, const Mat8& pcond,
                 double t, double ne);

// The 2 x n observation probabilities: column k is (0, 1) when qtl_ibd, else (1, 0);
// any other column i reads marker i (i < k) or i - 1 (i > k) and is (frq, 1) for equal
// alleles, (1 - frq, 0) for different ones.
Mat8 checkpcond(std::int32_t n, std::span<const std::int32_t> h1, std::span<const std::int32_t> h2,
                std::span<const double> frq, std::int32_t k, bool qtl_ibd);

// The n marker intervals of dist with interval k - 1 split into two halves, which puts
// a new position k midway between markers k - 1 and k (2 <= k <= n + 1): n + 1 values.
std::vector<double> changedist(std::span<const double> dist, std::int32_t n, std::int32_t k);

// The local procedures of prob_haplo, with what they read of their host passed in.
namespace prob_haplo_local {

struct Host {
    double t;                      // generations
    double ne;                     // effective population size
    std::span<const double> dist;  // dist[j - 1] = interval between positions j and j + 1
    float pi;                      // prior probability that one position is IBD
};

// 1 - exp(-0.5 T / Ne), rounded to a 4-byte real.
float prior_ibd(double t, double ne);

// Probability that the haplotypes are IBD over a whole segment of x Morgans: a common
// ancestor within T generations and no crossover on the segment since.
float f(const Host& host, double x);

// Probability of the closed IBD run over positions j - l .. j - 1, divided by pi; a
// flag of 1 charges the break on that side (the position beyond is not in the run).
double pibd(const Host& host, std::int32_t j, std::int32_t l, std::int32_t lflag,
            std::int32_t rflag);

}  // namespace prob_haplo_local

}  // namespace liball::prob_haplo_m
