#include "genoinput/markerop.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball::markerop {

// ---- DenseMarkers ----------------------------------------------------------------------

// The outputs are cleared first because BLAS leaves them untouched when x has no columns
// (or, transposed, no rows).
void DenseMarkers::times(std::span<const double> v, std::span<double> out) const {
    std::fill(out.begin(), out.end(), 0.0);
    lapack::gemv('N', x_.rows(), x_.cols(), 1.0, x_.data(), x_.ld(), v.data(), 1, 0.0,
                 out.data(), 1);
}

void DenseMarkers::transposed_times(std::span<const double> w, std::span<double> out) const {
    std::fill(out.begin(), out.end(), 0.0);
    lapack::gemv('T', x_.rows(), x_.cols(), 1.0, x_.data(), x_.ld(), w.data(), 1, 0.0,
                 out.data(), 1);
}

// One pass over x: each weighted element x(i,j) / rdiag(i) serves both sums.
void DenseMarkers::weighted_squares_and_cross(std::span<const double> rdiag,
                                              std::span<const double> y,
                                              std::span<double> squares,
                                              std::span<double> cross) const {
    for (Index j = 0; j < x_.cols(); ++j) {
        auto xj = x_.col(j);
        double d = 0.0, b = 0.0;
        for (std::size_t i = 0; i < xj.size(); ++i) {
            const double weighted = xj[i] / rdiag[i];
            d += weighted * xj[i];
            b += weighted * y[i];
        }
        squares[j] = d;
        cross[j] = b;
    }
}

double DenseMarkers::weighted_column_dot(Index j, std::span<const double> rdiag,
                                         std::span<const double> w) const {
    auto xj = x_.col(j);
    double s = 0.0;
    for (std::size_t i = 0; i < xj.size(); ++i) s += (xj[i] / rdiag[i]) * w[i];
    return s;
}

void DenseMarkers::add_column(Index j, double alpha, std::span<double> e) const {
    lapack::axpy(x_.rows(), alpha, x_.col(j).data(), 1, e.data(), 1);
}

// ---- ByteMarkers -----------------------------------------------------------------------

namespace {

using Sum = genoinput::Genotypes::Sum;

// The loops over the sums are built for three instruction-set levels, the best one the
// processor has chosen when the program loads: the decoding of the bytes is most of
// their work, and wide vectors do it several times faster.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MARKER_LOOP __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define MARKER_LOOP
#endif

// SNPs per block: a block's running sums (or its part of v) stay in the first-level
// cache while the animals pass.  Animals per group of X v: a thread takes whole groups.
constexpr Index snp_block = 1024;
constexpr Index animal_group = 16;

// The centred genotype of sum s at a SNP with 2p = twop: a - 2p where a = s - 2 is 0, 1
// or 2; 0 for every other sum.  The range test becomes a factor 1 or 0 rather than a
// branch, so that the loops vectorise.
inline double centred_byte(Sum s, double twop) {
    const std::int32_t a = s - 2;
    const double in_range = static_cast<std::uint32_t>(a) <= 2u;
    return (a - twop) * in_range;
}

// Sum over n SNPs of the centred genotypes of one animal times v.  The terms go to
// `lanes` running sums by SNP (j mod lanes, the tail from the first lane on), added in a
// fixed order at the end: the order never depends on where the row lies in memory or on
// the thread that takes it.
constexpr Index lanes = 32;

MARKER_LOOP
double row_times(const Sum* sums, const double* twop, const double* v, Index n) {
    double acc[lanes] = {};
    Index j = 0;
    for (; j + lanes <= n; j += lanes) {
#pragma omp simd
        for (Index l = 0; l < lanes; ++l)
            acc[l] += centred_byte(sums[j + l], twop[j + l]) * v[j + l];
    }
    for (Index l = 0; j < n; ++j, ++l) acc[l] += centred_byte(sums[j], twop[j]) * v[j];
    double s = 0.0;
    for (double a : acc) s += a;
    return s;
}

// acc(j) += x_j w for the n SNPs of one animal's row.
MARKER_LOOP
void add_row_times(double* acc, const Sum* sums, const double* twop, double w, Index n) {
#pragma omp simd
    for (Index j = 0; j < n; ++j) acc[j] += centred_byte(sums[j], twop[j]) * w;
}

// squares(j) += (x_j / r) x_j and cross(j) += (x_j / r) y for one animal's row.
MARKER_LOOP
void add_weighted_row(double* squares, double* cross, const Sum* sums, const double* twop,
                      double r, double y, Index n) {
#pragma omp simd
    for (Index j = 0; j < n; ++j) {
        const double x = centred_byte(sums[j], twop[j]);
        const double weighted = x / r;
        squares[j] += weighted * x;
        cross[j] += weighted * y;
    }
}

// squares(j) += x_j^2 for one animal's row.
MARKER_LOOP
void add_squares(double* squares, const Sum* sums, const double* twop, Index n) {
#pragma omp simd
    for (Index j = 0; j < n; ++j) {
        const double x = centred_byte(sums[j], twop[j]);
        squares[j] += x * x;
    }
}

// out[i] = first + the SNP part of row i times v.  Threads take fixed groups of animals
// as they come free (a busy core then holds up no one); within a group the SNPs pass in
// blocks, so that the block of v and 2p stays in the first-level cache for all the
// group's rows, and each row adds its block sums in order.
void all_rows_times(const genoinput::Genotypes& geno, const double* twop, const double* v,
                    double first, double* out) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    const Index ngroups = (nanim + animal_group - 1) / animal_group;
#pragma omp parallel for schedule(dynamic, 1)
    for (Index g = 0; g < ngroups; ++g) {
        const Index i0 = g * animal_group, i1 = std::min(nanim, i0 + animal_group);
        std::fill(out + i0, out + i1, first);
        for (Index j0 = 0; j0 < nsnp; j0 += snp_block) {
            const Index n = std::min(nsnp, j0 + snp_block) - j0;
            for (Index i = i0; i < i1; ++i)
                out[i] += row_times(geno.sums_of(i) + j0, twop + j0, v + j0, n);
        }
    }
}

