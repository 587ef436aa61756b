#include "liball/statrank.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "liball/denseop_eigen.hpp"
#include "liball/freeformat.hpp"
#include "liball/run.hpp"

namespace liball::statrank {

namespace {

void require_square_block(const char* member, const Mat8& a) {
    require_contract(a.cols() >= a.rows(), member, "a", a.rows(), "x", a.cols(),
                     "matrix needs at least as many columns as rows");
}

// Eigenvalues (ascending) of the leading square block of a; the vectors are discarded.
std::vector<double> eigenvalues(const Mat8& a) {
    const Index n = a.rows();
    Mat8 vectors(n, n);
    std::vector<double> w(static_cast<std::size_t>(n));
    denseop::syev8(a, w, vectors);
    return w;
}

std::int32_t count_above(const std::vector<double>& w, double tol) {
    std::int32_t rank = 0;
    for (double x : w)
        if (x > tol) ++rank;  // a NaN never counts
    return rank;
}

void write_eigenvalue_line(const std::vector<double>& w) {
    std::string line = "eigenvalues";
    for (double x : w) line += ' ' + ff::text(x);
    say(line);
}

}  // namespace

std::int32_t rankmatrix(const Mat8& a, std::optional<double> tol) {
    require_square_block("rankmatrix:", a);
    return count_above(eigenvalues(a), tol.value_or(default_rank_tol));
}

void rankeigen(const Mat8& a, std::optional<double> tol) {
    require_square_block("rankeigen:", a);
    const std::vector<double> w = eigenvalues(a);
    say("rank: ", count_above(w, tol.value_or(default_rank_tol)));
    write_eigenvalue_line(w);
}

Mat8 corr(const Mat8& v) {
    require_square_block("corr:", v);
    const Index n = v.rows();
    Mat8 r(n, n);
    for (Index k = 0; k < n; ++k) {
        const double vkk = v(k, k);
        if (!(vkk > 0)) continue;
        for (Index j = 0; j < n; ++j) {
            const double vjj = v(j, j);
            if (!(vjj > 0)) continue;
            const double product = vjj * vkk;
            // The product of the two variances can leave the range of doubles while the
            // correlation itself is fine: then take the square roots one by one.
            const bool in_range = product >= std::numeric_limits<double>::min() &&
                                  product <= std::numeric_limits<double>::max();
            const double scale = in_range ? std::sqrt(product) : std::sqrt(vjj) * std::sqrt(vkk);
            r(j, k) = v(j, k) / scale;
        }
    }
    return r;
}

}  // namespace liball::statrank
