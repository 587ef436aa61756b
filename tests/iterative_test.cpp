// The one Jacobi-preconditioned conjugate gradient and the solvers of both programs that
// run it.
#include "liball/iterative.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "genoinput/markerop.hpp"
#include "korvat/aux_korvat.hpp"
#include "pellum/aux_korvat_snp.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace {

using liball::Index;
using liball::Mat8;
using liball::iterative::PcgEnd;
using liball::iterative::PcgSettings;
using testsupport::ConsoleCapture;
using Vec = std::vector<double>;

// jacobi_pcg on A = diag(2, 4, 8), counting the products and the reports it makes.
struct PcgRun {
    PcgEnd end;
    Vec sol;
    int products = 0, reports = 0;
};

PcgRun diagonal_pcg(const Vec& rhs, std::int64_t limit) {
    const Vec diagonal = {2, 4, 8};
    const Vec minv = {0.5, 0.25, 0.125};
    PcgRun run{{}, Vec(3, 7.0)};
    auto apply = [&](std::span<const double> v, std::span<double> out) {
        ++run.products;
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = diagonal[i] * v[i];
    };
    run.end =
        liball::iterative::jacobi_pcg(apply, minv, rhs, run.sol, PcgSettings{1e-14, limit, 100},
                                      [&](std::int64_t, double) { ++run.reports; });
    return run;
}

TEST(JacobiPcg, AZeroRightHandSideIsSolvedByTheStart) {
    const struct {
        const char* name;
        Vec rhs;
        std::int64_t limit;
        PcgEnd end;
        int products;
        Vec sol;
    } cases[] = {
        {"zero rhs", {0, -0.0, 0}, 100, {1, 0.0, true, 0}, 0, {0, 0, 0}},
        {"zero rhs, no iteration allowed", {0, 0, 0}, 0, {1, 0.0, true, 0}, 0, {0, 0, 0}},
        {"no iteration allowed: the measure of the start",
         {1, 0, 0},
         0,
         {1, 1.0, false, 0},
         0,
         {0, 0, 0}},
        {"a diagonal system ends in iteration 1",
         {1, 2, 3},
         100,
         {1, 0.0, true, 1},
         1,
         {0.5, 0.5, 0.375}},
    };
    for (const auto& c : cases) {
        const PcgRun run = diagonal_pcg(c.rhs, c.limit);
        EXPECT_EQ(run.end.k, c.end.k) << c.name;
        EXPECT_EQ(run.end.conv, c.end.conv) << c.name;
        EXPECT_EQ(run.end.converged, c.end.converged) << c.name;
        EXPECT_EQ(run.end.iterations, c.end.iterations) << c.name;
        EXPECT_EQ(run.products, c.products) << c.name;
        EXPECT_EQ(run.reports, c.products) << c.name;
        EXPECT_EQ(run.sol, c.sol) << c.name;
    }

    // The conjugate gradients of both programs end a zero right-hand side alike: sol = 0 and
    // one end line; BiCGSTAB's rho is 0 in iteration 1, so its breakdown line, then its final
    // line of the same iteration 1, with the zeros that solve the system.
    const std::vector<std::string> end_line = {"1  iterations,   convergence criterion= 0"};
    const Mat8 lhs = testsupport::from_rows({{2, 1}, {1, 3}});
    Vec sol = {5, -5};
    {
        ConsoleCapture console;
        EXPECT_TRUE(korvat::aux_korvat::solve_dense_pcg(lhs, Vec(2, 0.0), sol, true));
        EXPECT_EQ(console.lines(), end_line) << "solve_dense_pcg";
        EXPECT_EQ(sol, Vec(2, 0.0)) << "solve_dense_pcg";
    }
    {
        ConsoleCapture console;
        sol = {5, -5};
        EXPECT_EQ(korvat::aux_korvat::bicgsab(lhs, Vec(2, 0.0), sol),
                  korvat::aux_korvat::BicgOutcome::converged);
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"Method Fail",
                                            "Round:  1  Convergence:  0  Convergece by nomrs 0"}));
        EXPECT_EQ(sol, Vec(2, 0.0)) << "bicgsab";
    }
    genoinput::Genotypes geno(3, 2);
    const std::int8_t sums[3][2] = {{2, 3}, {4, 2}, {3, 0}};
    for (Index i = 0; i < 3; ++i)
        for (Index j = 0; j < 2; ++j) geno.sums_of(i)[j] = sums[i][j];
    const Vec freq = {0.3, 0.6};
    Mat8 x(3, 3);
    for (Index i = 0; i < 3; ++i) {
        x(i, 0) = 1;
        for (Index j = 0; j < 2; ++j) x(i, j + 1) = genoinput::centred(sums[i][j], freq[j]);
    }
    const Vec y(3, 0.0), rdiag(3, 1.5), lambda = {0, 2, 2};
    for (const bool bytes : {false, true}) {
        ConsoleCapture console;
        sol = {5, -5, 5};
        const bool converged =
            bytes ? pellum::aux_korvat_snp::pcgru(genoinput::markerop::ByteMarkers(geno, freq), y,
                                                  rdiag, lambda, sol)
                  : pellum::aux_korvat_snp::pcgru(x, y, rdiag, lambda, sol);
        EXPECT_TRUE(converged) << "pcgru, bytes " << bytes;
        EXPECT_EQ(console.lines(), end_line) << "pcgru, bytes " << bytes;
        EXPECT_EQ(sol, Vec(3, 0.0)) << "pcgru, bytes " << bytes;
    }
}

