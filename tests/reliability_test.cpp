// Both programs under bad input and failing output: inputs without a final line end,
// consoles and output files that cannot be written, exit statuses and their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "liball/bigalloc.hpp"
#include "liball/errors.hpp"
#include "liball/run.hpp"
#include "support/program_files.hpp"
#include "support/tempdir.hpp"

namespace {

using testsupport::Files;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_files;

// Four animals at three SNPs, one record each; every input's last item is one digit.
const std::string phases =
    "11 1 1 2 2\n11 2 1 1 2\n12 1 2 2 1\n12 2 2 1 1\n"
    "13 1 1 1 1\n13 2 2 2 1\n14 1 2 1 2\n14 2 2 2 2\n";
const std::string freq = "0.25\n0.5\n1\n";
const std::string perf = "13 1 1.0 120.5\n11 7 2.0 80.0\n14 1 0.5 150.25\n12 1 1.0 9\n";

// One program under test: its name (used in messages and test names), the path of its binary, the
// name it gives its phases file, and what a whole run needs on standard input and writes.
struct Program {
    const char* name;
    const char* binary;
    const char* phases_file;
    std::string answers;               // standard input of a whole run
    std::string after_nsnp;            // the answers after the number of SNPs
    std::vector<std::string> outputs;  // files a whole run writes
};

// korvat asks for the number of SNPs and then a method number, so its answers hold two items and
// `after_nsnp` holds the method. pellum asks only for the number of SNPs, so nothing follows it.
const Program korvat{"korvat", KORVAT_BIN, "phases_tevo_korvat",
                     "3\n3\n", "3\n",      {"inbreeding", "solutions.gmc.hen"}};
const Program pellum{"pellum", PELLUM_BIN, "phases_tevo",
                     "3\n",    "",         {"solutions.snp", "solutions.anim"}};
// Tests that cover both programs loop over this array. LastItemCase keeps pointers into it, which
// stay valid because it lives for the whole run.
const Program programs[] = {korvat, pellum};

// The three input files of the small fixture. Only the phases file's name differs between the
// programs.
Files inputs_of(const Program& p) {
    return {{p.phases_file, phases}, {"freq_tevo", freq}, {"perf_tevo", perf}};
}

struct Outcome {
    RunResult result;
    Files outputs;  // the output files that exist afterwards, with their text
};

// Each call gets a fresh temporary directory, so one run's outputs can never be seen by another.
// Only the program's listed outputs are collected, and a file the run did not create is absent
// from the map rather than empty.
Outcome run(const Program& p, const Files& inputs, const std::string& answers) {
    TempDir dir;
    write_files(dir, inputs);
    Outcome o{testsupport::run_in(dir, p.binary, answers), {}};
    for (const std::string& name : p.outputs)
        if (dir.exists(name)) o.outputs[name] = dir.read(name);
    return o;
}

// text (ending in a line end) with its last item written in `width` characters, zeros in
// front, after one more blank (so that it starts inside its line), and with or without the
// final line end.
std::string with_last_item(const std::string& text, std::size_t width, bool final_line_end) {
    // Needs `text` to end in a line end and `width` to be at least the item's length. Example:
    // "0.25\n0.5\n1\n" with width 3 and no final line end gives "0.25\n0.5\n 001". For pellum's
    // answers "3\n" there is no blank or line end, so find_last_of gives npos, start wraps to 0,
    // and the result is " 3" with width 1.
    std::string body = text.substr(0, text.size() - 1);
    const std::size_t start = body.find_last_of(" \n") + 1;
    const std::string item = body.substr(start);
    body.replace(start, item.size(), " " + std::string(width - item.size(), '0') + item);
    return final_line_end ? body + "\n" : body;
}

// A program and one of its inputs: the phases file, "freq_tevo", "perf_tevo" or the answers.
struct LastItemCase {
    // Points into `programs`. `source` is a file name, or "standard input" for the answers.
    const Program* program;
    std::string source;
};

// GoogleTest calls this to print the parameter in failure messages, instead of dumping the
// struct's bytes.
void PrintTo(const LastItemCase& c, std::ostream* out) {
    *out << c.program->name << ", " << c.source;
}

class LastLineEnd : public ::testing::TestWithParam<LastItemCase> {};

TEST_P(LastLineEnd, InputIsReadTheSameWithOrWithoutItsFinalLineEnd) {
    const Program& p = *GetParam().program;
    const std::string& source = GetParam().source;
    // The reference is a run on the unchanged inputs. Every variant must match its standard output
    // and output files byte for byte, with nothing on standard error.
    const Outcome reference = run(p, inputs_of(p), p.answers);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    ASSERT_EQ(reference.outputs.size(), p.outputs.size());
    // Ten widths, each with and without the final line end: twenty runs per program and input.
    for (std::size_t width = 1; width <= 10; ++width) {
        for (const bool line_end : {true, false}) {
            Files inputs = inputs_of(p);
            std::string answers = p.answers;
            // The answers are edited in place of a file when the source is standard input;
            // otherwise the named entry of the copied inputs is edited.
            std::string& text = source == "standard input" ? answers : inputs[source];
            text = with_last_item(text, width, line_end);
            const Outcome o = run(p, inputs, answers);
            const std::string context = "last item of " + std::to_string(width) + " characters" +
                                        (line_end ? "" : ", no final line end");
            EXPECT_EQ(o.result.status, 0) << context << "\n" << o.result.err;
            EXPECT_EQ(o.result.err, "") << context;
            EXPECT_EQ(o.result.out, reference.result.out) << context;
            EXPECT_EQ(o.outputs, reference.outputs) << context;
        }
    }
}

// Two programs times four sources give eight cases.
std::vector<LastItemCase> last_item_cases() {
    std::vector<LastItemCase> cases;
    for (const Program& p : programs)
        for (const std::string& source : {std::string(p.phases_file), std::string("freq_tevo"),
                                          std::string("perf_tevo"), std::string("standard input")})
            cases.push_back({&p, source});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryInput, LastLineEnd, ::testing::ValuesIn(last_item_cases()),
                         [](const ::testing::TestParamInfo<LastItemCase>& param_info) {
                             // GoogleTest names take only letters, digits and underscores, so
                             // every other character becomes '_'. For example, "korvat" + "_" +
                             // "standard input" becomes "korvat_standard_input".
                             std::string name = std::string(param_info.param.program->name) + "_" +
                                                param_info.param.source;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(LastAnswer, AnAnswerAtTheEndOfStandardInputIsTakenWhole) {
    // " 300" alone: the number of SNPs is read, then the method is missing.
    TempDir dir;
    // Nothing is written into the directory yet. korvat takes " 300" whole as the number of SNPs
    // and then finds no method. pellum asks nothing more, so it goes on and fails at the missing
    // phases file. Both count as bad input: status 2.
    RunResult r = testsupport::run_in(dir, KORVAT_BIN, " 300");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out.starts_with("how many SNPs?300\n")) << r.out;
    EXPECT_EQ(r.err,
              "korvat: standard input, line 1: expected the method number (an integer), "
              "found the end of the input\n");
    r = testsupport::run_in(dir, PELLUM_BIN, " 300");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "how many SNPs?300\n");
    EXPECT_EQ(r.err, "pellum: cannot open input file \"phases_tevo\": No such file or directory\n");
    // "300\n 3": method 3 is chosen (not 33).
    write_files(dir, inputs_of(korvat));
    // The inputs are now in place, and the second answer has a leading blank and no line end.
    r = testsupport::run_in(dir, KORVAT_BIN, "3\n 3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n3  chosen\n"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("solutions.gmc.hen"));
}

// ---- Standard output that cannot be written ----

struct ConsoleCase {
    // `redirection` is added to the shell command; `cause` is the system's error text expected at
    // the end of the message.
    const char* redirection;
    const char* cause;
};

TEST(Console, AConsoleThatCannotBeWrittenEndsTheRunWithStatus3) {
    // Writes to /dev/full fail with "no space", and ">&-" closes standard output so every write
    // fails with a bad descriptor. Either way the program must stop with status 3, the status for
    // a system failure.
    const ConsoleCase cases[] = {{"> /dev/full", "No space left on device"},
                                 {">&-", "Bad file descriptor"}};
    for (const Program& p : programs) {
        for (const ConsoleCase& c : cases) {
            TempDir dir;
            write_files(dir, inputs_of(p));
            const RunResult r =
                testsupport::run_in_shell(dir, p.binary, p.answers, "", c.redirection);
            EXPECT_EQ(r.status, 3) << p.name << " " << c.redirection;
            EXPECT_EQ(r.err,
                      std::string(p.name) + ": cannot write standard output: " + c.cause + "\n")
                << p.name << " " << c.redirection;
            for (const std::string& name : p.outputs)  // it stops at the first prompt
                EXPECT_FALSE(dir.exists(name)) << p.name << " " << c.redirection << ": " << name;
        }
    }
}

// ---- Standard input that cannot be read, and arguments ----

TEST(StandardInput, AReadErrorIsNotTheEndOfTheAnswers) {
    // Reading a directory fails with "Is a directory", and "<&-" closes standard input. Neither
    // may be taken for the end of the answers.
    const ConsoleCase cases[] = {{"< .", "Is a directory"}, {"<&-", "Bad file descriptor"}};
    for (const Program& p : programs) {
        for (const ConsoleCase& c : cases) {
            TempDir dir;
            write_files(dir, inputs_of(p));
            // The redirection after the shell's own "< .stdin" takes its place.
            const RunResult r = testsupport::run_in_shell(
                dir, p.binary, p.answers, "", std::string("> .stdout ") + c.redirection);
            EXPECT_EQ(r.status, 2) << p.name << " " << c.redirection;
            EXPECT_EQ(r.err,
                      std::string(p.name) + ": cannot read standard input: " + c.cause + "\n")
                << p.name << " " << c.redirection;
            // The prompt is written before the read that fails, so it still reaches the captured
            // output.
            EXPECT_EQ(r.out, "how many SNPs?") << p.name << " " << c.redirection;
        }
    }
}

TEST(Arguments, AnyArgumentGivesTheUsageLineAndNothingElse) {
    for (const Program& p : programs) {
        // Every argument, whatever its form, must be refused the same way: status 2, one line of
        // usage on standard error, nothing on standard output, no output file.
        for (const char* args : {"--help", "x", "- -", "''"}) {
            TempDir dir;
            write_files(dir, inputs_of(p));
            const RunResult r = testsupport::run_in(dir, p.binary, p.answers, args);
            const std::string context = std::string(p.name) + " " + args;
            EXPECT_EQ(r.status, 2) << context;
            const std::string usage = std::string(p.name) + ": usage: " + p.name +
                                      " < answers  (no arguments; asks on standard input for the "
                                      "number of SNPs";
            EXPECT_TRUE(r.err.starts_with(usage)) << context << ": " << r.err;
            const std::string reads = std::string(" reads ") + p.phases_file;
            EXPECT_NE(r.err.find(reads + ", freq_tevo and perf_tevo"), std::string::npos)
                << context << ": " << r.err;
            EXPECT_TRUE(r.err.ends_with(")\n")) << context << ": " << r.err;
            // The usage text must stay on a single line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << context;
            EXPECT_EQ(r.out, "") << context;  // not even the prompt
            for (const std::string& name : p.outputs) EXPECT_FALSE(dir.exists(name)) << context;
        }
    }
}

// ---- Output files that cannot be written ----

// A population of n animals at the three SNPs of the small fixture, one record each.
Files population(const Program& p, int n) {
    // Eight allele patterns used in a cycle. Animal i takes haplotype 1 from pattern 2i mod 8 and
    // haplotype 2 from pattern (2i+3) mod 8; for i = 0 these are patterns 0 and 3. Phenotypes
    // cycle through 50 to 66.
    const char* const lines[] = {"1 1 2", "1 1 2", "2 2 1", "2 1 1",
                                 "1 1 1", "2 2 1", "2 1 2", "2 2 2"};
    std::string ph, pf;
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(1000 + i);
        ph += id + " 1 " + lines[(2 * i) % 8] + "\n" + id + " 2 " + lines[(2 * i + 3) % 8] + "\n";
        pf += id + " 1 1 " + std::to_string(50 + i % 17) + "\n";
    }
    return {{p.phases_file, ph}, {"freq_tevo", freq}, {"perf_tevo", pf}};
}

