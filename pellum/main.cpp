#include "liball/run.hpp"
#include "liball/threads.hpp"
#include "pellum/pellum.hpp"

int main() {
    liball::threads::fit_own_threads();
    return liball::run_program("pellum", pellum::main_program);
}
