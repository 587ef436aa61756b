#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvat/aux_korvat.hpp"
#include "korvat/solve_stage.hpp"
#include "liball/run.hpp"
#include "support/console.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/program_files.hpp"
#include "support/tempdir.hpp"

using liball::Index;
using liball::Mat8;
using KRun = korvat::Run;  // testing::Test has a Run of its own
using Vec = std::vector<double>;
using testsupport::ConsoleCapture;
using testsupport::from_rows;
using testsupport::product;
using testsupport::read_solutions;

namespace {

constexpr double gamma_scale = 575000;
constexpr double inv_r = 1 / 1341666.0;  // 1/R of a record of weight 1

// Runs the test body inside a fresh directory (the stage writes into the working directory).
struct InTempDir {
    testsupport::TempDir dir;
    testsupport::WorkingDirectory working{dir};
};

std::string method_name(int method) {
    const char* names[] = {"inversion", "regularMME", "nonsymmetricMME", "symmetricMME"};
    std::string name = method >= 0 && method <= 3 ? names[method] : "";
    name.resize(20, ' ');
    return name;
}

const char* const solutions_file[] = {"solutions.inv", "solutions.gmc", "solutions.gmc.hennonsym",
                                      "solutions.gmc.hen"};

struct Record {
    int animal;  // 0-based
    double y;
};

// A Run as the least-squares stage leaves it: records of weight 1 and mean coefficient 1.
KRun least_squares_run(int method, const Mat8& G, const std::vector<Record>& records) {
    KRun run;
    run.method = method;
    run.METHOD = method_name(method);
    run.nanim = static_cast<std::int32_t>(G.rows());
    run.neq = run.nanim + 1;
    for (int i = 0; i < run.nanim; ++i) run.ID.push_back(1000 + 7 * i);
    run.G = G;
    run.LHS = Mat8(run.neq, run.neq);
    run.RHS.assign(run.neq, 0.0);
    run.SOL.assign(run.neq, 0.0);
    run.TRUESOL.assign(run.neq, 0.0);
    for (const Record& r : records) {
        const int k = r.animal + 1;
        run.LHS(0, 0) += inv_r;
        run.LHS(0, k) += inv_r;
        run.LHS(k, 0) += inv_r;
        run.LHS(k, k) += inv_r;
        run.RHS[0] += r.y * inv_r;
        run.RHS[k] += r.y * inv_r;
    }
    return run;
}

// G = [[2,1,0],[1,2,1],[0,1,2]] / 2 has the exact inverse [[3,-2,1],[-2,4,-2],[1,-2,3]] / 2.
Mat8 three_animal_G() { return from_rows({{1, 0.5, 0}, {0.5, 1, 0.5}, {0, 0.5, 1}}); }

// Animal 0 with two records, animal 1 with one, animal 2 with none.
const std::vector<Record> three_animal_records = {{0, 2100}, {1, 1700}, {0, 2300}};

// Solves a x = b by Gaussian elimination with partial pivoting (a small reference).
Vec gauss_solve(Mat8 a, Vec b) {
    const Index n = a.rows();
    for (Index c = 0; c < n; ++c) {
        Index p = c;
        for (Index r = c + 1; r < n; ++r)
            if (std::abs(a(r, c)) > std::abs(a(p, c))) p = r;
        for (Index j = 0; j < n; ++j) std::swap(a(c, j), a(p, j));
        std::swap(b[c], b[p]);
        for (Index r = c + 1; r < n; ++r) {
            const double f = a(r, c) / a(c, c);
            for (Index j = c; j < n; ++j) a(r, j) -= f * a(c, j);
            b[r] -= f * b[c];
        }
    }
    Vec x(n);
    for (Index i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (Index j = i + 1; j < n; ++j) s -= a(i, j) * x[j];
        x[i] = s / a(i, i);
    }
    return x;
}

// The mixed-model solution of the three-animal fixture: LHS + [0 0; 0 G^-1 / 575000].
Vec three_animal_solution() {
    KRun run = least_squares_run(0, three_animal_G(), three_animal_records);
    const double ginv[3][3] = {{1.5, -1, 0.5}, {-1, 2, -1}, {0.5, -1, 1.5}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) run.LHS(i + 1, j + 1) += ginv[i][j] / gamma_scale;
    return gauss_solve(run.LHS, run.RHS);
}

Mat8 scaled(const Mat8& G) {
    Mat8 g = G;
    for (double& v : g.values()) v *= gamma_scale;
    return g;
}

Mat8 animal_block(const Mat8& lhs) {
    Mat8 a(lhs.rows() - 1, lhs.cols() - 1);
    for (Index i = 0; i < a.rows(); ++i)
        for (Index j = 0; j < a.cols(); ++j) a(i, j) = lhs(i + 1, j + 1);
    return a;
}

void expect_near_rel(double actual, double expected, double rel) {
    EXPECT_NEAR(actual, expected, rel * std::abs(expected) + 1e-300);
}

}  // namespace

