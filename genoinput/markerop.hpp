// Products with the marker matrix X of the marker-effect model: one row per animal,
// column 0 the overall mean (1 in every row), column j + 1 the centred genotypes of SNP j.
//
// Two forms share one interface, so that a solver is written once over either:
//   DenseMarkers  X held whole as 8-byte reals, products as plain loops over its columns
//                 (a reference for the other form; it needs no BLAS library);
//   ByteMarkers   the one-byte genotype sums and the frequencies: each centred element
//                 a - 2p (a = sum - 2 for the sums 2, 3, 4; 0 for any other sum) is made
//                 in registers where it is used, and the mean column stays implicit.
//
// The interface (rows(), cols() and):
//   times(v, out)                   out = X v
//   transposed_times(w, out)        out = X' w
//   weighted_squares_and_cross(rdiag, y, squares, cross)
//                                   squares(j) = sum_i (x_ij / rdiag_i) x_ij and
//                                   cross(j) = sum_i (x_ij / rdiag_i) y_i, i ascending
//   weighted_column_dot(j, rdiag, w) sum_i (x_ij / rdiag_i) w_i, i ascending
//   add_column(j, alpha, e)         e_i = e_i + alpha x_ij
// A vector shorter than the extent of X it meets, or a column j outside X, throws
// ContractViolation.
#pragma once

#include <span>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "genoinput/markerkernels.hpp"
#include "liball/matrix.hpp"

namespace genoinput::markerop {

// A marker matrix held whole; the caller keeps it alive.
class DenseMarkers {
public:
    explicit DenseMarkers(const liball::Mat8& x) : x_(x) {}
    // x is kept by reference: a temporary would leave it dangling.
    explicit DenseMarkers(const liball::Mat8&&) = delete;

    liball::Index rows() const { return x_.rows(); }
    liball::Index cols() const { return x_.cols(); }

    void times(std::span<const double> v, std::span<double> out) const;
    void transposed_times(std::span<const double> w, std::span<double> out) const;
    void weighted_squares_and_cross(std::span<const double> rdiag, std::span<const double> y,
                                    std::span<double> squares, std::span<double> cross) const;
    double weighted_column_dot(liball::Index j, std::span<const double> rdiag,
                               std::span<const double> w) const;
    void add_column(liball::Index j, double alpha, std::span<double> e) const;

private:
    const liball::Mat8& x_;
};

// The instruction sets of the inner loops of ByteMarkers: best is the widest one that this
// build and processor have; portable runs on any processor.
enum class InstructionSet { best, avx512, avx2, portable };

// Whether the loops of `set` can run here (best and portable always can).
bool available(InstructionSet set);
// "AVX-512", "AVX2", "portable" or "best".
const char* name_of(InstructionSet set);

// The marker matrix of the genotype sums (one row per animal) centred by the frequencies;
// the caller keeps geno alive and unchanged.  Products run on OpenMP threads: rows in
// groups for X v; for the column sums, tiles of a block of SNPs by a chunk of animals,
// each chunk with sums of its own that are added in chunk order.  The blocking is fixed
// by the matrix alone, so each result is formed in the same order whatever the number of
// threads (and, with one instruction set, whatever the compiler).  The column sums take
// memory for one or two sums per SNP and chunk (at most 16 chunks).
class ByteMarkers {
public:
    // Throws ContractViolation when freq is shorter than the SNPs, InputError when `set` is
    // not available.
    ByteMarkers(const genoinput::Genotypes& geno, std::span<const double> freq,
                InstructionSet set = InstructionSet::best);
    // geno is kept by reference: a temporary would leave it dangling (freq is copied).
    ByteMarkers(const genoinput::Genotypes&&, std::span<const double>,
                InstructionSet = InstructionSet::best) = delete;

    // The instruction set of the products (never best).
    InstructionSet instruction_set() const { return set_; }

    liball::Index rows() const { return geno_.nanim(); }
    liball::Index cols() const { return liball::Index{geno_.nsnp()} + 1; }

    void times(std::span<const double> v, std::span<double> out) const;
    void transposed_times(std::span<const double> w, std::span<double> out) const;
    void weighted_squares_and_cross(std::span<const double> rdiag, std::span<const double> y,
                                    std::span<double> squares, std::span<double> cross) const;
    double weighted_column_dot(liball::Index j, std::span<const double> rdiag,
                               std::span<const double> w) const;
    void add_column(liball::Index j, double alpha, std::span<double> e) const;

    // out = the SNP columns times v (v of nsnp entries): the mean column left out.
    void snp_times(std::span<const double> v, std::span<double> out) const;
    // Per SNP the sum over the animals of the squared centred genotypes, i ascending.
    std::vector<double> snp_squares() const;

private:
    const genoinput::Genotypes& geno_;
    std::vector<double> twop_;  // 2p per SNP
    kernels::RowKernels kernels_;
    InstructionSet set_ = InstructionSet::portable;
};

}  // namespace genoinput::markerop
