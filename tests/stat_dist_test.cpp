#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "support/console_capture.hpp"

namespace st = liball::stat;

namespace {

const std::string lngamma_error = "Error: zero or -ve argument for lngamma\n";
const std::string gammad_error = "Error: Function gammad.  1st argument < 0 or 2nd argument <= 0\n";
const std::string ppchi2_error = "Error in PPCHI2: Number of deg. of freedom <= 0\n";

// |actual - expected| within rel times |expected|.
::testing::AssertionResult Near(double actual, double expected, double rel) {
    if (std::fabs(actual - expected) <= rel * std::fabs(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::scientific << actual << " differs from "
                                         << expected << " by more than " << rel << " relative";
}

}  // namespace

using StatDist = testsupport::ConsoleTest;

// ---- normal distribution ----

TEST(StatNormp, TailsAndDensity) {
    struct Case {
        double z, p, q, pdf, rel;
    };
    const Case cases[] = {
        {0.0, 0.5, 0.5, 0.3989422804014326, 1e-15},
        {1.96, 0.9750021048517795, 0.0249978951482205, 0.05844094433345146, 1e-14},
        {-1.96, 0.0249978951482205, 0.9750021048517795, 0.05844094433345146, 1e-14},
        // Continued fraction beyond 7.071; the exact tail would be 6.22096057e-16.
        {8.0, 1.0, 6.22096052e-16, 5.052271083536893e-15, 1e-9},
        {-8.0, 6.22096052e-16, 1.0, 5.052271083536893e-15, 1e-9},
    };
    for (const Case& c : cases) {
        const st::NormalTails r = st::normp(c.z);
        EXPECT_TRUE(Near(r.p, c.p, c.rel)) << "p at " << c.z;
        EXPECT_TRUE(Near(r.q, c.q, c.rel)) << "q at " << c.z;
        EXPECT_TRUE(Near(r.pdf, c.pdf, c.rel)) << "density at " << c.z;
        EXPECT_EQ(st::normalcdf(c.z), r.p);
    }
    // The rational form runs up to 7.071 and the continued fraction from there on; the two
    // differ in the ninth digit (the exact tails are 1.2798125439e-12, 7.7466848656e-13
    // and 7.6910569813e-13).
    EXPECT_TRUE(Near(st::normp(7.0).q, 1.2798125472538998e-12, 1e-13));
    EXPECT_TRUE(Near(st::normp(7.07).q, 7.746684887991061e-13, 1e-13));
    EXPECT_TRUE(Near(st::normp(7.071).q, 7.691056953566080e-13, 1e-13));
}

TEST(StatNormp, SaturatesBeyond37) {
    const st::NormalTails at37 = st::normp(37.0);
    EXPECT_GT(at37.q, 0.0);
    EXPECT_GT(at37.pdf, 0.0);
    for (double z : {38.0, 1e300, std::numeric_limits<double>::infinity()}) {
        const st::NormalTails hi = st::normp(z);
        EXPECT_EQ(hi.p, 1.0);
        EXPECT_EQ(hi.q, 0.0);
        EXPECT_EQ(hi.pdf, 0.0);
        const st::NormalTails lo = st::normp(-z);
        EXPECT_EQ(lo.p, 0.0);
        EXPECT_EQ(lo.q, 1.0);
        EXPECT_EQ(lo.pdf, 0.0);
    }
}

TEST(StatAlnorm, BothTailsAroundTheCutOffs) {
    struct Case {
        double x;
        bool upper;
        double expected, abs_tol;
    };
    const Case cases[] = {
        {1.96, true, 0.0249978951491753, 1e-16},
        {-1.96, false, 0.0249978951491753, 1e-16},
        {0.0, true, 0.5, 0.0},
        {0.0, false, 0.5, 0.0},
        // Either side of the switch between the two forms at 1.28.  Below it the form
        // departs from the true 0.841344746068543 and 0.899709846177086 in the ninth digit.
        {1.0, false, 0.8413447393693562, 1e-15},
        {1.2799, false, 0.8997098332751718, 1e-15},
        {1.2801, false, 0.899745015663183, 1e-9},
        {-3.0, true, 0.998650101968370, 1e-9},
        // Beyond 7 the lower tail is exactly 1; the upper tail is computed up to 18.66.
        {8.0, false, 1.0, 0.0},
        {-8.0, true, 1.0, 0.0},
        {10.0, true, 7.6198530e-24, 1e-31},
        {-10.0, false, 7.6198530e-24, 1e-31},
        {19.0, true, 0.0, 0.0},
        {19.0, false, 1.0, 0.0},
        {-19.0, false, 0.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(st::alnorm(c.x, c.upper), c.expected, c.abs_tol) << c.x << " " << c.upper;
    EXPECT_GT(st::alnorm(18.6, true), 0.0);
}

TEST(StatPpnd16, DeviatesOnEachRegion) {
    struct Case {
        double p, x, rel;
    };
    const Case cases[] = {
        {0.975, 1.95996398454005, 3e-15},       // central
        {0.01, -2.326347874040841, 1e-15},      // intermediate tail
        {0.1, -1.281551565544600, 1e-15},       // intermediate tail, just outside 0.425
        {1e-8, -5.612001244174789, 1e-15},      // intermediate tail, near its end
        {1e-10, -6.36134090240406, 1e-15},      // far tail
        {1.0 - 1e-10, 6.36134090240406, 1e-6},  // far tail, upper side (1 - p rounded)
    };
    for (const Case& c : cases) {
        const st::NormalDeviate d = st::ppnd16(c.p);
        EXPECT_TRUE(Near(d.x, c.x, c.rel)) << "at " << c.p;
        EXPECT_EQ(d.fault, 0);
    }
    const st::NormalDeviate half = st::ppnd16(0.5);
    EXPECT_EQ(half.x, 0.0);
    EXPECT_EQ(half.fault, 0);
}

TEST(StatPpnd16, ProbabilityOutsideTheOpenIntervalFaults) {
    for (double p : {0.0, 1.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        const st::NormalDeviate d = st::ppnd16(p);
        EXPECT_EQ(d.x, 0.0) << p;
        EXPECT_EQ(d.fault, 1) << p;
    }
}

TEST(StatPpnd16, RoundTripThroughTheDistributionFunction) {
    // Tolerance relative to the smaller tail: the rational form of the distribution
    // function loses relative accuracy in the far tails.
    struct Case {
        double p, rel;
    };
    const Case cases[] = {{1e-12, 1e-8},  {1e-6, 1e-10}, {1e-3, 1e-13},  {0.02, 1e-14},
                          {0.075, 1e-14}, {0.3, 1e-15},  {0.5, 0.0},     {0.7, 1e-15},
                          {0.925, 1e-14}, {0.98, 1e-14}, {0.999, 1e-13}, {1 - 1e-6, 1e-10}};
    for (const Case& c : cases) {
        const double back = st::normalcdf(st::ppnd16(c.p).x);
        EXPECT_NEAR(back, c.p, c.rel * std::min(c.p, 1 - c.p) + 1e-16) << c.p;
    }
}

// ---- gamma and chi-square ----

TEST_F(StatDist, LngammaValues) {
    struct Case {
        double z, expected, abs_tol;
    };
    const Case cases[] = {
        {0.5, 0.5723649429247, 5e-14},
        {1.0, 0.0, 1e-14},
        {2.0, 0.0, 1e-14},
        {10.0, 12.8018274800815, 5e-14},
        {0.01, 4.599479878042022, 1e-13},
        {3.7, 1.428072326665388, 1e-14},
        {100.0, 359.1342053695754, 1e-12},
    };
    for (const Case& c : cases) EXPECT_NEAR(st::lngamma(c.z), c.expected, c.abs_tol) << c.z;
    // ln Gamma(z) passes the largest real near z = 2.5e305; at the top of the range and at
    // infinity it is +infinity (the Lanczos form alone would give inf - inf there).
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double z : {1e306, std::numeric_limits<double>::max(), inf})
        EXPECT_EQ(st::lngamma(z), inf) << z;
    EXPECT_EQ(console.str(), "");
}

TEST_F(StatDist, LngammaFiniteAndExactDownToTheSmallestReal) {
    // References from 50-digit arithmetic (mpmath) at the double nearest each z.  Below
    // about 3.8e-306 the first Lanczos term c1 / z passes the largest real.
    struct Case {
        double z, expected;
    };
    const Case cases[] = {
        {0x1p-1074, 744.44007192138126231},
        {5e-311, 714.494526008714061},
        {3.7e-306, 703.28270563652780047},
        {1e-300, 690.77552789821370518},
        {1e-20, 46.051701859880913735},
        // Either side of the switch from -ln z - gamma z to the Lanczos sum.
        {std::nextafter(1e-10, 0.0), 23.025850929882735367},
        {1e-10, 23.025850929882735237},
    };
    for (const Case& c : cases) EXPECT_TRUE(Near(st::lngamma(c.z), c.expected, 3e-16)) << c.z;
    EXPECT_EQ(console.str(), "");
}

TEST_F(StatDist, LngammaRejectsNonPositiveArguments) {
    EXPECT_TRUE(std::isnan(st::lngamma(0.0)));
    EXPECT_TRUE(std::isnan(st::lngamma(-1.0)));
    EXPECT_EQ(console.str(), lngamma_error + lngamma_error);
    // Not a number passes the test silently.
    EXPECT_TRUE(std::isnan(st::lngamma(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(console.str(), lngamma_error + lngamma_error);
}

TEST_F(StatDist, LogChiSquareDensityUsesTheShortLn2) {
    // With the exact ln 2: -1.19314718056 and -1.78768207245.
    EXPECT_NEAR(st::logdchisq(1.0, 2.0), -1.19314718246, 2e-11);
    EXPECT_NEAR(st::logdchisq(3.0, 4.0), -1.78768207626109, 2e-14);
    EXPECT_EQ(console.str(), "");
    EXPECT_TRUE(std::isnan(st::logdchisq(1.0, 0.0)));
    EXPECT_EQ(console.str(), lngamma_error);
}

TEST_F(StatDist, GammadOnEachBranch) {
    struct Case {
        double x, p, expected, abs_tol;
    };
    const Case cases[] = {
        {1.0, 1.0, 0.63212055882856, 1e-14},         // series, x <= 1
        {3.0, 5.0, 0.184736755476228, 1e-14},        // series, x < p
        {999.0, 1000.0, 0.491586426067856, 1e-12},   // series, large shape
        {2.0, 1.0, 0.86466471676339, 1e-14},         // continued fraction
        {7.0, 5.0, 0.827008392117929, 1e-14},        // continued fraction
        {1000.0, 1000.0, 0.504205244180216, 1e-12},  // continued fraction, x = p
        // Normal approximation above shape 1000: the exact ratios are 0.504203143110556
        // and 0.011695820381150, which the tolerance tells apart.
        {1001.0, 1001.0, 0.504203042078743, 1e-9},
        {1900.0, 2000.0, 0.0116965406394775, 1e-9},
        {1e-3, 100.0, 0.0, 0.0},  // series below the exponent limit
        {200.0, 5.0, 1.0, 0.0},   // continued fraction below the exponent limit
        {1e9, 5.0, 1.0, 0.0},     // above 1e8
        {2e8, 1000.0, 1.0, 0.0},  // above 1e8
    };
    for (const Case& c : cases)
        EXPECT_NEAR(st::gammad(c.x, c.p), c.expected, c.abs_tol) << c.x << " " << c.p;
    for (double p : {0.5, 3.0, 2000.0}) EXPECT_EQ(st::gammad(0.0, p), 0.0);
    EXPECT_EQ(console.str(), "");
}

TEST(StatGammad, MatchesClosedFormsAcrossTheSwitch) {
    // P(1, x) = 1 - exp(-x), P(2, x) = 1 - exp(-x) (1 + x), P(1/2, x) = erf(sqrt x).
    for (double x : {0.01, 0.4, 1.0, 1.7, 3.0, 10.0, 40.0}) {
        EXPECT_NEAR(st::gammad(x, 1.0), -std::expm1(-x), 1e-14) << x;
        EXPECT_NEAR(st::gammad(x, 2.0), 1.0 - std::exp(-x) * (1.0 + x), 1e-14) << x;
        EXPECT_NEAR(st::gammad(x, 0.5), std::erf(std::sqrt(x)), 1e-14) << x;
    }
}

TEST_F(StatDist, GammadRejectsBadArguments) {
    EXPECT_EQ(st::gammad(1.0, 0.0), 0.0);
    EXPECT_EQ(st::gammad(-1.0, 1.0), 0.0);
    EXPECT_EQ(st::gammad(-1.0, -1.0), 0.0);  // one line, not two
    EXPECT_EQ(console.str(), gammad_error + gammad_error + gammad_error);
}

TEST_F(StatDist, GammadAnswersNotANumberInsteadOfLooping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(st::gammad(nan, 2.0)));
    EXPECT_TRUE(std::isnan(st::gammad(5.0, nan)));
    EXPECT_TRUE(std::isnan(st::gammad(nan, 2000.0)));  // the normal approximation
    // The series takes x <= 1 whatever p is; its exponent, not a number, fails the lower
    // limit and gives 0.
    EXPECT_EQ(st::gammad(0.5, nan), 0.0);
    EXPECT_EQ(console.str(), "");
}

TEST(StatChiSquared, DistributionFunction) {
    EXPECT_NEAR(st::chi_squared(3.841458820694124, 1.0), 0.95, 1e-14);
    for (double x : {0.3, 2.0, 9.0})
        EXPECT_NEAR(st::chi_squared(x, 2.0), -std::expm1(-0.5 * x), 1e-14);
}

TEST(StatChiSquared, LogUpperTailOfTinyShapesWherePIsNearOne) {
    // Below a shape of 1/8 and at x/2 <= 1, Q is far below the resolution of 1 - P.
    // References: ln Q from mpmath's incomplete gamma with 50 digits.
    struct Case {
        double x, df, log_upper;
    };
    const Case cases[] = {
        {1e-300, 1e-300, -684.9306923448926163}, {0.1, 1e-300, -690.56530810465016925},
        {2.0, 1e-300, -692.9856070377756961},    {1e-300, 1e-20, -40.206866306559824858},
        {0.1, 1e-20, -45.841482066317377802},    {2.0, 1e-20, -48.261780999442904655},
        {1e-300, 1e-8, -12.575846917853475681},  {0.1, 1e-8, -18.210460954990446986},
        {2.0, 1e-8, -20.630759878398324503},     {0.1, 0.25, -1.2953269509351330496},
        {2.0, 0.25, -3.4796046111015357612},
    };
    for (const Case& c : cases) {
        const st::ChiSquareLogTails tails = st::chi_squared_log_tails(c.x, c.df);
        EXPECT_TRUE(Near(tails.upper, c.log_upper, 1e-15)) << c.x << " " << c.df;
        // ln P = ln(1 - Q), about -Q: as near as e^(ln Q) to Q, the rounding of ln Q
        // times |ln Q|.
        EXPECT_TRUE(Near(tails.lower, std::log1p(-std::exp(c.log_upper)), 1e-12))
            << c.x << " " << c.df;
    }
}

TEST(StatChiSquared, DegreesOfFreedomEnterAsFourByteReals) {
    // 2.1 enters as 2.0999999046325684.
    const double x = 3.0;
    EXPECT_EQ(st::chi_squared(x, 2.1), st::gammad(1.5, 0.5 * 2.0999999046325684));
    EXPECT_NE(st::chi_squared(x, 2.1), st::gammad(1.5, 1.05));
}

TEST_F(StatDist, Ppchi2OnEachStart) {
    struct Case {
        double p, v, expected, rel;
    };
    const Case cases[] = {
        {0.95, 1.0, 3.84145882069, 2e-12},      // Wilson and Hilferty
        {0.5, 2.0, 1.38629436112, 2e-12},       // Wilson and Hilferty: 2 ln 2
        {0.9999, 1.0, 15.1367052266234, 1e-9},  // Wilson and Hilferty, corrected start
        {0.01, 2.0, 0.0201006717070029, 1e-9},  // small chi-square start
        // Returned at once; 0.6931471806 for ln 2 shows in the eleventh digit.
        {1e-20, 2.0, 2.0000000000801e-20, 1e-13},
        {0.0, 3.0, 0.0, 0.0},                   // small chi-square start gives 0
        {0.5, 0.2, 0.00118678220892045, 1e-9},  // iterative start for v <= 0.32
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(st::ppchi2(c.p, c.v, st::lngamma(0.5 * c.v)), c.expected, c.rel))
            << c.p << " " << c.v;
    EXPECT_EQ(console.str(), "");
}

TEST_F(StatDist, Ppchi2RejectsNonPositiveDegreesOfFreedom) {
    EXPECT_EQ(st::ppchi2(0.5, 0.0, 0.0), -1.0);
    EXPECT_EQ(st::ppchi2(0.5, -3.0, 0.0), -1.0);
    EXPECT_EQ(console.str(), ppchi2_error + ppchi2_error);
}

TEST_F(StatDist, Ppchi2ProbabilitiesOutsideTheUnitInterval) {
    const double g = st::lngamma(1.5);
    EXPECT_EQ(st::ppchi2(1.0, 3.0, g), std::numeric_limits<double>::infinity());
    for (double p : {-0.1, 1.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(std::isnan(st::ppchi2(p, 3.0, g))) << p;
    EXPECT_EQ(console.str(), "");
}

TEST(StatPpchi2, RoundTripThroughTheDistributionFunction) {
    // The quantile is refined to a relative change of 5e-7, so p comes back to within
    // 5e-7 times the quantile times the density there (plus rounding near 1).
    for (double v : {0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 37.0, 100.0, 1000.0, 3000.0}) {
        for (double p : {1e-6, 0.01, 0.1, 0.5, 0.9, 0.99, 0.9999, 1 - 1e-9}) {
            const double ch = st::ppchi2(p, v, st::lngamma(0.5 * v));
            ASSERT_GT(ch, 0.0) << p << " " << v;
            const double density = std::exp(st::logdchisq(ch, v));
            // Above 2000 degrees of freedom gammad is a normal approximation, and the
            // quantile the true one.
            const double back = v > 2000 ? std::exp(st::chi_squared_log_tails(ch, v).lower)
                                         : st::chi_squared(ch, v);
            EXPECT_NEAR(back, p, 5e-7 * ch * density + 4e-16) << p << " " << v;
        }
    }
}

TEST_F(StatDist, Ppchi2FarInTheTails) {
    // Quantiles to 17 digits from 60-digit arithmetic (0 where they lie below the reals).
    struct Case {
        double p, v, expected;
    };
    const Case cases[] = {
        {1e-9, 0.5, 1.3499395786223464e-36},
        {1e-17, 0.5, 1.3499395786223464e-68},
        {1e-40, 0.5, 1.3499395786223457e-160},
        {1e-100, 0.5, 0.0},
        {1e-300, 0.5, 0.0},
        {1 - 1e-12, 0.5, 47.863796878759935},
        {1 - 0x1p-53, 0.5, 65.617567671861636},
        {1e-9, 1, 1.5707963267948968e-18},
        {1e-17, 1, 1.5707963267948968e-34},
        {1e-40, 1, 1.5707963267948964e-80},
        {1e-100, 1, 1.5707963267948966e-200},
        {1e-300, 1, 0.0},
        {1 - 1e-12, 1, 50.844171332449172},
        {1 - 0x1p-53, 1, 68.763252211668416},
        {1e-9, 2.5, 1.3944883375360746e-7},
        {1e-17, 2.5, 5.5515578922282636e-14},
        {1e-40, 2.5, 2.2101150046389035e-32},
        {1e-100, 2.5, 2.2101150046389035e-80},
        {1e-300, 2.5, 2.2101150046389035e-240},
        {1 - 1e-12, 2.5, 57.151904254976387},
        {1 - 0x1p-53, 2.5, 75.498579633073561},
        {1e-9, 10, 0.083152274485530961},
        {1e-17, 10, 2.0746332184905995e-3},
        {1e-40, 10, 5.2103421920177583e-8},
        {1e-100, 10, 5.2103421693947038e-20},
        {1e-300, 10, 5.2103421693947041e-60},
        {1 - 1e-12, 10, 78.471695680240202},
        {1 - 0x1p-53, 10, 98.454863891676098},
        {1e-9, 25, 2.2703268827527396},
        {1e-17, 25, 0.48697739593935857},
        {1e-40, 25, 6.9149958374397271e-3},
        {1e-100, 25, 1.0956723401633845e-7},
        {1e-300, 25, 1.0956723357170962e-23},
        {1 - 1e-12, 25, 110.5273311075469},
        {1 - 0x1p-53, 25, 132.89519537157071},
        {1e-9, 30, 3.6110357866789657},
        {1e-17, 30, 0.97425714937040031},
        {1e-40, 30, 0.02770166793256729},
        {1e-100, 30, 2.7677700613391894e-6},
        {1e-300, 30, 1.2846849499559521e-19},
        {1 - 1e-12, 30, 120.05209206752403},
        {1 - 0x1p-53, 30, 143.08718275508076},
        {1e-9, 100, 36.909297937181982},
        {1e-17, 100, 22.111012464467976},
        {1e-40, 100, 6.5875147208845695},
        {1e-100, 100, 0.39116223402411127},
        {1e-300, 100, 3.8966523340135557e-5},
        {1 - 1e-12, 100, 233.81064336510849},
        {1 - 0x1p-53, 100, 263.63807571830887},
        {1e-9, 500, 332.99566747589904},
        {1e-17, 500, 276.72264026214174},
        {1e-40, 500, 187.58094744948593},
        {1e-100, 500, 88.66308448280256},
        {1e-300, 500, 12.064381876567976},
        {1 - 1e-12, 500, 755.75015188622524},
        {1 - 0x1p-53, 500, 805.482164532458},
        {1e-9, 1000, 754.63306317829336},
        {1e-17, 1000, 666.11905408579207},
        {1e-40, 1000, 516.05506042695606},
        {1e-100, 1000, 322.93397028743493},
        {1e-300, 1000, 103.2656981758432},
        {1 - 1e-12, 1000, 1347.6202217646367},
        {1 - 0x1p-53, 1000, 1412.5705458107973},
        {1e-8, 25, 2.7813185556883666},
        {1e-20, 100, 18.611349164449134},
        {5e-324, 5, 1.538772236116257e-129},
        {1e-38, 500, 193.22250450642497},
        {1e-12, 50, 7.8318917141197799},
        {1e-27, 250, 78.35228933591101},
        {3e-6, 1, 1.413716694122069e-11},
        {1 - 3e-6, 0.25, 17.430908467130799},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(st::ppchi2(c.p, c.v, st::lngamma(0.5 * c.v)), c.expected, 1e-6))
            << c.p << " " << c.v;
    EXPECT_EQ(console.str(), "");
}

TEST(StatPpchi2, SeriesStepsUnchangedWhereTheyConverge) {
    // The values the seven-term steps have always given, to the last bit, from each start.
    struct Case {
        double p, v, expected;
    };
    const Case cases[] = {
        {0.9, 0.3, 0x1.c7794424c7e22p-1},     // iterative start for v <= 0.32
        {0.999, 0.05, 0x1.16873b7de2357p+2},  // iterative start for v <= 0.32
        {0.01, 2, 0x1.495453e6fd4afp-6},      // small chi-square start
        {1e-12, 4, 0x1.7ba00fd2ed6f3p-19},    // small chi-square start
        {1e-30, 10, 0x1.5da9092645533p-18},   // small chi-square start
        {1e-6, 25, 0x1.0f71eb3612eb7p+2},     // Wilson and Hilferty
        {1e-5, 1000, 0x1.9a4d44a233dd3p+9},   // Wilson and Hilferty
        {0.99, 100, 0x1.0f9d0ad1c8fap+7},     // Wilson and Hilferty
        {0.999, 1, 0x1.5a7b6c0cc8ba8p+3},     // corrected Wilson and Hilferty
        {0.9999, 7, 0x1.de0a418a03c1cp+4},    // corrected Wilson and Hilferty
    };
    for (const Case& c : cases)
        EXPECT_EQ(st::ppchi2(c.p, c.v, st::lngamma(0.5 * c.v)), c.expected) << c.p << " " << c.v;
}

TEST(StatPpchi2, UpToTwoThousandDegreesOfFreedomUnchanged) {
    // The values of the quantile up to v = 2000, to the last bit, over a grid that reaches
    // every start, both ends of the range of p, the switch to the upper tail at 1 - p =
    // 1e-10 (0.9999999999 lies just above it) and 1 - p = 2^-53.  Where AS 91's steps
    // resolve the quantile these are the values they have always given; beyond that (most
    // of 0.999999 and 0.9999999999, and 0.99 at v = 0.001) the values of the log tails.
    static const double probabilities[] = {
        1e-300, 1e-40, 1e-12, 1e-5, 0.01, 0.5, 0.99, 0.999999, 0.9999999999, 0x1.fffffffffffffp-1};
    struct Row {
        double v;
        double expected[std::size(probabilities)];
    };
    const Row rows[] = {
        {0.001,
         {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.1fc1cf7695d77p-29,
          0x1.21ffb5a32a309p+3, 0x1.99cb8bb9c3ff5p+4, 0x1.9d951bcbe54f5p+5}},
        {0.05,
         {0x0p+0, 0x0p+0, 0x0p+0, 0x1.c11da7160335ap-665, 0x1.5bd935227e2a2p-266,
          0x1.255df32774554p-40, 0x1.59075cc1836bap+0, 0x1.003d90d11704bp+4, 0x1.08f4c8038545cp+5,
          0x1.db9312a6d3e08p+5}},
        {0.32,
         {0x0p+0, 0x1.d13344169af91p-831, 0x1.25e36f52afc94p-249, 0x1.7289cdb4f69ap-104,
          0x1.c3d40747285dp-42, 0x1.132a7c4f929b2p-6, 0x1.fd3d2e6c3a5d9p+1, 0x1.4165e52e63c09p+4,
          0x1.2c2f3e29683cdp+5, 0x1.0051199e3050bp+6}},
        {0.33,
         {0x0p+0, 0x1.05ea4c2a14bp-805, 0x1.afc2ae70bc57p-242, 0x1.9b645eceb52fap-101,
          0x1.0f2bf48ad9b57p-40, 0x1.3b342f05d17cfp-6, 0x1.024149c2e3ca6p+2, 0x1.42b7f90b68609p+4,
          0x1.2ce95aaac4bap+5, 0x1.00b4dbfc0f44dp+6}},
        {1,
         {0x0p+0, 0x1.dccd7c8542319p-266, 0x1.e6234e8157849p-80, 0x1.596bf8ceb19e1p-33,
          0x1.496fe6cb551fep-13, 0x1.d1dada8c3b2abp-2, 0x1.a8a2255a6e949p+2, 0x1.7ed99bac43b94p+4,
          0x1.4e9257a137429p+5, 0x1.130d91fcdedcbp+6}},
        {2,
         {0x1.56e1fc2fca32ap-996, 0x1.16c26277a56ecp-132, 0x1.197998130f0dap-39,
          0x1.4f8bc681e5ffcp-16, 0x1.495453e6fd4afp-6, 0x1.62e42fefa39ep+0, 0x1.26bb1bbb55518p+3,
          0x1.ba18a998fc061p+4, 0x1.7069e293f4c5dp+5, 0x1.25e4f7b2737fap+6}},
        {3.7,
         {0x1.ad137913ef6c3p-538, 0x1.86e6ac53133dp-71, 0x1.d9eabf9b6a78cp-21, 0x1.5ff839f4caacfp-8,
          0x1.def35d607558ep-3, 0x1.8789afbf95672p+1, 0x1.96cc5dce8d19cp+3, 0x1.04b4602818d64p+5,
          0x1.9e11ca11e0d61p+5, 0x1.3f95ce6bbc514p+6}},
        {10,
         {0x1.0bed226052d7ap-197, 0x1.bf90a2d11e9bbp-25, 0x1.5470242f26757p-6, 0x1.17207649b36bep-1,
          0x1.47737efe1de57p+1, 0x1.2af02bcf8d193p+3, 0x1.735917be45bedp+4, 0x1.76e7851aec7a7p+5,
          0x1.10aba40a569a7p+6, 0x1.89d1c7d70b856p+6}},
        {100,
         {0x1.46dff8c0d476dp-15, 0x1.a599d75807892p+2, 0x1.e158c01c5f2b9p+4, 0x1.95b000061ff87p+5,
          0x1.184273d0b9117p+6, 0x1.8d5625f974cf4p+6, 0x1.0f9d0ad1c8fap+7, 0x1.6c40e8ee3ba26p+7,
          0x1.b36dabfeab5f3p+7, 0x1.07a358ee26827p+8}},
        {1000,
         {0x1.9d10132ebf699p+6, 0x1.02070c3856894p+9, 0x1.667988855e8efp+9, 0x1.9a4d44a233dd3p+9,
          0x1.c174cb0f9dp+9, 0x1.f3aaad41f4429p+9, 0x1.14be0400e333ep+10, 0x1.32c9c144cba6bp+10,
          0x1.47d36479fe5acp+10, 0x1.612483d2939p+10}},
        {1999.99,
         {0x1.d3da2fcb87b43p+8, 0x1.3dd787aea116dp+10, 0x1.8cb7a6f013df3p+10, 0x1.b36834a137718p+10,
          0x1.cff3a0c457753p+10, 0x1.f3d4b2240e3e3p+10, 0x1.0cc1c4fccd81dp+11,
          0x1.2164a46b644b8p+11, 0x1.2f9f9e9221174p+11, 0x1.4089d1260077ep+11}},
        {2000,
         {0x1.d3db5290752fep+8, 0x1.3dd8093903941p+10, 0x1.8cb83893e9ef3p+10, 0x1.b368cd6ccf7abp+10,
          0x1.cff43e94890a3p+10, 0x1.f3d555fb18517p+10, 0x1.0cc219ebc0606p+11,
          0x1.2164fc7e749f7p+11, 0x1.2f9ff8b92bb13p+11, 0x1.408a2daf803dbp+11}},
    };
    for (const Row& row : rows) {
        const double g = st::lngamma(0.5 * row.v);
        for (std::size_t k = 0; k < std::size(probabilities); ++k)
            EXPECT_EQ(st::ppchi2(probabilities[k], row.v, g), row.expected[k])
                << probabilities[k] << " " << row.v;
    }
}

TEST_F(StatDist, Ppchi2FiniteAndRisingOverEveryProbability) {
    // From the smallest subnormal to the last real below 1, in steps of a tenth of a decade.
    std::vector<double> probabilities = {0x1p-1074, 1 - 0x1p-53};
    for (int k = 1; k <= 3230; ++k) probabilities.push_back(std::pow(10.0, -k / 10.0));
    for (int k = 3; k <= 159; ++k) probabilities.push_back(1 - std::pow(10.0, -k / 10.0));
    std::sort(probabilities.begin(), probabilities.end());
    for (double v :
         {1e-5, 0.01, 0.1, 0.32, 0.5, 1.0, 2.5, 10.0, 30.0, 100.0, 500.0, 1000.0, 2000.0}) {
        const double g = st::lngamma(0.5 * v);
        double previous = 0;
        for (double p : probabilities) {
            const double ch = st::ppchi2(p, v, g);
            ASSERT_TRUE(std::isfinite(ch) && ch >= previous) << p << " " << v << ": " << ch;
            previous = ch;
        }
    }
    EXPECT_EQ(console.lines().size(), 0u);
}

// ---- the quantile at the ends of its domain ----

namespace {

// The value of compute(), computed in a child process that is given `seconds` to answer:
// a call that hangs fails its case instead of the whole suite.
std::optional<double> within_deadline(const std::function<double()>& compute, int seconds) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        const double value = compute();
        const ssize_t written = write(channel[1], &value, sizeof value);
        _exit(written == sizeof value ? 0 : 1);
    }
    close(channel[1]);
    pollfd ready{channel[0], POLLIN, 0};
    double value = 0;
    const bool answered = poll(&ready, 1, seconds * 1000) == 1 &&
                          read(channel[0], &value, sizeof value) == sizeof value;
    close(channel[0]);
    if (!answered) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (!answered) return std::nullopt;
    return value;
}

// ch within 1e-6 relative of a reference; a reference of 0 stands for a quantile below the
// normal reals.
::testing::AssertionResult MatchesReference(double ch, double reference) {
    if (reference == 0.0) {
        if (ch >= 0.0 && ch < std::numeric_limits<double>::min())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ch << " is not below the normal reals";
    }
    return Near(ch, reference, 1e-6);
}

}  // namespace

TEST(StatPpchi2, DomainEndsAnswerPromptly) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double use_lngamma = 1234.5;  // a marker: g is ln Gamma(v/2)
    struct Case {
        double p, v, g, expected;  // expected NaN: not a number
    };
    // References from 50-digit quadrature of the density (mpmath); for v = 1.7e308 the
    // quantile lies within 1e-150 relative of v.
    const Case cases[] = {
        {nan, 3.0, use_lngamma, nan},
        {nan, 3000.0, use_lngamma, nan},
        {0.5, nan, 0.0, nan},
        {0.5, 3.0, nan, nan},
        {0.5, 3000.0, nan, nan},
        {0.5, inf, 0.0, nan},
        {1e-20, inf, inf, nan},
        {0.3, 1e14, use_lngamma, 99999992583856.345},  // took seconds
        {0.5, 1e15, use_lngamma, 999999999999999.33},
        {0.5, 1e16, use_lngamma, 9999999999999999.3},        // was about 2v
        {0.5, 1e200, use_lngamma, 9.9999999999999997e+199},  // never returned
        {1e-300, 1e300, use_lngamma, 1e300},
        {0.5, 1.7e308, inf, 1.7e308},
        // At the largest real the quantile lies below it by about 2/3, or above it by a few
        // times 1e154, far within the half ulp (2^970) that rounds to infinity: was infinity
        // for p >= 0.5.
        {0.3, std::numeric_limits<double>::max(), use_lngamma, std::numeric_limits<double>::max()},
        {0.5, std::numeric_limits<double>::max(), use_lngamma, std::numeric_limits<double>::max()},
        {0.9, std::numeric_limits<double>::max(), use_lngamma, std::numeric_limits<double>::max()},
        {1 - 1e-12, std::numeric_limits<double>::max(), use_lngamma,
         std::numeric_limits<double>::max()},
        {6.3545e-58, 2000.01, use_lngamma, 1150.5603588813421},
        {0x1p-1074, 2000.01, use_lngamma, 436.53274457760979},
        {0x1.fffffffffffffp-1, 2000.01, use_lngamma, 2564.3293728796356},
        // The gamma shape v/2 rounds to 0.
        {0.5, 0x1p-1074, 745.0, nan},
        {1 - 0x1p-53, 0x1p-1074, 745.0, nan},
    };
    for (const Case& c : cases) {
        const double g = c.g == use_lngamma ? st::lngamma(0.5 * c.v) : c.g;
        const std::optional<double> ch =
            within_deadline([&] { return st::ppchi2(c.p, c.v, g); }, 5);
        ASSERT_TRUE(ch.has_value()) << "no answer for " << c.p << " " << c.v << " " << g;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(*ch)) << c.p << " " << c.v << " " << g << ": " << *ch;
        } else {
            EXPECT_TRUE(MatchesReference(*ch, c.expected)) << c.p << " " << c.v;
        }
    }
}

namespace {

// The largest relative fall of ppchi2 over `each_side` ulps of p either side of p0.
double largest_fall_near(double p0, double v, int each_side) {
    const double g = st::lngamma(0.5 * v);
    double p = p0;
    for (int k = 0; k < each_side && p > 0.0; ++k) p = std::nextafter(p, 0.0);
    double previous = st::ppchi2(p, v, g);
    double fall = 0.0;
    for (int k = 0; k < 2 * each_side && p < 1.0; ++k) {
        p = std::nextafter(p, 1.0);
        const double ch = st::ppchi2(p, v, g);
        if (previous > 0.0) fall = std::max(fall, (previous - ch) / previous);
        previous = ch;
    }
    return fall;
}

// The lower tail probability at the chi-square value v lambda where lambda < 1 and
// lambda - 1 - ln lambda = phi (lambda by bisection).
double lower_tail_where(double v, double phi) {
    double inner = 1.0, outer = 1e-3;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (inner + outer);
        (mid - 1.0 - std::log(mid) < phi ? inner : outer) = mid;
    }
    return std::exp(st::chi_squared_log_tails(v * inner, v).lower);
}

// The p below which AS 91's steps resolve the quantile of v degrees of freedom to 1e-13,
// by bisection on p: the error 2^-53 p / (x f(x)) of a step on the lower tail (x half the
// quantile, f the gamma density) rises with p up to it.
double resolution_limit(double v) {
    const double a = 0.5 * v;
    const double g = st::lngamma(a);
    double resolved = 0.5, unresolved = 1.0 - 0x1p-53;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (resolved + unresolved);
        const double x = 0.5 * st::ppchi2_log_tail(std::log1p(-mid), true, v, g);
        const double log_error = std::log(mid * 0x1p-53) - (a * std::log(x) - x - g);
        (log_error <= std::log(1e-13) ? resolved : unresolved) = mid;
    }
    return resolved;
}

}  // namespace

TEST(StatPpchi2, RisesOverUlpsOfPAcrossEverySwitchOfMethod) {
    struct Switch {
        const char* what;
        double v, p;
    };
    std::vector<Switch> switches;
    for (double v : {0.001, 0.32, 1.0, 10.0, 1000.0, 2000.0, 2000.01, 1e6, 1e300})
        switches.push_back({"1 - p = 1e-10", v, 1.0 - 1e-10});
    for (double v : {0.5, 1.0, 10.0, 100.0, 500.0})
        switches.push_back({"small chi-square start", v, std::exp(-v / 1.24)});
    for (double v : {0.5, 1.0, 10.0}) {
        // The leading term of the series at 5e-7, below which it is returned at once.
        const double xx = 0.5 * v;
        const double g = st::lngamma(xx);
        const double p = std::exp(xx * std::log(5e-7) - std::log(xx) - g - xx * 0.6931471806);
        switches.push_back({"leading term returned", v, p});
    }
    for (double v : {1.0, 10.0, 100.0, 1000.0, 2000.0})
        switches.push_back({"P below the exponent limit of gammad", v, std::exp(-88.0)});
    switches.push_back({"fall seen at 2000.01", 2000.01, 6.3545e-58});
    for (double v : {2000.01, 1e6, 1e300}) switches.push_back({"median: tail", v, 0.5});
    for (double v : {0.003, 0.01, 0.1, 0.32, 1.0, 10.0, 2000.0})
        switches.push_back({"steps no longer resolve the quantile", v, resolution_limit(v)});
    for (double v : {2000.01, 5000.0}) {
        const double a = 0.5 * v;
        // eta = -0.3, where the coefficients change form (eta = 0.3 lies beyond 1 - p =
        // 2^-53 from 2000 degrees of freedom on), and s = 25, where the scaled erfc does.
        switches.push_back({"eta = -0.3", v, lower_tail_where(v, 0.045)});
        switches.push_back({"s = 25", v, lower_tail_where(v, 625.0 / a)});
    }
    for (const Switch& s : switches) {
        ASSERT_TRUE(s.p > 0.0 && s.p < 1.0) << s.what << " " << s.v;
        EXPECT_LE(largest_fall_near(s.p, s.v, 300), 1e-12)
            << s.what << " v = " << s.v << " p = " << s.p;
    }
}

TEST(StatPpchi2, MeetsAcrossTwoThousandDegreesOfFreedom) {
    // AS 91's steps up to 2000 and the expansion above agree where both hold.
    const double above = std::nextafter(2000.0, 3000.0);
    for (double p : {1e-300, 1e-40, 1e-5, 0.01, 0.5, 0.99, 1 - 1e-9, 1 - 1e-12}) {
        const double at = st::ppchi2(p, 2000.0, st::lngamma(1000.0));
        EXPECT_TRUE(Near(st::ppchi2(p, above, st::lngamma(0.5 * above)), at, 1e-8)) << p;
    }
}

TEST(StatPpchi2, AccurateFromAThousandthToTenToThe300DegreesOfFreedom) {
    // References to 17 digits from 50-digit arithmetic with mpmath: its incomplete gamma up
    // to v = 1e6, beyond that quadrature of the density with 45 + log10(v) digits; roots
    // by the Illinois method.  0 stands for a quantile below the normal reals.
    static const double probabilities[] = {
        0x1p-1074, 1e-300, 1e-100, 1e-20,        1e-5,
        0.01,      0.5,    0.99,   0.9999999999, 0x1.fffffffffffffp-1};
    struct Row {
        double v;
        double expected[std::size(probabilities)];
    };
    const Row rows[] = {
        {0.001,
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0937082582354886e-9, 25.612193799635796,
          51.697806923804739}},
        {0.01,
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 7.0166677652356113e-61, 0.16361202464505486,
          29.953259852328533, 56.177889784626579}},
        {0.1,
         {0.0, 0.0, 0.0, 0.0, 1.1689264114573168e-100, 1.1689264114573064e-40,
          1.1147756881492495e-6, 2.1752548001836192, 34.596081849961515, 60.983139810338179}},
        {2000,
         {436.52849428271529, 467.85672858105686, 937.35770307885342, 1469.3861464798874,
          1741.6375381494671, 1855.816319593285, 1999.3333728539304, 2150.06566417287,
          2428.9991117337558, 2564.3180768494291}},
        {2000.01,
         {436.53274457760979, 467.86116537995839, 937.36438906738462, 1469.3946854714592,
          1741.6468640354634, 1855.8259517510132, 1999.3433728537327, 2150.0760320178534,
          2429.0101166757823, 2564.3293728796356}},
        {2001,
         {436.95358574737474, 468.30046919361589, 938.0263416046455, 1470.2400636223941,
          1742.5701350834538, 1856.7795399173571, 2000.3333728341727, 2151.102444119819,
          2430.0995935242319, 2565.4476638834516}},
        {2500,
         {663.23484313374896, 703.57952740779161, 1280.6256715921757, 1900.3885205709158,
          2209.8090059808481, 2338.4492124289198, 2499.3333649475029, 2667.4328797930135,
          2976.4503147129851, 3125.5180553739813}},
        {5000,
         {2069.4073104142773, 2147.6182844420443, 3162.5376640873504, 4129.4597012674024,
          4584.9163232161576, 4770.3104709622886, 4999.3333491381102, 5235.5718381301101,
          5662.6766909240168, 5865.7551464317677}},
        {1e4,
         {5497.8620163494152, 5632.4554498716628, 7284.761576180167, 8746.0499141573913,
          9408.2748458589731, 9673.9488395776361, 9999.3333412351448, 10331.933577929449,
          10926.105290755267, 11205.650733209574}},
        {1e8,
         {99456974.114769866, 99476988.866833859, 99699448.899938617, 99869067.251818031,
          99939696.795125944, 99967103.414149311, 99999999.333333334, 100032902.46837659,
          100089989.25838855, 100116144.64188131}},
        {1e10,
         {9994560873.1097093, 9994761663.6818386, 9996991780.3779942, 9998690163.8292921,
          9999396864.8192109, 9999671007.6698392, 9999999999.3333333, 10000328998.212687,
          10000899655.767381, 10001161048.001351}},
        {1e12,
         {999945599859.09001, 999947608408.28783, 999969915094.49471, 999986901129.55293,
          999993968545.05672, 999996710050.227, 999999999999.33333, 1000003289955.6555,
          1000008996320.8722, 1000011610081.6307}},
        {1e14,
         {99999455989718.496, 99999476075853.994, 99999699148235.596, 99999869010786.784,
          99999939685347.431, 99999967100475.799, 99999999999999.333, 100000032899530.08,
          100000089962971.92, 100000116100417.93}},
        {1e15,
         {999998279686308.27, 999998343204400.44, 999999048622535.47, 999999585775615.1,
          999999809268296.82, 999999895962563.23, 999999999999999.33, 1000000104037442.7,
          1000000284487839.5, 1000000367141662.2}},
        {1e16,
         {9999994559888312.5, 9999994760750311.0, 9999996991479646.6, 9999998690107359.1,
          9999999396853371.2, 9999999671004731.5, 9999999999999999.3, 10000000328995274.0,
          10000000899629482.0, 10000001161003781.0}},
        {1e20,
         {9.9999999455988734e+19, 9.9999999476074941e+19, 9.9999999699147935e+19,
          9.999999986901073e+19, 9.9999999939685336e+19, 9.9999999967100473e+19, 1.0e+20,
          1.0000000003289953e+20, 1.0000000008996295e+20, 1.0000000011610037e+20}},
        {1e50,
         {1.0000000000000001e+50, 1.0000000000000001e+50, 1.0000000000000001e+50,
          1.0000000000000001e+50, 1.0000000000000001e+50, 1.0000000000000001e+50,
          1.0000000000000001e+50, 1.0000000000000001e+50, 1.0000000000000001e+50,
          1.0000000000000001e+50}},
        {1e100,
         {1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100, 1.0e+100,
          1.0e+100}},
        {1e200,
         {9.9999999999999997e+199, 9.9999999999999997e+199, 9.9999999999999997e+199,
          9.9999999999999997e+199, 9.9999999999999997e+199, 9.9999999999999997e+199,
          9.9999999999999997e+199, 9.9999999999999997e+199, 9.9999999999999997e+199,
          9.9999999999999997e+199}},
        {1e300,
         {1.0000000000000001e+300, 1.0000000000000001e+300, 1.0000000000000001e+300,
          1.0000000000000001e+300, 1.0000000000000001e+300, 1.0000000000000001e+300,
          1.0000000000000001e+300, 1.0000000000000001e+300, 1.0000000000000001e+300,
          1.0000000000000001e+300}},

    };
    for (const Row& row : rows) {
        const double g = st::lngamma(0.5 * row.v);
        for (std::size_t k = 0; k < std::size(probabilities); ++k) {
            const double p = probabilities[k];
            const std::optional<double> ch =
                within_deadline([&] { return st::ppchi2(p, row.v, g); }, 5);
            ASSERT_TRUE(ch.has_value()) << "no answer for " << p << " " << row.v;
            EXPECT_TRUE(MatchesReference(*ch, row.expected[k])) << p << " " << row.v;
        }
    }
}

