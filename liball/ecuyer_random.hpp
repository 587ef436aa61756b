// The taus88 uniform generator (L'Ecuyer's three-component combined Tausworthe generator):
// the one uniform source of every random draw of the library except MT19937.
#pragma once

#include <bit>
#include <cstdint>
#include <istream>

namespace liball::ecuyer_random {

// The generator state; every draw reads and replaces all three words.
inline std::int32_t s1 = 1234;
inline std::int32_t s2 = -4567;
inline std::int32_t s3 = 7890;

// Slightly below 2^-32, so that u stays strictly inside (0, 1).
inline constexpr double taus88_scale = 2.3283064365e-10;
static_assert(std::bit_cast<std::uint64_t>(taus88_scale) == 0x3DEFFFFFFFFDB73DULL);

// The three words held in locals while a routine draws; store() writes them back.
// Drawing from a local copy and storing once gives the same stream as stepping the
// module state itself.
struct Taus88 {
    std::uint32_t z1, z2, z3;

    static Taus88 load() {
        return {static_cast<std::uint32_t>(s1), static_cast<std::uint32_t>(s2),
                static_cast<std::uint32_t>(s3)};
    }
    void store() const {
        s1 = static_cast<std::int32_t>(z1);
        s2 = static_cast<std::int32_t>(z2);
        s3 = static_cast<std::int32_t>(z3);
    }

    // One step; returns the combined output word read as signed.
    std::int32_t next_word() {
        z1 = ((z1 & 0xFFFFFFFEu) << 12) ^ (((z1 << 13) ^ z1) >> 19);
        z2 = ((z2 & 0xFFFFFFF8u) << 4) ^ (((z2 << 2) ^ z2) >> 25);
        z3 = ((z3 & 0xFFFFFFF0u) << 17) ^ (((z3 << 3) ^ z3) >> 11);
        return static_cast<std::int32_t>(z1 ^ z2 ^ z3);
    }
    // One step; returns u strictly between 0 and 1.
    double next() { return static_cast<double>(next_word()) * taus88_scale + 0.5; }
};

// Runs draw(g) on a local copy of the state and stores it back.  When draw throws (a run
// that ends) the module state is left as it was before the call.
template <class Draw>
auto with_state(Draw draw) {
    Taus88 g = Taus88::load();
    auto result = draw(g);
    g.store();
    return result;
}

// One step of the module state: u strictly between 0 and 1.
double taus88();

// Replaces the state by the three seeds, then applies the seed guard.
void init_seeds(std::int32_t i1, std::int32_t i2, std::int32_t i3);
// Seeds from the local time: minute, second, millisecond.
void get_clock_seeds();
// Writes "random seeds?" and reads three integers from standard input (or from `in`).
void get_keyb_seeds();
void get_keyb_seeds(std::istream& in);
// Writes the current state as one line; feeding it to init_seeds continues the stream.
void print_seeds();

}  // namespace liball::ecuyer_random
