// Runs the built programs where their output and input names are taken by something other
// than a file of their own: links, pipes, files left by a killed run, directories.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// A program, its answers on standard input, and its output files.
struct Program {
    const char* name;
    const char* binary;
    std::string input;
    std::vector<std::string> outputs;
    std::string phases;  // the phases file it reads
};

const Program programs[] = {
    {"korvat",
     KORVAT_BIN,
     std::to_string(nsnp) + "\n0\n",
     {"inbreeding", "solutions.inv"},
     "phases_tevo_korvat"},
    {"pellum",
     PELLUM_BIN,
     std::to_string(nsnp) + "\n",
     {"solutions.snp", "solutions.anim"},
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

// What may be at an output's name when a run starts; the links point into another
// directory, at a file of that name or (dangling) at a name not in use there.
enum class AtTheName { link_outside, dangling_link, hard_link_outside, pipe, read_only_file };

// The name of a temporary or of a kept earlier file that a killed run left: it is no output
// and later runs leave it alone.
std::string killed_run_leftover(const std::string& out, const char* kind) {
    return out + ".k1lled00" + kind;
}

TEST_F(OutputFiles, WhatIsAtTheOutputNamesIsReplacedNeverWrittenThroughNorWaitedFor) {
    const std::string outside_text = "someone else's file\n";
    const std::string killed_text = "left by a killed run\n";
    const struct {
        const char* what;
        AtTheName at;
    } cases[] = {
        {"links to files outside", AtTheName::link_outside},
        {"dangling links", AtTheName::dangling_link},
        {"hard links to files outside", AtTheName::hard_link_outside},
        {"pipes", AtTheName::pipe},
        {"read-only files", AtTheName::read_only_file},
    };
    for (const Program& program : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.what);
            TempDir dir, outside;
            copy_population(dir);
            for (const std::string& out : program.outputs) {
                const fs::path at = dir.path() / out;
                outside.write(out, outside_text);
                switch (c.at) {
                    case AtTheName::link_outside:
                        fs::create_symlink(outside.path() / out, at);
                        break;
                    case AtTheName::dangling_link:
                        fs::create_symlink(outside.path() / (out + ".none"), at);
                        break;
                    case AtTheName::hard_link_outside:
                        fs::create_hard_link(outside.path() / out, at);
                        break;
                    case AtTheName::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
                    case AtTheName::read_only_file:
                        dir.write(out, outside_text);
                        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
                        break;
                }
                for (const char* kind : {".partial", ".earlier"})
                    dir.write(killed_run_leftover(out, kind), killed_text);
            }
            // A run that waits on a pipe is ended after the time-out (status 124).
            const RunResult r = testsupport::run_in(dir, "timeout", program.input,
                                                    "30 '" + std::string(program.binary) + "'");
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            for (const std::string& out : program.outputs) {
                EXPECT_EQ(outside.read(out), outside_text) << out;
                EXPECT_FALSE(outside.exists(out + ".none")) << out;
                for (const char* kind : {".partial", ".earlier"})
                    EXPECT_EQ(dir.read(killed_run_leftover(out, kind)), killed_text) << out << kind;
                const bool regular = is_regular_file_itself(dir.path() / out);
                EXPECT_TRUE(regular) << out;
                if (!regular) continue;  // reading a pipe left in place would wait
                EXPECT_EQ(fs::hard_link_count(dir.path() / out), 1u) << out;
                EXPECT_NE(dir.read(out), "") << out;
            }
            // The mean and the animals' solutions (korvat's one file, pellum's second).
            EXPECT_EQ(testsupport::read_solutions(dir.file(program.outputs.back())).ids.size(),
                      std::size_t{nanim + 1});
            // Nothing but the inputs, the outputs and what killed runs left.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
            EXPECT_EQ(entries, input_files.size() + 3 * program.outputs.size());
        }
    }
}

// A directory in place of an input file is bad input, like a missing file; no output file
// is touched.
TEST_F(OutputFiles, InputThatIsNotARegularFileIsBadInput) {
    for (const Program& program : programs) {
        for (const std::string& input :
             {program.phases, std::string("freq_tevo"), std::string("perf_tevo")}) {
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
        }
    }
}

}  // namespace

#endif
