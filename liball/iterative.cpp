/*
 * Writes the closing lines of a conjugate-gradient solve: the iteration count and criterion, then,
 * when the threshold was missed, one line on why.
 */
#include "liball/iterative.hpp"

#include <cmath>

#include "liball/run.hpp"

namespace liball::iterative {

void say_no_convergence(std::int64_t iterations, double criterion, double threshold) {
    // A criterion that is not a number stopped the loop early. Otherwise the loop ran to its limit
    // and said its k as limit + 1.
    const char* why = std::isnan(criterion)
                          ? "iterations (the criterion is not a number):"
                          : "iterations (the limit; the end line shows one more):";
    say("no convergence after", iterations, why, "criterion=", criterion, "threshold=", threshold);
}

bool say_end(const PcgEnd& end, const PcgSettings& settings) {
    say(end.k, " iterations,   convergence criterion=", end.conv);
    if (!end.converged) say_no_convergence(end.iterations, end.conv, settings.threshold);
    return end.converged;
}

}  // namespace liball::iterative
