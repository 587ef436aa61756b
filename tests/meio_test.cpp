/*
 * Tests the Haldane map functions and the meiosis simulator of liball::meio. The Haldane tests
 * check inhaldane and fromhaldane against each other and against reference values to one unit in
 * the last place. They also check the sign of zero and the errors for values out of range. The
 * meiosis tests seed the shared Taus88 state with er::init_seeds and replay the same draws on a
 * copy through replay(): the starting strand, the Poisson count, then the crossover positions.
 * They then require meiosis to give the same count, the same gamete and the same state afterwards,
 * and to refuse bad input before drawing anything.
 */
#include "liball/meio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "liball/ecuyer_random.hpp"
#include "liball/freeformat.hpp"
#include "liball/random.hpp"
#include "liball/run.hpp"
#include "support/thrown.hpp"

namespace meio = liball::meio;
namespace er = liball::ecuyer_random;
using liball::InputError;
using liball::MatI;

namespace {

TEST(Haldane, MapsFractionsAndDistancesBothWays) {
    EXPECT_TRUE(meio::inhaldane({}).empty());
    EXPECT_TRUE(meio::fromhaldane({}).empty());
    // The fractions ascend from 0 to just below 0.5, so the distances must ascend strictly;
    // 0.4999999 lies close to the pole at 0.5.
    const std::vector<double> r = {0.0, 1e-9, 0.01, 0.2, 0.3161, 0.45, 0.4999999};
    const auto d = meio::inhaldane(r);
    ASSERT_EQ(d.size(), r.size());
    EXPECT_EQ(d[0], 0.0);
    // For r = 0.01, 1 - 2r = 0.98, so d = -0.5 ln 0.98, about 0.0101.
    EXPECT_NEAR(d[2], -0.5 * std::log(0.98), 1e-16);
    for (std::size_t i = 1; i < d.size(); ++i) EXPECT_GT(d[i], d[i - 1]);
    const auto back = meio::fromhaldane(d);
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(back[i], r[i], 1e-15) << r[i];

    // Half a Morgan maps to 0.5 (1 - e^-1), about 0.31606, which is why 0.3161 sits among the
    // fractions above.
    const auto half_morgan = meio::fromhaldane(std::vector<double>{0.5, 0.0});
    EXPECT_NEAR(half_morgan[0], 0.5 * (1 - std::exp(-1.0)), 1e-16);
    EXPECT_NEAR(half_morgan[0], 0.3161, 1e-4);
    EXPECT_EQ(half_morgan[1], 0.0);

    // Unlinked loci lie infinitely far apart.
    const double inf = std::numeric_limits<double>::infinity();
    // At r = 0.5, 1 - 2r is 0 and its log is minus infinity; the inverse carries infinity back to
    // exactly 0.5.
    EXPECT_EQ(meio::inhaldane(std::vector<double>{0.5})[0], inf);
    EXPECT_EQ(meio::fromhaldane(std::vector<double>{inf})[0], 0.5);
}

// Against -0.5 ln(1 - 2r) and 0.5 (1 - exp(-2d)) to 800 digits (mpmath), rounded: within
// one unit in the last place, where 1 - 2r and 1 - exp(-2d) in doubles would cancel.
TEST(Haldane, BothMapsHoldToRoundingForSmallAndOrdinaryArguments) {
    using Map = std::vector<double> (*)(std::span<const double>);
    // Function pointers let one table hold both directions, and the failure message tells them
    // apart by comparing the pointer.
    const Map in = meio::inhaldane, from = meio::fromhaldane;
    const struct Case {
        Map map;
        double arg, expected;
    } cases[] = {
        {in, 5e-324, 5e-324},
        {in, 1e-300, 1e-300},
        {in, 1e-200, 1e-200},
        {in, 1e-30, 1e-30},
        {in, 1.4e-16, 1.4000000000000003e-16},
        {in, 1e-12, 1.000000000001e-12},
        {in, 1e-09, 1.000000001e-09},
        {in, 1e-05, 1.0000100001333355e-05},
        {in, 0.01, 0.010101353658759724},
        {in, 0.2, 0.25541281188299536},
        {in, 0.3161, 0.5001079834059582},
        {in, 0.45, 1.151292546497023},
        {in, 0.4999999, 7.71247423518481},
        {in, 0.49999999999999994, 18.36840028483855},  // the largest fraction below 0.5
        {from, 5e-324, 5e-324},
        {from, 1e-300, 1e-300},
        {from, 1e-30, 1e-30},
        {from, 1.4e-16, 1.3999999999999998e-16},
        {from, 1e-12, 9.99999999999e-13},
        {from, 1e-09, 9.999999990000001e-10},
        {from, 1e-05, 9.999900000666665e-06},
        {from, 0.01, 0.00990066334662235},
        {from, 0.5, 0.31606027941427883},
        {from, 1.0, 0.43233235838169365},
        {from, 5.0, 0.49997730003511875},
        {from, 18.0, 0.4999999999999999},
        {from, 400.0, 0.5},
    };
    for (const Case& c : cases) {
        const double got = c.map(std::vector<double>{c.arg})[0];
        // The allowance is the step from the expected value up to the next double; for the
        // smallest subnormal, 5e-324, that step is 5e-324 itself.
        const double ulp = std::nextafter(c.expected, HUGE_VAL) - c.expected;
        EXPECT_LE(std::fabs(got - c.expected), ulp)
            << (c.map == in ? "inhaldane " : "fromhaldane ") << c.arg << ": " << got;
    }
}

// fromhaldane undoes inhaldane to a few units in the last place, relative, from the
// smallest fractions up to near 0.5.
TEST(Haldane, RoundTripKeepsRelativeAccuracy) {
    std::vector<double> r;
    // Geometric steps of 7.3 from 1e-300 cover the tiny fractions; the linear steps of 0.0123 then
    // cover 0.01 up to below 0.5.
    for (double x = 1e-300; x < 1e-2; x *= 7.3) r.push_back(x);
    for (double x = 0.01; x < 0.5; x += 0.0123) r.push_back(x);
    const std::vector<double> back = meio::fromhaldane(meio::inhaldane(r));
    // The allowance is relative, 4e-16 times r, so even fractions near 1e-300 must survive the
    // round trip to about two units in the last place.
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(back[i], r[i], 4e-16 * r[i]) << r[i];
}

// Both map functions give +0 at no distance, so that the number prints as "0".
TEST(Haldane, NoDistanceIsPositiveZero) {
    // -0.0 is passed as well, and both maps must still give +0 for it.
    const std::vector<double> zeros = {0.0, -0.0};
    for (const auto& mapped : {meio::inhaldane(zeros), meio::fromhaldane(zeros)}) {
        for (double x : mapped) {
            EXPECT_EQ(x, 0.0);
            EXPECT_FALSE(std::signbit(x));
            EXPECT_EQ(liball::ff::text(x), "0");
        }
    }
}

TEST(Haldane, ValuesOutsideTheirRangeAreInputErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each bad value follows a valid 0.1, so the whole vector is checked and not just its first
    // entry; NaN fails every comparison and must still be caught.
    for (double r : {-0.01, 0.5000001, 1.0, nan})
        EXPECT_THROW(meio::inhaldane(std::vector<double>{0.1, r}), InputError) << r;
    for (double d : {-1e-12, nan})
        EXPECT_THROW(meio::fromhaldane(std::vector<double>{0.1, d}), InputError) << d;
    // The message quotes the offending value as given and names the function that refused it.
    EXPECT_EQ(testsupport::thrown_by([] { meio::inhaldane(std::vector<double>{0.5000001}); }),
              testsupport::input_error(
                  "meio::inhaldane: recombination fraction 0.5000001 lies outside 0 to 0.5"));
    EXPECT_EQ(testsupport::thrown_by([] { meio::fromhaldane(std::vector<double>{-0.25}); }),
              testsupport::input_error(
                  "meio::fromhaldane: map distance -0.25 is negative or not a number"));
}

// Haplotype 1 carries +locus, haplotype 2 -locus, so each allele tells its origin.
MatI tagged_haplotypes(int n) {
    MatI h(n, 3);
    // The third column holds 999, which replay never reads, so a gamete equal to the replay's
    // contains only the tagged alleles.
    for (int i = 0; i < n; ++i) h(i, 0) = i + 1, h(i, 1) = -(i + 1), h(i, 2) = 999;
    return h;
}

// Replays one meiosis on a copy of the state: the starting strand, the count, the
// positions, and the gamete by switching every locus beyond each crossover in turn.
struct Replay {
    std::vector<std::int32_t> gamete;
    std::int32_t nco;
    // The generator state after the replay's draws, to be compared with the shared state after
    // meiosis.
    er::Taus88 after;
};

Replay replay(const MatI& h, const std::vector<double>& dist) {
    // A copy loaded from the shared state: replaying leaves the shared state untouched for meiosis
    // to draw from.
    er::Taus88 g = er::Taus88::load();
    const int n = static_cast<int>(h.rows());
    // One draw picks the starting haplotype: below 0.5 means column 0, the positive alleles.
    std::vector<int> strand(n, g.next() < 0.5 ? 1 : 0);
    double length = 0;
    std::vector<double> cum;
    // cum[j] is the position of locus j+1 from locus 0; negative distances make it fall back.
    for (double d : dist) cum.push_back(length += d);
    // The crossover count is Poisson with mean equal to the total map length in Morgans.
    const std::int32_t nco = liball::random::random_poisson(g, length);
    std::vector<double> places;
    for (int k = 0; k < nco; ++k) places.push_back(g.next() * length);
    for (double x : places)
        for (std::size_t j = 0; j < cum.size(); ++j)
            if (cum[j] > x) strand[j + 1] = 1 - strand[j + 1];
    std::vector<std::int32_t> gamete;
    for (int i = 0; i < n; ++i) gamete.push_back(strand[i] ? h(i, 0) : h(i, 1));
    return {gamete, nco, g};
}

bool same_state(const er::Taus88& g) {
    const er::Taus88 now = er::Taus88::load();
    return now.z1 == g.z1 && now.z2 == g.z2 && now.z3 == g.z3;
}

// One meiosis, checked against its replay: the count, the gamete and the state after it.
Replay checked_meiosis(const MatI& h, const std::vector<double>& dist) {
    const Replay want = replay(h, dist);
    // -1 shows whether meiosis wrote the count at all.
    std::int32_t nco = -1;
    const auto gamete = meio::meiosis(h, dist, nco);
    EXPECT_EQ(nco, want.nco);
    EXPECT_EQ(gamete, want.gamete);
    EXPECT_TRUE(same_state(want.after));
    // The state is loaded afresh here, so a later call starts from what meiosis left behind.
    return {gamete, nco, er::Taus88::load()};
}

TEST(Meiosis, FollowsTheCrossoversItDrawsAndTakesTheirSteps) {
    // 3 Morgans with a few tight and two zero intervals: several crossovers per call.
    std::vector<double> dist;
    // Zero intervals fall at j = 5, 18, 31, 44 and 57; the others cycle through 0.01, 0.06 and
    // 0.11.
    for (int j = 0; j < 59; ++j) dist.push_back(j % 13 == 5 ? 0.0 : 0.01 + 0.05 * (j % 3));
    const MatI h = tagged_haplotypes(60);
    er::init_seeds(11, 222, 3333);
    int counts[2] = {0, 0};  // calls with no crossover, with several
    for (int call = 0; call < 300; ++call) {
        // Every third call a map that steps back at two loci: the same rule still holds.
        dist[20] = call % 3 ? 0.03 : -0.4;
        dist[40] = call % 3 ? 0.06 : -0.25;
        const auto [gamete, nco, after] = checked_meiosis(h, dist);
        ASSERT_FALSE(HasFailure()) << "call " << call;
        for (int j = 0; j < 59; ++j) {
            // With no distance between two loci, no crossover can fall between them, so both
            // alleles must come from the same haplotype.
            if (dist[j] != 0.0) continue;
            ASSERT_EQ(gamete[j] > 0, gamete[j + 1] > 0) << "call " << call;
        }
        counts[0] += nco == 0;
        counts[1] += nco >= 3;
    }
    // Both counts must be nonzero, so the 300 calls included calls with no crossover and calls
    // with three or more.
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[1], 0);
}

