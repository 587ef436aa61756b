#include "korvat/aux_korvat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace aux = korvat::aux_korvat;
using aux::BicgOutcome;
using liball::Mat8;
using testsupport::ConsoleCapture;
using testsupport::from_rows;
using testsupport::product;
using Vec = std::vector<double>;

namespace {

// The number that follows `prefix` at the start of line.
double number_after(const std::string& line, const std::string& prefix) {
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    return std::stod(line.substr(prefix.size()));
}

std::int64_t pcg_iterations(const std::string& end_line) {
    const auto pos = end_line.find("  iterations,   convergence criterion= ");
    EXPECT_NE(pos, std::string::npos) << end_line;
    return std::stoll(end_line.substr(0, pos));
}

std::int64_t bicg_rounds(const std::string& final_line) {
    return static_cast<std::int64_t>(number_after(final_line, "Round:  "));
}

// Symmetric positive-definite tridiagonal (-1, 2, -1): slow for the conjugate gradient,
// since the preconditioner (a constant diagonal) does not help.
Mat8 second_difference(liball::Index n) {
    Mat8 a(n, n);
    for (liball::Index i = 0; i < n; ++i) {
        a(i, i) = 2;
        if (i > 0) a(i, i - 1) = a(i - 1, i) = -1;
    }
    return a;
}

// The identity with its first column and row set to (1, c): after one iteration from
// rhs = e1 both solvers hold the residual (0, -c), so the measure is exactly sum c^2.
Mat8 bordered_identity(const Vec& c) {
    const auto n = static_cast<liball::Index>(c.size() + 1);
    Mat8 a(n, n);
    for (liball::Index i = 0; i < n; ++i) a(i, i) = 1;
    for (liball::Index i = 1; i < n; ++i) a(i, 0) = a(0, i) = c[i - 1];
    return a;
}

Vec scaled(std::initializer_list<double> ints, int power_of_two) {
    Vec v;
    for (double x : ints) v.push_back(std::ldexp(x, power_of_two));
    return v;
}

Vec unit(std::size_t n) {
    Vec e(n, 0.0);
    e[0] = 1;
    return e;
}

}  // namespace

TEST(FindOut, FirstMatchingPositionOrZero) {
    const std::vector<std::int32_t> ids = {11, 4, 7, 9, 7};
    EXPECT_EQ(aux::find_out(7, ids), 3);
    EXPECT_EQ(aux::find_out(11, ids), 1);
    EXPECT_EQ(aux::find_out(8, ids), 0);
    EXPECT_EQ(aux::find_out(7, std::span<const std::int32_t>{}), 0);
}

TEST(SolveDensePcg, SolvesSpdSystemsWhateverSolHeldOnEntry) {
    struct Case {
        const char* name;
        Mat8 lhs;
        Vec x;  // the exact solution; rhs = lhs x
        std::int64_t max_iterations;
    };
    const Case cases[] = {
        {"1x1", from_rows({{4}}), {0.75}, 1},
        {"diagonal", from_rows({{2, 0, 0}, {0, 8, 0}, {0, 0, 0.5}}), {1, -3, 6}, 1},
        {"dense 3x3", from_rows({{4, 1, 2}, {1, 5, -1}, {2, -1, 6}}), {1, 2, -3}, 3},
        {"2x2 tiny", from_rows({{1e-6, 2e-7}, {2e-7, 3e-6}}), {5e3, -7e2}, 2},
    };
    aux::verbose2 = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mat8 lhs_before = c.lhs;
        const Vec rhs = product(c.lhs, c.x);
        Vec sol(c.x.size(), 1e30);
        ConsoleCapture console;
        EXPECT_TRUE(aux::solve_dense_pcg(c.lhs, rhs, sol, true));
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 1u);  // no round line before iteration 100
        const std::int64_t k = pcg_iterations(lines[0]);
        EXPECT_GE(k, 1);
        EXPECT_LE(k, c.max_iterations);
        for (std::size_t i = 0; i < c.x.size(); ++i)
            EXPECT_NEAR(sol[i], c.x[i], 1e-9 * std::abs(c.x[i]));
        EXPECT_EQ(c.lhs, lhs_before);
        EXPECT_EQ(rhs, product(c.lhs, c.x));
    }
    aux::verbose2 = false;
}

