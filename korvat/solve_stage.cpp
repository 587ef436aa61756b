#include "korvat/solve_stage.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "korvat/aux_korvat.hpp"
#include "liball/denseop_chol.hpp"
#include "liball/denseop_general.hpp"
#include "liball/freeformat.hpp"
#include "liball/genoinput.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball::korvat {

namespace {

constexpr double gamma_scale = genoinput::genetic_variance;  // Gamma = 575000 G

bool is_method(const Run& run, std::string_view name) {
    std::string padded(name);
    padded.resize(20, ' ');
    return run.METHOD == padded;
}

// Where the parts of the equations lie in LHS (column-major, leading dimension neq).
struct Blocks {
    Index n;           // nanim
    Index ld;          // neq
    double* mean_row;  // LHS(0, 1..), stride ld
    double* mean_col;  // LHS(1.., 0), stride 1
    double* animals;   // LHS(1.., 1..), leading dimension ld
    double* rhs;       // RHS(1..)
};

Blocks blocks_of(Run& run) {
    Mat8& L = run.LHS;
    require(L.rows() == run.neq && L.cols() == run.neq && run.G.rows() == run.nanim &&
                run.G.cols() == run.nanim && run.neq == run.nanim + 1 &&
                static_cast<Index>(run.RHS.size()) == run.neq &&
                static_cast<Index>(run.SOL.size()) == run.neq &&
                static_cast<Index>(run.TRUESOL.size()) == run.neq &&
                static_cast<Index>(run.ID.size()) == run.nanim,
            "the equations do not fit the number of animals");
    return {run.nanim, L.ld(), L.data() + L.ld(), L.data() + 1, L.data() + 1 + L.ld(),
            run.RHS.data() + 1};
}

// x = Gamma x (trans 'N') or x' = x' Gamma (trans 'T') for a vector of stride inc.
void gamma_times(const Run& run, char trans, double* x, Index inc) {
    const Index n = run.nanim;
    if (n == 0) return;
    std::vector<double> y(static_cast<std::size_t>(n));
    lapack::gemv(trans, n, n, gamma_scale, run.G.data(), run.G.ld(), x, inc, 0.0, y.data(), 1);
    for (Index i = 0; i < n; ++i) x[i * inc] = y[static_cast<std::size_t>(i)];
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
    ff::line(text, 0, run.SOL[0], run.TRUESOL[0]);
    for (std::size_t i = 0; i < run.ID.size(); ++i)
        ff::line(text, run.ID[i], run.SOL[i + 1], run.TRUESOL[i + 1]);
    ff::write_whole_file(name, text.view());
}

void solve_regular_direct(Run& run) {
    add_scaled_inverse_of_G(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    denseop::solvs8f(run.LHS, run.RHS, run.SOL);
    write_solutions(run, "solutions.inv");
}

void solve_regular_pcg(Run& run) {
    add_scaled_inverse_of_G(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL);
    write_solutions(run, "solutions.gmc");
}

void solve_nonsymmetric(Run& run) {
    to_nonsymmetric_form(run);
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    if (!aux_korvat::bicgsab(run.LHS, run.RHS, run.SOL))
        end_run("no solution after the breakdown: no solutions file written");
    write_solutions(run, "solutions.gmc.hennonsym");
}

void solve_symmetric(Run& run) {
    std::fill(run.SOL.begin(), run.SOL.end(), 0.0);
    to_symmetric_form(run);
    aux_korvat::solve_dense_pcg(run.LHS, run.RHS, run.SOL, true);
    gamma_times(run, 'N', run.SOL.data() + 1, 1);  // u = Gamma alpha; the mean stays
    write_solutions(run, "solutions.gmc.hen");
}

}  // namespace

void add_scaled_inverse_of_G(Run& run) {
    const Blocks b = blocks_of(run);
    Mat8 inverse = denseop::fgeinv8(run.G);
    for (Index j = 0; j < b.n; ++j)
        for (Index i = 0; i < b.n; ++i)
            b.animals[i + j * b.ld] = inverse(i, j) / gamma_scale + b.animals[i + j * b.ld];
    inverse.release();
    say("G inverted and added");
}

void to_nonsymmetric_form(Run& run) {
    const Blocks b = blocks_of(run);
    gamma_times(run, 'N', b.mean_col, 1);
    if (b.n > 0) {
        Mat8 product(b.n, b.n);  // Gamma A, from the old A
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, run.G.data(), run.G.ld(), b.animals,
                     b.ld, 0.0, product.data(), product.ld());
        for (Index j = 0; j < b.n; ++j)
            for (Index i = 0; i < b.n; ++i) b.animals[i + j * b.ld] = product(i, j);
    }
    for (Index i = 0; i < b.n; ++i) b.animals[i + i * b.ld] += 1.0;
    gamma_times(run, 'N', b.rhs, 1);
}

void to_symmetric_form(Run& run) {
    const Blocks b = blocks_of(run);
    gamma_times(run, 'T', b.mean_row, b.ld);  // row times Gamma
    gamma_times(run, 'N', b.mean_col, 1);
    if (b.n > 0) {
        Mat8 P(b.n, b.n);  // A Gamma, from the old A
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, b.animals, b.ld, run.G.data(),
                     run.G.ld(), 0.0, P.data(), P.ld());
        for (Index j = 0; j < b.n; ++j)  // A = Gamma, then A = Gamma P + A
            for (Index i = 0; i < b.n; ++i) b.animals[i + j * b.ld] = gamma_scale * run.G(i, j);
        lapack::gemm('N', 'N', b.n, b.n, b.n, gamma_scale, run.G.data(), run.G.ld(), P.data(),
                     P.ld(), 1.0, b.animals, b.ld);
    }
    gamma_times(run, 'N', b.rhs, 1);
}

void solve_stage(Run& run) {
    if (is_method(run, "inversion"))
        solve_regular_direct(run);
    else if (is_method(run, "regularMME"))
        solve_regular_pcg(run);
    else if (is_method(run, "nonsymmetricMME"))
        solve_nonsymmetric(run);
    else if (is_method(run, "symmetricMME"))
        solve_symmetric(run);
    release_arrays(run);
}

}  // namespace liball::korvat
