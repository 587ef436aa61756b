// A program of one's own built on the libraries: korvat's stages through run_program, but
// none of korvat's own start-up.  The tests run it to see that linking the libraries
// neither starts a program again nor changes its environment.
#include "korvat/korvat.hpp"
#include "liball/run.hpp"

int main() { liball::run_program("library_user", korvat::main_program); }
