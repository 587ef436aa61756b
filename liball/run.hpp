// How a run ends: end_run() for failures the system detects, the exception types of
// errors.hpp for the rest, and run_program() that turns each into its exit status and ends
// the process.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "liball/errors.hpp"
#include "liball/freeformat.hpp"

namespace liball {

// The stream that receives the system's own lines (standard output unless a test swaps it).
std::ostream& console();
void set_console(std::ostream* out);  // nullptr restores standard output

// Flushes the console; SystemFailure naming the cause when it cannot be written.
void flush_console();

// Writes one free-format line to the console and flushes it (progress, diagnostics).
template <class... Items>
void say(const Items&... items) {
    ff::line(console(), items...);
    flush_console();
}

// Writes a prompt to the console, without a line end, and flushes it.
void ask(std::string_view prompt);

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

// Runs a program body and returns its exit status (exit_status in errors.hpp): 0 done,
// 1 RunEnded, 2 InputError, 3 SystemFailure or out of memory, 4 ContractViolation or any
// other exception.  Every message but RunEnded's goes to standard error, prefixed by the
// program name.  Standard output must be writable to the end, or the run fails with 3.
// For a caller that goes on after the run (a fuzz target, a test).
int status_of_run(const char* program, int (*body)());

// A program's whole run: status_of_run, then the end of the process with that status
// (end_process).
[[noreturn]] void run_program(const char* program, int (*body)());

// Ends the process with `status` once standard output, standard error and the C streams
// are flushed, without the C library's exit: that would wait for the threads the
// libraries started, and a thread of the BLAS library that could not have its work space
// retries for ever.  Every output is whole by then (each file is written through a
// temporary and renamed).  The one place where a program ends.
[[noreturn]] void end_process(int status);

}  // namespace liball
