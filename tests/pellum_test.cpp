// Runs the built pellum program on small fixtures and on generated populations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "liball/lapack.hpp"
#include "liball/matrix.hpp"
#include "support/console_capture.hpp"
#include "support/program_files.hpp"
#include "support/tempdir.hpp"

using testsupport::lines_of;
using testsupport::read_solutions;
using testsupport::RunResult;
using testsupport::Solutions;
using testsupport::TempDir;
using testsupport::write_files;
using Vec = std::vector<double>;

namespace {

double max_abs(const Vec& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// Four animals at three SNPs with frequencies 0.25, 0.5 and 0.75.  Sums of codes:
// animal 11: 2 3 4, animal 12: 4 3 2, animal 13: 3 3 2, animal 14: 4 3 4, so every animal
// is heterozygous at SNP 2, whose centred column is all zero.
const char* const fixture_phases =
    "11 1 1 2 2\n"
    "11 2 1 1 2\n"
    "12 1 2 2 1\n"
    "12 2 2 1 1\n"
    "13 1 1 1 1\n"
    "13 2 2 2 1\n"
    "14 1 2 1 2\n"
    "14 2 2 2 2\n";
const char* const fixture_freq = "0.25\n0.5\n0.75\n";
// Records out of animal order, weights other than 1, a second integer other than 1.
const char* const fixture_perf =
    "13 1 1.0 120.5\n"
    "11 7 2.0 80.0\n"
    "14 1 0.5 150.25\n"
    "12 1 1.0 95.0\n";

void write_fixture(const TempDir& dir, const std::string& perf = fixture_perf) {
    write_files(
        dir, {{"phases_tevo", fixture_phases}, {"freq_tevo", fixture_freq}, {"perf_tevo", perf}});
}

// The fixture's equations solved densely: its centred genotypes, R = 1341666 / w, and
// 1 / vs = tr / (4 * 575000) = 10 / 2300000 added to the SNP equations.
Vec fixture_solution() {
    const double x[4][4] = {
        {1, -0.5, 0, 0.5}, {1, 1.5, 0, -1.5}, {1, 0.5, 0, -1.5}, {1, 1.5, 0, 0.5}};
    const double w[4] = {2.0, 1.0, 1.0, 0.5};
    const double y[4] = {80.0, 95.0, 120.5, 150.25};
    liball::Mat8 a(4, 4);
    Vec b(4, 0.0);
    for (int i = 0; i < 4; ++i) {
        const double r = 1341666.0 / w[i];
        for (int j = 0; j < 4; ++j) {
            b[j] += x[i][j] * y[i] / r;
            for (int l = 0; l < 4; ++l) a(j, l) += x[i][j] * x[i][l] / r;
        }
    }
    for (int j = 1; j < 4; ++j) a(j, j) += 1.0 / 230000.0;
    std::vector<std::int32_t> ipiv(4);
    EXPECT_EQ(liball::lapack::gesv(4, 1, a.data(), 4, ipiv.data(), b.data(), 4), 0);
    return b;
}

double sample_variance(const Vec& v) {
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return ss / static_cast<double>(v.size() - 1);
}

}  // namespace

TEST(Pellum, WholeRunOnASmallFixture) {
    TempDir dir;
    write_fixture(dir);
    const RunResult r = testsupport::run_in(dir, PELLUM_BIN, "3 extra items\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 10u) << r.out;
    const std::vector<std::string> head = {
        "how many SNPs?3",     "number of animals in genotypes 4",
        "number of records 4", "animals in genotype read 4",
        "freq read",           "X computed"};
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6), head);
    EXPECT_NEAR(std::stod(out[6]), sample_variance({80.0, 95.0, 120.5, 150.25}), 1e-9);
    EXPECT_EQ(out[7], "xpx computed");
    EXPECT_EQ(out[8], "trace XX'= 10");
    EXPECT_EQ(out[9], "variance of genomic effects 230000");
    // A system of four equations converges long before iteration 10: only the end line.
    ASSERT_EQ(out.size(), 11u) << r.out;
    EXPECT_NE(out[10].find("  iterations,   convergence criterion= "), std::string::npos);

    const Vec expected = fixture_solution();
    const Solutions snp = read_solutions(dir.file("solutions.snp"));
    ASSERT_EQ(snp.ids, (std::vector<std::int64_t>{0, 1, 2, 3}));
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(snp.values[j], expected[j], 1e-9 * max_abs(expected));
    EXPECT_EQ(snp.values[2], 0.0);

    const Solutions anim = read_solutions(dir.file("solutions.anim"));
    ASSERT_EQ(anim.ids, (std::vector<std::int64_t>{0, 11, 12, 13, 14}));
    EXPECT_EQ(anim.values[0], snp.values[0]);
    const double centred[4][2] = {{-0.5, 0.5}, {1.5, -1.5}, {0.5, -1.5}, {1.5, 0.5}};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(anim.values[i + 1],
                    centred[i][0] * snp.values[1] + centred[i][1] * snp.values[3],
                    1e-12 * max_abs(snp.values));
}