// For fixed blocks [j0, j1) of SNPs, shared out among the threads, and each animal i in
// ascending order: add_row(i, j0, j1 - j0).  Every column sum thus runs over the animals
// in order, whatever the number of threads.
template <class AddRow>
void column_sums(const genoinput::Genotypes& geno, const AddRow& add_row) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    const Index nblocks = (nsnp + snp_block - 1) / snp_block;
#pragma omp parallel for schedule(dynamic, 1)
    for (Index b = 0; b < nblocks; ++b) {
        const Index j0 = b * snp_block, n = std::min(nsnp, j0 + snp_block) - j0;
        for (Index i = 0; i < nanim; ++i) add_row(i, j0, n);
    }
}

void require_length(std::size_t have, Index need, const char* what) {
    require(have >= static_cast<std::size_t>(need),
            std::string("marker products: ") + what + " is too short");
}

}  // namespace

ByteMarkers::ByteMarkers(const genoinput::Genotypes& geno, std::span<const double> freq)
    : geno_(geno), twop_(static_cast<std::size_t>(geno.nsnp())) {
    require_length(freq.size(), geno.nsnp(), "the frequency vector");
    for (std::size_t j = 0; j < twop_.size(); ++j) twop_[j] = 2.0 * freq[j];
}

void ByteMarkers::times(std::span<const double> v, std::span<double> out) const {
    require_length(v.size(), cols(), "the vector");
    require_length(out.size(), rows(), "the product");
    all_rows_times(geno_, twop_.data(), v.data() + 1, v[0], out.data());
}

void ByteMarkers::snp_times(std::span<const double> v, std::span<double> out) const {
    require_length(v.size(), geno_.nsnp(), "the vector");
    require_length(out.size(), rows(), "the product");
    all_rows_times(geno_, twop_.data(), v.data(), 0.0, out.data());
}

void ByteMarkers::transposed_times(std::span<const double> w, std::span<double> out) const {
    require_length(w.size(), rows(), "the vector");
    require_length(out.size(), cols(), "the product");
    double mean = 0.0;
    for (Index i = 0; i < rows(); ++i) mean += w[i];
    out[0] = mean;
    std::fill(out.begin() + 1, out.end(), 0.0);
    column_sums(geno_, [&](Index i, Index j0, Index n) {
        add_row_times(out.data() + 1 + j0, geno_.sums_of(i) + j0, twop_.data() + j0, w[i], n);
    });
}

void ByteMarkers::weighted_squares_and_cross(std::span<const double> rdiag,
                                             std::span<const double> y,
                                             std::span<double> squares,
                                             std::span<double> cross) const {
    require_length(rdiag.size(), rows(), "the residual variances");
    require_length(y.size(), rows(), "the observations");
    require_length(squares.size(), cols(), "the squares");
    require_length(cross.size(), cols(), "the cross products");
    double d = 0.0, b = 0.0;
    for (Index i = 0; i < rows(); ++i) {
        const double weighted = 1.0 / rdiag[i];
        d += weighted * 1.0;
        b += weighted * y[i];
    }
    squares[0] = d;
    cross[0] = b;
    std::fill(squares.begin() + 1, squares.end(), 0.0);
    std::fill(cross.begin() + 1, cross.end(), 0.0);
    column_sums(geno_, [&](Index i, Index j0, Index n) {
        add_weighted_row(squares.data() + 1 + j0, cross.data() + 1 + j0, geno_.sums_of(i) + j0,
                         twop_.data() + j0, rdiag[i], y[i], n);
    });
}

std::vector<double> ByteMarkers::snp_squares() const {
    std::vector<double> squares(static_cast<std::size_t>(geno_.nsnp()), 0.0);
    column_sums(geno_, [&](Index i, Index j0, Index n) {
        add_squares(squares.data() + j0, geno_.sums_of(i) + j0, twop_.data() + j0, n);
    });
    return squares;
}

double ByteMarkers::weighted_column_dot(Index j, std::span<const double> rdiag,
                                        std::span<const double> w) const {
    double s = 0.0;
    if (j == 0) {
        for (Index i = 0; i < rows(); ++i) s += (1.0 / rdiag[i]) * w[i];
        return s;
    }
    const Index snp = j - 1;
    const double twop = twop_[snp];
    for (Index i = 0; i < rows(); ++i)
        s += (centred_byte(geno_.sums_of(i)[snp], twop) / rdiag[i]) * w[i];
    return s;
}

void ByteMarkers::add_column(Index j, double alpha, std::span<double> e) const {
    if (j == 0) {
        for (Index i = 0; i < rows(); ++i) e[i] += alpha * 1.0;
        return;
    }
    const Index snp = j - 1;
    const double twop = twop_[snp];
    for (Index i = 0; i < rows(); ++i) e[i] += alpha * centred_byte(geno_.sums_of(i)[snp], twop);
}

}  // namespace liball::markerop
