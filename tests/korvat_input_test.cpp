// korvat up to the least-squares equations: console lines in order, "inbreeding", the
// arrays handed to the solving stage, and every way bad input ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvat/korvat.hpp"
#include "liball/freeformat.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "support/console_capture.hpp"
#include "support/program_files.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace liball;
using testsupport::Files;
using testsupport::TempDir;
using testsupport::write_files;

// Three animals, two SNPs of frequency 0.5: centred genotypes A (-1, 1), B (0, -1), C (1, 1),
// so X X' has the rows (2, -1, 0), (-1, 1, -1), (0, -1, 2), trace 5 and element sum 1.
// B has no record, C two.
const std::string phases =
    "101 1 1 2\n101 2 1 2\n"
    "202 1 1 1\n202 2 2 1\n"
    "303 1 2 2\n303 2 2 2\n";
// One frequency per SNP, in SNP order; with p = 0.5 a sum of codes s centres to s - 2 - 2 * 0.5.
const std::string freq = "0.5\n0.5\n";
// Each record is identifier, coefficient of the mean, weight and phenotype; 303 (C) has the first
// and third records and 101 (A) the second.
const std::string perf = "303 1 2 50\n101 1 1 100\n303 1 0.5 80\n";

// Files written under these names; tests replace or remove entries before writing them.
Files base_files() {
    return {{"phases_tevo_korvat", phases}, {"freq_tevo", freq}, {"perf_tevo", perf}};
}

// Formats through the library's free-format writer, so expected numbers match the program's text
// digit for digit.
template <class... Items>
std::string line_of(const Items&... items) {
    std::ostringstream s;
    ff::line(s, items...);
    return s.str();
}

const std::string menu =
    "which solving method?\n"
    "0 --> regular MME, direct inversion\n"
    "1 --> regular MME, PCG\n"
    "2 --> nonsymmetric MME\n"
    "3 --> symmetric MME avoiding G-1\n";

// Runs the stages before solving in dir, in this process, so that the arrays can be seen.
struct InProcess {
    korvat::Run run;
    std::string out;
};

// Runs set_up_equations with input as standard input, dir as the place its file names resolve and
// the console captured; the text is taken before the capture ends.
InProcess set_up_in(const TempDir& dir, const std::string& input) {
    InProcess r;
    std::istringstream in(input);
    const testsupport::WorkingDirectory working(dir);
    const testsupport::ConsoleCapture console;
    korvat::set_up_equations(r.run, in);
    r.out = console.str();
    return r;
}

const double R1 = 1341666.0 / 2.0, R2 = 1341666.0, R3 = 1341666.0 / 0.5;

