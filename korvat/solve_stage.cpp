/*
 * Puts the least-squares equations into the chosen method's form, solves them and writes the
 * solutions. solve_stage finds run.METHOD among the table's blank-padded names and calls that
 * entry's solve. solve rewrites LHS and RHS in place through Blocks views, then runs a direct, PCG
 * or BiCGSTAB solver on SOL. blocks_of checks every size in Run, so set_up_equations must have
 * filled it first.
 */
#include "korvat/solve_stage.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "korvat/aux_korvat.hpp"
#include "liball/bigalloc.hpp"
#include "liball/denseop_chol.hpp"
#include "liball/denseop_general.hpp"
#include "liball/freeformat.hpp"
#include "liball/lapack.hpp"
#include "liball/output_files.hpp"
#include "liball/run.hpp"

namespace korvat {

using namespace liball;

namespace {

// Passed as the scale of each gemv and gemm over G, and the divisor of G's inverse in methods 0
// and 1.
constexpr double gamma_scale = genoinput::genetic_variance;  // Gamma = 575000 G

// resize pads with blanks and cuts anything past 20, so "inversion" (9 characters) gains 11 blanks
// and compares equal to what method_field stores.
std::string padded(const char* name) {
    std::string field(name);
    field.resize(method_field_width, ' ');
    return field;
}

// The parts of the equations: the mean's row and column of LHS without their corner, the
// animal block, and the animals' part of RHS as a column.
struct Blocks {
    Index n;                  // nanim
    MatRef<double> mean_row;  // LHS(0, 1..), 1 x n
    MatRef<double> mean_col;  // LHS(1.., 0), n x 1
    MatRef<double> animals;   // LHS(1.., 1..), n x n
    MatRef<double> rhs;       // RHS(1..), n x 1
};

// A vector of n elements as an n x 1 matrix.
MatRef<double> as_column(double* x, Index n) { return {x, n, 1, std::max<Index>(n, 1)}; }

// The views share storage with LHS and RHS, so writing through them changes the equations; with
// nanim 3, neq is 4 and the animal block is rows and columns 1 to 3.
Blocks blocks_of(Run& run) {
    Mat8& L = run.LHS;
    require_contract(L.rows() == run.neq && L.cols() == run.neq && run.G.rows() == run.nanim &&
                         run.G.cols() == run.nanim && run.neq == run.nanim + 1 &&
                         static_cast<Index>(run.RHS.size()) == run.neq &&
                         static_cast<Index>(run.SOL.size()) == run.neq &&
                         static_cast<Index>(run.TRUESOL.size()) == run.neq &&
                         static_cast<Index>(run.ID.size()) == run.nanim,
                     "the", run.neq, "equations do not fit the", run.nanim, "animals");
    const Index n = run.nanim;
    const MatRef<double> lhs = L.view();
    return {n, lhs.block(0, 1, 1, n), lhs.block(1, 0, n, 1), lhs.block(1, 1, n, n),
            as_column(run.RHS.data() + 1, n)};
}

// x = Gamma x for a column x, x = x Gamma for a row x (a vector of nanim elements).
void gamma_times(const Run& run, MatRef<double> x) {
    const Index n = run.nanim;
    if (n == 0) return;
    // A 1 x 1 view counts as a column; with one animal both readings give the same product.
    const bool row = x.rows() == 1 && x.cols() > 1;
    assert(row ? x.cols() == n : x.rows() == n && x.cols() == 1);
    const Index inc = row ? x.ld() : 1;
    // The product goes to y first, because gemv cannot write over the vector it reads.
    std::vector<double> y(static_cast<std::size_t>(n));
    lapack::gemv(row ? 'T' : 'N', n, n, gamma_scale, run.G.data(), run.G.ld(), x.data(), inc, 0.0,
                 y.data(), 1);
    for (Index i = 0; i < n; ++i) (row ? x(0, i) : x(i, 0)) = y[static_cast<std::size_t>(i)];
}

void release_arrays(Run& run) {
    run.G.release();
    run.LHS.release();
    std::vector<double>().swap(run.RHS);
    std::vector<double>().swap(run.SOL);
    std::vector<double>().swap(run.TRUESOL);
    std::vector<std::int32_t>().swap(run.ID);
}

// The solutions file appears whole, and only when every value is a number.
void write_solutions(const Run& run, const std::string& name) {
    require_finite_solution(run.SOL);
    std::ostringstream text;
    // The mean is written under identifier 0; animal i's values sit at i + 1 because equation 0 is
    // the mean.
    ff::line(text, 0, run.SOL[0], run.TRUESOL[0]);
    for (std::size_t i = 0; i < run.ID.size(); ++i)
        ff::line(text, run.ID[i], run.SOL[i + 1], run.TRUESOL[i + 1]);
    ff::write_whole_file(name, text.view());
}

bool solve_regular_direct(Run& run) {
    add_scaled_inverse_of_G(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    denseop::solvs8f(run.LHS, run.RHS, run.SOL);
    // A direct solve has no threshold to miss, so it always counts as converged.
    return true;
}

bool solve_regular_pcg(Run& run) {
    add_scaled_inverse_of_G(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    // With no verbose argument, verbose2 keeps whatever an earlier call left, or stays off if
    // there was none.
    return aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL);
}

bool solve_nonsymmetric(Run& run) {
    to_nonsymmetric_form(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    const aux_korvat::BicgOutcome outcome = aux_korvat::bicgsab(run.LHS, run.RHS, run.SOL);
    // A breakdown leaves SOL all zero, which is no solution, so the run ends before any file is
    // written; limit and not_a_number keep their last iterate.
    if (outcome == aux_korvat::BicgOutcome::breakdown)
        end_run("no solution after the breakdown: no solutions file written");
    return outcome == aux_korvat::BicgOutcome::converged;
}

bool solve_symmetric(Run& run) {
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    to_symmetric_form(run);
    // Passing true turns on the round lines here and leaves verbose2 on for any later call.
    const bool converged = aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL, true);
    // u = Gamma alpha; the mean stays
    gamma_times(run, as_column(run.SOL.data() + 1, run.nanim));
    return converged;
}

// Menu order is table order; a menu number is looked up in the table, not used as an index.
constexpr Method method_table[] = {
    {0, "inversion", "regular MME, direct inversion", "solutions.inv", solve_regular_direct},
    {1, "regularMME", "regular MME, PCG", "solutions.gmc", solve_regular_pcg},
    {2, "nonsymmetricMME", "nonsymmetric MME", "solutions.gmc.hennonsym", solve_nonsymmetric},
    {3, "symmetricMME", "symmetric MME avoiding G-1", "solutions.gmc.hen", solve_symmetric},
};

}  // namespace

void add_scaled_inverse_of_G(Run& run) {
    const Blocks b = blocks_of(run);
    Mat8 inverse =
        bigalloc::allocating("the inverse of G", [&] { return denseop::fgeinv8(run.G); });
    for (Index j = 0; j < b.n; ++j)
        for (Index i = 0; i < b.n; ++i)
            b.animals(i, j) = inverse(i, j) / gamma_scale + b.animals(i, j);
    // The inverse is given back before the report, since it is as large as G.
    inverse.release();
    say("G inverted and added");
}

void to_nonsymmetric_form(Run& run) {
    const Blocks b = blocks_of(run);
    gamma_times(run, b.mean_col);
    if (b.n > 0) {
        Mat8 product = bigalloc::allocating("the product Gamma A of the animal equations",
                                            [&] { return Mat8(b.n, b.n); });  // from the old A
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, run.G.data(), run.G.ld(),
                     b.animals.data(), b.animals.ld(), 0.0, product.data(), product.ld());
        for (Index j = 0; j < b.n; ++j)
            for (Index i = 0; i < b.n; ++i) b.animals(i, j) = product(i, j);
    }
    // This 1 on the diagonal is Gamma times G^-1 / 575000, which is the identity, so method 2
    // never inverts G.
    for (Index i = 0; i < b.n; ++i) b.animals(i, i) += 1.0;
    gamma_times(run, b.rhs);
}

void to_symmetric_form(Run& run) {
    const Blocks b = blocks_of(run);
    gamma_times(run, b.mean_row);
    gamma_times(run, b.mean_col);
    if (b.n > 0) {
        // P must be formed from the old A before the loop below overwrites A with Gamma.
        Mat8 P = bigalloc::allocating("the product A Gamma of the animal equations",
                                      [&] { return Mat8(b.n, b.n); });  // from the old A
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, b.animals.data(), b.animals.ld(),
                     run.G.data(), run.G.ld(), 0.0, P.data(), P.ld());
        for (Index j = 0; j < b.n; ++j)  // A = Gamma, then A = Gamma P + A
            for (Index i = 0; i < b.n; ++i) b.animals(i, j) = gamma_scale * run.G(i, j);
        // With beta 1 this adds Gamma P to Gamma, giving Gamma A Gamma + Gamma, where the last
        // term is Gamma G^-1/575000 Gamma.
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, run.G.data(), run.G.ld(), P.data(),
                     P.ld(), 1.0, b.animals.data(), b.animals.ld());
    }
    gamma_times(run, b.rhs);
}

std::span<const Method> methods() { return method_table; }

std::string method_field(std::int32_t number) {
    for (const Method& m : methods())
        if (m.number == number) return padded(m.name);
    // A number in no entry, say 7, gives 20 blanks, which no padded name equals, so solve_stage
    // solves nothing.
    return std::string(method_field_width, ' ');
}

void solve_stage(Run& run) {
    for (const Method& m : methods())
        if (run.METHOD == padded(m.name)) {
            const bool converged = m.solve(run);
            // The file is written before the throw, so a stopped solver's last iterate is kept;
            // the throw then skips release_arrays.
            write_solutions(run, m.file);
            // The solver has written why the run ends; the file keeps its last iterate.
            if (!converged) throw RunEnded();
            break;
        }
    release_arrays(run);
}

}  // namespace korvat
