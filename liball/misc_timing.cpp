/*
 * Reads the system tick counter as seconds and keeps named stopwatches in a timer_set owned by the
 * caller. stop_watch_init must run first to set count and the names. Then each stop_watch "start"
 * records a reading on a 1-based timer, and a "stop" adds the interval since it to that timer's
 * total through ticktock.
 */
#include "liball/misc_timing.hpp"

#include "liball/clock.hpp"
#include "liball/run.hpp"

namespace liball::misc_timing {

namespace {

// ticktock averages this many back-to-back reading pairs to estimate the overhead.
constexpr int calibration_pairs = 10;
constexpr std::size_t action_length = 5;

// Truncates to length, then pads with blanks. With length 5, "stop" becomes "stop " and "starting"
// becomes "start".
std::string padded(std::string_view text, std::size_t length) {
    std::string s(text.substr(0, std::min(text.size(), length)));
    s.resize(length, ' ');
    return s;
}

}  // namespace

float second() {
    const sysclock::Ticks t = sysclock::read();
    // A zero rate would divide by zero. In float, a reading near 1e6 seconds has a resolution of
    // 0.0625 s.
    if (t.rate == 0) return -1.0f;
    return static_cast<float>(static_cast<double>(t.count) / static_cast<double>(t.rate));
}

float ticktock(std::optional<float> t0, float* ovh) {
    if (t0 && ovh) return second() - *t0 - *ovh;
    if (t0) return second() - *t0;
    if (ovh) {
        float sum = 0;
        for (int pair = 0; pair < calibration_pairs; ++pair) {
            const float t = second();
            sum += second() - t;
        }
        *ovh = sum / static_cast<float>(calibration_pairs);
    }
    return second();
}

void stop_watch_init(std::int32_t n, std::span<const std::string> names, timer_set& timers) {
    // Returns before touching timers, so an earlier count and names stay in force. An n of 0 or
    // below sets count to n, and every later stop_watch is refused.
    if (n > max_timers) {
        say("TIMING: Initialization of timers omitted several");
        return;
    }
    require_contract(n <= 0 || names.size() >= static_cast<std::size_t>(n), "stop_watch_init:", n,
                     "timers but", names.size(), "names");
    timers.count = n;
    for (std::int32_t i = 0; i < n; ++i) {
        timer_entry& e = timers.entries[static_cast<std::size_t>(i)];
        e.name = padded(names[static_cast<std::size_t>(i)], name_length);
        e.total = 0;
        e.start = 0;
    }
}

void stop_watch(std::string_view action, std::int32_t i, timer_set& timers) {
    // A number below 1 names no timer either; it is refused like one above count.
    if (i > timers.count || i < 1) {
        say("TIMING: Identification not correct, nothing done");
        return;
    }
    timer_entry& e = timers.entries[static_cast<std::size_t>(i - 1)];
    const std::string act = padded(action, action_length);
    const std::string_view head = std::string_view(act).substr(0, 4);
    // An action shorter than four characters is padded with blanks, so it can match neither word.
    if (head == "star")
        e.start = ticktock();
    else if (head == "stop")
        e.total = e.total + ticktock(e.start);
    else
        say("TIMING: No supported action given: ", act);
}

}  // namespace liball::misc_timing
