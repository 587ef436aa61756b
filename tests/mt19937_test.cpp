/*
 * Tests the liball mt19937 generator through its shared globals, the word array mt and the index
 * mti, and its draw function grnd, which turns each 32-bit output word into a double. Outputs are
 * checked against the standard library's std::mt19937 and against known words, using from_word to
 * map a word to the double grnd should return. Some tests write mt and mti directly to force the
 * unseeded start, a block refill or a zero word. Every test that draws first sets that shared
 * state itself, so no test depends on another having run before it.
 */
#include "liball/mt19937.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace mt = liball::mt19937;

namespace {

// Maps word y to (y + 0.5) / 2^32, which lies strictly inside (0, 1): 0 gives 2^-33 and 0xFFFFFFFF
// gives 1 - 2^-33.
double from_word(std::uint32_t y) { return (static_cast<double>(y) + 0.5) * 0x1p-32; }

std::vector<double> draws(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(mt::grnd());
    return v;
}

}  // namespace

TEST(Mt19937, UnseededFirstDrawSeedsWith4357) {
    // An index above n_words marks the generator as unseeded, so the next draw must seed it before
    // it outputs a word.
    mt::mti = mt::n_words + 1;
    double first = mt::grnd();
    EXPECT_EQ(mt::mti, 1);
    EXPECT_EQ(first, from_word(3510405877u));
    EXPECT_NEAR(first, 0.8173300599, 1e-10);

    mt::sgrnd(4357);
    EXPECT_EQ(mt::mt[0], 4357u);
    EXPECT_EQ(mt::mt[1], 0x11EFE201u);
    EXPECT_EQ(mt::mt[2], 0x6D9307CDu);
    EXPECT_EQ(mt::mti, mt::n_words);
    EXPECT_EQ(mt::grnd(), first);
}

TEST(Mt19937, InitGenrandMatchesTheReferenceGenerator) {
    mt::init_genrand(5489);
    EXPECT_EQ(mt::grnd(), from_word(3499211612u));
    EXPECT_EQ(mt::grnd(), from_word(581869302u));
    EXPECT_EQ(mt::grnd(), from_word(3890346734u));

    // Three blocks and a bit, against the standard library's MT19937 (same seeding rule).
    for (std::uint32_t seed : {5489u, 1u, 0xFFFFFFFFu}) {
        mt::init_genrand(static_cast<std::int32_t>(seed));
        std::mt19937 reference(seed);
        for (int i = 0; i < 3 * mt::n_words + 10; ++i)
            ASSERT_EQ(mt::grnd(), from_word(static_cast<std::uint32_t>(reference())))
                << "seed " << seed << " draw " << i;
    }
}

TEST(Mt19937, NewBlockEvery624Draws) {
    mt::init_genrand(5489);
    // After 623 draws, mti is 623; the 624th draw leaves mti at n_words, and only the 625th
    // refills the block and resets mti to 1.
    draws(mt::n_words - 1);
    EXPECT_EQ(mt::mti, mt::n_words - 1);
    auto old_first_word = mt::mt[0];
    mt::grnd();
    EXPECT_EQ(mt::mti, mt::n_words);
    EXPECT_EQ(mt::mt[0], old_first_word);  // no refill until the next draw
    mt::grnd();
    EXPECT_EQ(mt::mti, 1);
    EXPECT_NE(mt::mt[0], old_first_word);

    // The 10000th output of MT19937 seeded with 5489 is a published check value.
    mt::init_genrand(5489);
    draws(9999);
    EXPECT_EQ(mt::grnd(), from_word(4123659995u));
}

TEST(Mt19937, SgrndRestartsTheStream) {
    mt::sgrnd(12345);
    EXPECT_EQ(
        mt::mt[623], 12345u * [] {
            std::uint32_t p = 1;
            for (int i = 0; i < 623; ++i) p *= 69069u;
            return p;
        }());
    std::vector<double> first = draws(700);
    mt::sgrnd(12345);
    EXPECT_EQ(draws(700), first);

    mt::sgrnd(12345);
    draws(100);
    mt::sgrnd(12345);  // in the middle of a block
    EXPECT_EQ(mt::mti, mt::n_words);
    EXPECT_EQ(draws(50), std::vector<double>(first.begin(), first.begin() + 50));
}

TEST(Mt19937, ResultIsNeverZeroOrOne) {
    mt::init_genrand(1);
    // With mti set to 10, the next draw reads the zeroed word and must return the smallest output,
    // 2^-33.
    mt::mt[10] = 0;  // tempering maps 0 to 0
    mt::mti = 10;
    EXPECT_EQ(mt::grnd(), 0x1p-33);
    EXPECT_EQ(from_word(0xFFFFFFFFu), 1 - 0x1p-33);
    EXPECT_LT(from_word(0xFFFFFFFFu), 1.0);
}

TEST(Mt19937, TemperingShifts) {
    struct Case {
        std::uint32_t y, u, s, t, l;
    } cases[] = {
        {0x80000001u, 0x00100000u, 0x00000080u, 0x00008000u, 0x00002000u},
        {0xFFFFFFFFu, 0x001FFFFFu, 0xFFFFFF80u, 0xFFFF8000u, 0x00003FFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mt::tshftu(c.y), c.u);
        EXPECT_EQ(mt::tshfts(c.y), c.s);
        EXPECT_EQ(mt::tshftt(c.y), c.t);
        EXPECT_EQ(mt::tshftl(c.y), c.l);
    }
}
