// Times one iteration of aux_korvat_snp::pcgru against two bare dgemv (x v and x' w) on
// a matrix of the same size, in the same run.
//
// usage: bench_pellum_iteration [NOBS NM [ITERATIONS]]   (default 5000 45001 100)
//
// The iteration time is (t(ITERATIONS) - t(0)) / n, where t(m) is the time of a call with
// maxit = m and n the iterations it ran (fewer than ITERATIONS when it converged), so the
// set-up (preconditioner and right-hand side) cancels out; from 100 iterations on the
// true-residual products of every 100th iteration are included.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "liball/lapack.hpp"
#include "liball/matrix.hpp"
#include "liball/run.hpp"
#include "pellum/aux_korvat_snp.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A mean column and centred genotypes -2p, 1-2p, 2-2p.
liball::Mat8 marker_matrix(liball::Index nobs, liball::Index nm) {
    liball::Mat8 x(nobs, nm);
    std::mt19937_64 gen(42);
    std::uniform_int_distribution<int> code(0, 2);
    std::uniform_real_distribution<double> freq(0.05, 0.95);
    for (liball::Index i = 0; i < nobs; ++i) x(i, 0) = 1.0;
    for (liball::Index j = 1; j < nm; ++j) {
        const double p = freq(gen);
        for (double& v : x.col(j)) v = code(gen) - 2.0 * p;
    }
    return x;
}

struct Timed {
    double seconds;
    std::string end_line;
};

Timed time_pcgru(const liball::Mat8& x, const std::vector<double>& y,
                 const std::vector<double>& r, const std::vector<double>& d,
                 std::int32_t maxit) {
    std::vector<double> sol(static_cast<std::size_t>(x.cols()));
    std::ostringstream quiet;
    liball::set_console(&quiet);
    const auto start = Clock::now();
    liball::aux_korvat_snp::pcgru(x, y, r, d, sol, maxit);
    const double t = seconds_since(start);
    liball::set_console(nullptr);
    std::string text = quiet.str(), last;
    text.pop_back();
    last = text.substr(text.rfind('\n') + 1);
    return {t, last};
}

}  // namespace

int main(int argc, char** argv) {
    const liball::Index nobs = argc > 2 ? std::atoll(argv[1]) : 5000;
    const liball::Index nm = argc > 2 ? std::atoll(argv[2]) : 45001;
    const std::int32_t iterations = argc > 3 ? std::atoi(argv[3]) : 100;

    const liball::Mat8 x = marker_matrix(nobs, nm);
    std::vector<double> y(nobs), r(nobs, 1341666.0), d(nm, 1.0 / 30.0);
    std::mt19937_64 gen(7);
    std::normal_distribution<double> phen(1000.0, 1500.0);
    for (double& v : y) v = phen(gen);
    d[0] = 0.0;

    // Two bare dgemv, best of several repetitions.
    std::vector<double> v(nm, 0.5), w(nobs, 0.25), out_n(nobs), out_t(nm);
    double bare = 1e300;
    for (int rep = 0; rep < 10; ++rep) {
        const auto start = Clock::now();
        liball::lapack::gemv('N', nobs, nm, 1.0, x.data(), x.ld(), v.data(), 1, 0.0,
                             out_n.data(), 1);
        liball::lapack::gemv('T', nobs, nm, 1.0, x.data(), x.ld(), w.data(), 1, 0.0,
                             out_t.data(), 1);
        bare = std::min(bare, seconds_since(start));
    }

    const Timed t0 = time_pcgru(x, y, r, d, 0);
    const Timed tm = time_pcgru(x, y, r, d, iterations);
    // The end line starts with k: k iterations ran if it converged, else maxit.
    const std::int32_t k = std::atoi(tm.end_line.c_str());
    const std::int32_t done = std::min(k, iterations);
    const double per_iteration = (tm.seconds - t0.seconds) / done;
    std::printf("matrix %lld x %lld\n", static_cast<long long>(nobs), static_cast<long long>(nm));
    std::printf("two bare dgemv:          %.4f s\n", bare);
    std::printf("pcgru set-up (maxit 0):  %.4f s\n", t0.seconds);
    std::printf("pcgru maxit %d:         %.4f s  (%s)\n", iterations, tm.seconds,
                tm.end_line.c_str());
    std::printf("one pcgru iteration:     %.4f s over %d iterations (%.2f x two dgemv; bound 3)\n",
                per_iteration, done, per_iteration / bare);
    return per_iteration <= 3.0 * bare ? 0 : 1;
}