TEST(Meiosis, OneCrossoverSplitsTheGameteBetweenTheHaplotypes) {
    const std::vector<double> dist = {0.1, 0.2, 0.05, 0.15, 0.3};
    const std::vector<double> cum = {0.1, 0.3, 0.35, 0.5, 0.8};
    const MatI h = tagged_haplotypes(6);
    int found = 0;
    // Seeds are tried until five of them give exactly one crossover; the test's own copy of the
    // state predicts the strand and the position.
    for (int seed = 100; seed < 400 && found < 5; ++seed) {
        er::init_seeds(seed, 77, 999);
        er::Taus88 g = er::Taus88::load();
        const bool first = g.next() < 0.5;
        if (liball::random::random_poisson(g, 0.8) != 1) continue;
        const double x = g.next() * 0.8;
        std::int32_t nco = 0;
        const auto gamete = meio::meiosis(h, dist, nco);
        ASSERT_EQ(nco, 1);
        ++found;
        int m = 1;  // loci 1..m lie at or before x
        while (m < 6 && cum[m - 1] <= x) ++m;
        for (int i = 1; i <= 6; ++i) {
            const bool from_first = (i <= m) == first;
            EXPECT_EQ(gamete[i - 1], from_first ? i : -i) << "seed " << seed << " locus " << i;
        }
    }
    // Five single-crossover seeds must turn up among the 300 tried.
    EXPECT_EQ(found, 5);
}

