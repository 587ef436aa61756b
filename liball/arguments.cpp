/*
 * Turns away any command-line argument with a usage line on standard error, since the programs
 * take their input from standard input.
 */
#include "liball/arguments.hpp"

#include <iostream>

#include "liball/errors.hpp"

namespace liball::arguments {

std::optional<int> refuse_any(int argc, std::string_view program, const Usage& usage) {
    // argc counts the program's name.
    if (argc <= 1) return std::nullopt;
    std::cerr << program << ": usage: " << program
              << " < answers  (no arguments; asks on standard input for " << usage.asks
              << ", reads " << usage.reads << " and writes " << usage.writes
              << " in the working directory)\n";
    return exit_status::bad_input;
}

}  // namespace liball::arguments
