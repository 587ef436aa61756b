#include "liball/meio.hpp"

#include <algorithm>
#include <cmath>

#include "liball/random.hpp"
#include "liball/run.hpp"

namespace liball::meio {

namespace {

template <class Map>
std::vector<double> map_each(std::span<const double> in, Map map) {
    std::vector<double> out(in.size());
    std::transform(in.begin(), in.end(), out.begin(), map);
    return out;
}

void require_sizes_fit(const MatI& h, std::span<const double> dist) {
    const char* const who = "meio::meiosis:";
    require(h.rows() >= 1, who, "the haplotypes have no locus");
    require_contract(h.cols() >= 2, who, "the haplotypes have", h.cols(),
                     "columns; two are needed");
    require_contract(static_cast<Index>(dist.size()) <= h.rows() - 1, who, dist.size(),
                     "distances given for", h.rows(), "loci; at most", h.rows() - 1,
                     "are taken, one between each pair of neighbours");
    require_contract(!dist.empty() || h.rows() == 1, who, "no distances given for", h.rows(),
                     "loci");
    for (std::size_t j = 0; j < dist.size(); ++j)
        require(std::isfinite(dist[j]), who, "distance", j + 1, "is not a finite number");
}

// +0 for either zero: a zero argument of -0 would give -0, which prints as "-0".
double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

}  // namespace

// Both maps through log1p and expm1: 1 - 2r and 1 - exp(-2d) cancel for small arguments,
// which lose their relative accuracy as they fall and come out as 0 below about 1e-16.
std::vector<double> inhaldane(std::span<const double> r) {
    return map_each(r, [](double x) {
        require(x >= 0.0 && x <= 0.5, "meio::inhaldane: recombination fraction", x,
                "lies outside 0 to 0.5");
        return positive_zero(-0.5 * std::log1p(-2.0 * x));
    });
}

std::vector<double> fromhaldane(std::span<const double> d) {
    return map_each(d, [](double x) {
        require(x >= 0.0, "meio::fromhaldane: map distance", x, "is negative or not a number");
        return positive_zero(-0.5 * std::expm1(-2.0 * x));
    });
}

std::vector<std::int32_t> meiosis(const MatI& h, std::span<const double> dist, std::int32_t& nco) {
    require_sizes_fit(h, dist);
    const Index n = h.rows();
    std::vector<double> cum(dist.size());
    double length = 0.0;
    for (std::size_t j = 0; j < dist.size(); ++j) cum[j] = length += dist[j];

    std::vector<double> places;
    const bool start_first = ecuyer_random::with_state([&](ecuyer_random::Taus88& g) {
        const bool first = random::unif(g) < 0.5;
        places.resize(static_cast<std::size_t>(random::random_poisson(g, length)));
        for (double& x : places) x = random::unif(g) * length;
        return first;
    });
    nco = static_cast<std::int32_t>(places.size());

    // A locus on the map has switched strands once for every crossover strictly before
    // it; locus 0 and the loci past the last distance keep the starting strand.
    std::sort(places.begin(), places.end());
    std::vector<std::int32_t> gamete(static_cast<std::size_t>(n));
    std::size_t before = 0;  // crossovers strictly before the current locus
    for (Index j = 0; j < n; ++j) {
        bool switched = false;
        if (j > 0 && static_cast<std::size_t>(j) <= cum.size()) {
            const double at = cum[j - 1];
            while (before < places.size() && places[before] < at) ++before;
            while (before > 0 && places[before - 1] >= at) --before;  // a negative distance
            switched = before % 2 == 1;
        }
        gamete[j] = (start_first != switched) ? h(j, 0) : h(j, 1);
    }
    return gamete;
}

}  // namespace liball::meio
