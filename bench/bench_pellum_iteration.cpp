// Times one iteration of aux_korvat_snp::pcgru on the one-byte genotype sums against two
// bare dgemv (x v and x' w) on the 8-byte marker matrix of the same genotypes, in the
// same run.
//
// usage: bench_pellum_iteration [NOBS NM [ITERATIONS [SET [REPEATS]]]]
//        (default 5000 45001 100 best 3)
//   SET: best, avx512, avx2 or portable, the instruction set of the loops on the sums
//
// The iteration time is (t(ITERATIONS) - t(0)) / n, where t(m) is the shortest of REPEATS
// calls with maxit = m and n the iterations it ran (fewer than ITERATIONS when it
// converged), so the set-up (preconditioner and right-hand side) cancels out; from 100
// iterations on the true-residual products of every 100th iteration are included.  Also
// times each of the two products on the sums alone and names the instruction set of their
// loops.  Exits 1 when the iteration takes more than half the time of the two dgemv, or
// when the iterations took no measurable time beyond the set-up.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "genoinput/markerop.hpp"
#include "liball/lapack.hpp"
#include "liball/matrix.hpp"
#include "liball/run.hpp"
#include "pellum/aux_korvat_snp.hpp"

#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using liball::Index;

constexpr double bound = 0.5;  // at most this many times two dgemv per iteration

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sums of two allele codes 1 or 2 (2, 3 or 4) with a frequency per SNP.
struct Population {
    genoinput::Genotypes geno;
    std::vector<double> freq;
};

Population population(Index nanim, Index nsnp) {
    Population p{
        genoinput::Genotypes(static_cast<std::int32_t>(nanim), static_cast<std::int32_t>(nsnp)),
        std::vector<double>(static_cast<std::size_t>(nsnp))};
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> freq(0.05, 0.95);
    std::uniform_int_distribution<int> sum(2, 4);
    for (double& f : p.freq) f = freq(gen);
    for (Index i = 0; i < nanim; ++i) {
        auto* sums = p.geno.sums_of(i);
        for (Index j = 0; j < nsnp; ++j) sums[j] = static_cast<std::int8_t>(sum(gen));
    }
    return p;
}

// The 8-byte form of the same marker matrix: a mean column, then the centred genotypes.
liball::Mat8 dense_matrix(const Population& p) {
    liball::Mat8 x(p.geno.nanim(), Index{p.geno.nsnp()} + 1);
    std::fill(x.col(0).begin(), x.col(0).end(), 1.0);
    genoinput::centre_by_animal_rows(p.geno, p.freq, x, 1);
    return x;
}