TEST(KorvatMethods, TheTableNamesEachNumberAndItsSolutionsFile) {
    for (int number : {-1, 0, 1, 2, 3, 4, 7})
        EXPECT_EQ(korvat::method_field(number), method_name(number)) << number;
    const auto methods = korvat::methods();
    ASSERT_EQ(methods.size(), 4u);
    for (std::size_t n = 0; n < methods.size(); ++n) {
        EXPECT_EQ(methods[n].number, static_cast<std::int32_t>(n));
        EXPECT_STREQ(methods[n].file, solutions_file[n]) << n;
    }
}

// With one animal the symmetric form is LHS(1,2) = LHS(2,1) = g c, LHS(2,2) = g^2 a + g and
// RHS(2) = g r, g = 575000 G(1,1); the mean's coefficient and right-hand side stay.
TEST(KorvatForms, SymmetricFormOfOneAnimal) {
    Mat8 G(1, 1, 0.8);
    KRun run = least_squares_run(3, G, {{0, 1500}, {0, 1700}});
    const Mat8 old = run.LHS;
    const Vec old_rhs = run.RHS;
    korvat::to_symmetric_form(run);
    const double g = gamma_scale * 0.8;
    expect_near_rel(run.LHS(0, 1), g * old(0, 1), 1e-15);
    expect_near_rel(run.LHS(1, 0), g * old(1, 0), 1e-15);
    expect_near_rel(run.LHS(1, 1), g * g * old(1, 1) + g, 1e-15);
    expect_near_rel(run.RHS[1], g * old_rhs[1], 1e-15);
    EXPECT_EQ(run.LHS(0, 0), old(0, 0));
    EXPECT_EQ(run.RHS[0], old_rhs[0]);
}

