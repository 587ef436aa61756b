#include "liball/ecuyer_random.hpp"

#include <iostream>

#include "liball/freeformat.hpp"
#include "liball/run.hpp"
#include "liball/time_of_day.hpp"

namespace liball::ecuyer_random {

namespace {

// A component whose significant bits are all zero would stay zero for ever: words below
// 2, 8 and 16 (as unsigned numbers) are moved well away from zero.
std::int32_t guarded(std::int32_t seed, std::uint32_t lowest) {
    return static_cast<std::uint32_t>(seed) < lowest ? seed - 1023 : seed;
}

void store_guarded(std::int32_t i1, std::int32_t i2, std::int32_t i3) {
    s1 = guarded(i1, 2);
    s2 = guarded(i2, 8);
    s3 = guarded(i3, 16);
}

}  // namespace

double taus88() {
    return with_state([](Taus88& g) { return g.next(); });
}

void init_seeds(std::int32_t i1, std::int32_t i2, std::int32_t i3) { store_guarded(i1, i2, i3); }

void get_clock_seeds() {
    time_of_day::LocalTime t = time_of_day::now();
    store_guarded(t.minute, t.second, t.millisecond);
}

void get_keyb_seeds() { get_keyb_seeds(std::cin); }

void get_keyb_seeds(std::istream& in) {
    say("random seeds?");
    ff::Reader reader(in, "standard input");
    std::int32_t i1, i2, i3;
    reader.read(i1, i2, i3);
    store_guarded(i1, i2, i3);
}

void print_seeds() { say(s1, s2, s3); }

}  // namespace liball::ecuyer_random
