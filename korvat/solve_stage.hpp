// Last stage of korvat: the genetic part of the equations by method, the solve and the
// solutions file.
#pragma once

#include "korvat/korvat.hpp"

namespace liball::korvat {

void solve_stage(Run& run);

}  // namespace liball::korvat
