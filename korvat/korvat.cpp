#include "korvat/korvat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "genoinput/genogram.hpp"
#include "genoinput/genoinput.hpp"
#include "korvat/solve_stage.hpp"
#include "liball/denseop_blocks.hpp"
#include "liball/freeformat.hpp"
#include "liball/output_files.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "liball/threads.hpp"

namespace korvat {

using namespace liball;

namespace {

void choose_method(Run& run, ff::Reader& in) {
    say("which solving method?");
    for (const Method& m : methods()) say(std::to_string(m.number) + " --> " + m.menu);
    run.method = genoinput::read_int_answer(in, "the method number (an integer)");
    say(run.method, " chosen");  // the text keeps its own leading blank: "3  chosen"
    run.METHOD = method_field(run.method);
}

// Reads the genotypes and frequencies and forms G = X X' straight from the genotype sums
// (the centred genotypes are never held whole); the sums are freed as soon as G is formed.
void relationship_matrix(Run& run, genoinput::InputFiles& files) {
    genoinput::GenotypeData g = bigalloc::allocating(
        "the genotypes", [&] { return genoinput::read_genotypes(files, run.nanim, run.nsnp); });
    say("X computed");
    run.G = bigalloc::allocating("the relationship matrix G",
                                 [&] { return genoinput::genogram::gram(g.geno, g.FREQ); });
    g.geno.release();
    run.ID = std::move(g.geno.ID);
}

// Reports the trace and the sum of G = X X' and scales it by its mean diagonal.
void scale_relationship_matrix(Run& run) {
    const Index n = run.nanim;
    double trace = 0.0;
    for (double d : denseop::diag_mat_vec8(run.G)) trace += d;
    const double mean_diag = trace / static_cast<double>(n);
    // The line shows nanim x the mean diagonal rather than the sum: the trace as the
    // scaling below uses it, which can differ from the sum in the last bit.
    say("tr(G)=", n > 0 ? static_cast<double>(n) * mean_diag : trace);
    double total = 0.0;
    for (double v : run.G.values()) total += v;  // column by column
    say("1'G1=", total);

    if (trace == 0.0)
        end_run(
            "tr(G) is 0 (every centred genotype is 0): G cannot be scaled by its mean diagonal");
    if (!std::isfinite(mean_diag))
        end_run("tr(G) is not finite: G cannot be scaled by its mean diagonal");
    for (double& v : run.G.values()) v /= mean_diag;
}

// The diagonal of G, one value a line, as the whole of "inbreeding".
void write_inbreeding(const Mat8& G) {
    std::ostringstream text;
    for (Index i = 0; i < G.rows(); ++i) ff::line(text, G(i, i));
    ff::write_whole_file("inbreeding", text.view());
}

// Adds every record of "perf_tevo" to the least-squares part of the equations.  The second
// integer c of a record is the coefficient of the mean: c*c/R, c/R and c*y/R in the mean's
// places, 1/R and y/R in the animal's.
void least_squares(Run& run, ff::Reader& perf) {
    const auto neq = static_cast<std::size_t>(run.neq);
    run.TRUESOL.assign(neq, 0.0);
    run.SOL.assign(neq, 0.0);
    run.RHS.assign(neq, 0.0);
    run.LHS = Mat8(run.neq, run.neq);
    std::vector<double> Y(static_cast<std::size_t>(std::max(run.nrec, 0)));

    const genoinput::IdIndex index(run.ID);
    for (double& y : Y) {
        const genoinput::Record rec = genoinput::read_record(perf);
        const Index k = genoinput::animal_of(index, rec);
        const double c = rec.second;
        const double R = genoinput::residual_variance_of(rec.weight);
        y = rec.y;
        run.LHS(0, 0) += (c * c) / R;
        run.LHS(0, k) += c / R;
        run.LHS(k, 0) += c / R;
        run.LHS(k, k) += 1.0 / R;
        run.RHS[0] += (c * y) / R;
        run.RHS[static_cast<std::size_t>(k)] += y / R;
    }
    say(stat::compute_var(Y));

    double rhs_sum = 0.0, lhs_sum = 0.0;
    for (double v : run.RHS) rhs_sum += v;
    for (double v : run.LHS.values()) lhs_sum += v;
    say(rhs_sum, lhs_sum);
    say("least squares set up");
}

// The most that the run takes once its inputs are counted, in bytes: the genotype sums
// beside what forming G holds, or later G beside the equations and what the method adds
// (methods 0 and 1: a copy of G and the inverse it becomes; 2 and 3: one matrix of G's
// size); with a margin for the small arrays, the texts and the heap.
std::uint64_t held_at_peak(const Run& run) {
    const auto n = static_cast<std::uint64_t>(std::max(run.nanim, 0));
    const auto snps = static_cast<std::uint64_t>(std::max(run.nsnp, 0));
    const std::uint64_t g = sizeof(double) * n * n;
    const std::uint64_t forming_g = n * snps + genoinput::genogram::gram_bytes(run.nanim, run.nsnp);
    const std::uint64_t method_matrices = run.method == 0 || run.method == 1   ? 2
                                          : run.method == 2 || run.method == 3 ? 1
                                                                               : 0;
    const std::uint64_t solving = g + sizeof(double) * (n + 1) * (n + 1) + method_matrices * g;
    const std::uint64_t peak = std::max(forming_g, solving);
    return peak + peak / 16 + (std::uint64_t{8} << 20);
}

}  // namespace

void set_up_equations(Run& run, std::istream& stdin_stream) {
    ff::Reader in(stdin_stream, "standard input");
    run.nsnp = genoinput::ask_nsnp(in);
    choose_method(run, in);

    genoinput::InputFiles files = bigalloc::allocating(
        "reading the input files", [] { return genoinput::open_inputs("phases_tevo_korvat"); });
    ff::write_whole_file("inbreeding", "");  // empty until G is formed
    run.nanim = genoinput::count_animals(*files.phases, "odd number of lines in phases_hmm");
    run.nrec = genoinput::count_records(*files.perf);
    run.neq = run.nanim + 1;
    // The loops so far ran on one thread under a limit on the address space: from here on
    // the OpenMP threads take a share of what the arrays leave.
    threads::fit_own_threads(held_at_peak(run));
    // G costs nanim^2 nsnp flops, the solution of the order of nanim^3.
    const double nanim = run.nanim;
    threads::fit_blas_to_work(nanim * nanim * (nanim + run.nsnp));

    relationship_matrix(run, files);
    scale_relationship_matrix(run);
    bigalloc::allocating("the inbreeding file", [&] { write_inbreeding(run.G); });
    bigalloc::allocating("the equations", [&] { least_squares(run, *files.perf); });
}

int main_program() {
    threads::reserve_blas_work_space();
    Run run;
    set_up_equations(run, std::cin);
    bigalloc::allocating("solving the equations", [&] { solve_stage(run); });
    return 0;
}

}  // namespace korvat