TEST(KorvatEquations, RelationshipMatrixAndLeastSquaresOfTheFixture) {
    TempDir dir;
    write_files(dir, base_files());
    const InProcess r = set_up_in(dir, "2\n1\n");
    const korvat::Run& run = r.run;

    EXPECT_EQ(run.nsnp, 2);
    EXPECT_EQ(run.nanim, 3);
    EXPECT_EQ(run.nrec, 3);
    // One equation for the mean plus one per genotyped animal, whether or not it has records.
    EXPECT_EQ(run.neq, 4);
    EXPECT_EQ(run.ID, (std::vector<std::int32_t>{101, 202, 303}));

    // G is X X' divided by its mean diagonal, 5/3 here, so G(0,0) = 2 / (5/3) = 1.2.
    const double xxt[3][3] = {{2, -1, 0}, {-1, 1, -1}, {0, -1, 2}};
    const double mean_diag = 5.0 / 3.0;
    ASSERT_EQ(run.G.rows(), 3);
    ASSERT_EQ(run.G.cols(), 3);
    for (Index i = 0; i < 3; ++i)
        for (Index j = 0; j < 3; ++j)
            EXPECT_EQ(run.G(i, j), xxt[i][j] / mean_diag) << i << "," << j;

    // Equation 0 the mean, 1..3 the animals; B (equation 2) has no record.
    const double mean_mean = 1 / R1 + 1 / R2 + 1 / R3;
    // Each record adds c*c/R to the mean's diagonal, c/R between the mean and its animal and 1/R
    // to the animal's diagonal, with c = 1 throughout here; G is not part of LHS at this stage, so
    // animals never meet each other.
    const double c_c = 1 / R1 + 1 / R3;
    const double expected_lhs[4][4] = {
        {mean_mean, 1 / R2, 0, c_c},
        {1 / R2, 1 / R2, 0, 0},
        {0, 0, 0, 0},
        {c_c, 0, 0, c_c},
    };
    ASSERT_EQ(run.LHS.rows(), 4);
    ASSERT_EQ(run.LHS.cols(), 4);
    for (Index i = 0; i < 4; ++i)
        for (Index j = 0; j < 4; ++j)
            EXPECT_DOUBLE_EQ(run.LHS(i, j), expected_lhs[i][j]) << i << "," << j;
    // B, with no records, keeps an exact 0 on its diagonal.
    EXPECT_EQ(run.LHS(2, 2), 0.0);
    const std::vector<double> expected_rhs{50 / R1 + 100 / R2 + 80 / R3, 100 / R2, 0.0,
                                           50 / R1 + 80 / R3};
    ASSERT_EQ(run.RHS.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(run.RHS[i], expected_rhs[i]) << i;
    EXPECT_EQ(run.TRUESOL, std::vector<double>(4, 0.0));

    double rhs_sum = 0;
    for (double v : run.RHS) rhs_sum += v;
    double lhs_sum = 0;
    for (double v : run.LHS.values()) lhs_sum += v;
    const std::vector<double> Y{50, 100, 80};
    // tr(G)= and 1'G1= print 5 and 1, the trace and element sum of X X' before scaling, not those
    // of G, which would be 3 and 0.6. Then come the phenotype variance and the sums of RHS and of
    // every LHS element.
    const std::string expected_out =
        "how many SNPs?2\n" + menu + "1  chosen\n" +
        "number of animals in genotypes 3\nnumber of records 3\nanimals in genotype read 3\n"
        "freq read\nX computed\n" +
        line_of("tr(G)=", 3.0 * mean_diag) + line_of("1'G1=", 1.0) +
        line_of(liball::stat::compute_var(Y)) + line_of(rhs_sum, lhs_sum) +
        "least squares set up\n";
    EXPECT_EQ(r.out, expected_out);
    // inbreeding holds G's diagonal, one value per line, in animal order.
    EXPECT_EQ(dir.read("inbreeding"),
              line_of(2 / mean_diag) + line_of(1 / mean_diag) + line_of(2 / mean_diag));
}

TEST(KorvatEquations, MethodNamesArePadded) {
    const struct {
        const char* answer;
        const char* name;
    } cases[] = {{"0", "inversion"},    {"1", "regularMME"}, {"2", "nonsymmetricMME"},
                 {"3", "symmetricMME"}, {"7", ""},           {"-1", ""}};
    for (const auto& c : cases) {
        TempDir dir;
        write_files(dir, base_files());
        // Text after the method number is ignored; answers outside 0..3 get an empty name, yet the
        // run still sets up the equations.
        const InProcess r = set_up_in(dir, std::string("2\n") + c.answer + " extra\n");
        std::string padded = c.name;
        // METHOD comes back 20 characters wide and filled with blanks.
        padded.resize(20, ' ');
        EXPECT_EQ(r.run.METHOD, padded) << c.answer;
        EXPECT_NE(r.out.find(std::string("\n") + c.answer + "  chosen\n"), std::string::npos);
        EXPECT_NE(r.out.find("least squares set up\n"), std::string::npos);  // runs through
    }
}

TEST(KorvatEquations, SecondIntegerIsTheCoefficientOfTheMean) {
    TempDir dir;
    Files files = base_files();
    // One record for B with mean coefficient 3, weight 1 and phenotype 10: the mean's diagonal
    // gets 3*3/R, the mean-B pair 3/R, B's diagonal 1/R, and the right-hand sides 3*10/R and 10/R.
    files["perf_tevo"] = "202 3 1 10\n";
    write_files(dir, files);
    const korvat::Run run = set_up_in(dir, "2\n3\n").run;
    const double R = 1341666.0;
    EXPECT_EQ(run.LHS(0, 0), 9.0 / R);
    EXPECT_EQ(run.LHS(0, 2), 3.0 / R);
    EXPECT_EQ(run.LHS(2, 0), 3.0 / R);
    EXPECT_EQ(run.LHS(2, 2), 1.0 / R);
    EXPECT_EQ(run.RHS[0], 30.0 / R);
    EXPECT_EQ(run.RHS[2], 10.0 / R);
}

TEST(KorvatEquations, WeightZeroRecordCarriesNoInformation) {
    TempDir dir;
    Files files = base_files();
    // Weight 0 gives 1/R = 0 / 1341666 = 0, so the second record adds nothing to LHS or RHS.
    files["perf_tevo"] = "101 1 1 100\n101 1 0 5000\n";
    write_files(dir, files);
    const InProcess r = set_up_in(dir, "2\n0\n");
    EXPECT_EQ(r.run.LHS(1, 1), 1 / R2);
    EXPECT_EQ(r.run.LHS(0, 0), 1 / R2);
    EXPECT_EQ(r.run.RHS[1], 100 / R2);
    const std::vector<double> Y{100, 5000};  // the phenotype still counts in the variance
    EXPECT_NE(r.out.find("\n" + line_of(liball::stat::compute_var(Y))), std::string::npos);
}

TEST(KorvatEquations, EqualIdentifiersSendRecordsToTheFirstAnimal) {
    TempDir dir;
    Files files = base_files();
    // Identifier 7 names the second and third animals; records go to the first match, equation 2,
    // leaving equation 3 empty.
    files["phases_tevo_korvat"] = "101 1 1 2\n101 2 1 2\n7 1 1 1\n7 2 2 1\n7 1 2 2\n7 2 2 2\n";
    files["perf_tevo"] = "7 1 1 10\n7 1 1 20\n";
    write_files(dir, files);
    const korvat::Run run = set_up_in(dir, "2\n0\n").run;
    EXPECT_EQ(run.ID, (std::vector<std::int32_t>{101, 7, 7}));
    EXPECT_EQ(run.LHS(2, 2), 1 / R2 + 1 / R2);
    EXPECT_EQ(run.LHS(3, 3), 0.0);
    EXPECT_EQ(run.RHS[2], 10 / R2 + 20 / R2);
}

TEST(KorvatEquations, GeneratedPopulationAgainstDirectSums) {
    TempDir dir;
    const int nanim = 90, nsnp = 400;
    const auto gen = testsupport::generate_population(
        dir, GEN_POPULATION_BIN, std::to_string(nanim) + " " + std::to_string(nsnp) + " 0-3 11");
    // Stopping here on a failed generator shows its standard error instead of a cascade of
    // mismatches.
    ASSERT_EQ(gen.status, 0) << gen.err;
    const korvat::Run run = set_up_in(dir, std::to_string(nsnp) + "\n3\n").run;

    // The centred genotypes and G straight from the files.
    std::vector<double> p(nsnp);
    std::istringstream freq_text(dir.read("freq_tevo"));
    for (double& v : p) freq_text >> v;
    std::vector<std::vector<double>> x(nanim, std::vector<double>(nsnp));
    std::vector<std::int32_t> ids(nanim);
    std::istringstream phases_text(dir.read("phases_tevo_korvat"));
    for (int i = 0; i < nanim; ++i) {
        std::vector<int> sum(nsnp, 0);
        for (int h = 0; h < 2; ++h) {
            int hap = 0;
            phases_text >> ids[i] >> hap;
            for (int& s : sum) {
                int code = 0;
                phases_text >> code;
                s += code;
            }
        }
        for (int j = 0; j < nsnp; ++j)
            x[i][j] = sum[j] >= 2 && sum[j] <= 4 ? sum[j] - 2 - 2 * p[j] : 0;
    }
    EXPECT_EQ(run.ID, ids);
    double trace = 0;
    for (int i = 0; i < nanim; ++i)
        for (int j = 0; j < nsnp; ++j) trace += x[i][j] * x[i][j];
    const double mean_diag = trace / nanim;
    for (int i = 0; i < nanim; ++i)
        for (int k = 0; k < nanim; ++k) {
            double g = 0;
            for (int j = 0; j < nsnp; ++j) g += x[i][j] * x[k][j];
            // The relative tolerance allows for sums formed in another order; symmetry must still
            // hold exactly.
            ASSERT_NEAR(run.G(i, k), g / mean_diag, 1e-12 * (1 + std::abs(g / mean_diag)))
                << i << "," << k;
            ASSERT_EQ(run.G(i, k), run.G(k, i));  // exactly symmetric
        }
    std::istringstream inbreeding(dir.read("inbreeding"));
    double diag_sum = 0;
    for (int i = 0; i < nanim; ++i) {
        double d = 0;
        inbreeding >> d;
        // The file must carry G's diagonal exactly as formed, not rounded.
        EXPECT_EQ(d, run.G(i, i));
        diag_sum += d;
    }
    // Dividing by the mean diagonal makes G's trace equal to the number of animals, 90, up to
    // rounding.
    EXPECT_NEAR(diag_sum, nanim, 1e-9);

    // The least-squares part from the records.
    std::vector<double> lhs_diag(nanim + 1, 0), rhs(nanim + 1, 0);
    std::vector<int> records(nanim, 0);
    std::istringstream perf_text(dir.read("perf_tevo"));
    std::int32_t id = 0, c = 0;
    double w = 0, y = 0;
    // c is read but unused: the reference adds 1/R to the mean's diagonal and 1/R against each
    // animal, as for a coefficient of 1.
    while (perf_text >> id >> c >> w >> y) {
        // Finds the first animal with this identifier, as the program does; nanim means no animal
        // matched.
        const int k = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        ASSERT_LT(k, nanim);
        const double R = 1341666.0 / w;
        lhs_diag[0] += 1 / R;
        lhs_diag[k + 1] += 1 / R;
        rhs[0] += y / R;
        rhs[k + 1] += y / R;
        ++records[k];
    }
    // Makes sure the generated data includes animals without records, whose rows must stay empty.
    EXPECT_NE(std::count(records.begin(), records.end(), 0), 0);  // animals without records
    for (int k = 0; k <= nanim; ++k) {
        EXPECT_DOUBLE_EQ(run.LHS(k, k), lhs_diag[k]) << k;
        EXPECT_DOUBLE_EQ(run.RHS[k], rhs[k]) << k;
        if (k > 0) {
            EXPECT_EQ(run.LHS(0, k), run.LHS(k, k));  // the mean-animal joint: 1/R per record
            EXPECT_EQ(run.LHS(k, 0), run.LHS(k, k));
        }
    }
}

// Runs the built program on files and returns its result.
testsupport::RunResult run_korvat(const TempDir& dir, const Files& files,
                                  const std::string& input) {
    write_files(dir, files);
    return testsupport::run_in(dir, KORVAT_BIN, input);
}

// rfind from position 0 can only match at the start, so this asks whether any file name begins
// with solutions.
bool any_solutions_file(const TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("solutions", 0) == 0) return true;
    return false;
}

