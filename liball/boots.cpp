#include "liball/boots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "liball/ecuyer_random.hpp"
#include "liball/run.hpp"

namespace liball::boots {

using ecuyer_random::Taus88;

namespace {

// Position i + trunc(u (n - i)) for 0-based i: uniform on i, ..., n - 1.
std::size_t pick_from(Taus88& g, std::size_t i, std::size_t n) {
    return i + static_cast<std::size_t>(g.next() * static_cast<double>(n - i));
}

// The first m positions of a forward Fisher-Yates shuffle of a copy of x.
template <class T>
std::vector<T> shuffled_prefix(std::span<const T> x, std::size_t m) {
    std::vector<T> y(x.begin(), x.end());
    Taus88 g = Taus88::load();
    for (std::size_t i = 0; i < m; ++i) std::swap(y[i], y[pick_from(g, i, y.size())]);
    g.store();
    y.resize(m);
    return y;
}

template <class T>
std::vector<T> some_of(std::span<const T> x, std::int32_t m) {
    auto n = static_cast<std::int64_t>(x.size());
    if (n < m) end_run("can't sample ", m, " elements out of ", n);
    return shuffled_prefix(x, m > 0 ? static_cast<std::size_t>(m) : 0);
}

template <class T>
std::vector<T> with_replacement(std::span<const T> x, std::int64_t count) {
    std::vector<T> result;
    if (count <= 0) return result;
    require(!x.empty(), "bootstrap: cannot draw from an empty vector");
    result.reserve(static_cast<std::size_t>(count));
    double n = static_cast<double>(x.size());
    Taus88 g = Taus88::load();
    for (std::int64_t i = 0; i < count; ++i)
        result.push_back(x[static_cast<std::size_t>(n * g.next())]);
    g.store();
    return result;
}

// The divisor that brings the weights into range: 1 unless their sum overflows while
// every weight is finite, then the largest magnitude (the draw only needs the ratios).
double weight_scale(std::span<const double> w, double total) {
    if (!std::isinf(total)) return 1.0;
    double largest = 0;
    for (double wi : w) {
        if (!std::isfinite(wi)) return 1.0;
        largest = std::max(largest, std::fabs(wi));
    }
    return largest;
}

// The position when the running sums never pass u.  With a usable sum only rounding gets
// here, and u lies in the top sliver: the last position of positive share.  Otherwise
// (weights not finite, a zero sum, no weights) the first largest weight that is a number,
// else position 0.
std::size_t position_without_crossing(std::span<const double> w, double scale, double total) {
    for (std::size_t i = w.size(); i-- > 0;)
        if (w[i] / scale / total > 0) return i;
    std::size_t best = 0;
    for (std::size_t i = 1; i < w.size(); ++i)
        if (w[i] > w[best] || (std::isnan(w[best]) && !std::isnan(w[i]))) best = i;
    return best;
}

// The position drawn with probability w(i) / sum(w).
std::size_t weighted_position(std::size_t x_size, std::span<const double> w) {
    require(x_size > 0, "weighted draw: cannot draw from an empty vector");
    require_contract(x_size >= w.size(), "weighted draw:", x_size, "elements but", w.size(),
                     "weights");
    double total = 0;
    for (double wi : w) total += wi;
    const double scale = weight_scale(w, total);
    if (scale != 1.0) {
        total = 0;
        for (double wi : w) total += wi / scale;
    }
    const double u = ecuyer_random::taus88();
    double cumulative = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        cumulative += w[i] / scale / total;
        if (u < cumulative) return i;
    }
    return position_without_crossing(w, scale, total);
}

}  // namespace

std::vector<std::int32_t> swr_int(std::span<const std::int32_t> x) {
    return shuffled_prefix(x, x.size());
}
std::vector<double> swr_r8(std::span<const double> x) { return shuffled_prefix(x, x.size()); }
std::vector<std::string> swr_chr(std::span<const std::string> x) {
    return shuffled_prefix(x, x.size());
}

std::vector<std::int32_t> swr_int_some(std::span<const std::int32_t> x, std::int32_t m) {
    return some_of(x, m);
}
std::vector<double> swr_r8_some(std::span<const double> x, std::int32_t m) { return some_of(x, m); }
std::vector<std::string> swr_chr_some(std::span<const std::string> x, std::int32_t m) {
    return some_of(x, m);
}

std::vector<std::int32_t> bootstrap_int(std::span<const std::int32_t> x) {
    return with_replacement(x, static_cast<std::int64_t>(x.size()));
}
std::vector<double> bootstrap_r8(std::span<const double> x) {
    return with_replacement(x, static_cast<std::int64_t>(x.size()));
}
std::vector<std::int32_t> bootstrap_int_some(std::span<const std::int32_t> x, std::int32_t m) {
    return with_replacement(x, m);
}
std::vector<double> bootstrap_r8_some(std::span<const double> x, std::int32_t m) {
    return with_replacement(x, m);
}

std::int32_t importance_int(std::span<const std::int32_t> x, std::span<const double> w) {
    return x[weighted_position(x.size(), w)];
}
double importance_r8(std::span<const double> x, std::span<const double> w) {
    return x[weighted_position(x.size(), w)];
}
bool importance_logical(const std::vector<bool>& x, std::span<const double> w) {
    return x[weighted_position(x.size(), w)];
}

std::vector<double> log2p(std::span<const double> l) {
    double mx = -std::numeric_limits<double>::max();
    for (double li : l)
        if (li > mx) mx = li;
    double sum = 0;
    for (double li : l) sum += std::exp(li - mx);
    double k = std::log(sum) + mx;
    std::vector<double> p;
    p.reserve(l.size());
    for (double li : l) p.push_back(std::exp(li - k));
    return p;
}

void swap_int(std::int32_t& a, std::int32_t& b) { std::swap(a, b); }
void swap_r8(double& a, double& b) { std::swap(a, b); }

void swap_chr(std::string& a, std::string& b) {
    std::string old_a = a;
    std::size_t len_a = a.size(), len_b = b.size();
    a = b;
    a.resize(len_a, ' ');
    b = std::move(old_a);
    b.resize(len_b, ' ');
}

}  // namespace liball::boots
