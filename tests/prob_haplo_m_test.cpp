/*
 * Tests of the identity-by-descent model: the prior pi and the no-crossover function f that
 * prob_haplo_local derives from T and Ne, the run probability pibd, and prob_haplo. prob_haplo
 * sums a 2 × n pcond matrix over IBD configurations; row 0 holds the likelihood without IBD and
 * row 1 with IBD. changedist splits a marker interval to insert the QTL position, and checkpcond
 * builds pcond from two haplotypes with the QTL column at k. computeibd takes a dist already split
 * by changedist and yields the IBD probability at the QTL. Wrong sizes or positions throw
 * ContractViolation; impossible values of T, Ne or the data throw InputError.
 */
#include "liball/prob_haplo_m.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "support/thrown.hpp"

namespace ph = liball::prob_haplo_m;
using liball::ContractViolation;
using liball::Mat8;
using ph::prob_haplo_local::Host;

namespace {

// dist defaults to empty for cases with a single position and no intervals.
Host host_for(double t, double ne, std::span<const double> dist = {}) {
    return {t, ne, dist, ph::prob_haplo_local::prior_ibd(t, ne)};
}

TEST(ProbHaploF, MatchesTheSumOverGenerations) {
    // With T = Ne = 100, pi = 1 - exp(-T / (2 Ne)) = 1 - exp(-0.5) = 0.393469.
    const Host h = host_for(100, 100);
    EXPECT_NEAR(h.pi, 0.393469, 1e-6);
    // The exact match to a float-rounded value shows pi is held at float precision.
    EXPECT_EQ(h.pi, static_cast<float>(1.0 - std::exp(-0.5)));
    // f(0) = 0.394454 is slightly above pi: it is pi divided by 200 (1 - exp(-0.005)) = 0.997504,
    // the discrete sum over generations rather than the exponential.
    EXPECT_NEAR(ph::prob_haplo_local::f(h, 0.0), 0.394454, 1e-6);
    EXPECT_NEAR(ph::prob_haplo_local::f(h, 0.01), 0.182207, 1e-6);

    // A common ancestor t generations back, no crossover in the 2t meioses since.
    for (auto [t, ne] : {std::pair{100.0, 100.0}, {7.0, 30.0}, {1.0, 50.0}}) {
        const Host host = host_for(t, ne);
        for (double x : {0.0, 0.003, 0.05, 0.4}) {
            double sum = 0;
            // Each term is the chance of coalescing in generation g, 1 / (2 Ne) after surviving g
            // - 1 generations, times no crossover over x in 2g meioses. For T = 1, Ne = 50, x = 0
            // the sum is 1/100.
            for (int g = 1; g <= t; ++g)
                sum += 1.0 / (2 * ne) * std::exp(-(g - 1) / (2 * ne)) * std::exp(-2 * x * g);
            EXPECT_NEAR(ph::prob_haplo_local::f(host, x), sum, 2e-7 * sum)
                << "T " << t << " Ne " << ne << " x " << x;
        }
    }
}

TEST(ProbHaploPibd, ChargesTheBreaksOnEachSide) {
    // Four intervals give five positions. pibd(h, j, l, ...) concerns the run of l positions
    // ending just before position j, so j = 4, l = 2 is positions 2 and 3.
    const std::vector<double> dist = {0.01, 0.02, 0.03, 0.04};
    const Host h = host_for(100, 100, dist);
    // Each flag set subtracts f at the inside span plus that flank. With both set, the doubly
    // removed term f(inside + both flanks) is added back, as in (f(0.02) - f(0.03)) - (f(0.05) -
    // f(0.06)).
    auto f = [&](double x) -> double { return ph::prob_haplo_local::f(h, x); };
    const double pi = h.pi;
    struct Case {
        int j, l, lflag, rflag;
        double expected;
    };
    // Run over positions 2..3: inside 0.02, left flank 0.01, right flank 0.03.
    const std::vector<Case> cases = {
        {4, 2, 0, 0, f(0.02) / pi},
        {4, 2, 0, 1, (f(0.02) - f(0.05)) / pi},
        {4, 2, 1, 0, (f(0.02) - f(0.03)) / pi},
        {4, 2, 1, 1, ((f(0.02) - f(0.03)) - (f(0.05) - f(0.06))) / pi},
        // One position (4): no inside span, flanks 0.03 and 0.04.
        {5, 1, 1, 1, ((f(0) - f(0.03)) - (f(0.04) - f(0.07))) / pi},
        // A run from position 1 has no left break to charge.
        {4, 3, 1, 0, 0.0},
        {4, 3, 1, 1, 0.0},
        {4, 3, 0, 1, (f(0.03) - f(0.06)) / pi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ph::prob_haplo_local::pibd(h, c.j, c.l, c.lflag, c.rflag), c.expected, 1e-12)
            << "j " << c.j << " l " << c.l << " flags " << c.lflag << c.rflag;
    // Position 6 lies past the five positions, so this must throw with this exact message.
    EXPECT_EQ(testsupport::thrown_by([&] { ph::prob_haplo_local::pibd(h, 6, 1, 0, 0); }),
              testsupport::contract_violation("prob_haplo_m::prob_haplo_local::pibd: no run of 1 "
                                              "positions ends before position 6 of 5"));
    // A run of 3 ending before position 3 would have to start at position 0.
    EXPECT_THROW(ph::prob_haplo_local::pibd(h, 3, 3, 0, 0), ContractViolation);
}

TEST(ProbHaplo, OneAndTwoPositionsSumTheirIbdConfigurations) {
    const double t = 100, ne = 100, d = 0.02;
    const std::vector<double> dist = {d};
    const Host h = host_for(t, ne, dist);
    const double pi = h.pi;
    const double f0 = ph::prob_haplo_local::f(h, 0), fd = ph::prob_haplo_local::f(h, d);
    // s is f0 - fd rounded to float, matching the precision prob_haplo computes in.
    const double s = static_cast<float>(f0 - fd);

    Mat8 pc(2, 2);
    pc(0, 0) = 0.3, pc(1, 0) = 0.9, pc(0, 1) = 0.6, pc(1, 1) = 0.2;
    // One position: (1 - 0.393469) · 0.3 + 0.394454 · 0.9 = 0.181959 + 0.355009 = 0.536968.
    EXPECT_NEAR(ph::prob_haplo(1, 1, {}, pc, t, ne), (1 - pi) * 0.3 + f0 * 0.9, 1e-7);

    // Neither IBD; only the first; only the second; two runs of one; one run of two.
    const double expected = 0.3 * 0.6 * (1 - pi) * (1 - s) + 0.9 * 0.6 * (1 - pi) * (f0 - fd) +
                            0.3 * 0.2 * (1 - pi) * (f0 - fd) + 0.9 * 0.2 * (f0 - fd) * f0 +
                            0.9 * 0.2 * fd;
    // With these two positions the result is the same for k = 1 and k = 2.
    for (int k : {1, 2}) EXPECT_NEAR(ph::prob_haplo(2, k, dist, pc, t, ne), expected, 1e-7);
}

TEST(ProbHaplo, NoInformationLeavesTheLikelihoodNearOne) {
    // With all likelihoods 1, one position gives (1 - pi) + f0 = 0.606531 + 0.394454 = 1.000985.
    // The sum exceeds 1 by the gap between f0 and pi.
    Mat8 ones(2, 8, 1.0);
    EXPECT_NEAR(ph::prob_haplo(1, 1, {}, ones, 100, 100), 1.0010, 5e-5);
    const std::vector<double> dist = {0.01, 0.02, 0.03, 0.01, 0.02, 0.03, 0.01};
    // Eight positions give about 1.0027 whatever the position k.
    for (int k = 1; k <= 8; ++k)
        EXPECT_NEAR(ph::prob_haplo(8, k, dist, ones, 100, 100), 1.0027, 1e-4) << "k " << k;
}

TEST(ProbHaplo, IsLinearInTheObservationOfEachPosition) {
    // Splitting one column of pcond into its two parts splits the likelihood.
    const std::vector<double> dist = {0.01, 0.005, 0.03, 0.02, 0.01};
    Mat8 pc(2, 6);
    // Six positions: row 0 rises from 0.2 by 0.1 per column, and row 1 is 1.0 in odd columns and
    // 0.4 in even ones.
    for (int j = 0; j < 6; ++j) pc(0, j) = 0.2 + 0.1 * j, pc(1, j) = (j % 2) ? 1.0 : 0.4;
    for (int col : {0, 2, 5}) {
        Mat8 not_ibd = pc, ibd = pc;
        // Zeroing one row of one column keeps only the not-IBD or only the IBD part of that
        // position; the two likelihoods must add up to the whole.
        not_ibd(1, col) = 0.0;
        ibd(0, col) = 0.0;
        const double whole = ph::prob_haplo(6, 3, dist, pc, 50, 100);
        // prob_haplo's result is widened before the addition so the sum is not rounded to float.
        const double parts = static_cast<double>(ph::prob_haplo(6, 3, dist, not_ibd, 50, 100)) +
                             ph::prob_haplo(6, 3, dist, ibd, 50, 100);
        EXPECT_NEAR(whole, parts, 1e-6 * whole) << "column " << col + 1;
        EXPECT_GT(ph::prob_haplo(6, 3, dist, ibd, 50, 100), 0.0f);
    }
}

TEST(ChangeDist, SplitsTheIntervalAroundTheNewPosition) {
    const std::vector<double> d = {0.01, 0.02, 0.03};
    // The new position k splits interval k - 1 into halves: k = 2 halves 0.01, and k = 4 halves
    // 0.03. The second argument is how many intervals are used; with 2, only 0.01 and 0.02 are
    // kept and k = 3 halves 0.02.
    EXPECT_EQ(ph::changedist(d, 3, 2), (std::vector<double>{0.005, 0.005, 0.02, 0.03}));
    EXPECT_EQ(ph::changedist(d, 3, 4), (std::vector<double>{0.01, 0.02, 0.015, 0.015}));
    EXPECT_EQ(ph::changedist(d, 2, 3), (std::vector<double>{0.01, 0.01, 0.01}));
    // With 3 intervals the valid new positions are 2 to 4. Asking for 4 intervals of a 3-element
    // vector, or any position in an empty one, throws.
    for (int k : {1, 5}) EXPECT_THROW(ph::changedist(d, 3, k), ContractViolation) << "k " << k;
    EXPECT_THROW(ph::changedist(d, 4, 2), ContractViolation);
    EXPECT_THROW(ph::changedist({}, 0, 2), ContractViolation);
}

TEST(CheckPcond, PlacesTheQtlAndShiftsTheMarkersPastIt) {
    const std::vector<std::int32_t> h1 = {1, 2, 3}, h2 = {1, 5, 3};
    const std::vector<double> frq = {0.1, 0.2, 0.3};
    // (not IBD, IBD) per position for the markers 1, 2, 3.
    const std::vector<std::pair<double, double>> marker = {{0.1, 1}, {0.8, 0}, {0.3, 1}};
    for (int k = 1; k <= 4; ++k) {
        for (bool ibd : {false, true}) {
            const Mat8 pc = ph::checkpcond(4, h1, h2, frq, k, ibd);
            ASSERT_EQ(pc.rows(), 2);
            ASSERT_EQ(pc.cols(), 4);
            for (int i = 1; i <= 4; ++i) {
                // The QTL column holds (1, 0) or (0, 1) as ibd says. Markers before k keep their
                // column, and markers after it move one to the right.
                const auto want = i == k  ? std::pair{ibd ? 0.0 : 1.0, ibd ? 1.0 : 0.0}
                                  : i < k ? marker[i - 1]
                                          : marker[i - 2];
                EXPECT_NEAR(pc(0, i - 1), want.first, 1e-15) << "k " << k << " i " << i;
                EXPECT_EQ(pc(1, i - 1), want.second) << "k " << k << " i " << i;
            }
        }
    }
}

TEST(ComputeIbd, TwoMarkersAroundTheQtl) {
    // One interval of 0.01 split at position 2 gives {0.005, 0.005}: marker, QTL, marker.
    const auto dist = ph::changedist(std::vector<double>{0.01}, 1, 2);
    const std::vector<double> frq = {0.5, 0.5};
    struct Case {
        std::vector<std::int32_t> h1, h2;
        double expected;
    };
    // With both frequencies 0.5, a mismatch at either flanking marker gives the same 0.194.
    // Alleles 7 and 3 give the same value as 1 and 1, because only matching counts.
    const std::vector<Case> cases = {
        {{1, 1}, {1, 1}, 0.619}, {{1, 1}, {2, 1}, 0.194}, {{1, 1}, {1, 2}, 0.194},
        {{1, 1}, {2, 2}, 0.047}, {{7, 3}, {7, 3}, 0.619},
    };
    for (const Case& c : cases) {
        const double p = ph::computeibd(c.h1, c.h2, dist, frq, 2, 100, 100);
        EXPECT_NEAR(p, c.expected, 5e-4) << c.h1[0] << c.h1[1] << "/" << c.h2[0] << c.h2[1];
        // Swapping the haplotypes must give exactly the same value.
        EXPECT_EQ(ph::computeibd(c.h2, c.h1, dist, frq, 2, 100, 100), p);
    }
    // Without markers the probability is the prior of one position.
    const Host h = host_for(100, 100);
    const double f0 = ph::prob_haplo_local::f(h, 0);
    // Here f0 / (1 - pi + f0) = 0.394454 / 1.000985, about 0.394.
    EXPECT_NEAR(ph::computeibd({}, {}, {}, {}, 1, 100, 100), f0 / (1 - h.pi + f0), 1e-7);
}

TEST(ComputeIbd, MoreMatchingMarkersNearTheQtlRaiseTheProbability) {
    const std::vector<double> markers = {0.01, 0.01, 0.01, 0.01};
    // Splitting the third interval places the QTL between markers 2 and 3, at 0.005 from marker 2
    // and 0.015 from marker 1.
    const auto dist = ph::changedist(markers, 4, 3);
    const std::vector<double> frq = {0.5, 0.5, 0.5, 0.5, 0.5};
    const std::vector<std::int32_t> h1 = {1, 1, 1, 1, 1};
    const double all = ph::computeibd(h1, h1, dist, frq, 3, 100, 100);
    // near differs at marker 2, next to the QTL; far differs at marker 1. The mismatch nearer the
    // QTL must cost more.
    const std::vector<std::int32_t> near = {1, 2, 1, 1, 1}, far = {2, 1, 1, 1, 1};
    const double near_differs = ph::computeibd(h1, near, dist, frq, 3, 100, 100);
    const double far_differs = ph::computeibd(h1, far, dist, frq, 3, 100, 100);
    EXPECT_GT(all, far_differs);
    EXPECT_GT(far_differs, near_differs);
    // 0.619 is the value when both of two flanking markers match.
    EXPECT_GT(all, 0.619);  // more flanking evidence than the two-marker case
}

TEST(ProbHaploModule, MisfitsAreContractViolationsAndBadValuesInputErrors) {
    using testsupport::contract_violation, testsupport::input_error, testsupport::Thrown;
    const std::vector<std::int32_t> h = {1, 1};
    // Two markers with the QTL between them make three positions, so dist has two halves and pc is
    // 2 × 3.
    const std::vector<double> frq = {0.5, 0.5}, dist = {0.005, 0.005};
    const Mat8 pc(2, 3, 1.0);
    struct Case {
        const char* name;
        std::function<void()> call;
        Thrown error;
    };
    const std::vector<Case> cases = {
        {"h2 shorter",
         [&] { ph::computeibd(h, std::vector<std::int32_t>{1}, dist, frq, 2, 100, 100); },
         contract_violation("prob_haplo_m::computeibd: h2 has 1 elements, fewer than the 2 "
                            "needed")},
        {"frq shorter", [&] { ph::computeibd(h, h, dist, std::vector<double>{0.5}, 2, 100, 100); },
         contract_violation("prob_haplo_m::computeibd: frq has 1 elements, fewer than the 2 "
                            "needed")},
        {"marker distances passed unsplit",
         [&] { ph::computeibd(h, h, std::vector<double>{0.01}, frq, 2, 100, 100); },
         contract_violation("prob_haplo_m::computeibd: dist has 1 elements and not 2 (one per "
                            "marker); changedist inserts the QTL between two markers")},
        {"k past the last position", [&] { ph::computeibd(h, h, dist, frq, 4, 100, 100); },
         contract_violation("prob_haplo_m::computeibd: the QTL position k = 4 lies outside 1 "
                            "to 3")},
        {"k = 0", [&] { ph::checkpcond(3, h, h, frq, 0, true); },
         contract_violation("prob_haplo_m::checkpcond: the QTL position k = 0 lies outside 1 "
                            "to 3")},
        {"frq too short for checkpcond",
         [&] { ph::checkpcond(3, h, h, std::vector<double>{0.5}, 1, true); },
         contract_violation("prob_haplo_m::checkpcond: frq has 1 elements, fewer than the 2 "
                            "needed")},
        {"no positions", [&] { ph::prob_haplo(0, 1, dist, pc, 100, 100); },
         contract_violation("prob_haplo_m::prob_haplo: needs at least one position, got n = 0")},
        {"dist too short", [&] { ph::prob_haplo(4, 1, dist, Mat8(2, 4), 100, 100); },
         contract_violation("prob_haplo_m::prob_haplo: dist has 2 elements, fewer than the 3 "
                            "needed")},
        {"pcond too narrow", [&] { ph::prob_haplo(3, 1, dist, Mat8(2, 2), 100, 100); },
         contract_violation("prob_haplo_m::prob_haplo: pcond is 2 x 2 and not at least 2 x 3")},
        {"new position outside the intervals", [&] { ph::changedist(dist, 2, 4); },
         contract_violation("prob_haplo_m::changedist: the new position k = 4 lies outside 2 "
                            "to 3")},
        {"no generations", [&] { ph::prob_haplo(3, 1, dist, pc, 0, 100); },
         input_error("prob_haplo_m::prob_haplo: T and Ne must be positive; T is 0 and Ne 100")},
        {"negative Ne", [&] { ph::computeibd(h, h, dist, frq, 2, -5, 100); },
         input_error("prob_haplo_m::computeibd: T and Ne must be positive; T is 100 and Ne -5")},
        {"impossible observations",
         [&] {
             // The first marker has frequency 1.0 while the alleles differ.
             ph::computeibd(h, std::vector<std::int32_t>{2, 1}, dist, std::vector<double>{1.0, 0.5},
                            2, 100, 100);
         },
         input_error("prob_haplo_m::computeibd: the markers have likelihood 0 both with and "
                     "without IBD at the QTL, so the probability is undefined")},
    };
    // thrown_by captures the type and the message, so a throw of the right type with a different
    // text still fails.
    for (const Case& c : cases) EXPECT_EQ(testsupport::thrown_by(c.call), c.error) << c.name;
}

}  // namespace