TEST(KorvatProgram, WholeInputStageOnStandardOutput) {
    TempDir dir;
    // Method 9 is not on the menu: the run sets up the equations, exits with 0 and solves nothing.
    const auto r = run_korvat(dir, base_files(), "2\n9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const double mean_diag = 5.0 / 3.0;
    // Everything before tr(G)= must match exactly; later lines are searched for, so the line of
    // sums is left unchecked.
    EXPECT_EQ(r.out.substr(0, r.out.find("tr(G)=")),
              "how many SNPs?2\n" + menu + "9  chosen\n" +
                  "number of animals in genotypes 3\nnumber of records 3\n"
                  "animals in genotype read 3\nfreq read\nX computed\n");
    EXPECT_NE(r.out.find(line_of("tr(G)=", 3.0 * mean_diag) + line_of("1'G1=", 1.0) +
                         line_of(liball::stat::compute_var(std::vector<double>{50, 100, 80}))),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("least squares set up\n")) << r.out;
    EXPECT_EQ(dir.read("inbreeding"),
              line_of(2 / mean_diag) + line_of(1 / mean_diag) + line_of(2 / mean_diag));
    EXPECT_FALSE(any_solutions_file(dir));  // method 9 solves nothing
}

// An earlier "inbreeding" that shares its file with one outside: every run that reaches
// the output puts a file of its own at the name, empty from the start and whole once G is
// formed, and the shared file keeps its text.
TEST(KorvatProgram, EarlierInbreedingIsReplacedNotEmptiedThroughALink) {
    const double mean_diag = 5.0 / 3.0;
    const std::string diagonal =
        line_of(2 / mean_diag) + line_of(1 / mean_diag) + line_of(2 / mean_diag);
    const struct {
        const char* name;
        Files changes;
        int status;
        std::string inbreeding;
    } cases[] = {
        {"odd number of phases lines", {{"phases_tevo_korvat", phases + "\n"}}, 1, ""},
        {"freq_tevo short", {{"freq_tevo", "0.5\n"}}, 2, ""},
        {"identifier not found", {{"perf_tevo", "999 1 1 5\n"}}, 1, diagonal},
        {"a whole run", {}, 0, diagonal},
    };
    for (const auto& c : cases) {
        TempDir dir, outside;
        Files files = base_files();
        for (const auto& [name, text] : c.changes) files[name] = text;
        outside.write("shared", "someone else's\n");
        // The hard link makes dir/inbreeding and outside/shared one file: writing through the name
        // would change the shared text, while a new file at the name leaves a link count of 1.
        std::filesystem::create_hard_link(outside.path() / "shared", dir.path() / "inbreeding");
        const auto r = run_korvat(dir, files, "2\n9\n");  // 9: no solving
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(dir.read("inbreeding"), c.inbreeding) << c.name;
        EXPECT_EQ(std::filesystem::hard_link_count(dir.path() / "inbreeding"), 1u) << c.name;
        EXPECT_EQ(outside.read("shared"), "someone else's\n") << c.name;
    }
}

// What a run leaves at the name inbreeding: no file, an empty one, or G's three diagonal lines.
enum class Inbreeding { absent, empty, complete };

struct BadInputCase {
    const char* name;
    Files changes;  // replaced files; the name "-NAME" removes NAME
    std::string input;
    int status;                             // 2 bad input, 1 a run the program ends
    std::vector<std::string> stderr_parts;  // for status 2
    std::string stdout_end;                 // for status 1
    Inbreeding inbreeding;
};

// A case refused with status 2 and a message on standard error; the input is two SNPs and method 1
// unless another is given.
BadInputCase input_error(const char* name, Files changes, std::vector<std::string> parts,
                         Inbreeding inbreeding, std::string input = "2\n1\n") {
    return {name, std::move(changes), std::move(input), 2, std::move(parts), "", inbreeding};
}

// A case ended with status 1, nothing on standard error and standard output ending in stdout_end.
BadInputCase run_ended(const char* name, Files changes, std::string stdout_end,
                       Inbreeding inbreeding, std::string input = "2\n1\n") {
    return {name, std::move(changes), std::move(input), 1, {}, std::move(stdout_end), inbreeding};
}

TEST(KorvatProgram, BadInputStopsTheRunWithItsExitStatusAndReason) {
    using enum Inbreeding;
    // One extra empty line makes 7 phases lines, an odd count, so the run ends after the menu; two
    // extra lines make 8, hence 4 animals where 3 are read, a status 2 error.
    const std::string odd_out =
        "how many SNPs?2\n" + menu + "1  chosen\n" + "odd number of lines in phases_hmm\n";
    const std::string zero_trace =
        "tr(G) is 0 (every centred genotype is 0): G cannot be scaled by its mean diagonal\n";
    // Every animal has codes 1 and 2 at each SNP, sum 3, which centres to 3 - 2 - 2 * 0.5 = 0, so
    // tr(G) is 0.
    const std::string heterozygous = "1 1 1 2\n1 2 2 1\n2 1 2 1\n2 2 1 2\n";
    // Missing files and unreadable answers leave no inbreeding, so they are detected before it is
    // created; phases and frequency errors leave it empty; perf_tevo errors come after G is
    // written.
    const BadInputCase cases[] = {
        input_error("missing phases file", {{"-phases_tevo_korvat", ""}}, {"phases_tevo_korvat"},
                    absent),
        input_error("missing freq_tevo", {{"-freq_tevo", ""}}, {"freq_tevo"}, absent),
        input_error("missing perf_tevo", {{"-perf_tevo", ""}}, {"perf_tevo"}, absent),
        input_error("unreadable number of SNPs", {},
                    {"standard input", "number of SNPs", "\"two\""}, absent, "two\n1\n"),
        input_error("unreadable method", {}, {"standard input, line 2", "method number"}, absent,
                    "2\nfirst\n"),
        input_error("no method at all", {}, {"method number", "end of the input"}, absent, "2\n"),
        input_error("freq_tevo short", {{"freq_tevo", "0.5\n"}},
                    {"freq_tevo, line 2", "frequency of SNP 2"}, empty),
        input_error("perf_tevo unreadable item", {{"perf_tevo", "303 1 2 50\n101 1 x 100\n"}},
                    {"perf_tevo, line 2", "\"x\""}, complete),
        input_error("perf_tevo short record", {{"perf_tevo", "303 1 2\n"}},
                    {"perf_tevo", "phenotype", "end of the input"}, complete),
        input_error("perf_tevo empty last line counted as a record", {{"perf_tevo", perf + "\n"}},
                    {"perf_tevo, line 4: the line is empty", "counts as a record"}, complete),
        input_error("perf_tevo empty line amid the records",
                    {{"perf_tevo", "303 1 2 50\n\n101 1 1 100\n303 1 0.5 80\n"}},
                    {"perf_tevo, line 2: the line is empty", "counts as a record"}, complete),
        input_error("negative weight", {{"perf_tevo", "303 1 2 50\n101 1 -1 100\n"}},
                    {"perf_tevo, line 2", "weight", "101", "-1"}, complete),
        input_error("weight not finite", {{"perf_tevo", "303 1 inf 50\n"}},
                    {"perf_tevo, line 1", "weight"}, complete),
        input_error("phases first line not haplotype 1",
                    {{"phases_tevo_korvat", "101 2 1 2\n101 1 1 2\n"}},
                    {"phases_tevo_korvat, line 1", "haplotype number 1"}, empty),
        input_error("more animals than the line count",
                    {{"phases_tevo_korvat", "101 1 1 2\n202 1 1 2\n303 1 1 1\n404 2 1 1\n"}},
                    {"phases_tevo_korvat, line 3", "makes 2 animals"}, empty),
        input_error("fewer animals than the line count", {{"phases_tevo_korvat", phases + "\n\n"}},
                    {"phases_tevo_korvat", "3 animals read", "makes 4"}, empty),
        input_error("unreadable genotype code", {{"phases_tevo_korvat", "101 1 1 2\n101 2 1 Q\n"}},
                    {"phases_tevo_korvat, line 2", "\"Q\""}, empty),
        run_ended("odd number of phases lines", {{"phases_tevo_korvat", phases + "\n"}}, odd_out,
                  empty),
        run_ended("identifier not found after valid records",
                  {{"perf_tevo", "303 1 2 50\n999 1 1 5\n101 1 1 100\n"}},
                  "1'G1= 1\n999 not found\n", complete),
        run_ended("every centred genotype 0",
                  {{"phases_tevo_korvat", heterozygous}, {"perf_tevo", "1 1 1 5\n"}},
                  "tr(G)= 0\n1'G1= 0\n" + zero_trace, empty),
        input_error("no SNPs", {{"phases_tevo_korvat", "1 1\n1 2\n"}, {"perf_tevo", "1 1 1 5\n"}},
                    {"standard input, line 1: expected the number of SNPs (an integer of at "
                     "least 1), found \"0\""},
                    absent, "0\n1\n"),
        input_error("a negative number of SNPs", {},
                    {"standard input, line 2: expected the number of SNPs (an integer of at "
                     "least 1), found \"-4\""},
                    absent, "\n-4\n1\n"),
    };
    for (const BadInputCase& c : cases) {
        TempDir dir;
        Files files = base_files();
        for (const auto& [name, text] : c.changes) {
            // A leading '-' names a file to delete, not one to replace.
            if (name[0] == '-')
                files.erase(name.substr(1));
            else
                files[name] = text;
        }
        const auto r = run_korvat(dir, files, c.input);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        for (const std::string& part : c.stderr_parts)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 2) {
            // Status 2 messages begin with the program's name.
            EXPECT_TRUE(r.err.starts_with("korvat: ")) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_TRUE(r.out.ends_with(c.stdout_end)) << c.name << ":\n" << r.out;
        }
        switch (c.inbreeding) {
            case Inbreeding::absent: EXPECT_FALSE(dir.exists("inbreeding")) << c.name; break;
            case Inbreeding::empty: EXPECT_EQ(dir.read("inbreeding"), "") << c.name; break;
            case Inbreeding::complete: {
                const std::string text = dir.read("inbreeding");
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << c.name;
                break;
            }
        }
        // No failing case reaches the solving stage or prints the end of set-up.
        EXPECT_FALSE(any_solutions_file(dir)) << c.name;
        EXPECT_EQ(r.out.find("least squares set up"), std::string::npos) << c.name;
    }
}

}  // namespace
