// Both programs under bad input and failing output: inputs without a final line end,
// consoles and output files that cannot be written, exit statuses and their messages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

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

struct Program {
    const char* name;
    const char* binary;
    const char* phases_file;
    std::string answers;               // standard input of a whole run
    std::vector<std::string> outputs;  // files a whole run writes
};

const Program korvat{"korvat", KORVAT_BIN, "phases_tevo_korvat", "3\n3\n",
                     {"inbreeding", "solutions.gmc.hen"}};
const Program pellum{"pellum", PELLUM_BIN, "phases_tevo", "3\n",
                     {"solutions.snp", "solutions.anim"}};
const Program programs[] = {korvat, pellum};

Files inputs_of(const Program& p) {
    return {{p.phases_file, phases}, {"freq_tevo", freq}, {"perf_tevo", perf}};
}

struct Outcome {
    RunResult result;
    Files outputs;  // the output files that exist afterwards, with their text
};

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
    std::string body = text.substr(0, text.size() - 1);
    const std::size_t start = body.find_last_of(" \n") + 1;
    const std::string item = body.substr(start);
    body.replace(start, item.size(), " " + std::string(width - item.size(), '0') + item);
    return final_line_end ? body + "\n" : body;
}

// A program and one of its inputs: the phases file, "freq_tevo", "perf_tevo" or the answers.
struct LastItemCase {
    const Program* program;
    std::string source;
};

void PrintTo(const LastItemCase& c, std::ostream* out) {
    *out << c.program->name << ", " << c.source;
}

class LastLineEnd : public ::testing::TestWithParam<LastItemCase> {};

TEST_P(LastLineEnd, InputIsReadTheSameWithOrWithoutItsFinalLineEnd) {
    const Program& p = *GetParam().program;
    const std::string& source = GetParam().source;
    const Outcome reference = run(p, inputs_of(p), p.answers);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    ASSERT_EQ(reference.outputs.size(), p.outputs.size());
    for (std::size_t width = 1; width <= 10; ++width) {
        for (const bool line_end : {true, false}) {
            Files inputs = inputs_of(p);
            std::string answers = p.answers;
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

std::vector<LastItemCase> last_item_cases() {
    std::vector<LastItemCase> cases;
    for (const Program& p : programs)
        for (const std::string source :
             {std::string(p.phases_file), std::string("freq_tevo"), std::string("perf_tevo"),
              std::string("standard input")})
            cases.push_back({&p, source});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryInput, LastLineEnd, ::testing::ValuesIn(last_item_cases()),
                         [](const ::testing::TestParamInfo<LastItemCase>& info) {
                             std::string name =
                                 std::string(info.param.program->name) + "_" + info.param.source;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(LastAnswer, AnAnswerAtTheEndOfStandardInputIsTakenWhole) {
    // " 300" alone: the number of SNPs is read, then the method is missing.
    TempDir dir;
    RunResult r = testsupport::run_in(dir, KORVAT_BIN, " 300");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out.starts_with("how many SNPs?300\n")) << r.out;
    EXPECT_EQ(r.err, "korvat: standard input, line 1: expected the method number (an integer), "
                     "found the end of the input\n");
    r = testsupport::run_in(dir, PELLUM_BIN, " 300");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "how many SNPs?300\n");
    EXPECT_EQ(r.err, "pellum: cannot open input file \"phases_tevo\": No such file or directory\n");
    // "300\n 3": method 3 is chosen (not 33).
    write_files(dir, inputs_of(korvat));
    r = testsupport::run_in(dir, KORVAT_BIN, "3\n 3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n3 chosen\n"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("solutions.gmc.hen"));
}

}  // namespace
