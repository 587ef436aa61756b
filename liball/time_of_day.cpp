/*
 * Gives the local minute, second and millisecond, from the source that set_source installed or,
 * while none is installed, from the system clock.
 */
#include "liball/time_of_day.hpp"

#include <chrono>
#include <ctime>

namespace liball::time_of_day {

namespace {

LocalTime system_clock_time() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    auto whole = duration_cast<seconds>(since_epoch);
    std::time_t t = static_cast<std::time_t>(whole.count());
    std::tm local{};
    localtime_r(&t, &local);
    LocalTime result;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    // The part below a whole second, so 12.345 s since the epoch gives 345.
    result.millisecond = static_cast<int>(duration_cast<milliseconds>(since_epoch - whole).count());
    return result;
}

Source installed = nullptr;

}  // namespace

LocalTime now() { return installed ? installed() : system_clock_time(); }

void set_source(Source source) { installed = source; }

}  // namespace liball::time_of_day
