#include "pellum/aux_korvat_snp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "liball/freeformat.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/thrown.hpp"

using liball::Index;
using liball::Mat8;
using pellum::aux_korvat_snp::gsru;
using pellum::aux_korvat_snp::pcgru;
using testsupport::ConsoleCapture;
using Vec = std::vector<double>;

namespace {

std::string round_line(std::int32_t k, double conv) {
    return "round  " + std::to_string(k) + "    convergence= " + liball::ff::text(conv);
}

// A marker-effect system: a mean column of ones, then centred genotypes -2p, 1-2p, 2-2p.
struct System {
    Mat8 x;
    Vec y, rdiag, lambda;
};

System marker_system(Index nobs, Index nm, std::uint32_t seed, double lambda_snp = 0.7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    System s{Mat8(nobs, nm), Vec(nobs), Vec(nobs), Vec(nm, lambda_snp)};
    for (Index i = 0; i < nobs; ++i) s.x(i, 0) = 1.0;
    for (Index j = 1; j < nm; ++j) {
        const double p = 0.1 + 0.8 * unit(gen);
        for (Index i = 0; i < nobs; ++i) s.x(i, j) = -2.0 * p + std::floor(3.0 * unit(gen));
    }
    for (Index i = 0; i < nobs; ++i) {
        s.y[i] = 10.0 + 5.0 * (unit(gen) - 0.5);
        s.rdiag[i] = 0.5 + 2.0 * unit(gen);
    }
    s.lambda[0] = 0.0;
    return s;
}

// The system matrix formed explicitly, as the solvers never do.
Mat8 system_matrix(const System& s) {
    const Index nm = s.x.cols();
    Mat8 a(nm, nm);
    for (Index j = 0; j < nm; ++j) {
        for (Index l = 0; l < nm; ++l) {
            double sum = 0.0;
            for (Index i = 0; i < s.x.rows(); ++i) sum += s.x(i, j) * s.x(i, l) / s.rdiag[i];
            a(j, l) = sum;
        }
        a(j, j) += s.lambda[j];
    }
    return a;
}

Vec right_hand_side(const System& s) {
    Vec rhs(s.x.cols(), 0.0);
    for (Index j = 0; j < s.x.cols(); ++j)
        for (Index i = 0; i < s.x.rows(); ++i) rhs[j] += s.x(i, j) * s.y[i] / s.rdiag[i];
    return rhs;
}

Vec dense_solution(const System& s) {
    Mat8 a = system_matrix(s);
    Vec b = right_hand_side(s);
    std::vector<std::int32_t> ipiv(b.size());
    EXPECT_EQ(liball::lapack::gesv(a.rows(), 1, a.data(), a.ld(), ipiv.data(), b.data(),
                                   static_cast<Index>(b.size())),
              0);
    return b;
}

// conv of a solution: squared norm of rhs - A sol over the squared norm of rhs.
double relative_squared_residual(const System& s, const Vec& sol) {
    Mat8 a = system_matrix(s);
    Vec rhs = right_hand_side(s);
    double num = 0.0, den = 0.0;
    for (Index j = 0; j < a.rows(); ++j) {
        double r = rhs[j];
        for (Index l = 0; l < a.cols(); ++l) r -= a(j, l) * sol[l];
        num += r * r;
        den += rhs[j] * rhs[j];
    }
    return num / den;
}

Vec column_diagonal(const System& s) {
    Vec xrx(s.x.cols(), 0.0);
    for (Index j = 0; j < s.x.cols(); ++j)
        for (Index i = 0; i < s.x.rows(); ++i) xrx[j] += (s.x(i, j) / s.rdiag[i]) * s.x(i, j);
    return xrx;
}

struct EndLine {
    std::int32_t k = -1;
    double conv = -1.0;
};

// Parses "k  iterations,   convergence criterion= conv", checking the exact texts.
EndLine parse_end_line(const std::string& line) {
    const std::string text = "  iterations,   convergence criterion= ";
    const auto at = line.find(text);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return {};
    return {std::stoi(line.substr(0, at)), std::stod(line.substr(at + text.size()))};
}

// Parses "gsru, iter k convergence criterion conv", checking the exact texts.
EndLine parse_gsru_end_line(const std::string& line) {
    const std::string head = "gsru, iter ", text = " convergence criterion ";
    const auto at = line.find(text);
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(at, std::string::npos) << line;
    if (line.rfind(head, 0) != 0 || at == std::string::npos) return {};
    return {std::stoi(line.substr(head.size(), at - head.size())),
            std::stod(line.substr(at + text.size()))};
}

double max_abs_difference(const Vec& a, const Vec& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

double max_abs(const Vec& a) { return max_abs_difference(a, Vec(a.size(), 0.0)); }

constexpr double pcg_threshold = 1.000000045813705e-18;

}  // namespace

TEST(Pcgru, SolvesTheMarkerEquationsAndReportsEveryTenthRound) {
    const System s = marker_system(70, 50, 1, 0.05);
    Vec sol(50, 123.0);  // ignored on entry
    ConsoleCapture console;
    EXPECT_TRUE(pcgru(s.x, s.y, s.rdiag, s.lambda, sol));

    const Vec expected = dense_solution(s);
    EXPECT_LT(max_abs_difference(sol, expected), 1e-8 * max_abs(expected));

    const auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    const EndLine end = parse_end_line(lines.back());
    ASSERT_GT(end.k, 20) << "the fixture should need several rounds";
    EXPECT_LT(end.conv, pcg_threshold);
    EXPECT_NEAR(relative_squared_residual(s, sol), end.conv, 1e-3);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(end.k / 10 + 1));
    for (std::int32_t r = 1; r <= end.k / 10; ++r) {
        const std::string prefix = "round  " + std::to_string(10 * r) + "    convergence= ";
        EXPECT_EQ(lines[r - 1].rfind(prefix, 0), 0u) << lines[r - 1];
        const double conv = std::stod(lines[r - 1].substr(prefix.size()));
        if (10 * r < end.k) {
            EXPECT_GE(conv, pcg_threshold);
        } else {
            EXPECT_EQ(conv, end.conv);
        }
    }
}

