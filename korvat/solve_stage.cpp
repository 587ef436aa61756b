#include "korvat/solve_stage.hpp"

namespace liball::korvat {

// The solving methods are not built yet: the run ends after the least-squares equations.
void solve_stage(Run&) {}

}  // namespace liball::korvat
