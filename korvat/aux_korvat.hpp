// Solver module of korvat: identifier look-up and the dense iterative solvers.
#pragma once

#include <cstdint>
#include <span>

#include "liball/matrix.hpp"

namespace liball::aux_korvat {

// Smallest 1-based position i with ivec[i-1] == ival, or 0 when there is none.
std::int32_t find_out(std::int32_t ival, std::span<const std::int32_t> ivec);

}  // namespace liball::aux_korvat
