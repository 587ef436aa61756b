// Gamma, beta and Poisson variates by rejection and inversion.
#include <array>
#include <cmath>
#include <limits>

#include "liball/random.hpp"
#include "liball/run.hpp"

namespace liball::random {

using ecuyer_random::with_state;

// ---- gamma of integer-type order ------------------------------------------------------

double gamdev(Taus88& g, double a) {
    if (a < 1) end_run("gamma with parameter <1");
    if (a < 6) {
        // Below 6 the order is truncated: the sum of trunc(a) exponentials.
        auto k = static_cast<int>(a);
        // a = 3.7 gives k = 3: minus the log of a product of three uniforms is a sum of three
        // standard exponentials, a gamma(3) draw, with the 0.7 dropped.
        double product = 1.0;
        for (int j = 0; j < k; ++j) product *= g.next();
        return -std::log(product);
    }
    // From 6 up, rejection: the pair is kept only inside the unit disc, so y = w2/w1 is the
    // tangent of a uniformly spread angle, and x = s y + am spreads it around a - 1 with scale
    // sqrt(2a - 1); e is the ratio of the gamma density to that proposal.
    double am = a - 1;
    double s = std::sqrt(2 * am + 1);
    for (;;) {
        double w1, w2;
        do {
            w1 = 2 * g.next() - 1;
            w2 = 2 * g.next() - 1;
        } while (w1 * w1 + w2 * w2 > 1);
        double y = w2 / w1;
        double x = s * y + am;
        // x <= 0 has no gamma density and would put a non-positive ratio into the log, so a new
        // pair is drawn.
        if (x <= 0) continue;
        double e = (1 + y * y) * std::exp(am * std::log(x / am) - s * y);
        if (g.next() > e) continue;
        return x;
    }
}
double gamdev(double a) {
    return with_state([a](Taus88& g) { return gamdev(g, a); });
}

// ---- gamma of any positive shape ------------------------------------------------------

namespace {

constexpr double eps52 = 2.220446049250313e-16;  // 2^-52

// Best's rejection method, shape > 1.
double gamma_best(Taus88& g, double shape) {
    // Example shape 2: b = 1 and h = sqrt(5.25), about 2.29; u = 0.5 gives f = 0 and x = 1, the
    // mode of gamma(2).
    double b = shape - 1;
    double h = std::sqrt(3 * shape - 0.75);
    for (;;) {
        double u = g.next();
        double w = u - u * u;
        // w = u(1 - u), which is positive for u inside (0, 1); the test keeps the division by
        // sqrt(w) finite.
        if (w <= 0) continue;
        double f = (u - 0.5) * h / std::sqrt(w);
        double x = b + f;
        if (x <= 0) continue;
        double u2 = g.next();
        // d = 64 w^3 u2^2. At d <= 0, log(d) would be minus infinity and would pass the last test
        // anyway; d x < x - 2 f^2 accepts before any logarithm is taken.
        double d = 64 * w * ((u2 * w) * (u2 * w));
        if (d <= 0) return x;
        if (d * x < x - 2 * f * f) return x;
        if (std::log(d) < 2 * (b * std::log(x / b) - f)) return x;
    }
}

// The switching method, 0 < shape < 1; the result can be exactly 0.
double gamma_switching(Taus88& g, double shape) {
    // a = 1 - shape is the switching point. u above p takes the exponential branch, x = a - log((1
    // - u)/(1 - p)), above a; u up to p takes the power branch, x = a (u/p)^(1/shape), below a;
    // both give x = a at u = p.
    double a = 1 - shape;
    double p = a / (a + shape * std::exp(-a));
    if (shape < eps52) end_run("SHAPE PARAMETER VALUE TOO SMALL");
    double c = 1 / shape;
    // At u = uf the power branch gives x = a (eps52/a) = eps52; a u at or below it returns exactly
    // 0 instead of a smaller x.
    double uf = p * std::pow(eps52 / a, shape);
    // A u at or above 1 - eps52 is redrawn, which keeps 1 - u away from 0 in the exponential
    // branch's log.
    double vr = 1 - eps52;
    double dd = a * std::log(a);
    for (;;) {
        double u = g.next();
        if (u >= vr) continue;
        double x, w;
        if (u > p) {
            x = a - std::log((1 - u) / (1 - p));
            w = a * std::log(x) - dd;
        } else if (u > uf) {
            x = a * std::pow(u / p, c);
            w = x;
        } else {
            return 0.0;
        }
        double u2 = g.next();
        // w is a log(x/a) or x, and the draw is accepted when -log(u2) > w. 1 - u2 > w accepts at
        // once, since -log(u2) >= 1 - u2; u2 (w + 1) >= 1 rejects at once, since exp(-w) <= 1/(1 +
        // w); only the cases between reach the log.
        if (1 - u2 <= w && u2 > 0) {
            if (u2 * (w + 1) >= 1) continue;
            if (-std::log(u2) <= w) continue;
        }
        return x;
    }
}

}  // namespace

double random_gamma(Taus88& g, double shape, double scale) {
    // Only a shape of exactly 1 takes the single exponential step; a shape above 1 goes to Best's
    // method and one below 1 to switching.
    if (shape <= 0) end_run("SHAPE PARAMETER VALUE MUST BE POSITIVE");
    double x;
    if (shape == 1)
        x = random_exponential(g);
    else if (shape > 1)
        x = gamma_best(g, shape);
    else
        x = gamma_switching(g, shape);
    return x * scale;
}
double random_gamma(double shape, double scale) {
    return with_state([=](Taus88& g) { return random_gamma(g, shape, scale); });
}

void random_gamma_v(double shape, double scale, std::span<double> v) {
    // An empty span returns before load, so the state is neither read nor written.
    if (v.empty()) return;
    // The state is loaded once, stepped through the elements in order and stored once, giving the
    // stream that repeated random_gamma calls would.
    Taus88 g = Taus88::load();
    for (double& x : v) x = random_gamma(g, shape, scale);
    g.store();
}

// ---- beta -----------------------------------------------------------------------------

double random_beta(Taus88& g, double aa, double bb) {
    constexpr double tiny = std::numeric_limits<double>::min();
    constexpr double huge = std::numeric_limits<double>::max();
    if (aa <= 0 || bb <= 0) end_run("IMPERMISSIBLE SHAPE PARAMETER VALUE(S)");
    // a is the larger shape. Since beta(aa, bb) is 1 minus beta(bb, aa), a swapped draw is flipped
    // at the end.
    bool swap = bb > aa;
    double a = swap ? bb : aa;
    double b = swap ? aa : bb;
    double d = a / b;
    double f = a + b;
    double h, t;
    // With b > 1, t = 1 and r < t always holds, so the branch that yields exactly 1 can only be
    // reached for b <= 1.
    if (b > 1) {
        h = std::sqrt((2 * a * b - f) / (f - 2));
        t = 1;
    } else {
        h = b;
        t = 1 / (1 + std::pow(a / (huge * b), b));
    }
    double c = a + h;
    double value;
    for (;;) {
        double r = g.next();
        double x = g.next();
        double s = r * r * x;
        // An r of at least the smallest normal double keeps log(r/(1 - r)) finite; an s that
        // underflows to 0 would make log(s) minus infinity.
        if (r < tiny || s <= 0) continue;
        if (r < t) {
            double x1 = std::log(r / (1 - r)) / h;
            double y = d * std::exp(x1);
            double z = c * x1 + f * std::log((1 + d) / (1 + y)) - 1.3862944;
            // When s - 1 <= z, log(s) <= s - 1 <= z accepts without the log. s (1 - z) > 1 rejects
            // without it, since then z < 1 - 1/s <= log(s).
            if (s - 1 > z) {
                if (s - s * z > 1) continue;
                if (std::log(s) > z) continue;
            }
            value = y / (1 + y);
        } else {
            if (4 * s > std::pow(1 + 1 / d, f)) continue;
            value = 1;
        }
        break;
    }
    return swap ? 1 - value : value;
}
double random_beta(double aa, double bb) {
    return with_state([=](Taus88& g) { return random_beta(g, aa, bb); });
}

// ---- Poisson --------------------------------------------------------------------------

namespace {

// Even mu + 7.2 sqrt(mu) plus the widest exponential tail stays below 2^31 here.
constexpr double max_poisson_mean = 2e9;

// Inversion with a table of cumulative probabilities, built afresh on every call.
std::int32_t poisson_table(Taus88& g, double mu) {
    constexpr int table_size = 35;
    // m = trunc(mu), at least 1, is where a search of the full table may start.
    int m = std::max(1, static_cast<int>(mu));
    double p0 = std::exp(-mu);
    double p = p0, q = p0;
    std::array<double, table_size + 1> pp{};  // pp[k] = P(X <= k), k = 1..35
    bool full = false;
    // Example mu = 2: p0 = e^-2, about 0.135; u = 0.5 passes k = 1 (q about 0.406) and returns 2
    // (q about 0.677).
    for (;;) {
        double u = g.next();
        if (u <= p0) return 0;
        if (!full) {
            for (int k = 1; k <= table_size; ++k) {
                p = p * mu / k;
                q = q + p;
                if (u <= q) return k;
                pp[k] = q;
            }
            // A u above P(X <= 35) finds no k. The table is then complete, and each later u is
            // searched in it without being rebuilt.
            full = true;
            continue;
        }
        int j = u > 0.458 ? m : 1;
        for (int k = j; k <= table_size; ++k)
            if (u <= pp[k]) return k;
    }
}

// Square and multiply over the bits of k: k = 5 multiplies x by x^4, and k <= 0 gives 1.
double int_power(double x, int k) {
    double result = 1.0;
    for (; k > 0; k >>= 1, x *= x)
        if (k & 1) result *= x;
    return result;
}

// Ahrens and Dieter's method PD for mu >= 10.
std::int32_t poisson_pd(Taus88& g, double mu) {
    constexpr double a0 = -0.5, a1 = 0.3333333, a2 = -0.2500068, a3 = 0.2000118, a4 = -0.1661269,
                     a5 = 0.1421878, a6 = -0.1384794, a7 = 0.125006;
    constexpr std::array<double, 10> fact = {1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880};
    // These three constants are 4-byte reals of the published method.
    constexpr double c_b1 = 0.04166667f, c_del = 0.08333333f, c_del3 = -4.8f;

    double s = std::sqrt(mu);
    double dd = 6 * mu * mu;
    auto big_l = static_cast<std::int32_t>(mu - 1.1484);

    // Step N: a normal deviate, and the immediate acceptance of steps I and S.
    double gn = mu + s * normal01(g);
    // Example mu = 100: s = 10 and big_l = 98. gn = 105.3 gives k = 105, accepted with no further
    // step; gn = 95.7 gives k = 95, accepted when 60000 u >= 125. A negative gn goes straight to
    // the double-exponential loop.
    std::int32_t k = 0;
    double u = 0;
    if (gn >= 0) {
        k = static_cast<std::int32_t>(gn);
        if (k >= big_l) return k;
        double difmuk = mu - k;
        u = g.next();
        if (dd * u >= difmuk * difmuk * difmuk) return k;
    }

    // Step P: constants of the density approximation.
    double omega = 0.3989423 / s;
    double b1 = c_b1 / mu;
    double b2 = 0.3 * b1 * b1;
    double c3 = 0.1428571 * b1 * b2;
    double c2 = b2 - 15 * c3;
    double c1 = b1 - 6 * b2 + 45 * c3;
    double c0 = 1 - b1 + 3 * b2 - 15 * c3;
    double c = 0.1069 / mu;

    // Step F: px, py (the Poisson side) and fx, fy (the normal side) at k.
    double px, py, fx, fy;
    // Below 10, py exp(px) is the exact mass mu^k e^-mu / k!, with fact covering k = 0..9; from 10
    // up, the polynomial in v takes the place of the logarithm where |v| <= 0.25.
    auto step_f = [&](std::int32_t kk) {
        double fk = kk;
        double difmuk = mu - fk;
        if (kk < 10) {
            px = -mu;
            py = int_power(mu, kk) / fact[static_cast<std::size_t>(kk)];
        } else {
            double del = c_del / fk;
            del = del + c_del3 * del * del * del;
            double v = difmuk / fk;
            if (std::abs(v) > 0.25) {
                px = fk * std::log(1 + v) - difmuk - del;
            } else {
                px = fk * v * v *
                         (((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v +
                          a0) -
                     del;
            }
            py = 0.3989423 / std::sqrt(fk);
        }
        double x = (0.5 - difmuk) / s;
        double xx = x * x;
        fx = -0.5 * xx;
        fy = omega * (((c3 * xx + c2) * xx + c1) * xx + c0);
    };

    // Step Q: the quotient acceptance with the u of step S.
    if (gn >= 0) {
        step_f(k);
        // fy - u fy is fy (1 - u), formed with the same u that step S did not accept.
        if (fy - u * fy <= py * std::exp(px - fx)) return k;
    }

    // Steps E and H: double-exponential rejection.
    for (;;) {
        // t is 1.8 plus or minus e, by the sign of u, whose magnitude is reused in the test. With
        // t above -0.6744 and mu >= 10, mu + s t stays above 7.8, so k is never negative.
        double e = random_exponential(g);
        u = 2 * g.next() - 1;
        double t = u >= 0 ? 1.8 + e : 1.8 - e;
        if (t <= -0.6744) continue;
        k = static_cast<std::int32_t>(mu + s * t);
        step_f(k);
        if (c * std::abs(u) <= py * std::exp(px + e) - fy * std::exp(fx + e)) return k;
    }
}

}  // namespace

std::int32_t random_poisson(Taus88& g, double mu) {
    // Means below 10, zero and negative ones included, use the table; mu <= 0 makes p0 at least 1,
    // so the first u returns 0.
    if (mu < 10) return poisson_table(g, mu);
    // Beyond this the draw no longer fits a 32-bit integer (and a mean that is not a
    // number would never be accepted).
    if (!(mu <= max_poisson_mean))
        end_run("random_poisson with a mean not a number or above 2e9:", mu);
    // A mean that is not a number fails both mu < 10 and the range test, so only means from 10 to
    // 2e9 get here.
    return poisson_pd(g, mu);
}
std::int32_t random_poisson(double mu) {
    return with_state([mu](Taus88& g) { return random_poisson(g, mu); });
}

}  // namespace liball::random