// A file size limit of about 4 KB (the shell counts in blocks of 512 or 1024 bytes) that
// fails writes with "File too large" rather than killing the program.
const char* const small_file_limit = "trap '' XFSZ; ulimit -f 8";

TEST(Inbreeding, AFailedWriteLeavesItEmptyAndNamesTheCause) {
    // 1000 animals make an "inbreeding" of about 19 KB.
    TempDir dir;
    // The directory is reused below, so the second run reads this same population.
    write_files(dir, population(korvat, 1000));
    RunResult r =
        testsupport::run_in_shell(dir, KORVAT_BIN, korvat.answers, small_file_limit, "> .stdout");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "korvat: cannot write output file \"inbreeding\": File too large\n");
    EXPECT_EQ(dir.read("inbreeding"), "");
    EXPECT_FALSE(dir.exists("solutions.gmc.hen"));
    EXPECT_NE(r.out.find("1'G1="), std::string::npos) << r.out;  // it failed after G was formed
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".partial") << e.path();  // no temporary left

    // A directory named "inbreeding" makes opening the output fail. This second run uses no size
    // limit.
    std::filesystem::remove(dir.path() / "inbreeding");
    std::filesystem::create_directory(dir.path() / "inbreeding");
    r = testsupport::run_in(dir, KORVAT_BIN, korvat.answers);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "korvat: cannot write output file \"inbreeding\": Is a directory\n");
    EXPECT_EQ(r.out.find("number of animals"), std::string::npos) << r.out;  // before any count
}