TEST(SolveDensePcg, RoundLinesEveryHundredIterationsFollowTheSavedFlag) {
    const std::size_t n = 400;
    Vec x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 1 + static_cast<double>(i % 7) / 10;
    const Mat8 lhs = second_difference(n);
    const Vec rhs = product(lhs, x);
    Vec sol(n);
    auto run = [&](std::optional<bool> verbose) {
        ConsoleCapture console;
        aux::solve_dense_pcg(lhs, rhs, sol, verbose);
        return console.lines();
    };
    aux::verbose2 = false;
    const auto quiet = run(std::nullopt);
    ASSERT_EQ(quiet.size(), 1u);
    const std::int64_t k = pcg_iterations(quiet[0]);
    ASSERT_GT(k, 200) << "the fixture must run past two round lines";

    const auto on = run(true);
    ASSERT_EQ(on.size(), static_cast<std::size_t>(k / 100 + 1));
    for (std::int64_t r = 1; r <= k / 100; ++r) {
        const std::string prefix = "round  " + std::to_string(100 * r) + "    convergence= ";
        EXPECT_GE(number_after(on[r - 1], prefix), 9.9999998245167e-15);
    }
    EXPECT_EQ(on.back(), quiet[0]);
    EXPECT_TRUE(aux::verbose2);

    EXPECT_EQ(run(std::nullopt), on);  // the flag is kept between calls
    EXPECT_EQ(run(false), quiet);
    EXPECT_FALSE(aux::verbose2);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(sol[i], x[i], 1e-2);
}

// conv (snorm for BiCGSTAB) after iteration 1 is exactly sum c^2: equal to the 4-byte
// 1e-14 (1e-18) goes on, one step below it stops.  The 8-byte 1e-14 would stop both pcg
// cases; the 8-byte 1e-18, smaller than its 4-byte neighbour, would stop neither.
TEST(DenseSolvers, ThresholdIsTheStrictFourByteValue) {
    struct Case {
        const char* name;
        bool bicg;
        Vec c;
        bool stops_in_iteration_1;
    };
    const Case cases[] = {
        {"pcg equal", false, scaled({3435, 81, 11, 3}, -35), false},
        {"pcg below", false, scaled({3435, 80, 17, 1}, -35), true},
        {"bicgstab equal", true, scaled({8796, 40, 6, 2}, -43), false},
        {"bicgstab below", true, scaled({8795, 137, 19, 10}, -43), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double sum = 0;
        for (double v : c.c) sum += v * v;
        ASSERT_LT(sum, c.bicg ? 1.01e-18 : 1e-14);
        ASSERT_GT(sum, c.bicg ? 1e-18 : 9.9e-15);
        const Mat8 lhs = bordered_identity(c.c);
        const Vec rhs = unit(c.c.size() + 1);
        Vec sol(rhs.size());
        ConsoleCapture console;
        if (c.bicg) {
            EXPECT_EQ(aux::bicgsab(lhs, rhs, sol), BicgOutcome::converged);
            const auto lines = console.lines();
            ASSERT_EQ(lines.size(), c.stops_in_iteration_1 ? 2u : 1u);
            if (c.stops_in_iteration_1) {
                EXPECT_EQ(number_after(lines[0], "converge by nomrs "), sum);
                EXPECT_EQ(bicg_rounds(lines[1]), 1);
            }
        } else {
            EXPECT_TRUE(aux::solve_dense_pcg(lhs, rhs, sol, false));
            EXPECT_EQ(pcg_iterations(console.lines().back()) == 1, c.stops_in_iteration_1);
        }
    }
}

// A zero diagonal gives MINV = 0: here tau = 0 and the iterate becomes NaN in iteration 1,
// which no later iteration can mend: the loop ends there and says that it did not converge.
TEST(SolveDensePcg, AMeasureThatIsNotANumberEndsTheSolveAtOnce) {
    const Mat8 lhs = from_rows({{0, 1}, {1, 0}});
    Vec sol(2);
    ConsoleCapture console;
    EXPECT_FALSE(aux::solve_dense_pcg(lhs, Vec{1, 1}, sol, true));
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "1  iterations,   convergence criterion= -nan",
                  "no convergence after 1 iterations (the criterion is not a number): "
                  "criterion= -nan threshold= 9.9999998245167e-15"}));
    EXPECT_TRUE(std::isnan(sol[0]));
}