// Short of the threshold at the limit, a line after the end line says so: the iterations
// run, the measure of the end line and the threshold.
TEST(Pcgru, IterationLimit) {
    const System slow = marker_system(40, 30, 2, 0.01);
    // Orthogonal columns and equal variances make the system matrix diagonal.
    System diagonal{Mat8(4, 2), {1, 2, 3, 4}, Vec(4, 2.0), {0.0, 0.5}};
    for (Index i = 0; i < 4; ++i) {
        diagonal.x(i, 0) = 1.0;
        diagonal.x(i, 1) = i < 2 ? -1.0 : 1.0;
    }
    struct Case {
        const char* what;
        const System& s;
        std::int32_t maxit;
        std::int32_t end_k;
        std::size_t round_lines;
        std::int32_t iterations_run;  // -1: converged
    } cases[] = {
        {"converges in the first iteration", diagonal, 1, 1, 0, -1},
        {"one iteration is not enough", slow, 1, 2, 0, 1},
        {"stops after the limit", slow, 25, 26, 2, 25},
        {"no iteration at all", slow, 0, 1, 0, 0},
        {"negative limit", slow, -3, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec sol(c.s.x.cols(), 9.0);
        ConsoleCapture console;
        const bool converged = pcgru(c.s.x, c.s.y, c.s.rdiag, c.s.lambda, sol, c.maxit);
        EXPECT_EQ(converged, c.iterations_run < 0);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), c.round_lines + (converged ? 1 : 2));
        const EndLine end = parse_end_line(lines[c.round_lines]);
        EXPECT_EQ(end.k, c.end_k);
        if (!converged) {
            EXPECT_EQ(lines.back(), "no convergence after " + std::to_string(c.iterations_run) +
                                        " iterations (the limit; the end line shows one more): "
                                        "criterion= " +
                                        liball::ff::text(end.conv) +
                                        " threshold= 1.000000045813705e-18");
        }
        if (c.maxit <= 0) {
            EXPECT_EQ(max_abs(sol), 0.0);
            EXPECT_EQ(end.conv, 1.0);  // the residual of sol = 0 is the whole right-hand side
        } else {
            EXPECT_NEAR(relative_squared_residual(c.s, sol), end.conv, 1e-9 + 1e-6 * end.conv);
        }
        if (&c.s == &diagonal) {
            EXPECT_DOUBLE_EQ(sol[0], 2.5);  // mean of y
            EXPECT_DOUBLE_EQ(sol[1], 0.8);  // (sum x y / 2) / (4/2 + 0.5)
        }
        for (std::size_t r = 0; r < c.round_lines; ++r)
            EXPECT_EQ(lines[r].rfind("round  " + std::to_string(10 * (r + 1)) + " ", 0), 0u);
    }
}

