// Test helpers for code that draws from the module-level taus88 generator.
#pragma once

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "console.hpp"
#include "liball/ecuyer_random.hpp"

namespace testsupport::taus88 {

// The three words s1, s2, s3 of the generator.
using State = std::array<std::int32_t, 3>;

// The words the module holds when a run starts without seeding.
inline constexpr State initial_state{1234, -4567, 7890};

State state();
void set_state(const State& s);
// The words a local copy of the generator would store back.
State stored(const liball::ecuyer_random::Taus88& g);
// The state reached from `from` by `steps` steps; the module is left at `from`.
State after_steps(const State& from, int steps);

// A fixture that starts every test from the initial state with the console captured.
class Fixture : public ::testing::Test {
protected:
    Fixture() { set_state(initial); }
    const State initial = initial_state;
    ConsoleCapture console;
};

}  // namespace testsupport::taus88
