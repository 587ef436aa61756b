/*
 * Starts pellum: it refuses command-line arguments, fits its threads, then runs main_program
 * through run_program.
 */
#include "liball/arguments.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"
#include "pellum/pellum.hpp"

int main(int argc, char**) {
    // A status from refuse_any ends the process before the threads are fitted or any input is
    // read.
    if (const auto status = liball::arguments::refuse_any(argc, "pellum",
                                                          {"the number of SNPs",
                                                           "phases_tevo, freq_tevo and perf_tevo",
                                                           "solutions.snp and solutions.anim"}))
        liball::end_process(*status);
    liball::threads::fit_own_threads();
    liball::run_program("pellum", pellum::main_program);
}