TEST(Pcgru, HundredthIterationRestartsFromTheTrueResidual) {
    // More SNPs than records and a tiny lambda: far from converged after 150 iterations.
    const System s = marker_system(200, 300, 3, 1e-4);
    struct Run {
        Vec sol = Vec(300);
        std::vector<std::string> lines;
        EndLine end;
    };
    auto run = [&](std::int32_t maxit) {
        Run r;
        ConsoleCapture console;
        EXPECT_FALSE(pcgru(s.x, s.y, s.rdiag, s.lambda, r.sol, maxit));
        r.lines = console.lines();
        r.end = parse_end_line(r.lines.at(r.lines.size() - 2));  // before the no-convergence line
        return r;
    };
    const Run at100 = run(100);
    const Run at150 = run(150);
    ASSERT_EQ(at100.end.k, 101);
    ASSERT_EQ(at150.end.k, 151);
    ASSERT_EQ(at150.lines.size(), 17u);

    // Iteration 100 reports the residual of its own solution, and the iteration goes on
    // from that residual: 50 iterations later the recursive residual still matches the
    // true one, and it has gone on falling.
    const double true100 = relative_squared_residual(s, at100.sol);
    EXPECT_NEAR(at100.end.conv, true100, 1e-6 * true100);
    EXPECT_EQ(at150.lines[9], round_line(100, at100.end.conv));
    const double true150 = relative_squared_residual(s, at150.sol);
    EXPECT_NEAR(at150.end.conv, true150, 0.01 * true150);
    EXPECT_LT(at150.end.conv, 0.1 * at100.end.conv);
}

TEST(Pcgru, ZeroColumns) {
    // Column 2 is all zero with no lambda, column 3 all zero with a lambda: both solutions
    // stay exactly 0 while the other equations are solved as if those columns were absent.
    System s = marker_system(30, 5, 5);
    for (Index i = 0; i < 30; ++i) s.x(i, 2) = s.x(i, 3) = 0.0;
    s.lambda[2] = 0.0;
    s.lambda[3] = 2.0;
    Vec sol(5, 1.0);
    ConsoleCapture console;
    pcgru(s.x, s.y, s.rdiag, s.lambda, sol);
    EXPECT_EQ(sol[2], 0.0);
    EXPECT_EQ(sol[3], 0.0);

    System reduced{Mat8(30, 3), s.y, s.rdiag, {s.lambda[0], s.lambda[1], s.lambda[4]}};
    for (Index i = 0; i < 30; ++i) {
        reduced.x(i, 0) = s.x(i, 0);
        reduced.x(i, 1) = s.x(i, 1);
        reduced.x(i, 2) = s.x(i, 4);
    }
    const Vec expected = dense_solution(reduced);
    EXPECT_NEAR(sol[0], expected[0], 1e-10 * max_abs(expected));
    EXPECT_NEAR(sol[1], expected[1], 1e-10 * max_abs(expected));
    EXPECT_NEAR(sol[4], expected[2], 1e-10 * max_abs(expected));
    EXPECT_LT(parse_end_line(console.lines().back()).conv, pcg_threshold);
}

TEST(Gsru, ReachesTheConjugateGradientSolutionFromZero) {
    const System s = marker_system(80, 25, 7, 1.5);
    Vec cg(25);
    {
        ConsoleCapture quiet;
        pcgru(s.x, s.y, s.rdiag, s.lambda, cg);
    }
    const Vec xrx = column_diagonal(s);
    Vec gs(25, 0.0), e(80, 7.0);
    ConsoleCapture console;
    gsru(s.x, xrx, e, s.y, s.rdiag, s.lambda, gs);

    EXPECT_LT(max_abs_difference(gs, cg), 1e-5);
    for (Index i = 0; i < 80; ++i) {
        double fit = 0.0;
        for (Index j = 0; j < 25; ++j) fit += s.x(i, j) * gs[j];
        EXPECT_NEAR(e[i], s.y[i] - fit, 1e-9);
    }
    const auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    const auto [k, conv] = parse_gsru_end_line(lines.back());
    EXPECT_LT(conv, 1e-12);
    EXPECT_GT(k, 10) << "the fixture should need several sweeps";
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k / 10 + 1));
    for (std::int32_t r = 1; r <= k / 10; ++r) {
        const std::string prefix = std::to_string(10 * r) + " ";
        EXPECT_EQ(lines[r - 1].rfind(prefix, 0), 0u);
        if (10 * r == k) {
            EXPECT_EQ(lines[r - 1], prefix + liball::ff::text(conv));
        }
    }

    // Started from its own answer, the next sweep changes almost nothing.
    ConsoleCapture again;
    gsru(s.x, xrx, e, s.y, s.rdiag, s.lambda, gs);
    ASSERT_EQ(again.lines().size(), 1u);
    EXPECT_EQ(parse_gsru_end_line(again.lines()[0]).k, 1);
}

