// korvat: genomic relationship matrix, mixed-model equations and their solution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "liball/matrix.hpp"

namespace korvat {

// The width of a method's name in Run::METHOD, which pads it with blanks.
inline constexpr std::size_t method_field_width = 20;

// What the stages of one run share.  Equation 0 (in code) is the overall mean,
// equation k + 1 belongs to animal k of the phases file.
struct Run {
    std::int32_t nsnp = 0;
    std::int32_t method = -1;                                   // the number typed at the menu
    std::string METHOD = std::string(method_field_width, ' ');  // method name, blank-padded
    std::int32_t nanim = 0;
    std::int32_t nrec = 0;
    std::int32_t neq = 0;
    std::vector<std::int32_t> ID;  // animal identifiers in phases-file order
    liball::Mat8 G;                // scaled genomic relationship matrix, nanim x nanim
    liball::Mat8 LHS;              // neq x neq
    std::vector<double> RHS;       // neq
    std::vector<double> SOL;       // neq
    std::vector<double> TRUESOL;   // neq, all zeros
};

// The stages before solving, in the working directory: prompts answered from `in`, the
// input files read, G formed and "inbreeding" written, the least-squares equations set up.
void set_up_equations(Run& run, std::istream& in);

// The whole program; returns the exit status.
int main_program();

}  // namespace korvat
