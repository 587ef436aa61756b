// What korvat's start-up (fit_threads_at_load.cpp) shows to the outside.
#pragma once

#include <string_view>

namespace korvat {

// The mark with which korvat starts itself again for its fitted BLAS count: the name of an
// environment variable whose value is the process id.
inline constexpr std::string_view restart_mark = "KORVAT_THREADS_FITTED";

}  // namespace korvat