TEST(Gsru, AbsoluteCriterionAndZeroDiagonals) {
    // A zero y from a zero start is solved at sweep 1 with conv exactly 0.
    {
        System s = marker_system(15, 4, 8);
        std::fill(s.y.begin(), s.y.end(), 0.0);
        Vec sol(4, 0.0), e(15);
        ConsoleCapture console;
        gsru(s.x, column_diagonal(s), e, s.y, s.rdiag, s.lambda, sol);
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"gsru, iter 1 convergence criterion 0"});
        EXPECT_EQ(max_abs(sol), 0.0);
        EXPECT_EQ(max_abs(e), 0.0);
    }
    // Scaling y by 1000 scales every change by 1000: more sweeps to reach the same bound.
    {
        auto sweeps = [](double scale) {
            System s = marker_system(50, 20, 9, 0.2);
            for (double& y : s.y) y *= scale;
            Vec sol(20, 0.0), e(50);
            ConsoleCapture console;
            gsru(s.x, column_diagonal(s), e, s.y, s.rdiag, s.lambda, sol);
            return parse_gsru_end_line(console.lines().back()).k;
        };
        EXPECT_GT(sweeps(1000.0), sweeps(1.0));
    }
    // Zero columns: with a lambda the solution becomes r / lambda = 0; without one the
    // equation is 0 = 0 and keeps its starting value instead of becoming a non-number.
    {
        System s = marker_system(40, 5, 10);
        for (Index i = 0; i < 40; ++i) s.x(i, 1) = s.x(i, 3) = 0.0;
        s.lambda[1] = 0.0;
        s.lambda[3] = 4.0;
        Vec sol{0.0, 0.25, 0.0, 0.5, 0.0}, e(40);
        ConsoleCapture console;
        gsru(s.x, column_diagonal(s), e, s.y, s.rdiag, s.lambda, sol);
        EXPECT_EQ(sol[1], 0.25);
        EXPECT_EQ(sol[3], 0.0);
        EXPECT_GT(parse_gsru_end_line(console.lines().back()).k, 0);
        Vec cg(5);
        ConsoleCapture quiet;
        pcgru(s.x, s.y, s.rdiag, s.lambda, cg);
        EXPECT_LT(max_abs_difference(Vec{sol[0], sol[2], sol[4]}, Vec{cg[0], cg[2], cg[4]}), 1e-5);
    }
}

TEST(Gsru, StopsSilentlyAfterTenThousandSweeps) {
    // Two nearly equal columns with a tiny lambda: Gauss-Seidel crawls along the valley.
    System s{Mat8(3, 2), {1e4, -1e4, 3e4}, Vec(3, 1.0), {1e-12, 1e-12}};
    const double col[3] = {1.0, 2.0, -1.0};
    for (Index i = 0; i < 3; ++i) {
        s.x(i, 0) = col[i];
        s.x(i, 1) = col[i] * (1.0 + 1e-5 * static_cast<double>(i + 1));
    }
    Vec sol(2, 0.0), e(3);
    ConsoleCapture console;
    gsru(s.x, column_diagonal(s), e, s.y, s.rdiag, s.lambda, sol);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1000u);
    for (std::size_t r = 0; r < lines.size(); ++r)
        EXPECT_EQ(lines[r].rfind(std::to_string(10 * (r + 1)) + " ", 0), 0u);
    EXPECT_TRUE(std::isfinite(sol[0]) && std::isfinite(sol[1]));
}

// Observations near the largest real overflow the first change to infinity and make the
// next one inf - inf: a criterion that is not a number, on which the sweeps stop at once
// with the line that says so, rather than running on to the limit.
TEST(Gsru, ACriterionThatIsNotANumberStopsTheSweepsAtOnce) {
    System s{Mat8(2, 1, 1.0), {1.7e308, 1.7e308}, Vec(2, 1.0), {0.0}};
    Vec sol(1, 0.0), e(2);
    ConsoleCapture console;
    gsru(s.x, column_diagonal(s), e, s.y, s.rdiag, s.lambda, sol);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "no convergence after 2 iterations (the criterion is not a number): criterion= "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("nan threshold= 1e-12")) << lines[0];
}

