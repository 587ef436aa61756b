/*
 * Tests the timing helpers against a scripted clock. The fixture replaces the clock source so that
 * each reading returns the test's count and rate, then advances the count by step_ and counts the
 * reading. second and ticktock turn those ticks into seconds. stop_watch_init prepares named
 * timers, and stop_watch starts a timer or adds elapsed time to it. Each test sets count_, rate_
 * or step_ before a call, so the order of assignments and calls fixes every expected value.
 */
#include "liball/misc_timing.hpp"

#include <gtest/gtest.h>

#include "liball/clock.hpp"
#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/thrown.hpp"

namespace mt = liball::misc_timing;
using liball::sysclock::Ticks;

namespace {

// A clock that moves only when the test says so, and by `step` ticks at every reading.
class Timing : public testsupport::ConsoleTest {
protected:
    void SetUp() override {
        // The tick is captured before count_ advances, so with step_ 0 every reading repeats
        // count_ exactly, and with step_ 2 successive readings differ by 2 ticks.
        liball::sysclock::set_source([this] {
            Ticks t{count_, rate_};
            count_ += step_;
            ++readings_;
            return t;
        });
    }
    // An empty source is installed again so the lambda capturing this fixture is not left in place
    // after the test.
    void TearDown() override { liball::sysclock::set_source({}); }
    // Builds a set of n timers all named t, for tests that only look at start and total.
    mt::timer_set ready(std::int32_t n) {
        mt::timer_set timers;
        std::vector<std::string> names(static_cast<std::size_t>(n), "t");
        mt::stop_watch_init(n, names, timers);
        return timers;
    }

    std::int32_t count_ = 0, rate_ = 1000, step_ = 0;
    int readings_ = 0;
};

const std::string identification_line = "TIMING: Identification not correct, nothing done\n";

}  // namespace

TEST_F(Timing, SecondIsCountOverRate) {
    count_ = 2500;
    EXPECT_EQ(mt::second(), 2.5f);
    rate_ = 3;
    count_ = 1;
    EXPECT_EQ(mt::second(), static_cast<float>(1.0 / 3.0));
    rate_ = 0;
    // A rate of 0 makes second report -1 instead of dividing.
    EXPECT_EQ(mt::second(), -1.0f);
}

TEST_F(Timing, TicktockByWhichArgumentsAreGiven) {
    count_ = 10000;
    float ovh = 0.5f;
    EXPECT_EQ(mt::ticktock(), 10.0f);
    // A given start value is subtracted, and a given overhead is subtracted as well: 10 - 4 - 0.5
    // = 5.5, with ovh left as it was. Each call takes exactly one reading.
    EXPECT_EQ(mt::ticktock(4.0f), 6.0f);
    EXPECT_EQ(mt::ticktock(4.0f, &ovh), 5.5f);
    EXPECT_EQ(ovh, 0.5f);
    EXPECT_EQ(readings_, 3);
}

TEST_F(Timing, CalibrationGivesTheMeanCostOfAPairOfReadings) {
    step_ = 2;  // every reading costs 2 ms
    float ovh = 99.0f;
    // With no start value the overhead pointer becomes an output. Calibration takes pairs of
    // readings and stores their mean spacing, 2 ticks at rate 1000 = 0.002 s, then returns one
    // more reading.
    const float now = mt::ticktock(std::nullopt, &ovh);
    EXPECT_FLOAT_EQ(ovh, 0.002f);
    // A fresh reading after all the pairs.
    EXPECT_EQ(now, static_cast<float>(2 * (readings_ - 1)) / 1000.0f);
    // The number of calibration pairs is left open; only a lower bound is checked.
    EXPECT_GE(readings_, 19);
}

TEST_F(Timing, ClockWithoutRateReadsMinusOneAndTimesNothing) {
    rate_ = 0;
    step_ = 500;
    float ovh = 9;
    EXPECT_EQ(mt::ticktock(), -1.0f);
    EXPECT_EQ(mt::ticktock(std::nullopt, &ovh), -1.0f);
    // Calibrating against a rateless clock reports zero overhead, not -1.
    EXPECT_EQ(ovh, 0.0f);
    mt::timer_set timers = ready(1);
    mt::stop_watch("start", 1, timers);
    mt::stop_watch("stop ", 1, timers);
    // Both readings are -1, so the stop adds nothing even though the count moved by 500.
    EXPECT_EQ(timers.entries[0].total, 0.0f);
}

