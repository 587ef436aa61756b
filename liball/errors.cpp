#include "liball/errors.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace liball {

std::string error_text(int errnum) { return std::strerror(errnum); }

std::string with_cause(std::string_view what, int errnum) {
    return errnum != 0 ? std::string(what) + ": " + error_text(errnum) : std::string(what);
}

namespace {

// "3.5 GiB", "12 MiB", "800 bytes": the size as a reader takes it in.
std::string size_text(std::size_t bytes) {
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double size = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (size >= 1024.0 && unit + 1 < std::size(units)) {
        size /= 1024.0;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " bytes";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", size, units[unit]);
    return buf;
}

}  // namespace

void cannot_allocate(std::string_view array, std::size_t bytes) {
    throw SystemFailure("out of memory: cannot allocate " + std::string(array) + " (" +
                        std::to_string(bytes) + " bytes, " + size_text(bytes) + ")");
}

}  // namespace liball
