// Times the chi-square quantile (stat::ppchi2) over a grid of degrees of freedom from 1e-3
// to 1e300 and probabilities from the smallest subnormal to the last real below 1, then
// the quantile of a log tail (stat::ppchi2_log_tail) over both tails of e^-1e-300 to
// e^-1.8e308 and degrees of freedom from 1e-300 to 1e300: the mean time per call for each
// degrees of freedom and the slowest single call.
//
// usage: bench_ppchi2 [repeats]   (default 5; the best time of the repeats counts)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

#include "liball/stat.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

std::vector<double> probabilities() {
    std::vector<double> p = {0x1p-1074, 1e-300,   1e-100,    1e-40,     1e-12,
                             1e-5,      0.01,     0.1,       0.5,       0.9,
                             0.99,      1 - 1e-6, 1 - 1e-10, 1 - 1e-12, 0x1.fffffffffffffp-1};
    return p;
}

// Log tails; each is asked of the lower and of the upper tail.
std::vector<double> log_tails() {
    return {-1e-300, -1e-20, -1e-5, -0.5, -10.0, -1e3, -1e20, -1e300, -1.7976931348623157e308};
}

// The best over `repeats` of the time of one call, in seconds.
double best_time(const std::function<double()>& call, int repeats, double& sink) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const Clock::time_point start = Clock::now();
        sink += call();
        best = std::min(best, seconds_between(start, Clock::now()));
    }
    return best;
}

struct Slowest {
    double seconds = 0.0, v = 0.0, argument = 0.0;
};

// One line per degrees of freedom: the mean and the largest time of call(x, v, g) over
// the arguments x.
void time_rows(const char* argument_name, std::initializer_list<double> dfs,
               const std::vector<double>& arguments,
               const std::function<double(double, double, double)>& call, int repeats) {
    double sink = 0.0;
    Slowest slowest;
    std::printf("%10s %14s %14s\n", "v", "mean us/call", "max us/call");
    for (double v : dfs) {
        const double g = liball::stat::lngamma(0.5 * v);
        double total = 0.0, worst = 0.0;
        for (double x : arguments) {
            const double t = best_time([&] { return call(x, v, g); }, repeats, sink);
            total += t;
            worst = std::max(worst, t);
            if (t > slowest.seconds) slowest = {t, v, x};
        }
        std::printf("%10.3g %14.2f %14.2f\n", v,
                    1e6 * total / static_cast<double>(arguments.size()), 1e6 * worst);
    }
    std::printf("slowest call: %.2f us at v = %g, %s = %g (checksum %g)\n", 1e6 * slowest.seconds,
                slowest.v, argument_name, slowest.argument, sink);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    time_rows(
        "p",
        {1e-3, 0.3, 1.0, 10.0, 100.0, 1000.0, 2000.0, 2000.01, 1e4, 1e6, 1e10, 1e15, 1e16, 1e50,
         1e100, 1e200, 1e300},
        probabilities(), [](double p, double v, double g) { return liball::stat::ppchi2(p, v, g); },
        repeats);
    std::printf("\nquantile of a log tail, both tails\n");
    time_rows(
        "log tail", {1e-300, 1e-20, 1e-12, 1e-3, 1.0, 1000.0, 2000.01, 3000.0, 1e6, 1e100, 1e300},
        log_tails(),
        [](double t, double v, double g) {
            return liball::stat::ppchi2_log_tail(t, false, v, g) +
                   liball::stat::ppchi2_log_tail(t, true, v, g);
        },
        repeats);
    return 0;
}