// Both forms against the products written out element by element, on a G that is not
// diagonal and a LHS with distinct entries everywhere.
TEST(KorvatForms, NonsymmetricAndSymmetricFormsMatchTheirProducts) {
    const Mat8 G = from_rows({{1.1, 0.3, -0.2}, {0.3, 0.9, 0.1}, {-0.2, 0.1, 1.0}});
    KRun base = least_squares_run(2, G, {{0, 100}, {1, 200}, {2, 50}, {0, 80}});
    base.LHS(1, 2) = base.LHS(2, 1) = 0.25 * inv_r;  // animal block with off-diagonals
    const Mat8 Gamma = scaled(G);
    const Mat8 A = animal_block(base.LHS);
    Mat8 col(3, 1), row(1, 3), rhs(3, 1);
    for (int i = 0; i < 3; ++i) {
        col(i, 0) = base.LHS(i + 1, 0);
        row(0, i) = base.LHS(0, i + 1);
        rhs(i, 0) = base.RHS[i + 1];
    }
    const Mat8 gcol = product(Gamma, col), grhs = product(Gamma, rhs);

    KRun non = base;
    korvat::to_nonsymmetric_form(non);
    const Mat8 GA = product(Gamma, A);
    KRun sym = base;
    korvat::to_symmetric_form(sym);
    const Mat8 GAG = product(Gamma, product(A, Gamma));
    const Mat8 rowG = product(row, Gamma);

    EXPECT_EQ(non.LHS(0, 0), base.LHS(0, 0));
    EXPECT_EQ(sym.LHS(0, 0), base.LHS(0, 0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(non.LHS(0, i + 1), base.LHS(0, i + 1));  // the mean's row stays
        expect_near_rel(non.LHS(i + 1, 0), gcol(i, 0), 1e-13);
        expect_near_rel(sym.LHS(i + 1, 0), gcol(i, 0), 1e-13);
        expect_near_rel(sym.LHS(0, i + 1), rowG(0, i), 1e-13);
        expect_near_rel(non.RHS[i + 1], grhs(i, 0), 1e-13);
        expect_near_rel(sym.RHS[i + 1], grhs(i, 0), 1e-13);
        for (int j = 0; j < 3; ++j) {
            expect_near_rel(non.LHS(i + 1, j + 1), GA(i, j) + (i == j ? 1 : 0), 1e-13);
            expect_near_rel(sym.LHS(i + 1, j + 1), GAG(i, j) + Gamma(i, j), 1e-13);
        }
    }
    EXPECT_EQ(non.RHS[0], base.RHS[0]);
    EXPECT_EQ(sym.RHS[0], base.RHS[0]);
}

TEST(KorvatForms, InverseOfGDividedByTheGeneticVarianceIsAdded) {
    Mat8 G(2, 2);
    G(0, 0) = 2;
    G(1, 1) = 4;
    KRun run = least_squares_run(0, G, {{0, 10}, {1, 20}});
    const Mat8 old = run.LHS;
    const Vec old_rhs = run.RHS;
    ConsoleCapture console;
    korvat::add_scaled_inverse_of_G(run);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"G inverted and added"});
    EXPECT_EQ(run.LHS(1, 1), 0.5 / gamma_scale + old(1, 1));
    EXPECT_EQ(run.LHS(2, 2), 0.25 / gamma_scale + old(2, 2));
    EXPECT_EQ(run.LHS(1, 2), old(1, 2));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(run.LHS(0, j), old(0, j));
    EXPECT_EQ(run.RHS, old_rhs);
}

// Every method solves the same model: the file of the method holds the mean and the animal
// values of the direct solution, the identifiers in order and 0 as the third item.
TEST(KorvatSolveStage, EveryMethodWritesTheSolutionOfTheModel) {
    const Vec expected = three_animal_solution();
    for (int method = 0; method < 4; ++method) {
        SCOPED_TRACE(method);
        InTempDir tmp;
        tmp.dir.write(solutions_file[method], "an earlier run's file\n");
        KRun run = least_squares_run(method, three_animal_G(), three_animal_records);
        const std::vector<std::int32_t> ids = run.ID;
        ConsoleCapture console;
        korvat::solve_stage(run);

        const auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        // Method 2 ends here through its intermediate residual: that line, then the final one.
        const std::size_t line_count[] = {1, 2, 2, 1};
        EXPECT_EQ(lines.size(), line_count[method]) << lines.back();
        if (method <= 1) {
            EXPECT_EQ(lines[0], "G inverted and added");
        }
        if (method == 1 || method == 3) {
            EXPECT_NE(lines.back().find("  iterations,   convergence criterion= "),
                      std::string::npos);
        }
        if (method == 2) {
            EXPECT_TRUE(lines.back().starts_with("Round:  ")) << lines.back();
        }

        const auto sol = read_solutions(tmp.dir.file(solutions_file[method]));
        ASSERT_EQ(sol.ids.size(), 4u);
        EXPECT_EQ(sol.ids[0], 0);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) {
                EXPECT_EQ(sol.ids[i], ids[i - 1]);
            }
            // The iterative solvers stop at a relative residual near 1e-7 (1e-9 for
            // BiCGSTAB, whose measure the Gamma-scaled animal equations dominate).
            expect_near_rel(sol.values[i], expected[i], method == 0 ? 1e-12 : 1e-5);
            EXPECT_EQ(sol.rest[i], Vec{0});  // the third item
        }
        for (int other = 0; other < 4; ++other) {
            EXPECT_EQ(tmp.dir.exists(solutions_file[other]), other == method);
        }
        EXPECT_TRUE(run.LHS.empty() && run.G.empty() && run.SOL.empty() && run.ID.empty());
    }
}

