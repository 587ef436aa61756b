#include "liball/run.hpp"
#include "pellum/pellum.hpp"

int main() { return liball::run_program("pellum", pellum::main_program); }