TEST(Meiosis, WithoutLengthTheGameteIsOneWholeHaplotype) {
    const MatI h = tagged_haplotypes(4);
    const std::vector<double> dist = {0.0, 0.0, 0.0};
    bool seen[2] = {false, false};
    er::init_seeds(5, 50, 500);
    for (int call = 0; call < 20; ++call) {
        er::Taus88 g = er::Taus88::load();
        const bool first = g.next() < 0.5;
        g.next();  // the Poisson count of mean 0 takes one step
        std::int32_t nco = -1;
        const auto gamete = meio::meiosis(h, dist, nco);
        EXPECT_EQ(nco, 0);
        EXPECT_EQ(gamete, first ? (std::vector<std::int32_t>{1, 2, 3, 4})
                                : (std::vector<std::int32_t>{-1, -2, -3, -4}));
        // Exactly two draws were taken: the strand and the Poisson count.
        EXPECT_TRUE(same_state(g));
        seen[first] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);

    // A single locus has no distances at all.
    std::int32_t nco = -1;
    // One locus with an empty distance list is accepted and gives a single allele from either
    // haplotype.
    const auto one = meio::meiosis(tagged_haplotypes(1), {}, nco);
    EXPECT_EQ(nco, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0] == 1 || one[0] == -1);
}