TEST(KorvatSolveStage, UnknownMethodSolvesNothing) {
    InTempDir tmp;
    KRun run = least_squares_run(7, three_animal_G(), three_animal_records);
    ASSERT_EQ(run.METHOD, std::string(20, ' '));
    ConsoleCapture console;
    korvat::solve_stage(run);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.dir.path()));
    EXPECT_TRUE(run.LHS.empty() && run.G.empty() && run.RHS.empty());
}

// A solution that is not one ends the run and leaves the file of an earlier run untouched.
TEST(KorvatSolveStage, NoSolutionsFileWithoutASolution) {
    struct Case {
        const char* name;
        KRun run;
        std::vector<std::string> lines;  // what each console line holds, in order
    };
    std::vector<Case> cases;
    {
        // Mean's row (1, 0, 0) and rhs e1: the residual's first element stays 0, so BiCGSTAB
        // breaks down on rho in iteration 2.
        Mat8 G(2, 2);
        G(0, 0) = G(1, 1) = 1;
        KRun run = least_squares_run(2, G, {});
        run.LHS(0, 0) = 1;
        run.LHS(1, 0) = 1e-6;
        run.LHS(2, 0) = 2e-6;
        run.LHS(1, 1) = 2e-6;
        run.LHS(2, 2) = 3e-6;
        run.LHS(1, 2) = run.LHS(2, 1) = 1e-6;
        run.RHS = {1, 0, 0};
        cases.push_back({"bicgstab breakdown",
                         std::move(run),
                         {"Method Fail", "Round:  2 ",
                          "no solution after the breakdown: no solutions file written"}});
    }
    for (const int method : {1, 3}) {
        // A zero mean's coefficient with a nonzero right-hand side: tau = 0 and the iterate
        // is NaN from iteration 1, where the conjugate gradient stops.
        KRun run = least_squares_run(method, Mat8(1, 1, 1.0), {});
        run.RHS = {1, 0};
        std::vector<std::string> lines = {
            "1  iterations,   convergence criterion= -nan",
            "no convergence after 1 iterations (the criterion is not a number): criterion= -nan "
            "threshold= 9.9999998245167e-15",
            "solution of equation 1 is not finite: no solutions file written"};
        if (method == 1) lines.insert(lines.begin(), "G inverted and added");
        cases.push_back({method == 1 ? "not finite, method 1" : "not finite, method 3",
                         std::move(run), std::move(lines)});
    }
    {
        KRun run = least_squares_run(0, Mat8(1, 1, 1.0), {});
        run.LHS(0, 0) = -1;
        cases.push_back({"negative pivot",
                         std::move(run),
                         {"G inverted and added", " Matrix not semipositive-definite, row  1"}});
    }
    {
        KRun run = least_squares_run(1, Mat8(2, 2, 1.0), {{0, 5}});
        cases.push_back({"singular G", std::move(run), {"LA_GESV", "Error indicator, INFO =  2"}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir tmp;
        korvat::aux_korvat::verbose2 = false;  // as at the start of a run
        const char* file = solutions_file[c.run.method];
        tmp.dir.write(file, "an earlier run's file\n");
        ConsoleCapture console;
        EXPECT_THROW(korvat::solve_stage(c.run), liball::RunEnded);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
        EXPECT_EQ(tmp.dir.read(file), "an earlier run's file\n");
    }
}

// A solver that stops at its limit short of the threshold, with every value finite: the
// file holds its last iterate, and the run ends after the line that says why.
TEST(KorvatSolveStage, LastIterateIsWrittenAndTheRunEndsWithoutConvergence) {
    InTempDir tmp;
    tmp.dir.write(solutions_file[2], "an earlier run's file\n");
    // One animal with one record: BiCGSTAB stalls on these badly scaled equations.
    KRun run = least_squares_run(2, Mat8(1, 1, 0.16 / 0.42), {{0, 1234.5}});
    ConsoleCapture console;
    EXPECT_THROW(korvat::solve_stage(run), liball::RunEnded);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Round:  1001  Convergence:  ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(
        "no convergence after 1000 iterations (the limit; the end line shows one more): "
        "criterion= "))
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" threshold= 1.000000045813705e-18")) << lines[1];

    const auto sol = read_solutions(tmp.dir.file(solutions_file[2]));
    ASSERT_EQ(sol.ids, (std::vector<std::int64_t>{0, 1000}));
    ASSERT_EQ(run.SOL.size(), 2u);
    EXPECT_EQ(sol.values, run.SOL);
    EXPECT_TRUE(std::isfinite(sol.values[0]) && std::isfinite(sol.values[1]));
    EXPECT_GT(std::abs(sol.values[0] - 1234.5), 1.0) << "the fixture must stop short";
}

