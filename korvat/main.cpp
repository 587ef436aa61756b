#include "korvat/korvat.hpp"
#include "liball/arguments.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"

// The thread counts were fitted before the libraries started (process/).
int main(int argc, char**) {
    if (const auto status =
            liball::arguments::refuse_any(argc, "korvat",
                                          {"the number of SNPs and the solving method",
                                           "phases_tevo_korvat, freq_tevo and perf_tevo",
                                           "inbreeding and the method's solutions file"}))
        return *status;
    liball::threads::start_own_threads();
    return liball::run_program("korvat", korvat::main_program);
}
