// Times the generalised Cholesky solve (denseop::solvs8f) on a G-like symmetric positive
// definite matrix against LAPACK's dpotrf on the same matrix, in the same run.
//
// usage: bench_chol [ORDER [REPEATS]]   (default 5001, 3; the best time of the repeats counts)
// Exits 1 when solvs8f takes more than 3 times dpotrf, or a factorisation goes wrong.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "liball/denseop_chol.hpp"
#include "liball/lapack.hpp"
#include "liball/matrix.hpp"

#include "bench_support.hpp"

using liball::Index;
using liball::Mat8;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// X X' / k + 0.05 I for a centred genotype-like X of n rows and k columns, with a first
// row and column coupling every equation to the first, as an overall mean does.
Mat8 g_like_matrix(Index n, Index k) {
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> freq(0.05, 0.95);
    std::uniform_real_distribution<double> u(0, 1);
    Mat8 x(n, k);
    for (Index j = 0; j < k; ++j) {
        const double p = freq(gen);
        for (Index i = 0; i < n; ++i) {
            const double v = u(gen);
            const int copies = (v < p * p) ? 2 : (v < p * p + 2 * p * (1 - p)) ? 1 : 0;
            x(i, j) = copies - 2 * p;
        }
    }
    Mat8 a(n, n);
    liball::lapack::syrk('L', 'N', n, k, 1.0 / static_cast<double>(k), x.data(), x.ld(), 0.0,
                         a.data(), a.ld());
    for (Index i = 0; i < n; ++i) a(i, i) += 0.05;
    for (Index i = 1; i < n; ++i) a(i, 0) = 0.1;
    a(0, 0) = static_cast<double>(n);
    liball::mirror_lower(a);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Usage usage("bench_chol [ORDER [REPEATS]]");
    usage.expect_arguments(argc, 0, 2);
    const Index n = argc > 1 ? usage.integer(argv[1], "ORDER", 1, 1000000) : 5001;
    const int repeats = argc > 2 ? static_cast<int>(usage.integer(argv[2], "REPEATS", 1, 1000)) : 3;
    bool sound = true;
    const Mat8 a = g_like_matrix(n, 2000);
    std::vector<double> b(static_cast<std::size_t>(n)), x(b.size());
    for (Index i = 0; i < n; ++i) b[i] = std::sin(static_cast<double>(i));

    double best_solve = 1e300, best_potrf = 1e300, best_factor = 1e300, best_copy = 1e300;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::int32_t rank = 0;
        liball::denseop::solvs8f(a, b, x, &rank);
        best_solve = std::min(best_solve, seconds_since(start));
        if (rank != n) {
            std::printf("unexpected rank %d\n", rank);
            sound = false;
        }

        start = std::chrono::steady_clock::now();
        Mat8 w = a;
        best_copy = std::min(best_copy, seconds_since(start));
        start = std::chrono::steady_clock::now();
        const int info = liball::lapack::potrf('L', n, w.data(), w.ld());
        best_potrf = std::min(best_potrf, seconds_since(start));
        if (info != 0) {
            std::printf("dpotrf info %d\n", info);
            sound = false;
        }

        w = a;
        start = std::chrono::steady_clock::now();
        liball::denseop::chols8(w);
        best_factor = std::min(best_factor, seconds_since(start));
    }

    // Relative residual of the last solve.
    std::vector<double> res = b;
    liball::lapack::symv('L', n, -1.0, a.data(), a.ld(), x.data(), 1, 1.0, res.data(), 1);
    const double rel =
        liball::lapack::nrm2(n, res.data(), 1) / liball::lapack::nrm2(n, b.data(), 1);

    std::printf("order %lld, best of %d\n", static_cast<long long>(n), repeats);
    std::printf("solvs8f (copy, factor, solve)  %.3f s\n", best_solve);
    std::printf("fresh full copy of the matrix  %.3f s (outside the dpotrf time)\n", best_copy);
    std::printf("chols8 alone                   %.3f s\n", best_factor);
    std::printf("dpotrf                         %.3f s\n", best_potrf);
    std::printf("ratio solvs8f / dpotrf         %.2f (bound 3)\n", best_solve / best_potrf);
    std::printf("ratio chols8 / dpotrf          %.2f\n", best_factor / best_potrf);
    std::printf("relative residual              %.2e\n", rel);
    bench::Bounds bounds;
    bounds.at_most("solvs8f / dpotrf", best_solve / best_potrf, 3.0);
    const int status = bounds.status();
    return sound ? status : 1;
}
