// Times the parts of korvat's last stage on the equations of a data set: the method's
// transformation, the solver, and, as yardsticks, one dgemv and one dsymv with LHS and
// one Gamma product (dgemm) of the animal block's size.
//   usage: bench_ksolve_stage DIR NSNP METHOD     (run in DIR, where the input files are)
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "korvat/aux_korvat.hpp"
#include "korvat/korvat.hpp"
#include "korvat/solve_stage.hpp"
#include "liball/denseop_chol.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"

#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each timing goes to standard error as one line, the name padded to 34 columns and the seconds to
// three decimals.
void report(const char* what, double s) { std::fprintf(stderr, "%-34s %8.3f s\n", what, s); }

// Times the matrix-vector products as the mean of 50 calls, reporting only the second round, then
// one dgemm of the animal block's size. LHS is treated as square: its row count serves as both
// dimensions.
void yardsticks(const liball::Mat8& lhs, liball::Index nanim) {
    const liball::Index n = lhs.rows();
    std::vector<double> x(n, 1.0), y(n);
    const int reps = 50;
    Clock::time_point t0;
    for (int round = 0; round < 2; ++round) {  // the first round also warms up
        t0 = Clock::now();
        for (int r = 0; r < reps; ++r)
            liball::lapack::symv('L', n, 1.0, lhs.data(), lhs.ld(), x.data(), 1, 0.0, y.data(), 1);
        // Nothing is printed in round 0; the second round's total is divided by reps to give the
        // time of one call.
        if (round) report("one dsymv with LHS", seconds_since(t0) / reps);
        t0 = Clock::now();
        for (int r = 0; r < reps; ++r)
            liball::lapack::gemv('N', n, n, 1.0, lhs.data(), lhs.ld(), x.data(), 1, 0.0, y.data(),
                                 1);
        if (round) report("one dgemv with LHS", seconds_since(t0) / reps);
    }
    // The dgemm is timed once, with no warm-up; beta 0 means c's prior contents do not affect the
    // result.
    liball::Mat8 a(nanim, nanim, 1.0), c(nanim, nanim);
    t0 = Clock::now();
    liball::lapack::gemm('N', 'N', nanim, nanim, nanim, 575000.0, a.data(), a.ld(), a.data(),
                         a.ld(), 0.0, c.data(), c.ld());
    report("one dgemm of nanim x nanim", seconds_since(t0));
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Usage usage("bench_ksolve_stage DIR NSNP METHOD");
    usage.expect_arguments(argc, 3, 3);
    // Only the range is checked here; the raw text of argv[2] is what set_up_equations later reads
    // as the answer.
    usage.integer(argv[2], "NSNP", 1, std::numeric_limits<std::int32_t>::max());
    const int method = static_cast<int>(usage.integer(argv[3], "METHOD", 0, 3));
    // The working directory changes before anything is read, so every input file is found relative
    // to DIR.
    if (chdir(argv[1]) != 0)
        usage.fail(std::string("cannot enter ") + argv[1] + ": " + std::strerror(errno));
    std::ostringstream quiet;
    liball::set_console(&quiet);  // the stages' own lines are not wanted here
    korvat::Run run;
    // Stands in for korvat's standard input: the SNP count, then the method, one answer per line,
    // in prompt order.
    std::istringstream answers(std::string(argv[2]) + "\n" + argv[3] + "\n");
    auto t0 = Clock::now();
    korvat::set_up_equations(run, answers);
    report("stages before solving", seconds_since(t0));

    // The yardsticks run before the switch below, so they use LHS as set up, before the method's
    // transformation changes it.
    yardsticks(run.LHS, run.nanim);
    t0 = Clock::now();
    switch (method) {
        case 0:
        // Methods 0 and 1 share this transformation; they differ only in the solver below.
        case 1: korvat::add_scaled_inverse_of_G(run); break;
        case 2: korvat::to_nonsymmetric_form(run); break;
        case 3: korvat::to_symmetric_form(run); break;
    }
    report("transformation", seconds_since(t0));
    t0 = Clock::now();
    switch (method) {
        case 0: liball::denseop::solvs8f(run.LHS, run.RHS, run.SOL); break;
        case 1: korvat::aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL); break;
        case 2: korvat::aux_korvat::bicgsab(run.LHS, run.RHS, run.SOL); break;
        case 3: korvat::aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL, true); break;
    }
    report("solver", seconds_since(t0));
    liball::set_console(nullptr);
    std::string last;
    std::istringstream lines(quiet.str());
    // Keeps only the final line of the captured console output; if nothing was written, the
    // printed line is empty.
    for (std::string l; std::getline(lines, l);) last = l;
    std::fprintf(stderr, "solver's last line: %s\n", last.c_str());
    return 0;
}
