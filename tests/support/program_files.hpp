// Test helpers for runs of the programs: their input files, the population generator, and
// the solutions files they write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tempdir.hpp"

namespace testsupport {

// Files by name, with their whole text.
using Files = std::map<std::string, std::string>;

void write_files(const TempDir& dir, const Files& files);

// Runs the population generator (its path in generator) to write its files into dir;
// args are the ones after the directory, e.g. "200 6000 0-3 21".
RunResult generate_population(const TempDir& dir, const std::string& generator,
                              const std::string& args);

// A solutions file, line by line: the identifier (0 for the mean), the solution, and the
// further items of the line.  Every line must start with an integer and a real, and every
// further item must be a real.
struct Solutions {
    std::vector<std::int64_t> ids;
    std::vector<double> values;
    std::vector<std::vector<double>> rest;
};

Solutions read_solutions(const std::string& path);

}  // namespace testsupport