// Two bare dgemv, best of several repetitions.
double two_dgemv_seconds(const liball::Mat8& x) {
    const Index nobs = x.rows(), nm = x.cols();
    std::vector<double> v(nm, 0.5), w(nobs, 0.25), out_n(nobs), out_t(nm);
    double best = 1e300;
    for (int rep = 0; rep < 10; ++rep) {
        const auto start = Clock::now();
        liball::lapack::gemv('N', nobs, nm, 1.0, x.data(), x.ld(), v.data(), 1, 0.0, out_n.data(),
                             1);
        liball::lapack::gemv('T', nobs, nm, 1.0, x.data(), x.ld(), w.data(), 1, 0.0, out_t.data(),
                             1);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The two products of one iteration on the sums, each the best of several repetitions.
struct ProductSeconds {
    double times, transposed_times;
};

ProductSeconds product_seconds(const genoinput::markerop::ByteMarkers& x) {
    std::vector<double> v(x.cols(), 0.5), w(x.rows(), 0.25), out_n(x.rows()), out_t(x.cols());
    ProductSeconds best{1e300, 1e300};
    for (int rep = 0; rep < 10; ++rep) {
        auto start = Clock::now();
        x.times(v, out_n);
        best.times = std::min(best.times, seconds_since(start));
        start = Clock::now();
        x.transposed_times(w, out_t);
        best.transposed_times = std::min(best.transposed_times, seconds_since(start));
    }
    return best;
}

struct Timed {
    double seconds;
    std::string end_line;
};

Timed time_pcgru(const genoinput::markerop::ByteMarkers& x, const std::vector<double>& y,
                 const std::vector<double>& r, const std::vector<double>& d, std::int32_t maxit) {
    std::vector<double> sol(static_cast<std::size_t>(x.cols()));
    std::ostringstream quiet;
    liball::set_console(&quiet);
    const auto start = Clock::now();
    pellum::aux_korvat_snp::pcgru(x, y, r, d, sol, maxit);
    const double t = seconds_since(start);
    liball::set_console(nullptr);
    std::string text = quiet.str();
    text.pop_back();
    return {t, text.substr(text.rfind('\n') + 1)};
}

// The shortest of several calls with maxit 0 (the set-up alone) and with maxit iterations,
// taken in turns so that a busy machine slows both alike.
struct SolverSeconds {
    Timed set_up, iterations;
};

SolverSeconds solver_seconds(const genoinput::markerop::ByteMarkers& x,
                             const std::vector<double>& y, const std::vector<double>& r,
                             const std::vector<double>& d, std::int32_t maxit, int repeats) {
    SolverSeconds best{{1e300, ""}, {1e300, ""}};
    for (int rep = 0; rep < repeats; ++rep) {
        const Timed t0 = time_pcgru(x, y, r, d, 0);
        const Timed tm = time_pcgru(x, y, r, d, maxit);
        if (t0.seconds < best.set_up.seconds) best.set_up = t0;
        if (tm.seconds < best.iterations.seconds) best.iterations = tm;
    }
    return best;
}

genoinput::markerop::InstructionSet instruction_set_named(const std::string& name,
                                                          const bench::Usage& usage) {
    using genoinput::markerop::InstructionSet;
    for (InstructionSet set : {InstructionSet::best, InstructionSet::avx512, InstructionSet::avx2,
                               InstructionSet::portable}) {
        std::string known = genoinput::markerop::name_of(set);
        known.erase(std::remove(known.begin(), known.end(), '-'), known.end());
        std::transform(known.begin(), known.end(), known.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (known == name) return set;
    }
    usage.fail("unknown instruction set " + name + " (best, avx512, avx2 or portable)");
}

struct Options {
    Index nobs = 5000, nm = 45001;
    std::int32_t iterations = 100;
    genoinput::markerop::InstructionSet set = genoinput::markerop::InstructionSet::best;
    int repeats = 3;
};

Options parse_options(int argc, char** argv) {
    const bench::Usage usage("bench_pellum_iteration [NOBS NM [ITERATIONS [SET [REPEATS]]]]");
    usage.expect_arguments(argc, 0, 5);
    if (argc == 2) usage.fail("NOBS needs NM beside it");
    constexpr long long most = std::numeric_limits<std::int32_t>::max();
    Options o;
    if (argc > 2) {
        o.nobs = usage.integer(argv[1], "NOBS", 1, most);
        o.nm = usage.integer(argv[2], "NM", 2, most);
    }
    if (argc > 3)
        o.iterations = static_cast<std::int32_t>(usage.integer(argv[3], "ITERATIONS", 1, most));
    if (argc > 4) o.set = instruction_set_named(argv[4], usage);
    if (argc > 5) o.repeats = static_cast<int>(usage.integer(argv[5], "REPEATS", 1, 1000));
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    const Index nobs = o.nobs, nm = o.nm;

    const Population p = population(nobs, nm - 1);
    double bare = 0.0;
    {
        const liball::Mat8 x = dense_matrix(p);  // freed before the solver runs
        bare = two_dgemv_seconds(x);
    }

    const genoinput::markerop::ByteMarkers x(p.geno, p.freq, o.set);
    std::vector<double> y(nobs), r(nobs, 1341666.0), d(nm, 1.0 / 30.0);
    std::mt19937_64 gen(7);
    std::normal_distribution<double> phen(1000.0, 1500.0);
    for (double& v : y) v = phen(gen);
    d[0] = 0.0;

    const ProductSeconds products = product_seconds(x);
    const SolverSeconds solver = solver_seconds(x, y, r, d, o.iterations, o.repeats);
    const Timed& t0 = solver.set_up;
    const Timed& tm = solver.iterations;
    // The end line starts with k: k iterations ran if it converged, else maxit.
    const std::int32_t k = std::atoi(tm.end_line.c_str());
    const std::int32_t done = std::min(k, o.iterations);
    std::printf("matrix %lld x %lld (one-byte sums, %s loops), best of %d\n",
                static_cast<long long>(nobs), static_cast<long long>(nm),
                genoinput::markerop::name_of(x.instruction_set()), o.repeats);
    std::printf("two bare dgemv (8-byte): %.4f s\n", bare);
    std::printf("x v on the sums:         %.4f s\n", products.times);
    std::printf("x' w on the sums:        %.4f s\n", products.transposed_times);
    std::printf("pcgru set-up (maxit 0):  %.4f s\n", t0.seconds);
    std::printf("pcgru maxit %d:         %.4f s  (%s)\n", o.iterations, tm.seconds,
                tm.end_line.c_str());
    if (done < 1 || tm.seconds <= t0.seconds) {
        std::printf(
            "the iterations took no measurable time beyond the set-up: "
            "raise ITERATIONS or REPEATS\n");
        return 1;
    }
    const double per_iteration = (tm.seconds - t0.seconds) / done;
    std::printf(
        "one pcgru iteration:     %.4f s over %d iterations (%.2f x two dgemv; bound %.1f)\n",
        per_iteration, done, per_iteration / bare, bound);
    bench::Bounds bounds;
    bounds.at_most("one pcgru iteration / two bare dgemv", per_iteration / bare, bound);
    return bounds.status();
}
