#include "liball/halfstored.hpp"

#include <cmath>
#include <string>

#include "liball/run.hpp"

namespace liball::halfstored {

namespace {

// AS 6 tolerances.  A pivot whose remainder w is at most eta times its diagonal element
// counts as zero: eta is some 45 times the 8-byte machine epsilon, room for the rounding
// that the subtractions of a column gather.  eta2 = eta^2 is the same test on squares,
// for the elements beside a zero pivot (w^2 against the product of two diagonals).
constexpr double eta = 1e-14;
constexpr double eta2 = 1e-28;
constexpr Index progress_every = 1000;

Index stored_length(Index n) { return n * (n + 1) / 2; }

// The texts of the fault codes of chol, blank-padded to 100 characters.
std::string ifault_text(std::int32_t ifault) {
    static const char* const texts[] = {
        "ifault = 0 otherwise",
        "ifault = 1 if n < 1",
        "ifault = 2 if a is not +ve semi-definite, uncorrect results",
        "ifault = 3 if nn < n*(n+1)/2",
    };
    std::string t = texts[ifault >= 0 && ifault <= 3 ? ifault : 0];
    t.resize(100, ' ');
    return t;
}

void require_factor_length(std::span<const double> u, std::size_t n) {
    const auto expected = static_cast<Index>(n * (n + 1) / 2);
    if (static_cast<Index>(u.size()) != expected) end_run(expected, u.size());
}

}  // namespace

void chol(std::span<const double> a, Index n, Index nn, std::span<double> u, std::int32_t& nullty,
          std::int32_t& ifault) {
    if (n < 1) {
        ifault = 1;
        return;
    }
    if (nn < stored_length(n)) {
        ifault = 3;
        return;
    }
    // nn is only the caller's word: the vectors themselves must hold the triangle.
    require_contract(static_cast<Index>(a.size()) >= stored_length(n) &&
                         static_cast<Index>(u.size()) >= stored_length(n),
                     "chol: a half-stored matrix of order", n, "needs", stored_length(n),
                     "elements, a has", a.size(), "and u", u.size());
    // a and u may share storage: every element is read before its place is written.
    const double* in = a.data();
    double* out = u.data();
    nullty = 0;
    for (Index c = 1; c <= n; ++c) {
        if (c % progress_every == 0) say("chol in col", c);
        const Index col_c = c * (c - 1) / 2;  // 0-based start of column c
        const double x = eta2 * in[col_c + c - 1];
        for (Index r = 1; r <= c; ++r) {
            const Index col_r = r * (r - 1) / 2;
            const Index k = col_c + r - 1;
            double w = in[k];
            for (Index m = 0; m < r - 1; ++m) w -= out[col_r + m] * out[col_c + m];
            if (r < c) {
                const double pivot = out[col_r + r - 1];
                if (pivot != 0.0) {
                    out[k] = w / pivot;
                } else if (w * w > std::fabs(x * in[col_r + r - 1])) {
                    ifault = 2;
                    return;
                } else {
                    out[k] = 0.0;
                }
            } else if (std::fabs(w) <= std::fabs(eta * in[k])) {
                out[k] = 0.0;
                ++nullty;
            } else if (w < 0) {
                ifault = 2;
                return;
            } else {
                out[k] = std::sqrt(w);
            }
        }
    }
    ifault = 0;
}

std::vector<double> solvecholl(std::span<const double> u, std::span<const double> b) {
    const std::size_t n = b.size();
    require_factor_length(u, n);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t col = i * (i + 1) / 2;
        double s = b[i];
        for (std::size_t m = 0; m < i; ++m) s -= u[col + m] * x[m];
        const double pivot = u[col + i];
        x[i] = pivot != 0.0 ? s / pivot : 0.0;
    }
    return x;
}

std::vector<double> solvecholu(std::span<const double> u, std::span<double> b) {
    const std::size_t n = b.size();
    require_factor_length(u, n);
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t col = i * (i + 1) / 2;
        const double pivot = u[col + i];
        const double xi = pivot != 0.0 ? b[i] / pivot : 0.0;
        x[i] = xi;
        for (std::size_t k = 0; k < i; ++k) b[k] -= u[col + k] * xi;
    }
    return x;
}

void solve_hs(std::span<double> xx, std::span<const double> rhs, std::span<double> sol) {
    const auto n = static_cast<Index>(rhs.size());
    const auto nn = static_cast<Index>(xx.size());
    if (n != static_cast<Index>(sol.size()))
        end_run("lhs has different size than sol", n, sol.size());
    if (stored_length(n) != nn) end_run("inconsistency in system of equations", n, nn);
    std::int32_t nullty = 0;  // stays 0 when chol refuses an order below 1
    std::int32_t ifault = 0;
    chol(xx, n, nn, xx, nullty, ifault);
    say("xx factorized");
    say("redundancies in xx", nullty);
    say("ifault", ifault);
    say(ifault_text(ifault));
    std::vector<double> x = solvecholl(xx, rhs);
    say("1st solve");
    x = solvecholu(xx, x);
    say("2nd solve");
    std::copy(x.begin(), x.end(), sol.begin());
}

}  // namespace liball::halfstored
