/*
 * Reads ticks from the installed function when one is set, else from the steady clock as
 * milliseconds past the first system reading, at rate 1000.
 */
#include "liball/clock.hpp"

#include <chrono>

namespace liball::sysclock {

namespace {
std::function<Ticks()> installed;
}

Ticks system_ticks() {
    using std::chrono::steady_clock;
    static const steady_clock::time_point origin = steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - origin);
    // Taking the remainder by 2^31 keeps the count within int32 and non-negative.
    constexpr std::int64_t wrap = std::int64_t{1} << 31;
    return {static_cast<std::int32_t>(ms.count() % wrap), 1000};
}

Ticks read() { return installed ? installed() : system_ticks(); }

void set_source(std::function<Ticks()> source) { installed = std::move(source); }

}  // namespace liball::sysclock
