// Haldane's map function and the simulation of one meiosis without interference.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::meio {

// Map distances in Morgans from recombination fractions: -0.5 ln(1 - 2r) for each
// element, to rounding for the smallest r too.  r = 0.5 (unlinked) gives +infinity; r < 0,
// r > 0.5 or NaN throw InputError.
std::vector<double> inhaldane(std::span<const double> r);

// Recombination fractions from map distances in Morgans: 0.5 (1 - exp(-2d)) for each
// element, to rounding for the smallest d too.  d = +infinity gives 0.5; d < 0 or NaN throw
// InputError.
std::vector<double> fromhaldane(std::span<const double> d);

// One gamete of a parent with haplotypes h(:,0) and h(:,1) at n loci (h has n rows and
// at least two columns), dist[j] the map distance in Morgans between loci j and j + 1:
// n - 1 values, or fewer, and then the loci past the last distance keep the starting
// strand.  The number of crossovers, Poisson with mean the sum of the distances, is
// written to nco.  Steps the taus88 state 1 + (the steps of random::random_poisson) + nco
// times: the starting haplotype, the count, then one position per crossover.
// Draws nothing and throws InputError when h has no locus or a distance is not finite,
// ContractViolation when h has fewer than two columns or there are more than n - 1
// distances or none for two or more loci.
std::vector<std::int32_t> meiosis(const MatI& h, std::span<const double> dist, std::int32_t& nco);

}  // namespace liball::meio
