/*
 * Reads and sets the module-level taus88 words s1, s2, s3, and finds a later state by loading a
 * local generator from them, stepping it and reading its words back, so the module itself keeps
 * the starting words.
 */
#include "taus88_state.hpp"

namespace testsupport::taus88 {

namespace er = liball::ecuyer_random;

State state() { return {er::s1, er::s2, er::s3}; }

void set_state(const State& s) {
    er::s1 = s[0];
    er::s2 = s[1];
    er::s3 = s[2];
}

State stored(const er::Taus88& g) {
    return {static_cast<std::int32_t>(g.z1), static_cast<std::int32_t>(g.z2),
            static_cast<std::int32_t>(g.z3)};
}

State after_steps(const State& from, int steps) {
    set_state(from);
    er::Taus88 g = er::Taus88::load();
    for (int i = 0; i < steps; ++i) g.next();
    return stored(g);
}

}  // namespace testsupport::taus88
