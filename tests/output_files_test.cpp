// Runs the built programs where their output and input names are taken by something other
// than a file of their own: links, files left by a killed run, directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/program_files.hpp"
#include "support/tempdir.hpp"

#if defined(KORVAT_BIN) && defined(PELLUM_BIN) && defined(GEN_POPULATION_BIN)

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr int nanim = 30, nsnp = 200;
const std::vector<std::string> input_files = {"phases_tevo_korvat", "phases_tevo", "freq_tevo",
                                              "perf_tevo"};

// A program, its answers on standard input, and the files it writes whole.
struct Program {
    const char* name;
    const char* binary;
    std::string input;
    std::vector<std::string> outputs;
    std::string phases;  // the phases file it reads
};

const Program programs[] = {
    {"korvat", KORVAT_BIN, std::to_string(nsnp) + "\n0\n", {"solutions.inv"}, "phases_tevo_korvat"},
    {"pellum", PELLUM_BIN, std::to_string(nsnp) + "\n", {"solutions.snp", "solutions.anim"},
     "phases_tevo"},
};

// One record per animal (as pellum needs), generated once and copied into each run's directory.
class OutputFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        population_ = new TempDir;
        const RunResult gen = testsupport::generate_population(
            *population_, GEN_POPULATION_BIN,
            std::to_string(nanim) + " " + std::to_string(nsnp) + " 1 4242");
        ASSERT_EQ(gen.status, 0) << gen.err;
    }
    static void TearDownTestSuite() {
        delete population_;
        population_ = nullptr;
    }
    static void copy_population(const TempDir& dir) {
        for (const std::string& f : input_files)
            fs::copy_file(population_->path() / f, dir.path() / f);
    }

private:
    static TempDir* population_;
};
TempDir* OutputFiles::population_ = nullptr;

bool is_regular_file_itself(const fs::path& p) {
    return fs::is_regular_file(fs::symlink_status(p));
}

// What a killed run or another user left at the temporary's usual name (and, for the link,
// at the final name too).
enum class Leftover { links_outside, read_only_file, directory };

TEST_F(OutputFiles, WhatIsAtTheOutputNamesIsNeverWrittenThroughNorInTheWay) {
    const std::string outside_text = "someone else's file\n";
    const struct {
        const char* what;
        Leftover leftover;
    } cases[] = {
        {"links to a file outside at the temporary's name and the final name",
         Leftover::links_outside},
        {"a stale read-only temporary", Leftover::read_only_file},
        {"a directory at the temporary's name", Leftover::directory},
    };
    for (const Program& program : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.what);
            TempDir dir, outside;
            copy_population(dir);
            for (const std::string& out : program.outputs) {
                const fs::path partial = dir.path() / (out + ".partial");
                outside.write(out + ".partial", outside_text);
                outside.write(out, outside_text);
                switch (c.leftover) {
                    case Leftover::links_outside:
                        fs::create_symlink(outside.path() / (out + ".partial"), partial);
                        fs::create_symlink(outside.path() / out, dir.path() / out);
                        break;
                    case Leftover::read_only_file:
                        dir.write(out + ".partial", outside_text);
                        fs::permissions(partial, fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read);
                        break;
                    case Leftover::directory: fs::create_directory(partial); break;
                }
            }
            const RunResult r = testsupport::run_in(dir, program.binary, program.input);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            for (const std::string& out : program.outputs) {
                EXPECT_EQ(outside.read(out + ".partial"), outside_text) << out;
                EXPECT_EQ(outside.read(out), outside_text) << out;
                EXPECT_TRUE(is_regular_file_itself(dir.path() / out)) << out;
                if (c.leftover == Leftover::read_only_file) {
                    EXPECT_EQ(dir.read(out + ".partial"), outside_text) << out;
                }
                EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / (out + ".partial"))));
            }
            const std::size_t lines = program.outputs.size() == 1 ? nanim + 1 : nsnp + 1;
            EXPECT_EQ(testsupport::read_solutions(dir.file(program.outputs[0])).ids.size(), lines);
            // Nothing but the inputs, the outputs and what was there before.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
            const std::size_t inbreeding = program.outputs.size() == 1 ? 1 : 0;
            EXPECT_EQ(entries, input_files.size() + 2 * program.outputs.size() + inbreeding);
        }
    }
}

// A directory in place of an input file is bad input, like a missing file; no output file
// is touched.
TEST_F(OutputFiles, InputThatIsNotARegularFileIsBadInput) {
    for (const Program& program : programs) {
        for (const std::string& input : {program.phases, std::string("freq_tevo"),
                                        std::string("perf_tevo")}) {
            SCOPED_TRACE(std::string(program.name) + ": " + input);
            TempDir dir;
            copy_population(dir);
            fs::remove(dir.path() / input);
            fs::create_directory(dir.path() / input);
            for (const std::string& out : program.outputs) dir.write(out, "an earlier run's\n");
            const RunResult r = testsupport::run_in(dir, program.binary, program.input);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.err, std::string(program.name) + ": cannot open input file \"" + input +
                                 "\": Is a directory\n");
            for (const std::string& out : program.outputs)
                EXPECT_EQ(dir.read(out), "an earlier run's\n");
            EXPECT_FALSE(dir.exists("inbreeding"));
        }
    }
}

}  // namespace

#endif
