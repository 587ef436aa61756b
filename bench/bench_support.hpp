// Shared by the benchmark programs: strict reading of their arguments (a malformed or
// incomplete list ends the run with the usage and status 2, never with a silent default),
// and the bounds a run must keep (each missed one is named, and the status is then 1).
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

class Usage {
public:
    // synopsis: the program's name and its arguments, "bench_chol [ORDER [REPEATS]]".
    explicit Usage(std::string synopsis) : synopsis_(std::move(synopsis)) {}

    [[noreturn]] void fail(const std::string& what) const {
        const std::string program = synopsis_.substr(0, synopsis_.find(' '));
        std::fprintf(stderr, "%s: %s\nusage: %s\n", program.c_str(), what.c_str(),
                     synopsis_.c_str());
        std::exit(2);
    }

    // Requires from least to most arguments after the program's name.
    void expect_arguments(int argc, int least, int most) const {
        const int given = argc - 1;
        if (given < least || given > most)
            fail("expected " +
                 (least == most ? std::to_string(least)
                                : std::to_string(least) + " to " + std::to_string(most)) +
                 " arguments, given " + std::to_string(given));
    }

    // The argument as a whole integer from least to most.
    long long integer(std::string_view text, const char* name, long long least,
                      long long most) const {
        long long v = 0;
        const char* end = text.data() + text.size();
        const auto res = std::from_chars(text.data(), end, v);
        if (res.ec != std::errc() || res.ptr != end || v < least || v > most)
            fail(std::string(name) + " must be an integer from " + std::to_string(least) + " to " +
                 std::to_string(most) + ", not \"" + std::string(text) + "\"");
        return v;
    }

private:
    std::string synopsis_;
};

// The bounds of one run: each measured value against the most it may be.
class Bounds {
public:
    // Whether measured is at most limit (a NaN is not); a missed bound is kept for status().
    bool at_most(const std::string& what, double measured, double limit) {
        if (measured <= limit) return true;
        missed_.push_back({what, measured, limit});
        return false;
    }

    // Prints a line for each missed bound; 1 when one was missed, else 0.
    int status() const {
        for (const Missed& m : missed_)
            std::printf("OVER THE BOUND: %s = %.4g, bound %.4g\n", m.what.c_str(), m.measured,
                        m.limit);
        return missed_.empty() ? 0 : 1;
    }

private:
    struct Missed {
        std::string what;
        double measured, limit;
    };
    std::vector<Missed> missed_;
};

}  // namespace bench
