// The ways a run ends early, one exception type each, with the exit status that a
// program's main() gives it (see run_program in run.hpp).
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "liball/items.hpp"

namespace liball {

// Exit statuses of a run.
namespace exit_status {
inline constexpr int done = 0;
inline constexpr int run_ended = 1;       // RunEnded: the reason is on standard output
inline constexpr int bad_input = 2;       // InputError
inline constexpr int system_failure = 3;  // SystemFailure (and out of memory)
inline constexpr int program_fault = 4;   // ContractViolation
}  // namespace exit_status

// Thrown by end_run() after its line has been written to the console.
struct RunEnded : std::runtime_error {
    RunEnded() : std::runtime_error("run ended") {}
};

// Bad input: a missing input file, an unreadable number, data that make no sense.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system failed the run: memory that cannot be had, an output file or the console that
// cannot be written, an input file that cannot be read.  The message names the cause.
struct SystemFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A caller broke the contract of a library routine (wrong shapes, sizes that do not fit):
// a fault of the program, not of its input.
struct ContractViolation : std::logic_error {
    using std::logic_error::logic_error;
};

// The items joined as ff::line writes them, without the line end.
template <class... Items>
std::string joined(const Items&... items) {
    std::ostringstream text;
    liball::items::put_joined(text, items...);
    return std::move(text).str();
}

// Throws InputError with the joined items unless cond holds.
template <class... Items>
void require(bool cond, const Items&... items) {
    if (!cond) [[unlikely]]
        throw InputError(joined(items...));
}

// Throws ContractViolation with the joined items unless cond holds.
template <class... Items>
void require_contract(bool cond, const Items&... items) {
    if (!cond) [[unlikely]]
        throw ContractViolation(joined(items...));
}

// The system's text for an error number ("No space left on device").
std::string error_text(int errnum);
// "what: <the system's text>", or what alone for errnum 0 (no known cause).
std::string with_cause(std::string_view what, int errnum);

}  // namespace liball
