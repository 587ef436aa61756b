// The tick counter that the timers read: a 32-bit count and its ticks-per-second rate.
// The source can be replaced (tests step a clock of their own instead of sleeping).
#pragma once

#include <cstdint>
#include <functional>

namespace liball::sysclock {

struct Ticks {
    std::int32_t count = 0;
    std::int32_t rate = 0;  // ticks per second; 0 means the platform has no clock
};

// The current reading of the installed source.
Ticks read();

// Installs a source; an empty function restores the system clock.
void set_source(std::function<Ticks()> source);

// The system clock: milliseconds since the first reading in this process (so that the
// seconds stay small enough for 4-byte reals), rate 1000; the count wraps at 2^31.
Ticks system_ticks();

}  // namespace liball::sysclock
