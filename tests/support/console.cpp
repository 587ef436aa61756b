/*
 * Splits captured text into lines, and swaps the system's console for a given stream, giving the
 * earlier console back on destruction; standard output is given back as nullptr.
 */
#include "console.hpp"

#include <iostream>

#include "liball/run.hpp"

namespace testsupport {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

ConsoleSwap::ConsoleSwap(std::ostream& out) : previous_(&liball::console()) {
    liball::set_console(&out);
}

ConsoleSwap::~ConsoleSwap() { liball::set_console(previous_ == &std::cout ? nullptr : previous_); }

}  // namespace testsupport
