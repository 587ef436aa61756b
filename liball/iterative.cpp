#include "liball/iterative.hpp"

#include "liball/run.hpp"

namespace liball::iterative {

void say_no_convergence(std::int64_t iterations, double criterion, double threshold) {
    say("no convergence after", iterations, "iterations: criterion=", criterion,
        "threshold=", threshold);
}

bool say_end(const PcgEnd& end, const PcgSettings& settings) {
    say(end.k, " iterations,   convergence criterion=", end.conv);
    // Short of the threshold the loop ran to its limit: k is one past the last iteration.
    if (!end.converged) say_no_convergence(end.k - 1, end.conv, settings.threshold);
    return end.converged;
}

}  // namespace liball::iterative