TEST(Pellum, RecordOrderAndSecondIntegerChangeNothing) {
    TempDir first, second;
    write_fixture(first);
    write_fixture(second,
                  "12 0 1.0 95.0\n"
                  "14 -3 0.5 150.25\n"
                  "11 1 2.0 80.0\n"
                  "13 9 1.0 120.5\n");
    ASSERT_EQ(testsupport::run_in(first, PELLUM_BIN, "3\n").status, 0);
    ASSERT_EQ(testsupport::run_in(second, PELLUM_BIN, "3\n").status, 0);
    EXPECT_EQ(first.read("solutions.snp"), second.read("solutions.snp"));
    EXPECT_EQ(first.read("solutions.anim"), second.read("solutions.anim"));
}

// Each case ends the run before anything is solved: no solutions file is written, and the
// ones of an earlier run stay as they were.
TEST(Pellum, BadInputStopsTheRunWithItsExitStatusBeforeSolving) {
    const std::string het_phases = "1 1 1 2\n1 2 2 1\n2 1 2 1\n2 2 1 2\n";
    struct Case {
        const char* what;
        std::string nsnp, phases;
        std::optional<std::string> freq;  // absent: no such file
        std::string perf;
        int status;
        std::string last_line;      // the last line of standard output
        std::string in_error = "";  // a text of standard error
    } cases[] = {
        {"odd number of phases lines", "3\n", std::string(fixture_phases) + "15 1 1 1 1\n",
         fixture_freq, fixture_perf, 1, "odd number of lines in phases_in_data"},
        {"unknown identifier", "3\n", fixture_phases, fixture_freq,
         "13 1 1 1\n11 1 1 2\n99 1 1 3\n12 1 1 4\n", 1, "99 not found"},
        {"an animal with two records", "3\n", fixture_phases, fixture_freq,
         "13 1 1 1\n11 1 1 2\n13 1 1 3\n12 1 1 4\n", 1,
         "animal 13 has two records in perf_tevo, on lines 1 and 3"},
        {"more records than animals", "3\n", fixture_phases, fixture_freq,
         std::string(fixture_perf) + "14 1 1 5\n", 1,
         "animal 14 has two records in perf_tevo, on lines 3 and 5"},
        {"fewer records than animals", "3\n", fixture_phases, fixture_freq,
         "13 1 1 1\n11 1 1 2\n14 1 1 3\n", 1, "animal 12 has no record in perf_tevo"},
        {"two animals with one identifier", "3\n",
         "11 1 1 2 2\n11 2 1 1 2\n12 1 2 2 1\n12 2 2 1 1\n11 1 1 1 1\n11 2 2 2 1\n", fixture_freq,
         "11 1 1 1\n12 1 1 2\n", 1,
         "animal 3 of phases_tevo has the identifier 11 of animal 1 so no record can reach it"},
        {"no SNPs", "0\n", "1 1\n1 2\n2 1\n2 2\n", "", "1 1 1 5\n2 1 1 6\n", 2, "how many SNPs?",
         "pellum: standard input, line 1: expected the number of SNPs (an integer of at least 1), "
         "found \"0\""},
        {"a negative number of SNPs", "-4\n", fixture_phases, fixture_freq, fixture_perf, 2,
         "how many SNPs?", "found \"-4\""},
        {"every animal heterozygous at p = 0.5: tr is 0", "2\n", het_phases, "0.5\n0.5\n",
         "1 1 1 5\n2 1 1 6\n", 1,
         "trace XX' is 0 (every centred genotype is 0): no variance of SNP effects"},
        {"missing frequency file", "3\n", fixture_phases, std::nullopt, fixture_perf, 2,
         "how many SNPs?3", "freq_tevo"},
        {"unreadable phenotype", "3\n", fixture_phases, fixture_freq,
         "13 1 1 1\n11 1 1 2\n14 1 1 x\n12 1 1 4\n", 2, "X computed", "perf_tevo, line 3"},
        {"unreadable number of SNPs", "three\n", fixture_phases, fixture_freq, fixture_perf, 2,
         "how many SNPs?", "number of SNPs"},
        {"an empty line amid the records", "3\n", fixture_phases, fixture_freq,
         "13 1 1 1\n11 1 1 2\n\n14 1 1 3\n12 1 1 4\n", 2, "X computed",
         "perf_tevo, line 3: the line is empty, but every line counts as a record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("phases_tevo", c.phases);
        if (c.freq) dir.write("freq_tevo", *c.freq);
        dir.write("perf_tevo", c.perf);
        dir.write("solutions.snp", "from an earlier run\n");
        const RunResult r = testsupport::run_in(dir, PELLUM_BIN, c.nsnp);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const auto out = lines_of(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), c.last_line) << r.out;
        EXPECT_NE(r.err.find(c.in_error), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("round"), std::string::npos);
        EXPECT_EQ(r.out.find("iterations"), std::string::npos);
        EXPECT_EQ(dir.read("solutions.snp"), "from an earlier run\n");
        EXPECT_FALSE(dir.exists("solutions.anim"));
    }
}