enum class Earlier { none, pair };

// One way of making pellum's second output fail, with what the directory holds beforehand and the
// exact message expected.
struct SolutionsCase {
    const char* name;
    Earlier earlier;        // solutions files there before the run
    const char* directory;  // a directory in the way ("" none)
    bool small_files;       // run under small_file_limit
    std::string message;    // standard error
};

// An earlier pair of solutions files must survive a failed run unchanged. Without one, no
// solutions file may exist afterwards, except the directory that was put in the way.
TEST(PellumSolutions, EitherBothFilesAreNewOrBothAreAsTheyWere) {
    const std::string old_snp = "0 1\n1 2\n", old_anim = "0 1\n7 3\n";
    const SolutionsCase cases[] = {
        {"second file too large, earlier pair", Earlier::pair, "", true,
         "pellum: cannot write output file \"solutions.anim\": File too large\n"},
        {"second file too large, no earlier pair", Earlier::none, "", true,
         "pellum: cannot write output file \"solutions.anim\": File too large\n"},
        {"a directory where the second file goes", Earlier::none, "solutions.anim", false,
         "pellum: cannot write output file \"solutions.anim\": Is a directory\n"},
    };
    for (const SolutionsCase& c : cases) {
        TempDir dir;
        write_files(dir, population(pellum, 300));  // "solutions.anim" of about 8 KB
        if (c.earlier == Earlier::pair)
            write_files(dir, {{"solutions.snp", old_snp}, {"solutions.anim", old_anim}});
        // An empty `directory` means no directory is created.
        if (*c.directory) std::filesystem::create_directory(dir.path() / c.directory);
        const RunResult r = testsupport::run_in_shell(
            dir, PELLUM_BIN, pellum.answers, c.small_files ? small_file_limit : "", "> .stdout");
        EXPECT_EQ(r.status, 3) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        if (c.earlier == Earlier::pair) {
            EXPECT_EQ(dir.read("solutions.snp"), old_snp) << c.name;
            EXPECT_EQ(dir.read("solutions.anim"), old_anim) << c.name;
        } else {
            EXPECT_FALSE(dir.exists("solutions.snp")) << c.name;
            // Only in the directory case does "solutions.anim" exist afterwards, and then it is
            // that directory.
            EXPECT_EQ(dir.exists("solutions.anim"), std::string(c.directory) == "solutions.anim")
                << c.name;
        }
        // Temporary ".partial" files left behind are collected by name, so a failure shows which
        // ones remain. Directories are not counted.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (!e.is_directory() && e.path().extension() == ".partial")
                left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
    }
}

