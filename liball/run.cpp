#include "liball/run.hpp"

#include <iostream>
#include <new>

namespace liball {

namespace {
std::ostream* console_stream = nullptr;
}

std::ostream& console() { return console_stream ? *console_stream : std::cout; }

void set_console(std::ostream* out) { console_stream = out; }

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
