#include "liball/run.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>

namespace liball {

namespace {
std::ostream* console_stream = nullptr;
}

std::ostream& console() { return console_stream ? *console_stream : std::cout; }

void set_console(std::ostream* out) { console_stream = out; }

void require_finite_solution(std::span<const double> sol) {
    for (std::size_t i = 0; i < sol.size(); ++i)
        if (!std::isfinite(sol[i]))
            end_run("solution of equation", static_cast<std::int64_t>(i + 1),
                    "is not finite: no solutions file written");
}

void require(bool cond, const std::string& what) {
    if (!cond) throw InputError(what);
}

int run_program(const char* program, int (*body)()) {
    try {
        return body();
    } catch (const RunEnded&) {
        std::cout.flush();
        return 1;
    } catch (const InputError& e) {
        std::cout.flush();
        std::cerr << program << ": " << e.what() << '\n';
        return 2;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << program << ": out of memory\n";
        return 3;
    }
}

}  // namespace liball
