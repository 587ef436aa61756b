// Times the chi-square quantile (stat::ppchi2) over a grid of degrees of freedom from 1e-3
// to 1e300 and probabilities from the smallest subnormal to the last real below 1: the
// mean time per call for each decade of degrees of freedom and the slowest single call.
//
// usage: bench_ppchi2 [repeats]   (default 5; the best time of the repeats counts)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "liball/stat.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

std::vector<double> probabilities() {
    std::vector<double> p = {0x1p-1074, 1e-300, 1e-100, 1e-40, 1e-12, 1e-5, 0.01, 0.1,
                             0.5,       0.9,    0.99,   1 - 1e-6, 1 - 1e-10, 1 - 1e-12,
                             0x1.fffffffffffffp-1};
    return p;
}

// The best over `repeats` of the time of one call, in seconds.
double best_time(double p, double v, double g, int repeats, double& sink) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const Clock::time_point start = Clock::now();
        sink += liball::stat::ppchi2(p, v, g);
        best = std::min(best, seconds_between(start, Clock::now()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<double> ps = probabilities();
    double sink = 0.0;
    double slowest = 0.0, slowest_v = 0.0, slowest_p = 0.0;
    std::printf("%10s %14s %14s\n", "v", "mean us/call", "max us/call");
    for (double v : {1e-3, 0.3, 1.0, 10.0, 100.0, 1000.0, 2000.0, 2000.01, 1e4, 1e6, 1e10,
                     1e15, 1e16, 1e50, 1e100, 1e200, 1e300}) {
        const double g = liball::stat::lngamma(0.5 * v);
        double total = 0.0, worst = 0.0;
        for (double p : ps) {
            const double t = best_time(p, v, g, repeats, sink);
            total += t;
            worst = std::max(worst, t);
            if (t > slowest) {
                slowest = t;
                slowest_v = v;
                slowest_p = p;
            }
        }
        std::printf("%10.3g %14.2f %14.2f\n", v, 1e6 * total / ps.size(), 1e6 * worst);
    }
    std::printf("slowest call: %.2f us at v = %g, p = %g (checksum %g)\n", 1e6 * slowest,
                slowest_v, slowest_p, sink);
    return 0;
}
