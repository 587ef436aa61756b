// The simple draws: uniform, coin, Bernoulli, integer, exponential, normal, Metropolis.
#include "liball/random.hpp"

#include <cmath>

namespace liball::random {

using ecuyer_random::with_state;

// Steps the module state through ecuyer_random::taus88 itself, where the other state-stepping
// forms run their Taus88 overload inside with_state.
double unif() { return ecuyer_random::taus88(); }

bool toss(Taus88& g) { return g.next() < 0.5; }
bool toss() {
    return with_state([](Taus88& g) { return toss(g); });
}

// p = 0.3 is true for u = 0.2 and false for u = 0.3. Because u lies strictly inside (0, 1), p <= 0
// is never true and p >= 1 is always true.
bool bernouilli(Taus88& g, double p) { return p > g.next(); }
bool bernouilli(double p) {
    return with_state([p](Taus88& g) { return bernouilli(g, p); });
}

std::int32_t unifint(Taus88& g, std::int32_t a, std::int32_t b) {
    // b - a + 1 wraps like 32-bit integer arithmetic; so does the final sum.
    auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(b) -
                                       static_cast<std::uint32_t>(a) + 1u);
    // u n is truncated toward zero: a = -2 and b = 3 give n = 6; u = 0.99 gives offset 5 and the
    // result 3, and u near 0 gives -2.
    auto offset = static_cast<std::int64_t>(g.next() * static_cast<double>(n));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) + offset);
}
std::int32_t unifint(std::int32_t a, std::int32_t b) {
    return with_state([a, b](Taus88& g) { return unifint(g, a, b); });
}

float random_exponential(Taus88& g) {
    float r = static_cast<float>(g.next());
    return -std::log(r);
}
float random_exponential() {
    return with_state([](Taus88& g) { return random_exponential(g); });
}

double normal01(Taus88& g) {
    // u1 strictly above 0 keeps -2 log(u1) finite and positive; u1 = e^-0.5 with u2 = 0.5 gives
    // radius 1 times cos(3.1416), about -1.
    double u1 = g.next();
    double u2 = g.next();
    // 6.2832 rather than 2 pi keeps the stream of the established generator.
    return std::pow(-2.0 * std::log(u1), 0.5) * std::cos(6.2832 * u2);
}
double normal01() {
    return with_state([](Taus88& g) { return normal01(g); });
}

double normal(Taus88& g, double mean, double variance) {
    // The second argument is a variance: a variance of 4 scales the standard deviate by 2.
    return mean + std::sqrt(variance) * normal01(g);
}
double normal(double mean, double variance) {
    return with_state([=](Taus88& g) { return normal(g, mean, variance); });
}

double metropolis(Taus88& g, double current, double proposed, double log_density_current,
                  double log_density_proposed) {
    double d = log_density_proposed - log_density_current;
    // A rise in log density is accepted without a step; otherwise u < exp(d) decides, in logs, so
    // d = ln 0.25 accepts with probability 0.25.
    if (d > 0) return proposed;
    return std::log(g.next()) < d ? proposed : current;
}
double metropolis(double current, double proposed, double log_density_current,
                  double log_density_proposed) {
    return with_state([=](Taus88& g) {
        return metropolis(g, current, proposed, log_density_current, log_density_proposed);
    });
}

}  // namespace liball::random
