// The local time of day, read through a replaceable source so that clock seeding can be tested.
#pragma once

namespace liball::time_of_day {

struct LocalTime {
    int minute = 0;       // of the hour, 0 to 59
    int second = 0;       // of the minute, 0 to 60 (a leap second)
    int millisecond = 0;  // of the second, 0 to 999
};

using Source = LocalTime (*)();

// The current local time from the installed source (the system clock by default).
LocalTime now();

// Installs a replacement source; nullptr restores the system clock.
void set_source(Source source);

}  // namespace liball::time_of_day
