// Wall-clock readings in seconds and up to ten named stopwatches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace liball::misc_timing {

inline constexpr int max_timers = 10;
inline constexpr std::size_t name_length = 16;

struct timer_entry {
    float total = 0;  // seconds accumulated by the start/stop pairs so far
    float start = 0;  // clock reading at the last start
    std::string name = std::string(name_length, ' ');  // blank-padded to 16 characters
};

// The caller's stopwatch record.
struct timer_set {
    std::int32_t count = 0;  // timers in use
    std::array<timer_entry, max_timers> entries;
};

// Clock reading in seconds (count / rate); -1 when the clock has no rate.
float second();

// Both given: second() - t0 - ovh.  t0 only: second() - t0.  Neither: second().
// ovh only: ovh receives the mean cost of one pair of back-to-back readings, and the
// result is a fresh reading.
float ticktock(std::optional<float> t0 = std::nullopt, float* ovh = nullptr);

// Sets up timers 1 to n with the given names (at least n of them), totals and starts 0.
// More than ten timers: a line and nothing changed.
void stop_watch_init(std::int32_t n, std::span<const std::string> names, timer_set& timers);

// "star..." starts timer i (1-based), "stop..." adds the time since its last start to
// its total; only the first four of the five characters of action decide.
void stop_watch(std::string_view action, std::int32_t i, timer_set& timers);

}  // namespace liball::misc_timing
