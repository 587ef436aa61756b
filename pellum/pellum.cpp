#include "pellum/pellum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "genoinput/markerop.hpp"
#include "liball/freeformat.hpp"
#include "liball/output_files.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "pellum/aux_korvat_snp.hpp"

namespace pellum {

using namespace liball;

namespace {

// Phenotypes and residual variances, each at its animal's position.
struct Records {
    std::vector<double> Y;
    std::vector<double> R;
};

// Reads the nrec records of "perf_tevo".  The model needs exactly one record per animal,
// so an unknown identifier, a second record of an animal, or an animal left without a
// record ends the run, naming the identifier; with nrec != nanim one of them must occur.
Records read_records(ff::Reader& perf, std::int32_t nrec, std::span<const std::int32_t> ID) {
    const genoinput::IdIndex index(ID);
    Records r{std::vector<double>(ID.size()), std::vector<double>(ID.size())};
    std::vector<std::int64_t> record_line(ID.size(), 0);  // 0: no record yet
    for (std::int32_t n = 0; n < nrec; ++n) {
        const genoinput::Record rec = genoinput::read_record(perf);
        const std::int32_t k = genoinput::animal_of(index, rec);
        const auto a = static_cast<std::size_t>(k - 1);
        if (record_line[a] != 0)
            end_run("animal", rec.id, "has two records in perf_tevo, on lines", record_line[a],
                    "and", rec.line);
        record_line[a] = rec.line;
        r.Y[a] = rec.y;
        r.R[a] = genoinput::residual_variance_of(rec.weight);
    }
    for (std::size_t a = 0; a < ID.size(); ++a) {
        if (record_line[a] != 0) continue;
        const std::int32_t first = index.find(ID[a]);
        if (static_cast<std::size_t>(first) != a + 1)
            end_run("animal", a + 1, "of phases_tevo has the identifier", ID[a], "of animal", first,
                    "so no record can reach it");
        end_run("animal", ID[a], "has no record in perf_tevo");
    }
    return r;
}

// Sum of the squared centred genotypes, SNP by SNP (the mean column left out).
double trace_of_snp_part(const genoinput::markerop::ByteMarkers& X) {
    double tr = 0.0;
    for (double s : X.snp_squares()) tr += s;
    return tr;
}

// vs spreads the genetic variance over the SNPs: nanim * 575000 / tr.
double snp_effect_variance(const genoinput::markerop::ByteMarkers& X, std::int32_t nanim) {
    const double tr = trace_of_snp_part(X);
    say("xpx computed");
    say("trace XX'=", tr);
    if (tr == 0.0)
        end_run("trace XX' is 0 (every centred genotype is 0): no variance of SNP effects");
    if (!std::isfinite(tr)) end_run("trace XX' is not finite: no variance of SNP effects");
    const double vs =
        (static_cast<double>(nanim) * static_cast<double>(genoinput::genetic_variance)) / tr;
    say("variance of genomic effects", vs);
    return vs;
}

// U(i) = sum over SNPs of X(i, j + 1) * SOL(j + 1): the SNP columns times the SNP effects.
std::vector<double> genomic_values(const genoinput::markerop::ByteMarkers& X,
                                   std::span<const double> SOL) {
    std::vector<double> U(static_cast<std::size_t>(X.rows()), 0.0);
    X.snp_times(SOL.subspan(1), U);
    return U;
}

// The text of "solutions.snp": 0 and the mean, then each SNP's number and effect.
std::string snp_solutions(std::span<const double> SOL) {
    std::ostringstream text;
    for (std::size_t j = 0; j < SOL.size(); ++j) ff::line(text, j, SOL[j]);
    return std::move(text).str();
}

// The text of "solutions.anim": 0 and the mean, then each animal's identifier and value.
std::string animal_solutions(double mean, std::span<const std::int32_t> ID,
                             std::span<const double> U) {
    std::ostringstream text;
    ff::line(text, 0, mean);
    for (std::size_t i = 0; i < ID.size(); ++i) ff::line(text, ID[i], U[i]);
    return std::move(text).str();
}

}  // namespace

int main_program() {
    ff::Reader in(std::cin, "standard input");
    const std::int32_t nsnp = genoinput::ask_nsnp(in);
    genoinput::InputFiles files = bigalloc::allocating(
        "reading the input files", [] { return genoinput::open_inputs("phases_tevo"); });
    const std::int32_t nanim =
        genoinput::count_animals(*files.phases, "odd number of lines in phases_in_data");
    const std::int32_t nrec = genoinput::count_records(*files.perf);

    // The marker matrix stays in the one-byte sums: X is their centred form, never stored.
    const genoinput::GenotypeData g = bigalloc::allocating(
        "the genotypes", [&] { return genoinput::read_genotypes(files, nanim, nsnp); });
    const std::vector<std::int32_t>& ID = g.geno.ID;
    const genoinput::markerop::ByteMarkers X = bigalloc::allocating(
        "the marker matrix", [&] { return genoinput::markerop::ByteMarkers(g.geno, g.FREQ); });
    say("X computed");
    const Records records =
        bigalloc::allocating("the records", [&] { return read_records(*files.perf, nrec, ID); });
    say(stat::compute_var(records.Y));

    const double vs = snp_effect_variance(X, nanim);
    bool converged = false;
    const std::vector<double> SOL = bigalloc::allocating("solving the equations", [&] {
        std::vector<double> D(static_cast<std::size_t>(X.cols()), 1.0 / vs);
        D[0] = 0.0;  // the mean is a fixed effect
        std::vector<double> sol(D.size(), 0.0);
        converged = aux_korvat_snp::pcgru(X, records.Y, records.R, D, sol);
        return sol;
    });

    require_finite_solution(SOL);
    // Both files new, or (when one cannot be written) both left as they were.
    const auto [snp, anim] = bigalloc::allocating("the solutions files", [&] {
        const std::vector<double> U = genomic_values(X, SOL);
        return std::pair(snp_solutions(SOL), animal_solutions(SOL[0], ID, U));
    });
    const ff::FileText solutions[] = {{"solutions.snp", snp}, {"solutions.anim", anim}};
    ff::write_whole_files(solutions);
    // pcgru has written why the run ends; the files keep its last iterate.
    return converged ? exit_status::done : exit_status::run_ended;
}

}  // namespace pellum
