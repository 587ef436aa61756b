#include "liball/errors.hpp"

#include <cstring>

#include "liball/bigalloc.hpp"

namespace liball {

std::string error_text(int errnum) { return std::strerror(errnum); }

std::string with_cause(std::string_view what, int errnum) {
    return errnum != 0 ? std::string(what) + ": " + error_text(errnum) : std::string(what);
}

void cannot_allocate(std::string_view array, std::size_t bytes) {
    throw SystemFailure("out of memory: cannot allocate " + std::string(array) + " (" +
                        bigalloc::size_text(bytes) + ")");
}

}  // namespace liball