TEST_F(Timing, InitSetsUpAtMostTenTimers) {
    mt::timer_set timers;
    timers.count = 4;
    timers.entries[0].total = 7;
    std::vector<std::string> names(11, "name");
    // More than ten timers is refused with a message, leaving count and every entry as they were.
    mt::stop_watch_init(11, names, timers);
    EXPECT_EQ(console.str(), "TIMING: Initialization of timers omitted several\n");
    EXPECT_EQ(timers.count, 4);
    EXPECT_EQ(timers.entries[0].total, 7.0f);

    console.clear();
    names = {"solve", "a name longer than sixteen"};
    timers.entries[2].total = 3;
    mt::stop_watch_init(2, names, timers);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(timers.count, 2);
    // Names are padded with spaces or cut to exactly 16 characters.
    EXPECT_EQ(timers.entries[0].name, "solve           ");
    EXPECT_EQ(timers.entries[1].name, "a name longer th");
    EXPECT_EQ(timers.entries[0].total, 0.0f);
    EXPECT_EQ(timers.entries[2].total, 3.0f);  // beyond n: kept

    mt::stop_watch_init(10, std::vector<std::string>(10, "x"), timers);
    EXPECT_EQ(timers.count, 10);
    // A negative count is stored as given, and the names from the previous set-up stay in place.
    mt::stop_watch_init(-1, {}, timers);
    EXPECT_EQ(timers.count, -1);
    EXPECT_EQ(timers.entries[9].name, "x               ");
    // Fewer names than timers is a contract violation reported with both counts.
    EXPECT_EQ(testsupport::thrown_by([&] { mt::stop_watch_init(3, names, timers); }),
              testsupport::contract_violation("stop_watch_init: 3 timers but 2 names"));
}

TEST_F(Timing, StartStopPairsAccumulate) {
    mt::timer_set timers = ready(2);
    count_ = 1000;
    // Timer 2 is entries[1]: timer numbers are 1-based.
    mt::stop_watch("start", 2, timers);
    count_ = 1250;
    mt::stop_watch("stop", 2, timers);
    count_ = 3000;
    mt::stop_watch("start", 2, timers);
    count_ = 3500;
    mt::stop_watch("stop", 2, timers);
    // The total is 1.25 - 1.0 plus 3.5 - 3.0 = 0.75 s.
    EXPECT_FLOAT_EQ(timers.entries[1].total, 0.75f);
    // A second stop without a new start counts from the same start again.
    count_ = 4000;
    mt::stop_watch("stop", 2, timers);
    // start stays at 3.0 after a stop, so 4.0 - 3.0 adds 1.0.
    EXPECT_FLOAT_EQ(timers.entries[1].total, 1.75f);
    EXPECT_EQ(timers.entries[0].total, 0.0f);
    // A stop with no start since the set-up adds the whole reading.
    mt::stop_watch("stop", 1, timers);
    EXPECT_FLOAT_EQ(timers.entries[0].total, 4.0f);
    EXPECT_EQ(console.str(), "");
}

TEST_F(Timing, OnlyTheFirstFourCharactersOfTheActionDecide) {
    struct Case {
        const char* action;
        float start, total;  // the timer after the call, from start 1 s and total 0
        const char* line;
    };
    // Matching is case-sensitive, and an action shorter than four characters never matches. The
    // message pads the action to five characters.
    const std::vector<Case> cases = {
        {"start", 5, 0, ""},
        {"stare", 5, 0, ""},
        {"stop ", 1, 4, ""},
        {"stopx", 1, 4, ""},
        {"reset", 1, 0, "TIMING: No supported action given:  reset\n"},
        {"sta", 1, 0, "TIMING: No supported action given:  sta  \n"},
        {"Start", 1, 0, "TIMING: No supported action given:  Start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        console.clear();
        mt::timer_set timers = ready(1);
        // With start at 1 s, a stop at 5 s adds 4.
        timers.entries[0].start = 1;
        count_ = 5000;
        mt::stop_watch(c.action, 1, timers);
        EXPECT_EQ(timers.entries[0].start, c.start);
        EXPECT_EQ(timers.entries[0].total, c.total);
        EXPECT_EQ(console.str(), c.line);
    }
}

TEST_F(Timing, TimerNumbersOutsideTheSetChangeNothing) {
    mt::timer_set timers = ready(3);
    count_ = 5000;
    // Timer 0, negative numbers and numbers past count are each rejected with a message before the
    // clock is read.
    for (std::int32_t i : {4, 0, -1}) mt::stop_watch("start", i, timers);
    EXPECT_EQ(console.str(), identification_line + identification_line + identification_line);
    for (const auto& e : timers.entries) EXPECT_EQ(e.start, 0.0f);
    EXPECT_EQ(readings_, 0);
}

TEST(SystemClock, MillisecondTicksThatDoNotRunBackwards) {
    // No fixture here, so the default source is read.
    const Ticks a = liball::sysclock::read();
    const Ticks b = liball::sysclock::read();
    EXPECT_EQ(a.rate, 1000);
    EXPECT_GE(b.count, a.count);
    EXPECT_GE(mt::second(), 0.0f);
}
