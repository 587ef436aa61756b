// Binding matrices side by side and one above the other.
#pragma once

#include "liball/matrix.hpp"

namespace liball::util {

// [a b]; the run ends with "wrong size cbind" unless both have the same number of rows.
Mat8 cbind(const Mat8& a, const Mat8& b);
// [a; b]; the run ends with "wrong size rbind" unless both have the same number of columns.
Mat8 rbind(const Mat8& a, const Mat8& b);

}  // namespace liball::util