// (The conjugate gradient's zero right-hand side is tested with the iteration itself.)
TEST(Bicgsab, ZeroRightHandSideGivesZeroSolutionAtOnce) {
    const Mat8 lhs = from_rows({{2, 1}, {1, 3}});
    const Vec zero(2, 0.0);
    Vec sol = {5, -5};
    ConsoleCapture console;
    EXPECT_EQ(aux::bicgsab(lhs, zero, sol), BicgOutcome::converged);
    // rho = 0 in iteration 1: the breakdown's line, yet the zeros are the solution.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Method Fail",
                                        "Round:  1  Convergence:  0  Convergece by nomrs 0"}));
    EXPECT_EQ(sol, zero);
}

TEST(Bicgsab, DiagonalSystemEndsThroughTheIntermediateResidual) {
    const Mat8 lhs = from_rows({{2, 0, 0}, {0, -4, 0}, {0, 0, 0.25}});
    const Vec rhs = {1, 2, 3};
    Vec sol(3, 7.0);
    ConsoleCapture console;
    EXPECT_EQ(aux::bicgsab(lhs, rhs, sol), BicgOutcome::converged);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    const double snorm = number_after(lines[0], "converge by nomrs ");
    EXPECT_LT(snorm, 1e-25);
    // conv is not formed in iteration 1: it shows the measure of the start, 1.
    EXPECT_EQ(lines[1], "Round:  1  Convergence:  1  Convergece by nomrs " + lines[0].substr(18));
    EXPECT_NEAR(sol[0], 0.5, 1e-15);
    EXPECT_NEAR(sol[1], -0.5, 1e-15);
    EXPECT_NEAR(sol[2], 12, 1e-14);
}

TEST(Bicgsab, SolvesANonsymmetricSystem) {
    const Mat8 lhs = from_rows({{4, 1, 0, 2}, {-1, 5, 1, 0}, {0.5, 2, 6, -1}, {1, 0, -2, 3}});
    const Vec x = {1, -2, 0.5, 3};
    const Vec rhs = product(lhs, x);
    Vec sol(4);
    ConsoleCapture console;
    EXPECT_EQ(aux::bicgsab(lhs, rhs, sol), BicgOutcome::converged);
    const auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(bicg_rounds(lines.back()), 10);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(sol[i], x[i], 1e-8);
    EXPECT_EQ(rhs, product(lhs, x));
}

