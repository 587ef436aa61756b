/*
 * Computes the probability that two haplotypes are IBD at an inserted QTL position as the ratio of
 * two marker likelihoods. computeibd builds the observation matrix twice with checkpcond, with the
 * QTL forced IBD and forced not IBD, and runs prob_haplo on each. prob_haplo carries a State
 * forward, with col1[0] for not IBD and col1/col2[l] for runs of length l ending at the current
 * position. advance, observe and close_open_runs move, weight and finish it. Each run is charged
 * whole when it closes, through pibd and f, which read t, ne, dist and pi from a Host.
 */
#include "liball/prob_haplo_m.hpp"

#include <cmath>

#include "liball/run.hpp"

namespace liball::prob_haplo_m {

namespace {

void require_at_least(const char* who, const char* name, std::size_t have, std::int64_t need) {
    require_contract(static_cast<std::int64_t>(have) >= need, who, name, "has", have,
                     "elements, fewer than the", need, "needed");
}

void require_population(const char* who, double t, double ne) {
    require(t > 0.0 && ne > 0.0, who, "T and Ne must be positive; T is", t, "and Ne", ne);
}

// Sum of the intervals from - 1 .. to - 1 (1-based from..to), in ascending order.
double span_length(std::span<const double> dist, std::int32_t from, std::int32_t to) {
    double x = 0.0;
    // The sum is empty when from > to, so a one-position run has length 0; span_length(dist, 2, 3)
    // is dist[1] + dist[2].
    for (std::int32_t i = from; i <= to; ++i) x += dist[i - 1];
    return x;
}

// The forward state: not IBD (row 0 of column 1) and runs of length l ending here,
// their left break still to charge (column 1) or not (column 2).
struct State {
    std::vector<double> col1, col2;
    explicit State(std::int32_t n) : col1(n + 1, 0.0), col2(n + 1, 0.0) {}
    void clear() {
        std::fill(col1.begin(), col1.end(), 0.0);
        std::fill(col2.begin(), col2.end(), 0.0);
    }
};

// Moves the state from position j - 1 (q) to position j (p), before the observation.
void advance(const prob_haplo_local::Host& host, std::int32_t j, bool after_qtl, const State& q,
             State& p) {
    using prob_haplo_local::f;
    using prob_haplo_local::pibd;
    const double pi = host.pi;
    // s is taken in 4-byte precision like f; 1 - s weights staying not IBD over the interval from
    // j - 1 to j.
    const double s =
        static_cast<float>(static_cast<double>(f(host, 0.0)) - f(host, host.dist[j - 2]));
    // Not IBD at j: from not IBD without a break, or closing a run with its right break.
    double not_ibd = (1.0 - s) * q.col1[0];
    // A run of length l ending at j - 1 closes here: col1 runs pay both breaks, col2 runs only the
    // right one.
    for (std::int32_t l = 1; l <= j - 1; ++l) {
        not_ibd += (1.0 - pi) * pibd(host, j, l, 1, 1) * q.col1[l];
        not_ibd += (1.0 - pi) * pibd(host, j, l, 0, 1) * q.col2[l];
    }
    p.col1[0] = not_ibd;
    // A new run at j, after not IBD or right after a run that closes at j - 1.
    p.col1[1] = pi * q.col1[0];
    // When the QTL lies before j, the new run goes to col2 and the closing run pays its right
    // break (rflag 1); otherwise it joins col1[1] with rflag 0.
    double& opened = after_qtl ? p.col2[1] : p.col1[1];
    const std::int32_t rflag = after_qtl ? 1 : 0;
    for (std::int32_t l = 1; l <= j - 1; ++l) {
        opened += pi * pibd(host, j, l, 1, rflag) * q.col1[l];
        opened += pi * pibd(host, j, l, 0, rflag) * q.col2[l];
    }
    // Runs that go on through j.
    for (std::int32_t l = 1; l <= j - 1; ++l) {
        // Extending a run carries no factor, because its probability is charged once, over its
        // whole length, when it closes.
        p.col1[l + 1] = q.col1[l];
        p.col2[l + 1] = q.col2[l];
    }
}

void observe(const Mat8& pcond, std::int32_t j, State& p) {
    p.col1[0] *= pcond(0, j - 1);
    for (std::int32_t l = 1; l <= j; ++l) {
        p.col1[l] *= pcond(1, j - 1);
        p.col2[l] *= pcond(1, j - 1);
    }
}

// Charges the runs still open at position n with their full probability.
void close_open_runs(const prob_haplo_local::Host& host, std::int32_t n, State& p) {
    using prob_haplo_local::f;
    const double pi = host.pi;
    for (std::int32_t i = 1; i <= n; ++i) {
        // x is the length of the run of i positions ending at n; for i = 1 the sum is empty and x
        // = 0.
        const double x = span_length(host.dist, n - i + 1, n - 1);
        const double fx = f(host, x);
        // The pi of the run's opening is already in the state, hence the division; a col1 run
        // covering every position has no left neighbour for its break, so it gets 0.
        if (i < n)
            p.col1[i] *= (fx - f(host, x + host.dist[n - i - 1])) / pi;
        else
            p.col1[n] = 0.0;
        p.col2[i] *= fx / pi;
    }
}

}  // namespace

namespace prob_haplo_local {

float prior_ibd(double t, double ne) { return static_cast<float>(1.0 - std::exp(-0.5 * t / ne)); }

float f(const Host& host, double x) {
    // With r = exp(-c), (1 - r^T)/(1 - r) is the geometric sum of r^g over T generations, scaled
    // by exp(-2x) and 1/(2 Ne); ne must be positive for c to be.
    const double c = 2.0 * x + 0.5 / host.ne;
    return static_cast<float>(std::exp(-2.0 * x) * (1.0 - std::exp(-c * host.t)) /
                              (2.0 * host.ne * (1.0 - std::exp(-c))));
}

double pibd(const Host& host, std::int32_t j, std::int32_t l, std::int32_t lflag,
            std::int32_t rflag) {
    // The run and its right neighbour must lie within the map, because dist[j - 2] is the interval
    // from j - 1 to j.
    require_contract(l >= 1 && j - l >= 1 && static_cast<std::size_t>(j - 1) <= host.dist.size(),
                     "prob_haplo_m::prob_haplo_local::pibd: no run of", l,
                     "positions ends before position", j, "of", host.dist.size() + 1);
    const double pi = host.pi;
    const double x = span_length(host.dist, j - l, j - 2);
    const double right = host.dist[j - 2];
    const double fx = f(host, x);
    // The cases work by inclusion and exclusion over extending the run: f(x) - f(x + left) is the
    // run without its left neighbour, and the four-term case removes both neighbours.
    if (lflag == 0 && rflag == 0) return fx / pi;
    if (lflag == 0) return (fx - f(host, x + right)) / pi;
    // A run starting at position 1 has no left neighbour, so a charged left break is impossible.
    if (j - l - 1 <= 0) return 0.0;
    const double left = host.dist[j - l - 2];
    const double fxl = f(host, x + left);
    if (rflag == 0) return (fx - fxl) / pi;
    const double fxr = f(host, x + right);
    const double fxlr = f(host, x + left + right);
    return ((fx - fxl) - (fxr - fxlr)) / pi;
}

}  // namespace prob_haplo_local

float prob_haplo(std::int32_t n, std::int32_t k, std::span<const double> dist, const Mat8& pcond,
                 double t, double ne) {
    const char* const who = "prob_haplo_m::prob_haplo:";
    require_contract(n >= 1, who, "needs at least one position, got n =", n);
    require_at_least(who, "dist", dist.size(), n - 1);
    require_contract(pcond.rows() >= 2 && pcond.cols() >= n, who, "pcond is", pcond.rows(), "x",
                     pcond.cols(), "and not at least 2 x", n);
    require_population(who, t, ne);

    const prob_haplo_local::Host host{t, ne, dist, prob_haplo_local::prior_ibd(t, ne)};
    const double pi = host.pi;
    State p(n), q(n);
    // Position 1 is either not IBD or the start of a run; that run goes in col2, since there is no
    // left break to charge.
    p.col1[0] = (1.0 - pi) * pcond(0, 0);
    p.col2[1] = pi * pcond(1, 0);
    for (std::int32_t j = 2; j <= n; ++j) {
        std::swap(p, q);
        // The recycled vectors hold old values, and advance accumulates into col2[1] yet leaves it
        // untouched when k >= j, so they must start at zero.
        p.clear();
        advance(host, j, k < j, q, p);
        observe(pcond, j, p);
    }
    close_open_runs(host, n, p);
    double total = 0.0;
    for (double v : p.col1) total += v;
    for (double v : p.col2) total += v;
    return static_cast<float>(total);
}

Mat8 checkpcond(std::int32_t n, std::span<const std::int32_t> h1, std::span<const std::int32_t> h2,
                std::span<const double> frq, std::int32_t k, bool qtl_ibd) {
    const char* const who = "prob_haplo_m::checkpcond:";
    require_contract(n >= 1, who, "needs at least one position, got n =", n);
    require_contract(k >= 1 && k <= n, who, "the QTL position k =", k, "lies outside 1 to", n);
    require_at_least(who, "h1", h1.size(), n - 1);
    require_at_least(who, "h2", h2.size(), n - 1);
    require_at_least(who, "frq", frq.size(), n - 1);
    Mat8 pcond(2, n);
    for (std::int32_t i = 1; i <= n; ++i) {
        if (i == k) {
            pcond(0, i - 1) = qtl_ibd ? 0.0 : 1.0;
            pcond(1, i - 1) = qtl_ibd ? 1.0 : 0.0;
            continue;
        }
        // Markers skip the QTL column: with k = 3, positions 1, 2, 4 and 5 read markers 0, 1, 2
        // and 3 (0-based).
        const std::size_t mk = (i < k ? i : i - 1) - 1;
        const bool same = h1[mk] == h2[mk];
        pcond(0, i - 1) = same ? frq[mk] : 1.0 - frq[mk];
        pcond(1, i - 1) = same ? 1.0 : 0.0;
    }
    return pcond;
}

std::vector<double> changedist(std::span<const double> dist, std::int32_t n, std::int32_t k) {
    const char* const who = "prob_haplo_m::changedist:";
    require_contract(n >= 1, who, "needs at least one interval, got n =", n);
    require_at_least(who, "dist", dist.size(), n);
    require_contract(k >= 2 && k <= n + 1, who, "the new position k =", k, "lies outside 2 to",
                     n + 1);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    out.insert(out.end(), dist.begin(), dist.begin() + (k - 2));
    // For example, dist {a, b, c} with n = 3 and k = 3 gives {a, b/2, b/2, c}.
    out.push_back(dist[k - 2] / 2);
    out.push_back(dist[k - 2] / 2);
    out.insert(out.end(), dist.begin() + (k - 1), dist.begin() + n);
    return out;
}

double computeibd(std::span<const std::int32_t> h1, std::span<const std::int32_t> h2,
                  std::span<const double> dist, std::span<const double> frq, std::int32_t k,
                  double ne, double t) {
    const char* const who = "prob_haplo_m::computeibd:";
    const auto m = static_cast<std::int32_t>(h1.size());
    const std::int32_t n = m + 1;
    require_contract(dist.size() == static_cast<std::size_t>(m), who, "dist has", dist.size(),
                     "elements and not", m,
                     "(one per marker); changedist inserts the QTL between two markers");
    require_contract(k >= 1 && k <= n, who, "the QTL position k =", k, "lies outside 1 to", n);
    require_at_least(who, "h2", h2.size(), m);
    require_at_least(who, "frq", frq.size(), m);
    require_population(who, t, ne);

    const double l1 = prob_haplo(n, k, dist, checkpcond(n, h1, h2, frq, k, true), t, ne);
    const double l0 = prob_haplo(n, k, dist, checkpcond(n, h1, h2, frq, k, false), t, ne);
    const double sum = l0 + l1;
    require(sum > 0.0, who,
            "the markers have likelihood 0 both with and without IBD at the QTL, so the "
            "probability is undefined");
    return l1 / sum;
}

}  // namespace liball::prob_haplo_m