// Phenotypes near the largest real overflow x' V^-1 y: the measure is not a number from
// iteration 1, where the conjugate gradient stops, and the run ends with status 1 and the
// line that says so; the iterate is not finite, so the solutions files of an earlier run stay.
TEST(Pellum, NoConvergenceEndsTheRunWithStatusOne) {
    TempDir dir;
    write_fixture(dir,
                  "13 1 1.0 1.205e300\n"
                  "11 7 2.0 8.0e299\n"
                  "14 1 0.5 1.5025e300\n"
                  "12 1 1.0 9.5e299\n");
    dir.write("solutions.snp", "from an earlier run\n");
    dir.write("solutions.anim", "from an earlier run\n");
    // Running on to the limit would take a second or so: a minute of CPU is a hang.
    const RunResult r =
        testsupport::run_in_shell(dir, PELLUM_BIN, "3\n", "ulimit -t 60", "> .stdout");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 3u) << r.out;
    const std::vector<std::string> tail(out.end() - 3, out.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "1  iterations,   convergence criterion= -nan",
                        "no convergence after 1 iterations (the criterion is not a number): "
                        "criterion= -nan threshold= 1.000000045813705e-18",
                        "solution of equation 1 is not finite: no solutions file written"}));
    EXPECT_EQ(dir.read("solutions.snp"), "from an earlier run\n");
    EXPECT_EQ(dir.read("solutions.anim"), "from an earlier run\n");
}

// With vs = nanim * 575000 / tr the marker-effect model and korvat's animal model with
// G = XX' / (tr / nanim) are one model: the genomic values are the animal solutions.
TEST(Pellum, GenomicValuesEqualKorvatDirectSolutions) {
    TempDir dir;
    const int nanim = 120, nsnp = 700;
    const auto gen = testsupport::generate_population(
        dir, GEN_POPULATION_BIN, std::to_string(nanim) + " " + std::to_string(nsnp) + " 1 2027");
    ASSERT_EQ(gen.status, 0) << gen.err;
    // Frequencies observed in the animals themselves would make G singular (its rows sum
    // to zero); shrinking them toward 0.5 keeps G invertible for the direct method.
    std::ostringstream freq;
    for (const std::string& l : lines_of(dir.read("freq_tevo")))
        freq << 0.9 * std::stod(l) + 0.05 << '\n';
    dir.write("freq_tevo", freq.str());

    const std::string answer = std::to_string(nsnp) + "\n";
    const RunResult p = testsupport::run_in(dir, PELLUM_BIN, answer);
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const RunResult k = testsupport::run_in(dir, KORVAT_BIN, answer + "0\n");
    ASSERT_EQ(k.status, 0) << k.out << k.err;

    // pellum's output ends with its solver's lines and nothing after the end line.
    const auto out = lines_of(p.out);
    const auto vs_line = std::find_if(out.begin(), out.end(), [](const std::string& l) {
        return l.rfind("variance of genomic effects ", 0) == 0;
    });
    ASSERT_NE(vs_line, out.end());
    for (auto l = vs_line + 1; l + 1 < out.end(); ++l) EXPECT_EQ(l->rfind("round  ", 0), 0u) << *l;
    EXPECT_NE(out.back().find("  iterations,   convergence criterion= "), std::string::npos);

    const Solutions anim = read_solutions(dir.file("solutions.anim"));
    const Solutions inv = read_solutions(dir.file("solutions.inv"));
    ASSERT_EQ(anim.ids.size(), static_cast<std::size_t>(nanim + 1));
    ASSERT_EQ(anim.ids, inv.ids);
    EXPECT_NEAR(anim.values[0], inv.values[0], 1e-6 * std::abs(inv.values[0]));
    const Vec u_pellum(anim.values.begin() + 1, anim.values.end());
    const Vec u_korvat(inv.values.begin() + 1, inv.values.end());
    const double scale = max_abs(u_korvat);
    ASSERT_GT(scale, 0.0);
    for (int i = 0; i < nanim; ++i)
        EXPECT_NEAR(u_pellum[i], u_korvat[i], 1e-6 * scale) << "animal " << anim.ids[i + 1];
    EXPECT_EQ(lines_of(dir.read("solutions.snp")).size(), static_cast<std::size_t>(nsnp + 1));
}