// ---- tiny and huge shapes, tails far below the reals ----

namespace {

enum class Ask { probability, lower_log_tail, upper_log_tail };

double quantile_for(Ask ask, double p_or_log_tail, double v) {
    const double g = st::lngamma(0.5 * v);
    if (ask == Ask::probability) return st::ppchi2(p_or_log_tail, v, g);
    return st::ppchi2_log_tail(p_or_log_tail, ask == Ask::upper_log_tail, v, g);
}

// ch against a reference: 0 and infinity exactly, anything else within rel.
::testing::AssertionResult AgreesWith(double ch, double reference, double rel) {
    if (reference != 0.0 && std::isfinite(reference)) return Near(ch, reference, rel);
    if (ch == reference) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ch << " is not " << reference;
}

}  // namespace

TEST(StatPpchi2, TinyAndHugeShapesAndTailsAnswerPromptlyAndExactly) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Ask ask;
        double p_or_log_tail, v, expected, rel;
    };
    // References from 50-digit arithmetic (mpmath): roots of its incomplete gamma; for
    // v = 1e300 the roots of lambda - 1 - ln lambda = 2 times v, the tail's other terms
    // lying 1e-298 below; where the gamma quantile passes 1e300 the log tail's negative, its
    // other terms 1e-294 below.  0 is a quantile below half the smallest real, infinity one
    // above the largest.
    const Case cases[] = {
        // ln Gamma(5e-311) = 714.49: every quantile lies below the reals.
        {Ask::probability, 0.0, 1e-310, 0.0, 0.0},        // looped
        {Ask::probability, 0.5, 1e-310, 0.0, 0.0},        // gave +infinity
        {Ask::probability, 0x1p-1074, 1e-310, 0.0, 0.0},  // gave +infinity
        // Q at the smallest real is still below 2^-53 (the far point 200 was the answer).
        {Ask::probability, 1 - 0x1p-53, 1e-20, 0.0, 0.0},
        {Ask::probability, 1 - 0x1p-53, 1e-300, 0.0, 0.0},
        // Q of a tiny shape at x/2 <= 1 (was 2.6e-5 off).
        {Ask::probability, 1 - 1e-11, 1e-12, 2.314504669198035765e-9, 1e-12},
        {Ask::probability, 1 - 0x1p-53, 1e-15, 1.9856388374173111253, 1e-13},
        {Ask::probability, 1 - 0x1p-53, 1e-12, 12.846085572479917517, 1e-13},
        // Beyond what AS 91's steps on the lower tail resolve: the start of a tiny shape,
        // whose ln(v/2) + g cancels, and the refinement where P is near 1.
        {Ask::probability, 1 - 1e-10, 1e-12, 1.5539779273290060376e-87, 1e-12},  // 0.67%
        {Ask::probability, 1 - 1e-9, 1e-11, 1.5540122930982251989e-87, 1e-12},   // 5.5e-4
        {Ask::probability, 1 - 1e-6, 1e-6, 0.16474394690577785988, 1e-12},       // 1.7e-9
        {Ask::probability, 0.9, 1e-3, 3.4319886991683497746e-92, 1e-12},         // 4e-11
        {Ask::probability, 0.99, 1e-3, 2.0937082582354886226e-9, 1e-12},         // 1e-9
        {Ask::probability, 1 - 1e-7, 0.1, 21.619142092877976607, 1e-12},         // 9.7e-12
        {Ask::probability, 0.9999999999, 0.32, 37.523067782872726638, 1e-12},    // 2e-8
        {Ask::lower_log_tail, -1e-20, 1e-20, 0.16474405924144051145, 1e-13},     // gave 200
        {Ask::lower_log_tail, -1e-300, 1e-300, 0.16474405924144051145, 1e-12},
        // Tails of e^-1e300.
        {Ask::upper_log_tail, -1e300, 1e-300, 2.000000000000000105e300, 1e-12},  // 4e300
        {Ask::lower_log_tail, -1e300, 3000, 0.0, 0.0},                           // +infinity
        {Ask::upper_log_tail, -1e300, 3000, 2.000000000000000105e300, 1e-12},    // +infinity
        // The clamp 7.389e300 was the answer of both.
        {Ask::lower_log_tail, -1e300, 1e300, 5.2469097457714875165e298, 1e-13},
        {Ask::upper_log_tail, -1e300, 1e300, 4.5052414957928836035e300, 1e-13},
        // Q = e^(-x/2) for v = 2: x just below the largest real, then beyond it.
        {Ask::upper_log_tail, -8e307, 2.0, 1.5999999999999999776e308, 1e-12},
        {Ask::upper_log_tail, -1.7976931348623157e308, 2.0, inf, 0.0},
        {Ask::upper_log_tail, -1.7976931348623157e308, 3000, inf, 0.0},
        // Near the largest real as degrees of freedom: a quantile within its rounding is that
        // real, one past half its ulp is infinity (1e290 puts the root 1.5e-9 above it).
        {Ask::upper_log_tail, -1.0, 1.7976931348623157e308, 1.7976931348623157e308, 0.0},
        {Ask::upper_log_tail, -1e290, 1.7976931348623157e308, inf, 0.0},
        {Ask::upper_log_tail, -1e293, 0.999999 * 1.7976931348623157e308, 1.7976914219675627e308,
         1e-12},
    };
    for (const Case& c : cases) {
        const std::optional<double> ch =
            within_deadline([&] { return quantile_for(c.ask, c.p_or_log_tail, c.v); }, 5);
        if (!ch) {
            ADD_FAILURE() << "no answer for " << c.p_or_log_tail << " " << c.v;
            continue;
        }
        EXPECT_TRUE(AgreesWith(*ch, c.expected, c.rel))
            << static_cast<int>(c.ask) << " " << c.p_or_log_tail << " " << c.v;
    }
}

