/*
 * Checks the Taus88 generator: its three-word state kept in module storage, a local copy loaded
 * from that state, and the ways to seed it from given words, the clock, the keyboard or printed
 * seeds. A seed guard moves small non-negative words down by 1023, and each test compares the
 * stored state through the support helpers. TearDown restores the real clock after tests that
 * install a fake one.
 */
#include "liball/ecuyer_random.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "liball/run.hpp"
#include "liball/time_of_day.hpp"
#include "support/taus88_state.hpp"

namespace er = liball::ecuyer_random;
using testsupport::taus88::State;
using testsupport::taus88::state;
using testsupport::taus88::stored;

namespace {

// Each test may fake the clock; the real one is back afterwards.
class Taus88Test : public testsupport::taus88::Fixture {
protected:
    void TearDown() override { liball::time_of_day::set_source(nullptr); }
};

}  // namespace

TEST_F(Taus88Test, FirstStepsFromTheInitialState) {
    er::Taus88 g = er::Taus88::load();
    EXPECT_EQ(g.next_word(), -1038892402);
    EXPECT_EQ(g.z1, 5054483u);
    EXPECT_EQ(static_cast<std::int32_t>(g.z2), -73088);
    EXPECT_EQ(g.z3, 1033895965u);

    double u1 = er::taus88();
    EXPECT_EQ(state(), (State{5054483, -73088, 1033895965}));
    // The uniform is the output word times a scale plus 0.5.
    EXPECT_EQ(u1, -1038892402 * 2.3283064365e-10 + 0.5);
    EXPECT_NEAR(u1, 0.2581140134, 1e-10);
    EXPECT_NEAR(er::taus88(), 0.6790318808, 1e-10);
}

TEST_F(Taus88Test, OutputWordMapsStrictlyInsideTheUnitInterval) {
    struct Case {
        std::int32_t word;
        double u;
    } cases[] = {{0, 0.5}, {INT32_MIN, 8.31e-12}, {INT32_MAX, 1 - 2.41e-10}};
    for (const auto& c : cases) {
        // INT32_MIN gives about 8.31e-12 and INT32_MAX about 1 - 2.41e-10, so neither end of the
        // word range reaches 0 or 1.
        double u = c.word * er::taus88_scale + 0.5;
        EXPECT_GT(u, 0.0);
        EXPECT_LT(u, 1.0);
        EXPECT_NEAR(u, c.u, 0.01e-10) << c.word;
    }
}

TEST_F(Taus88Test, LocalCopyGivesTheSameStreamAsTheModuleState) {
    er::Taus88 g = er::Taus88::load();
    double local[5];
    for (double& u : local) u = g.next();
    // Drawing through the local copy does not advance the module state, so the module then gives
    // the same five numbers and ends where the copy ended.
    for (double u : local) EXPECT_EQ(er::taus88(), u);
    EXPECT_EQ(state(), stored(g));
}

TEST_F(Taus88Test, SeedGuardMovesOnlyDegenerateWords) {
    struct Case {
        State seeds, stored;
    } cases[] = {
        {{0, 0, 0}, {-1023, -1023, -1023}},
        {{1, 7, 15}, {-1022, -1016, -1008}},
        {{2, 8, 16}, {2, 8, 16}},
        {{-1, -5, -100}, {-1, -5, -100}},
        {{INT32_MIN, 1, 16}, {INT32_MIN, -1022, 16}},
    };
    // A non-negative word below 2, 8 or 16, in the first, second or third place, loses 1023. So 7
    // in second place becomes -1016 while 8 there is kept, and negative words, INT32_MIN included,
    // are left as they are.
    for (const auto& c : cases) {
        er::init_seeds(c.seeds[0], c.seeds[1], c.seeds[2]);
        EXPECT_EQ(state(), c.stored);
    }
}

TEST_F(Taus88Test, ClockSeedsTakeMinuteSecondAndMillisecond) {
    struct Case {
        liball::time_of_day::LocalTime time;
        State stored;
    } cases[] = {{{0, 5, 12}, {-1023, -1018, -1011}}, {{30, 45, 500}, {30, 45, 500}}};
    static liball::time_of_day::LocalTime fake;
    // The captureless lambda reads the static, so each case only has to set it.
    liball::time_of_day::set_source([] { return fake; });
    for (const auto& c : cases) {
        fake = c.time;
        // Minute, second and millisecond become the three words and pass the same guard; 0, 5 and
        // 12 all fall below their limits.
        er::get_clock_seeds();
        EXPECT_EQ(state(), c.stored);
    }
}

TEST_F(Taus88Test, SystemClockGivesTimeOfDayFields) {
    liball::time_of_day::LocalTime t = liball::time_of_day::now();
    EXPECT_GE(t.minute, 0);
    EXPECT_LE(t.minute, 59);
    EXPECT_GE(t.second, 0);
    EXPECT_LE(t.second, 60);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
}

TEST_F(Taus88Test, KeyboardSeedsArePromptedReadAndGuarded) {
    std::istringstream in("100, 0\n 9 rest of line\n");
    // The record continues onto the second line for its third word and drops the rest of that
    // line; the guard moves 0 and 9 to -1023 and -1014.
    er::get_keyb_seeds(in);
    EXPECT_EQ(console.str(), "random seeds?\n");
    EXPECT_EQ(state(), (State{100, -1023, -1014}));
}

TEST_F(Taus88Test, KeyboardSeedsThatAreNotIntegersAreAnInputError) {
    // A non-integer, a missing third word and a real number each fail without storing any seed.
    for (const char* text : {"1 2 x\n", "1 2\n", "1.5 2 3\n"}) {
        std::istringstream in(text);
        EXPECT_THROW(er::get_keyb_seeds(in), liball::InputError) << text;
        EXPECT_EQ(state(), (State{1234, -4567, 7890})) << text;
    }
}

TEST_F(Taus88Test, PrintedSeedsContinueTheStream) {
    for (int i = 0; i < 17; ++i) er::taus88();
    er::print_seeds();
    std::istringstream printed(console.str());
    std::int32_t i1, i2, i3;
    ASSERT_TRUE(printed >> i1 >> i2 >> i3);
    EXPECT_EQ((State{i1, i2, i3}), state());

    double next[4];
    for (double& u : next) u = er::taus88();
    // Seeding with zeros first changes the state, so the matching draws can only come from
    // reseeding with the printed words.
    er::init_seeds(0, 0, 0);
    er::init_seeds(i1, i2, i3);
    for (double u : next) EXPECT_EQ(er::taus88(), u);
}
