#include "korvat/korvat.hpp"
#include "liball/run.hpp"

int main() {
    return liball::run_program("korvat", liball::korvat::main_program);
}