// A measure that is not a number can never come back below the threshold: the loop ends
// in the iteration that formed it, unconverged, whatever the limit.
TEST(JacobiPcg, AMeasureThatIsNotANumberEndsTheLoopAtOnce) {
    const struct {
        const char* name;
        Vec rhs;
    } cases[] = {
        {"the squares of 1e-200 underflow: 0 / 0", {1e-200, 0, 0}},
        {"the squares of 1e200 overflow: inf / inf", {1e200, 1e200, 0}},
    };
    for (const auto& c : cases) {
        const PcgRun run = diagonal_pcg(c.rhs, 100000);
        EXPECT_EQ(run.end.k, 1) << c.name;
        EXPECT_EQ(run.end.iterations, 1) << c.name;
        EXPECT_TRUE(std::isnan(run.end.conv)) << c.name;
        EXPECT_FALSE(run.end.converged) << c.name;
        EXPECT_EQ(run.products, 1) << c.name;
        EXPECT_EQ(run.reports, 1) << c.name;
    }
}

// The end line's count and that of the line after it: one apart at the limit, where the
// end line counts one past the last iteration, and equal where the measure is not a number.
TEST(JacobiPcg, TheLinesAfterAnUnconvergedSolveSayWhatTheyCount) {
    const PcgSettings settings{1e-14, 5, 100};
    const struct {
        PcgEnd end;
        std::vector<std::string> lines;
    } cases[] = {
        {{6, 0.25, false, 5},
         {"6  iterations,   convergence criterion= 0.25",
          "no convergence after 5 iterations (the limit; the end line shows one more): "
          "criterion= 0.25 threshold= 1e-14"}},
        {{3, NAN, false, 3},
         {"3  iterations,   convergence criterion= nan",
          "no convergence after 3 iterations (the criterion is not a number): criterion= nan "
          "threshold= 1e-14"}},
        {{2, 1e-15, true, 2}, {"2  iterations,   convergence criterion= 1e-15"}},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        EXPECT_EQ(liball::iterative::say_end(c.end, settings), c.end.converged);
        EXPECT_EQ(console.lines(), c.lines);
    }
}

// The true residual is formed every true_residual_every iterations: a count below 1 is
// the caller's fault, refused before anything is touched.
TEST(JacobiPcg, ATrueResidualCountBelowOneIsAContractViolation) {
    const Vec minv = {1, 1}, rhs = {1, 2};
    for (const std::int64_t every : {0, -1, -100}) {
        SCOPED_TRACE(every);
        Vec sol = {7, 7};
        int calls = 0;
        auto apply = [&](std::span<const double> v, std::span<double> out) {
            ++calls;
            std::copy(v.begin(), v.end(), out.begin());
        };
        const auto solve = [&] {
            liball::iterative::jacobi_pcg(apply, minv, rhs, sol, PcgSettings{1e-14, 10, every},
                                          [&](std::int64_t, double) { ++calls; });
        };
        EXPECT_EQ(testsupport::thrown_by(solve),
                  testsupport::contract_violation("jacobi_pcg: the true residual every " +
                                                  std::to_string(every) +
                                                  " iterations: the count must be positive"));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(sol, Vec(2, 7.0));
    }
}

// The preconditioner, the right-hand side and the solution are indexed alike: vectors of
// other sizes are the caller's fault, refused before anything is touched.
TEST(JacobiPcg, VectorsOfDifferentSizesAreAContractViolation) {
    const struct {
        Vec minv, rhs, sol;
    } cases[] = {
        {{1, 1, 1}, {1, 2}, {7, 7}},
        {{1}, {1, 2}, {7, 7}},
        {{1, 1}, {1, 2}, {7, 7, 7}},
        {{1, 1}, {1, 2}, {7}},
    };
    for (const auto& c : cases) {
        Vec sol = c.sol;
        int calls = 0;
        auto apply = [&](std::span<const double> v, std::span<double> out) {
            ++calls;
            std::copy(v.begin(), v.end(), out.begin());
        };
        const auto solve = [&] {
            liball::iterative::jacobi_pcg(apply, c.minv, c.rhs, sol, PcgSettings{1e-14, 10, 100},
                                          [&](std::int64_t, double) { ++calls; });
        };
        EXPECT_EQ(testsupport::thrown_by(solve),
                  testsupport::contract_violation(
                      "jacobi_pcg: the preconditioner has " + std::to_string(c.minv.size()) +
                      " elements and the solution " + std::to_string(c.sol.size()) +
                      " where the right-hand side has " + std::to_string(c.rhs.size())));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(sol, c.sol);
    }
}

}  // namespace
