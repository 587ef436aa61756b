#include "korvat/korvat.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"

// The thread counts were fitted before the libraries started (process/).
int main() {
    liball::threads::start_own_threads();
    return liball::run_program("korvat", korvat::main_program);
}
