/*
 * Writes the input files of a run into a temporary directory, starts the population generator
 * there with the quoted directory as its first argument, and reads a solutions file into three
 * parallel vectors, one entry per line, reporting badly formed lines through gtest expectations
 * rather than by throwing.
 */
#include "program_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace testsupport {

void write_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, text] : files) dir.write(name, text);
}

RunResult generate_population(const TempDir& dir, const std::string& generator,
                              const std::string& args) {
    return run_in(dir, generator, "", "'" + dir.path().string() + "' " + args);
}

Solutions read_solutions(const std::string& path) {
    Solutions s;
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << "cannot read " << path;
    for (std::string line; std::getline(file, line);) {
        std::istringstream items(line);
        std::int64_t id = 0;
        double value = 0.0;
        items >> id >> value;
        EXPECT_TRUE(static_cast<bool>(items)) << path << ": " << line;
        std::vector<double> rest;
        for (double v; items >> v;) rest.push_back(v);
        // A later item that is not a number stops the loop above without setting eof, so eof alone
        // tells that every further item was read as a real.
        EXPECT_TRUE(items.eof()) << path << ": an item that is not a number in " << line;
        s.ids.push_back(id);
        s.values.push_back(value);
        s.rest.push_back(std::move(rest));
    }
    return s;
}

}  // namespace testsupport