// Both breakdowns leave sol all zeros and report failure; the final line keeps the
// measures of the last iterations that formed them.
TEST(Bicgsab, BreakdownsLeaveZerosAndReportFailure) {
    struct Case {
        const char* name;
        Mat8 lhs;
        const char* message;
        std::int64_t k;
    };
    const Case cases[] = {
        // T = lhs S = (-2, 0, 0) is orthogonal to S = (0, -1, -1): omega = 0 in iteration 1.
        {"omega", from_rows({{1, 1, 1}, {1, 1, -1}, {1, -1, 1}}), "Method fail", 1},
        // The first row keeps the residual's first element 0 after iteration 1, so rho =
        // rhs . R = 0 in iteration 2, after sol has moved.
        {"rho", from_rows({{1, 0, 0}, {1, 2, 0.5}, {1, 0.5, 3}}), "Method Fail", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec sol = {3, 3, 3};
        ConsoleCapture console;
        EXPECT_EQ(aux::bicgsab(c.lhs, unit(3), sol), BicgOutcome::breakdown);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_EQ(bicg_rounds(lines[1]), c.k);
        // snorm of iteration 1 is |(0, -1, -1)|^2 / |e1|^2 = 2 in both cases.
        EXPECT_TRUE(lines[1].ends_with("  Convergece by nomrs 2")) << lines[1];
        EXPECT_EQ(sol, Vec(3, 0.0));
    }
}

// The limit ends the loop after 1000 iterations, a measure that is not a number in its own
// iteration; a line after the final one says that the measure never met the threshold, how
// many iterations ran and why they stopped, and sol keeps the last iterate.
TEST(Bicgsab, LimitOrAMeasureThatIsNotANumberEndsTheLoopAndSaysSo) {
    // One animal's nonsymmetric mixed-model equations (one record of 1234.5, G = 0.16 /
    // 0.42): the mean's row is six orders of magnitude below the animal's, and the
    // iteration stalls near 4e-13.
    const double w = 1 / 1341666.0, gamma = 575000 * (0.16 / 0.42), y = 1234.5;
    const struct {
        const char* name;
        Mat8 lhs;
        Vec rhs;
        BicgOutcome outcome;
        std::int64_t rounds;
        std::string no_convergence;  // the line after the final one, up to its criterion
        bool finite;
    } cases[] = {
        // rhs' lhs rhs = 0 makes the step length infinite: the measures turn NaN at once.
        {"not a number",
         from_rows({{1, 2}, {-4, 1}}),
         {1, 1},
         BicgOutcome::not_a_number,
         1,
         "no convergence after 1 iterations (the criterion is not a number): criterion= ",
         false},
        {"stalls",
         from_rows({{w, w}, {gamma * w, gamma * w + 1}}),
         {y * w, gamma * y * w},
         BicgOutcome::limit,
         1001,
         "no convergence after 1000 iterations (the limit; the end line shows one more): "
         "criterion= ",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vec sol(2);
        ConsoleCapture console;
        EXPECT_EQ(aux::bicgsab(c.lhs, c.rhs, sol), c.outcome);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(bicg_rounds(lines[0]), c.rounds);
        ASSERT_TRUE(lines[1].starts_with(c.no_convergence)) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" threshold= 1.000000045813705e-18")) << lines[1];
        const std::string criterion = lines[1].substr(
            c.no_convergence.size(), lines[1].find(" threshold=") - c.no_convergence.size());
        if (c.finite) {  // the criterion is the final line's conv
            const std::string conv = "  Convergence:  ", snorm = "  Convergece by nomrs ";
            const auto from = lines[0].find(conv) + conv.size(), to = lines[0].find(snorm);
            ASSERT_LT(from, to) << lines[0];
            EXPECT_EQ(criterion, lines[0].substr(from, to - from));
        } else {
            EXPECT_TRUE(criterion == "nan" || criterion == "-nan") << criterion;
        }
        EXPECT_EQ(std::isfinite(sol[0]) && std::isfinite(sol[1]), c.finite);
        if (c.finite) {
            EXPECT_GT(std::abs(sol[0] - y), 1.0) << "the fixture must stop short of the answer";
        }
    }
}

TEST(DenseSolvers, ShapesThatDoNotFitAreContractViolations) {
    using testsupport::contract_violation, testsupport::thrown_by;
    const Mat8 lhs(3, 3, 1.0);
    Vec rhs(3, 1.0), short_sol(2);
    ConsoleCapture console;
    EXPECT_EQ(thrown_by([&] { aux::solve_dense_pcg(lhs, rhs, short_sol); }),
              contract_violation("solve_dense_pcg: the right-hand side has 3 and the solution 2 "
                                 "elements and not 3"));
    EXPECT_EQ(thrown_by([&] { aux::bicgsab(Mat8(3, 2), rhs, rhs); }),
              contract_violation("bicgsab: the matrix is 3 x 2 and not 3 x 3"));
    EXPECT_TRUE(console.lines().empty());
}
