// How a run ends: end_run() for failures the system detects, InputError for bad input.
#pragma once

#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#include "liball/freeformat.hpp"

namespace liball {

// Thrown by end_run() after its line has been written; main() exits with status 1.
struct RunEnded : std::runtime_error {
    RunEnded() : std::runtime_error("run ended") {}
};

// Bad input (missing file, unreadable number, data that make no sense, a shape that
// does not fit); main() writes the message to standard error and exits with status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The stream that receives the system's own lines (standard output unless a test swaps it).
std::ostream& console();
void set_console(std::ostream* out);  // nullptr restores standard output

// Writes one free-format line to the console and flushes it (progress, diagnostics).
template <class... Items>
void say(const Items&... items) {
    ff::line(console(), items...);
    console().flush();
}

// A warning: a line of the same kind, after which the operation goes on.
template <class... Items>
void warn(const Items&... items) {
    say(items...);
}

// Writes one free-format line to the console, flushes, and ends the run.
template <class... Items>
[[noreturn]] void end_run(const Items&... items) {
    warn(items...);
    throw RunEnded();
}

// Ends the run unless every element of a solution is a number: "solution of equation" i
// "is not finite: no solutions file written" (i 1-based).
void require_finite_solution(std::span<const double> sol);

// Throws InputError unless cond holds; for shapes and sizes that do not fit.
void require(bool cond, const std::string& what);

// Runs a program body with the exit statuses of the conventions:
// 0 done, 1 RunEnded, 2 InputError (message on standard error, prefixed by the program name).
int run_program(const char* program, int (*body)());

}  // namespace liball
