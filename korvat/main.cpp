#include "korvat/korvat.hpp"
#include "liball/run.hpp"

int main() {
    return liball::run_program("korvat", korvat::main_program);
}
