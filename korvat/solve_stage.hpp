// Last stage of korvat: the genetic part of the equations by method, the solve, the
// solutions file and the release of the run's arrays.
//
// Methods 0 and 1 add G^-1 / 575000 to the animal block; methods 2 and 3 work with
// Gamma = 575000 G, which is never stored: the scale goes into the BLAS calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "korvat/korvat.hpp"

namespace korvat {

// A solving method of the menu.  solve forms the method's equations from the least-squares
// ones and G and leaves the solution in run.SOL; the stage then writes it to `file`.  solve
// returns false when its iterative solver stopped without meeting its threshold.
struct Method {
    std::int32_t number;  // the number typed at the menu
    const char* name;     // run.METHOD, before its blank padding
    const char* menu;     // the menu line after "<number> --> "
    const char* file;     // the solutions file
    bool (*solve)(Run& run);
};

// The methods in menu order.
std::span<const Method> methods();

// run.METHOD for a menu number: the method's name blank-padded to 20 characters, all
// blanks for a number that names no method.
std::string method_field(std::int32_t number);

// Transforms the equations by run.METHOD, solves them, writes the method's solutions file
// and releases the run's arrays.  A METHOD that names no method solves nothing and writes
// no file.  A solution that is not one (a BiCGSTAB breakdown, a value that is not finite)
// ends the run without a solutions file.  A solver that stopped short of its threshold
// ends the run (RunEnded) after the last iterate has been written, where it is finite.
void solve_stage(Run& run);

// The forms of the equations, in place on run.LHS and run.RHS.
// Methods 0 and 1: A = G^-1 / 575000 + A, A the animal block; writes "G inverted and added".
void add_scaled_inverse_of_G(Run& run);
// Method 2: the animal equations multiplied by Gamma (the mean's column and A from the
// left, then 1 added to the animal diagonal); the mean's row stays, so LHS is not symmetric.
void to_nonsymmetric_form(Run& run);
// Method 3: the mean's row times Gamma, the mean's column Gamma times it, A = Gamma A
// Gamma + Gamma and the animal right-hand side Gamma times it: equations in alpha, u = Gamma alpha.
void to_symmetric_form(Run& run);

}  // namespace korvat
