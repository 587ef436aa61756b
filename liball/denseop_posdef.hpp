// Repair of a symmetric matrix that is not sufficiently positive definite.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "liball/matrix.hpp"

namespace liball::denseop {

// When the smallest eigenvalue of a (upper triangle) is below eps, every eigenvalue whose
// ratio to the largest is below eps is raised to eps times the largest and a is rebuilt
// from its eigenvectors; text, if given, is then written as one line.  Rows and columns
// that are entirely zero are set aside and stay zero.  changed, if given, receives 1 when
// a was rebuilt and 0 otherwise.  a must be square.
void pos_def(Mat8& a, std::optional<std::string_view> text, double eps,
             std::int32_t* changed = nullptr);

}  // namespace liball::denseop