TEST(KorvatSolveStage, FileThatCannotBeWrittenLeavesNoPartOfIt) {
    InTempDir tmp;
    std::filesystem::create_directory(tmp.dir.path() / "solutions.gmc.hen");
    KRun run = least_squares_run(3, three_animal_G(), three_animal_records);
    ConsoleCapture console;
    EXPECT_THROW(korvat::solve_stage(run), liball::SystemFailure);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.dir.path() / "solutions.gmc.hen"));
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.dir.path()))
        entries += !e.is_directory();
    EXPECT_EQ(entries, 0u);
}

#if defined(KORVAT_BIN) && defined(GEN_POPULATION_BIN)

namespace {

std::vector<std::int32_t> phases_ids(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::int32_t> ids;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
        if (n % 2 == 0) ids.push_back(std::stoi(line));
    return ids;
}

// Over the animal values, the mean left out.
double relative_difference(const Vec& a, const Vec& b) {
    double diff = 0, norm = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        diff += (a[i] - b[i]) * (a[i] - b[i]);
        norm += b[i] * b[i];
    }
    return std::sqrt(diff / norm);
}

// A run whose solver stops short of its threshold ends with status 1 and a line that says
// so after the solver's end line; the solutions file holds the last iterate where it is
// finite and is not written where it is not.
struct StoppedShort {
    int method;
    std::string end_line;        // the start of the solver's end line
    std::string no_convergence;  // the start of the line after it
};

void expect_stopped_short(const testsupport::TempDir& dir, const testsupport::RunResult& r,
                          const StoppedShort& c, std::size_t solution_lines) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto out = testsupport::lines_of(r.out);
    const auto end = std::find_if(out.begin(), out.end(),
                                  [&](const std::string& l) { return l.starts_with(c.end_line); });
    ASSERT_NE(end, out.end()) << r.out;
    ASSERT_LT(end + 1, out.end()) << r.out;
    EXPECT_TRUE(end[1].starts_with(c.no_convergence)) << end[1];
    if (end + 2 == out.end()) {  // the last iterate, all finite, was written
        const auto sol = read_solutions(dir.file(solutions_file[c.method]));
        EXPECT_EQ(sol.ids.size(), solution_lines);
        for (double v : sol.values) EXPECT_TRUE(std::isfinite(v)) << v;
    } else {
        ASSERT_EQ(end + 3, out.end()) << r.out;
        EXPECT_TRUE(end[2].ends_with("is not finite: no solutions file written")) << end[2];
        EXPECT_EQ(dir.read(solutions_file[c.method]), "an earlier run's file\n");
    }
}

}  // namespace

