#include "korvat/korvat.hpp"
#include "liball/arguments.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"

// The BLAS thread count was fitted before the libraries started (process/); the OpenMP
// count is fitted once the size of the problem is known (set_up_equations), and under a
// limit on the address space the loops before that run on one thread.
int main(int argc, char**) {
    if (const auto status =
            liball::arguments::refuse_any(argc, "korvat",
                                          {"the number of SNPs and the solving method",
                                           "phases_tevo_korvat, freq_tevo and perf_tevo",
                                           "inbreeding and the method's solutions file"}))
        liball::end_process(*status);
    liball::threads::hold_own_threads();
    liball::run_program("korvat", korvat::main_program);
}