namespace {

// The largest relative fall of the quantile of a log tail over `each_side` ulps of the log
// tail either side of t0, stepping the way that the quantile rises (up a lower tail, down
// an upper one).
double largest_log_tail_fall(double t0, bool upper, double v, int each_side) {
    const double g = st::lngamma(0.5 * v);
    const double rising = upper ? -std::numeric_limits<double>::infinity() : 0.0;
    const double falling = upper ? 0.0 : -std::numeric_limits<double>::infinity();
    double t = t0;
    for (int k = 0; k < each_side; ++k) t = std::nextafter(t, falling);
    double previous = st::ppchi2_log_tail(t, upper, v, g);
    double fall = 0.0;
    for (int k = 0; k < 2 * each_side; ++k) {
        t = std::nextafter(t, rising);
        const double ch = st::ppchi2_log_tail(t, upper, v, g);
        if (previous > 0.0) fall = std::max(fall, (previous - ch) / previous);
        previous = ch;
    }
    return fall;
}

}  // namespace

TEST(StatPpchi2, LogTailQuantileRisesAcrossEachChangeOfForm) {
    struct Switch {
        const char* what;
        double v, log_tail;
        bool upper;
    };
    std::vector<Switch> switches;
    for (double v : {0.001, 0.25}) {
        const double at_one = st::chi_squared_log_tails(2.0, v).upper;
        switches.push_back({"x/2 = 1: Q's series, then the fraction", v, at_one, true});
    }
    for (double v : {1e-20, 0.1, 3000.0}) {
        switches.push_back({"the median, lower tail", v, -std::numbers::ln2, false});
        switches.push_back({"the median, upper tail", v, -std::numbers::ln2, true});
    }
    for (double v : {2000.01, 3000.0, 1e100}) {
        const double at_e2 = st::chi_squared_log_tails(v * std::exp(2.0), v).upper;
        switches.push_back({"x/v = e^2: the asymptotic series", v, at_e2, true});
    }
    for (const Switch& s : switches)
        EXPECT_LE(largest_log_tail_fall(s.log_tail, s.upper, s.v, 300), 1e-12)
            << s.what << " v = " << s.v << " log tail = " << s.log_tail;
}