// Both files start as "old\n" and must hold new solutions afterwards. The SNP file's identifiers
// are 0 to 3 for the three SNPs, and the animal file's are 0 and the four animals 11 to 14 of the
// fixture.
TEST(PellumSolutions, ASuccessfulRunReplacesBoth) {
    TempDir dir;
    write_files(dir, inputs_of(pellum));
    write_files(dir, {{"solutions.snp", "old\n"}, {"solutions.anim", "old\n"}});
    const RunResult r = testsupport::run_in(dir, PELLUM_BIN, pellum.answers);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_solutions(dir.file("solutions.snp")).ids,
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(testsupport::read_solutions(dir.file("solutions.anim")).ids,
              (std::vector<std::int64_t>{0, 11, 12, 13, 14}));
    EXPECT_FALSE(dir.exists("solutions.snp.partial"));
    EXPECT_FALSE(dir.exists("solutions.anim.partial"));
}

// ---- Exit statuses ----

struct StatusCase {
    // `body` stands in for a program's main work. Captureless lambdas convert to this plain
    // function pointer.
    const char* name;
    int (*body)();
    int status;
    std::string err;  // on standard error
};

// status_of_run maps each way of ending to a status: 0 when done, 1 for end_run with nothing on
// standard error, 2 for InputError, 3 for SystemFailure and running out of memory, and 4 for
// anything else. Each message is prefixed by the program name given, here "prog". For a known
// size, 50000000 bytes / 1048576 = 47.68, shown as 47.7 MiB.
TEST(ExitStatus, EachWayARunEndsHasItsStatusAndMessage) {
    const StatusCase cases[] = {
        {"done", [] { return 0; }, 0, ""},
        {"run ended", []() -> int { liball::end_run("tr(G) is 0"); }, 1, ""},
        {"bad input", []() -> int { throw liball::InputError("perf_tevo, line 2: bad"); }, 2,
         "prog: perf_tevo, line 2: bad\n"},
        {"system failure", []() -> int { throw liball::SystemFailure("cannot write x"); }, 3,
         "prog: cannot write x\n"},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 3, "prog: out of memory\n"},
        {"out of memory of a known size", []() -> int { throw liball::bigalloc::NoRoom(50000000); },
         3, "prog: out of memory: cannot allocate an array (50000000 bytes, 47.7 MiB)\n"},
        {"out of memory for a purpose",
         [] {
             return liball::bigalloc::allocating("the relationship matrix G", []() -> int {
                 throw liball::bigalloc::NoRoom(50000000);
             });
         },
         3,
         "prog: out of memory: cannot allocate an array (50000000 bytes, 47.7 MiB) for the "
         "relationship matrix G\n"},
        {"broken contract",
         [] {
             // require_contract joins its items with single blanks, giving "gesv: A is 2 x 3".
             liball::require_contract(false, "gesv: A is", 2, "x", 3);
             return 0;
         },
         4, "prog: program fault: gesv: A is 2 x 3\n"},
        {"another exception", []() -> int { throw std::out_of_range("vector index"); }, 4,
         "prog: program fault: vector index\n"},
        {"not even a std::exception", []() -> int { throw 7; }, 4,
         "prog: program fault: unknown exception\n"},
    };
    for (const StatusCase& c : cases) {
        std::ostringstream out, err;
        // Console output and std::cerr are redirected into the string streams for this case only.
        liball::set_console(&out);
        std::streambuf* const cerr_buffer = std::cerr.rdbuf(err.rdbuf());
        const int status = liball::status_of_run("prog", c.body);
        // Both are restored before the stream objects go out of scope at the end of the iteration.
        // Otherwise std::cerr would keep a buffer that no longer exists.
        std::cerr.rdbuf(cerr_buffer);
        liball::set_console(nullptr);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(err.str(), c.err) << c.name;
    }
}