// The generated population has animals with several records and animals with none.
TEST(KorvatProgram, FourMethodsAgreeOnAGeneratedPopulation) {
    testsupport::TempDir dir;
    const int nanim = 200, nsnp = 6000;
    const auto gen = testsupport::generate_population(
        dir, GEN_POPULATION_BIN, std::to_string(nanim) + " " + std::to_string(nsnp) + " 0-3 21");
    ASSERT_EQ(gen.status, 0) << gen.err;
    std::filesystem::remove(dir.path() / "phases_tevo");  // the same file under its other name
    const auto ids = phases_ids(dir.file("phases_tevo_korvat"));
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(nanim));

    std::vector<testsupport::Solutions> sols;
    for (int method = 0; method < 4; ++method) {
        SCOPED_TRACE(method);
        const auto r = testsupport::run_in(
            dir, KORVAT_BIN, std::to_string(nsnp) + "\n" + std::to_string(method) + "\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto after = r.out.substr(r.out.find("least squares set up\n") + 21);
        if (method != 3) {
            EXPECT_EQ(after.find("round "), std::string::npos) << after;
        }
        sols.push_back(read_solutions(dir.file(solutions_file[method])));
        ASSERT_EQ(sols.back().ids.size(), static_cast<std::size_t>(nanim + 1));
        for (int i = 0; i < nanim; ++i) {
            EXPECT_EQ(sols.back().ids[i + 1], ids[i]);
        }
    }
    // The conjugate gradients stop once the squared residual ratio is below 1e-14, that is
    // a residual ratio of 1e-7; with the condition of these equations that leaves animal
    // values right to a few 1e-6.  BiCGSTAB stops at 1e-18 and meets 1e-6 easily.
    const double animal_tolerance[] = {0, 3e-6, 1e-6, 3e-6};
    for (int method = 1; method < 4; ++method) {
        SCOPED_TRACE(method);
        EXPECT_LT(std::abs(sols[method].values[0] - sols[0].values[0]),
                  1e-6 * std::abs(sols[0].values[0]));
        EXPECT_LT(relative_difference(sols[method].values, sols[0].values),
                  animal_tolerance[method]);
    }
}

// One animal with one SNP and one record: BiCGSTAB stalls at its limit while the other
// methods find the mean, the record itself.
TEST(KorvatProgram, OneAnimalWhereBicgstabStopsShort) {
    testsupport::TempDir dir;
    testsupport::write_files(dir, {{"phases_tevo_korvat", "1 1 1\n1 2 2\n"},
                                   {"freq_tevo", "0.3\n"},
                                   {"perf_tevo", "1 1 1 1234.5\n"}});
    for (int method = 0; method < 4; ++method) {
        SCOPED_TRACE(method);
        dir.write(solutions_file[method], "an earlier run's file\n");
        const auto r = testsupport::run_in(dir, KORVAT_BIN, "1\n" + std::to_string(method) + "\n");
        if (method == 2) {
            expect_stopped_short(
                dir, r,
                {2, "Round:  1001  Convergence:  ",
                 "no convergence after 1000 iterations (the limit; the end line shows one more): "},
                2);
            EXPECT_TRUE(r.out.ends_with(" threshold= 1.000000045813705e-18\n")) << r.out;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("no convergence"), std::string::npos) << r.out;
        const auto sol = read_solutions(dir.file(solutions_file[method]));
        ASSERT_EQ(sol.values.size(), 2u);
        EXPECT_NEAR(sol.values[0], 1234.5, 1e-9);
    }
    EXPECT_GT(std::abs(read_solutions(dir.file(solutions_file[2])).values[0] - 1234.5), 1.0);
}

// 20 SNPs for 50 animals make G singular: its LU inverse is garbage, and the conjugate
// gradient of method 1 never converges, while methods 2 and 3, which need no inverse, do.
TEST(KorvatProgram, SingularGStopsMethodOneShort) {
    testsupport::TempDir dir;
    const auto gen = testsupport::generate_population(dir, GEN_POPULATION_BIN, "50 20 0-3 4");
    ASSERT_EQ(gen.status, 0) << gen.err;
    std::filesystem::remove(dir.path() / "phases_tevo");
    for (int method = 1; method < 4; ++method) {
        SCOPED_TRACE(method);
        dir.write(solutions_file[method], "an earlier run's file\n");
        const auto r = testsupport::run_in(dir, KORVAT_BIN, "20\n" + std::to_string(method) + "\n");
        if (method == 1) {
            expect_stopped_short(dir, r,
                                 {1, "100001  iterations,   convergence criterion= ",
                                  "no convergence after 100000 iterations (the limit; the end "
                                  "line shows one more): criterion= "},
                                 51);
            EXPECT_NE(r.out.find(" threshold= 9.9999998245167e-15\n"), std::string::npos);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("no convergence"), std::string::npos) << r.out;
        EXPECT_EQ(read_solutions(dir.file(solutions_file[method])).ids.size(), 51u);
    }
}