TEST(Meiosis, SameSeedsGiveTheSameGamete) {
    const MatI h = tagged_haplotypes(30);
    const std::vector<double> dist(29, 0.1);
    er::init_seeds(42, 4242, 424242);
    std::int32_t nco1 = 0, nco2 = 0;
    const auto g1 = meio::meiosis(h, dist, nco1);
    const er::Taus88 after = er::Taus88::load();
    er::init_seeds(42, 4242, 424242);
    const auto g2 = meio::meiosis(h, dist, nco2);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(nco1, nco2);
    EXPECT_TRUE(same_state(after));
}

TEST(Meiosis, FewerDistancesLeaveTheLociPastThemOnTheStartingStrand) {
    const MatI h = tagged_haplotypes(9);
    er::init_seeds(31, 313, 3131);
    int switched_calls = 0;  // calls in which a locus on the map left the starting strand
    for (const std::vector<double>& dist :
         {std::vector<double>{0.7}, std::vector<double>{0.4, 0.9, 0.3, 0.6}}) {
        // A list of k distances places loci 1 to k+1 on the map; the loci past them must follow
        // locus 1.
        const std::size_t mapped = dist.size() + 1;  // loci 1 .. mapped lie on the map
        for (int call = 0; call < 100; ++call) {
            const std::vector<std::int32_t> gamete = checked_meiosis(h, dist).gamete;
            ASSERT_FALSE(HasFailure()) << "call " << call;
            const bool start_first = gamete[0] > 0;
            for (std::size_t i = mapped; i < gamete.size(); ++i)
                ASSERT_EQ(gamete[i] > 0, start_first) << "call " << call << " locus " << i + 1;
            for (std::size_t i = 1; i < mapped; ++i)
                if ((gamete[i] > 0) != start_first) {
                    // At least one call must leave the starting strand somewhere on the map, or
                    // the check of the loci past the map would prove nothing.
                    ++switched_calls;
                    break;
                }
        }
    }
    EXPECT_GT(switched_calls, 0);
}

std::string meiosis_said(const char* message) { return std::string("meio::meiosis: ") + message; }

TEST(Meiosis, BadDataAndSizesThatDoNotFitAreRefusedWithoutDrawing) {
    using testsupport::contract_violation, testsupport::input_error, testsupport::Thrown;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto contract = [](const char* m) { return contract_violation(meiosis_said(m)); };
    const auto input = [](const char* m) { return input_error(meiosis_said(m)); };
    struct Case {
        const char* name;
        MatI h;
        std::vector<double> dist;
        Thrown error;
    };
    // Wrong sizes are contract violations, while bad data (no locus, a non-finite distance) are
    // input errors; the distance is counted from 1 in the message.
    const std::vector<Case> cases = {
        {"one distance too many",
         tagged_haplotypes(2),
         {0.1, 0.1},
         contract("2 distances given for 2 loci; at most 1 are taken, one between each pair "
                  "of neighbours")},
        {"no distances for two loci",
         tagged_haplotypes(2),
         {},
         contract("no distances given for 2 loci")},
        {"no locus", MatI(0, 2), {}, input("the haplotypes have no locus")},
        {"one haplotype",
         MatI(3, 1),
         {0.1, 0.1},
         contract("the haplotypes have 1 columns; two are needed")},
        {"distance not a number",
         tagged_haplotypes(3),
         {0.1, nan},
         input("distance 2 is not a finite number")},
    };
    er::init_seeds(9, 99, 999);
    const er::Taus88 before = er::Taus88::load();
    for (const Case& c : cases) {
        // -7 is a sentinel: a refused call must leave the count as it was.
        std::int32_t nco = -7;
        EXPECT_EQ(testsupport::thrown_by([&] { meio::meiosis(c.h, c.dist, nco); }), c.error)
            << c.name;
        EXPECT_EQ(nco, -7) << c.name;
        // The shared state is unchanged, so every refusal came before any draw.
        EXPECT_TRUE(same_state(before)) << c.name;
    }
}

}  // namespace