TEST(ExitStatus, RequireJoinsItemsAsALine) {
    try {
        // require joins mixed items with blanks and prints 2.5 as "2.5". FAIL() is reached only if
        // nothing is thrown.
        liball::require(false, "expected", 3, "items, found", 2.5);
        FAIL();
    } catch (const liball::InputError& e) {
        EXPECT_STREQ(e.what(), "expected 3 items, found 2.5");
    }
    // Both outcomes are checked with a single string argument: nothing is thrown when the
    // condition holds, and InputError when it fails.
    EXPECT_NO_THROW(liball::require(true, std::string("not thrown")));
    EXPECT_THROW(liball::require(false, std::string("as text")), liball::InputError);
}

// ---- Bad input: messages and statuses of whole runs ----

struct BadInputCase {
    // `changes` replaces input files by name. `nsnp` is given without its line end, which is added
    // when the answers are built.
    const char* name;
    Files changes;
    std::string nsnp;     // the answer to "how many SNPs?"
    std::string message;  // standard error after "<program>: "
};

// One "1", 2^20 sevens and an "x": 1048578 characters. The message quotes only a prefix of it and
// gives the full length.
std::string long_item() { return "1" + std::string(1 << 20, '7') + "x"; }

TEST(BadInput, EachProgramSaysWhatIsWrongAtOnce) {
    for (const Program& p : programs) {
        const std::string ph = p.phases_file;
        // The first case asks for 2 + 2147483647 = 2147483649 items, beyond the range of a 32-bit
        // int, and the message must show that count exactly. With 4 SNPs a line needs 2 + 4 = 6
        // items, but each fixture line has 5.
        const BadInputCase cases[] = {
            {"a number of SNPs the phases lines cannot hold",
             {},
             "2147483647",
             ph + ", line 1: found 5 items, expected 2147483649 (an animal identifier, a haplotype "
                  "number and one allele code for each of the 2147483647 SNPs)"},
            {"one SNP more than the first line holds",
             {},
             "4",
             ph + ", line 1: found 5 items, expected 6 (an animal identifier, a haplotype number "
                  "and one allele code for each of the 4 SNPs)"},
            {"an empty phases file",
             {{ph, ""}},
             "3",
             ph + " is empty: there are no genotyped animals"},
            {"a frequency above the range of a real",
             {{"freq_tevo", "0.25\n1e400\n1\n"}},
             "3",
             "freq_tevo, line 2: \"1e400\" is out of range for the frequency of SNP 2 (a real "
             "number)"},
            {"a non-zero frequency below it",
             {{"freq_tevo", "0.25\n0.5\n-1e-400\n"}},
             "3",
             "freq_tevo, line 3: \"-1e-400\" is out of range for the frequency of SNP 3 (a real "
             "number)"},
            {"a phenotype out of range",
             {{"perf_tevo", "13 1 1.0 1e999\n"}},
             "3",
             "perf_tevo, line 1: \"1e999\" is out of range for a phenotype (a real number)"},
            {"a number of SNPs out of range",
             {},
             "99999999999",
             "standard input, line 1: \"99999999999\" is out of range for the number of SNPs (an "
             "integer)"},
            {"a NUL byte in an item",
             {{"perf_tevo", std::string("13 1 1\0 5\n", 10)}},
             "3",
             "perf_tevo, line 1: expected a weight (a real number), found \"1\\0\""},
            {"an item of a megabyte",
             {{"perf_tevo", "13 1 " + long_item() + " 5\n"}},
             "3",
             "perf_tevo, line 1: expected a weight (a real number), found "
             "\"1777777777777777777777777777777777777777...\" (1048578 characters)"},
        };
        for (const BadInputCase& c : cases) {
            Files inputs = inputs_of(p);
            for (const auto& [name, text] : c.changes) inputs[name] = text;
            // korvat's method answer follows the number of SNPs, so it reaches the check that
            // fails. pellum gets only the number.
            const Outcome o = run(p, inputs, c.nsnp + "\n" + p.after_nsnp);
            // Every bad input ends with status 2 and a single line naming the file and line,
            // without the run going on to later checks.
            EXPECT_EQ(o.result.status, 2) << p.name << ": " << c.name;
            EXPECT_EQ(o.result.err, std::string(p.name) + ": " + c.message + "\n")
                << p.name << ": " << c.name;
            for (const auto& [name, text] : o.outputs)  // none but korvat's "inbreeding"
                EXPECT_EQ(name, "inbreeding") << p.name << ": " << c.name;
        }
    }
}

}  // namespace
