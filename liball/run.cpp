/*
 * Routes console output through a replaceable stream and turns a run into a process exit status.
 * run_program hands the body to status_of_run, which first checks that descriptor 1 is open. It
 * then runs the body in run_body, which maps each kind of exception to an exit_status and prints
 * its message to standard error. A failed final flush of std::cout turns the status into
 * system_failure. end_process flushes the C++ and C streams, runs the leak check under a sanitizer
 * and leaves by _exit, so static destructors and atexit handlers do not run.
 */
#include "liball/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>

#include "liball/bigalloc.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// Set under a sanitizer reported by either compiler's test, so that end_process can run the leak
// check.
#define UNDER_LEAK_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_LEAK_SANITIZER 1
#endif
#ifdef UNDER_LEAK_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace liball {

namespace {

// Null means std::cout. set_console stores only the pointer, so the stream must outlive its use.
std::ostream* console_stream = nullptr;

std::string console_failure(int errnum) {
    return with_cause("cannot write standard output", errnum);
}

}  // namespace

std::ostream& console() { return console_stream ? *console_stream : std::cout; }

void set_console(std::ostream* out) { console_stream = out; }

void flush_console() {
    std::ostream& out = console();
    // errno is cleared so that a failed flush reports its own cause in the SystemFailure it
    // throws.
    errno = 0;
    out.flush();
    if (!out) [[unlikely]]
        throw SystemFailure(console_failure(errno));
}

void ask(std::string_view prompt) {
    console() << prompt;
    flush_console();
}

void require_finite_solution(std::span<const double> sol) {
    for (std::size_t i = 0; i < sol.size(); ++i)
        if (!std::isfinite(sol[i]))
            end_run("solution of equation", static_cast<std::int64_t>(i + 1),
                    "is not finite: no solutions file written");
}

namespace {

int report(const char* program, int status, std::string_view message) {
    std::cerr << program << ": " << message << '\n';
    return status;
}

// The body's status, or the status of the exception that ended it.
int run_body(const char* program, int (*body)()) {
    try {
        return body();
    } catch (const RunEnded&) {
        return exit_status::run_ended;
    } catch (const InputError& e) {
        return report(program, exit_status::bad_input, e.what());
    } catch (const SystemFailure& e) {
        return report(program, exit_status::system_failure, e.what());
    } catch (const std::bad_alloc& e) {  // memory that no caller named
        return report(program, exit_status::system_failure,
                      bigalloc::out_of_memory(bigalloc::size_asked(e)));
    } catch (const std::exception& e) {  // ContractViolation, or another fault of the program
        return report(program, exit_status::program_fault,
                      std::string("program fault: ") + e.what());
    } catch (...) {  // not even a std::exception: a fault of the program all the same
        return report(program, exit_status::program_fault, "program fault: unknown exception");
    }
}

}  // namespace

int status_of_run(const char* program, int (*body)()) {
    // A closed standard output would be taken over by the first file the run opens.
    if (::fcntl(1, F_GETFD) == -1)
        return report(program, exit_status::system_failure, console_failure(EBADF));
    const int status = run_body(program, body);
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        const int cause = errno;
        // Only a body that did not already end in a system failure gets this second report; either
        // way the status becomes system_failure.
        if (status != exit_status::system_failure)
            report(program, exit_status::system_failure, console_failure(cause));
        return exit_status::system_failure;
    }
    return status;
}

void run_program(const char* program, int (*body)()) { end_process(status_of_run(program, body)); }

void end_process(int status) {
    // _exit skips the flushing that exit does, so every C++ and C stream is flushed here first.
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
#ifdef UNDER_LEAK_SANITIZER
    __lsan_do_leak_check();  // which the skipped exit would have run
#endif
    ::_exit(status);
}

}  // namespace liball