TEST(MarkerSolvers, RefuseVectorsThatDoNotFitTheMatrix) {
    const System s = marker_system(10, 4, 11);
    const Vec xrx = column_diagonal(s);
    Vec sol(4), short_sol(3), e(10), short_e(9);
    const Vec short_y(s.y.begin(), s.y.end() - 1), short_lambda(3, 1.0);
    ConsoleCapture console;
    using liball::ContractViolation;
    EXPECT_EQ(testsupport::thrown_by([&] { pcgru(s.x, s.y, s.rdiag, s.lambda, short_sol); }),
              testsupport::contract_violation(
                  "pcgru: vectors of 10 and 10 elements per record and 4 and 3 per equation do "
                  "not fit the 10 x 4 marker matrix"));
    EXPECT_THROW(pcgru(s.x, short_y, s.rdiag, s.lambda, sol), ContractViolation);
    EXPECT_THROW(pcgru(s.x, s.y, s.rdiag, short_lambda, sol), ContractViolation);
    EXPECT_THROW(gsru(s.x, xrx, short_e, s.y, s.rdiag, s.lambda, sol), ContractViolation);
    EXPECT_THROW(gsru(s.x, short_lambda, e, s.y, s.rdiag, s.lambda, sol), ContractViolation);
    EXPECT_THROW(gsru(s.x, xrx, e, s.y, short_y, s.lambda, sol), ContractViolation);
    EXPECT_TRUE(console.lines().empty());
}

// The solvers over the one-byte genotype sums and over the 8-byte matrix of the same
// genotypes run the same iterations: the rounding of the products is all that differs.
TEST(MarkerSolvers, ByteSumsGiveTheSolutionsOfTheDenseMatrix) {
    const Index nanim = 150, nsnp = 60;
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    genoinput::Genotypes geno(nanim, nsnp);
    for (Index i = 0; i < nanim; ++i)
        for (Index j = 0; j < nsnp; ++j)  // mostly 2..4, now and then a sum that centres to 0
            geno.sums_of(i)[j] = static_cast<std::int8_t>(unit(gen) < 0.05 ? 5 : 2 + gen() % 3);
    Vec freq(nsnp);
    for (double& p : freq) p = 0.05 + 0.9 * unit(gen);
    freq[0] = 0.001;
    freq[1] = 0.999;
    System s{Mat8(nanim, nsnp + 1), Vec(nanim), Vec(nanim), Vec(nsnp + 1, 0.4)};
    std::fill(s.x.col(0).begin(), s.x.col(0).end(), 1.0);
    genoinput::centre_by_animal_rows(geno, freq, s.x, 1);
    for (Index i = 0; i < nanim; ++i) {
        s.y[i] = 10.0 + 5.0 * (unit(gen) - 0.5);
        s.rdiag[i] = 0.5 + 2.0 * unit(gen);
    }
    s.lambda[0] = 0.0;
    const genoinput::markerop::ByteMarkers bytes(geno, freq);
    const std::size_t nm = nsnp + 1;

    Vec cg_dense(nm), cg_bytes(nm);
    {
        ConsoleCapture dense_lines;
        pcgru(s.x, s.y, s.rdiag, s.lambda, cg_dense);
        ConsoleCapture byte_lines;
        pcgru(bytes, s.y, s.rdiag, s.lambda, cg_bytes);
        // Both converge; the products agree to rounding, so the iteration that first passes
        // the threshold may differ by a round or two.
        EXPECT_NEAR(parse_end_line(byte_lines.lines().back()).k,
                    parse_end_line(dense_lines.lines().back()).k, 2);
    }
    EXPECT_LT(max_abs_difference(cg_bytes, cg_dense), 1e-10 * max_abs(cg_dense));

    const Vec xrx = column_diagonal(s);
    Vec gs_dense(nm, 0.0), gs_bytes(nm, 0.0), e_dense(nanim), e_bytes(nanim);
    {
        ConsoleCapture quiet;
        gsru(s.x, xrx, e_dense, s.y, s.rdiag, s.lambda, gs_dense);
        gsru(bytes, xrx, e_bytes, s.y, s.rdiag, s.lambda, gs_bytes);
    }
    EXPECT_LT(max_abs_difference(gs_bytes, gs_dense), 1e-10 * max_abs(gs_dense));
    EXPECT_LT(max_abs_difference(e_bytes, e_dense), 1e-10 * max_abs(e_dense));
}
