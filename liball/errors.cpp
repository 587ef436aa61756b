/*
 * Gives the system's text for an error number, and appends it to a message when known.
 */
#include "liball/errors.hpp"

#include <cstring>

namespace liball {

std::string error_text(int errnum) { return std::strerror(errnum); }

std::string with_cause(std::string_view what, int errnum) {
    // Errnum 0 adds nothing, not even the colon.
    return errnum != 0 ? std::string(what) + ": " + error_text(errnum) : std::string(what);
}

}  // namespace liball