namespace {

// Gives every record of perf_tevo the phenotype `value`.
void set_every_phenotype(const testsupport::TempDir& dir, const std::string& value) {
    std::ostringstream text;
    std::ifstream perf(dir.file("perf_tevo"));
    std::string id, mean, weight, phenotype;
    while (perf >> id >> mean >> weight >> phenotype)
        text << id << ' ' << mean << ' ' << weight << ' ' << value << '\n';
    dir.write("perf_tevo", text.str());
}

}  // namespace

// All phenotypes 0: the right-hand side is 0, and so is the solution of every method.
// BiCGSTAB's rho is 0 in iteration 1, its breakdown, but its zeros are that solution.
TEST(KorvatProgram, ZeroPhenotypesGiveZeroSolutionsByEveryMethod) {
    testsupport::TempDir dir;
    const auto gen = testsupport::generate_population(dir, GEN_POPULATION_BIN, "30 300 1 5");
    ASSERT_EQ(gen.status, 0) << gen.err;
    set_every_phenotype(dir, "0");
    const char* const solver_lines[] = {
        "",
        "1  iterations,   convergence criterion= 0\n",
        "Method Fail\nRound:  1  Convergence:  0  Convergece by nomrs 0\n",
        "1  iterations,   convergence criterion= 0\n",
    };
    for (int method = 0; method < 4; ++method) {
        SCOPED_TRACE(method);
        const auto r =
            testsupport::run_in(dir, KORVAT_BIN, "300\n" + std::to_string(method) + "\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string solved = r.out.substr(r.out.find("least squares set up\n") + 21);
        EXPECT_EQ(solved,
                  (method < 2 ? "G inverted and added\n" : "") + std::string(solver_lines[method]));
        const auto sol = read_solutions(dir.file(solutions_file[method]));
        EXPECT_EQ(sol.values, Vec(31, 0.0));
    }
}

// Phenotypes of 1e300 on 200 animals x 1,000 SNPs (accepted: finite 8-byte reals)
// overflow the equations' sums, and every solver's criterion is not a number from its first
// iteration: it stops there, where running on to its limit would take seconds (pellum,
// methods 1 and 3) to minutes on larger data, and says how many iterations it made.
TEST(KorvatProgram, EverySolverStopsAtOnceOnACriterionThatIsNotANumber) {
    testsupport::TempDir dir;
    const auto gen = testsupport::generate_population(dir, GEN_POPULATION_BIN, "200 1000 1 7");
    ASSERT_EQ(gen.status, 0) << gen.err;
    set_every_phenotype(dir, "1e300");
    const struct {
        const char* program;
        const char* input;
        const char* end_line;
        const char* threshold;
    } cases[] = {
        {KORVAT_BIN, "1000\n1\n",
         "1  iterations,   convergence criterion= ", "9.9999998245167e-15"},
        {KORVAT_BIN, "1000\n2\n", "Round:  1  Convergence: ", "1.000000045813705e-18"},
        {KORVAT_BIN, "1000\n3\n",
         "1  iterations,   convergence criterion= ", "9.9999998245167e-15"},
        {PELLUM_BIN, "1000\n", "1  iterations,   convergence criterion= ", "1.000000045813705e-18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.input);
        // A minute of CPU is a hang: the limits would take far less on this population.
        const auto r =
            testsupport::run_in_shell(dir, c.program, c.input, "ulimit -t 60", "> .stdout");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto out = testsupport::lines_of(r.out);
        const auto end = std::find_if(out.begin(), out.end(), [&](const std::string& l) {
            return l.starts_with(c.end_line);
        });
        ASSERT_LT(end + 1, out.end()) << r.out;
        EXPECT_EQ(end[1], std::string("no convergence after 1 iterations (the criterion is not a "
                                      "number): criterion= -nan threshold= ") +
                              c.threshold);
        EXPECT_EQ(r.out.find("round "), std::string::npos) << r.out;
    }
}

#endif
