#include "genoinput/markerop.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "genoinput/vector_loop.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"

namespace genoinput::markerop {

using namespace liball;

namespace {

// Both forms check every vector against the extents of X: a short one would be read or
// written past its end.
void require_length(std::size_t have, Index need, const char* what) {
    require_contract(have >= static_cast<std::size_t>(need), "marker products:", what, "has", have,
                     "elements, fewer than the", need, "needed");
}

void require_column(Index j, Index cols) {
    require_contract(j >= 0 && j < cols, "marker products: column", j, "of", cols);
}

// What times(v, out) and transposed_times(w, out) need: v of cols(), w of rows().
template <class Markers>
void require_times(const Markers& x, std::span<const double> v, std::span<double> out) {
    require_length(v.size(), x.cols(), "the vector");
    require_length(out.size(), x.rows(), "the product");
}
template <class Markers>
void require_transposed_times(const Markers& x, std::span<const double> w, std::span<double> out) {
    require_length(w.size(), x.rows(), "the vector");
    require_length(out.size(), x.cols(), "the product");
}
template <class Markers>
void require_weighted(const Markers& x, std::span<const double> rdiag, std::span<const double> y,
                      std::span<double> squares, std::span<double> cross) {
    require_length(rdiag.size(), x.rows(), "the residual variances");
    require_length(y.size(), x.rows(), "the observations");
    require_length(squares.size(), x.cols(), "the squares");
    require_length(cross.size(), x.cols(), "the cross products");
}
// weighted_column_dot(j, rdiag, w) and add_column(j, alpha, e): a column of X and vectors
// of rows() elements.
template <class Markers>
void require_column_dot(const Markers& x, Index j, std::span<const double> rdiag,
                        std::span<const double> w) {
    require_column(j, x.cols());
    require_length(rdiag.size(), x.rows(), "the residual variances");
    require_length(w.size(), x.rows(), "the vector");
}
template <class Markers>
void require_add_column(const Markers& x, Index j, std::span<double> e) {
    require_column(j, x.cols());
    require_length(e.size(), x.rows(), "the vector");
}

// y(i) = y(i) + alpha x(i) for the elements of x (y may be longer).
void add_scaled(std::span<const double> x, double alpha, std::span<double> y) {
    for (std::size_t i = 0; i < x.size(); ++i) y[i] += alpha * x[i];
}

}  // namespace

// ---- DenseMarkers ----------------------------------------------------------------------

// Plain loops over the columns of x: the products are a reference, and need no BLAS
// library in the programs that link the markers.
void DenseMarkers::times(std::span<const double> v, std::span<double> out) const {
    require_times(*this, v, out);
    std::fill(out.begin(), out.end(), 0.0);
    for (Index j = 0; j < x_.cols(); ++j)
        add_scaled(x_.col(j), v[static_cast<std::size_t>(j)], out);
}

void DenseMarkers::transposed_times(std::span<const double> w, std::span<double> out) const {
    require_transposed_times(*this, w, out);
    for (Index j = 0; j < x_.cols(); ++j) {
        auto xj = x_.col(j);
        double s = 0.0;
        for (std::size_t i = 0; i < xj.size(); ++i) s += xj[i] * w[i];
        out[static_cast<std::size_t>(j)] = s;
    }
}

// One pass over x: each weighted element x(i,j) / rdiag(i) serves both sums.
void DenseMarkers::weighted_squares_and_cross(std::span<const double> rdiag,
                                              std::span<const double> y, std::span<double> squares,
                                              std::span<double> cross) const {
    require_weighted(*this, rdiag, y, squares, cross);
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
    require_column_dot(*this, j, rdiag, w);
    auto xj = x_.col(j);
    double s = 0.0;
    for (std::size_t i = 0; i < xj.size(); ++i) s += (xj[i] / rdiag[i]) * w[i];
    return s;
}

void DenseMarkers::add_column(Index j, double alpha, std::span<double> e) const {
    require_add_column(*this, j, e);
    add_scaled(x_.col(j), alpha, e);
}

// ---- ByteMarkers -----------------------------------------------------------------------

namespace {

using Sum = genoinput::Genotypes::Sum;

// X v: a thread takes whole groups of animals, and a group passes over the SNPs in blocks
// whose part of v and 2p stays in the first-level cache for all the group's rows.
constexpr Index animal_group = 16;
constexpr Index dot_block = 1024;

// The column sums: a thread takes whole tiles of a block of SNPs by a chunk of animals.
// A tile's running sums stay in the second-level cache, and its piece of each row is
// long enough for the processor to stream it.  The chunks are at least chunk_rows
// animals and at most max_chunks of them; each adds to sums of its own, which are added
// together in chunk order at the end.
constexpr Index column_block = 4096;
constexpr Index chunk_rows = 512;
constexpr Index max_chunks = 16;

using genoinput::centred_branch_free;

// The portable loops (any processor, any compiler), one row at a time.  Sum over n SNPs
// of the centred genotypes of one animal times v: the terms go to `lanes` running sums by
// SNP (j mod lanes, the tail from the first lane on), added in a fixed order at the end.
constexpr Index lanes = 16;

double row_times(const Sum* sums, const double* twop, const double* v, Index n) {
    double acc[lanes] = {};
    Index j = 0;
    for (; j + lanes <= n; j += lanes) {
        VECTOR_LOOP()
        for (Index l = 0; l < lanes; ++l)
            acc[l] += centred_branch_free(sums[j + l], twop[j + l]) * v[j + l];
    }
    for (Index l = 0; j < n; ++j, ++l) acc[l] += centred_branch_free(sums[j], twop[j]) * v[j];
    double s = 0.0;
    for (double a : acc) s += a;
    return s;
}

void portable_dot_rows(const Sum* const* rows, Index nrows, const double* twop, const double* v,
                       Index n, double* sums) {
    for (Index r = 0; r < nrows; ++r) sums[r] += row_times(rows[r], twop, v, n);
}

// The column passes of markerkernels.hpp, one row at a time.
void portable_times(double* const* acc, const Sum* const* rows, Index nrows, const double* twop,
                    const double* const* per_row, Index n) {
    for (Index r = 0; r < nrows; ++r) {
        const double w = per_row[0][r];
        VECTOR_LOOP()
        for (Index j = 0; j < n; ++j) acc[0][j] += centred_branch_free(rows[r][j], twop[j]) * w;
    }
}

void portable_weighted(double* const* acc, const Sum* const* rows, Index nrows, const double* twop,
                       const double* const* per_row, Index n) {
    double* squares = acc[0];
    double* cross = acc[1];
    for (Index r = 0; r < nrows; ++r) {
        const double d = per_row[0][r], y = per_row[1][r];
        VECTOR_LOOP()
        for (Index j = 0; j < n; ++j) {
            const double x = centred_branch_free(rows[r][j], twop[j]);
            const double weighted = x / d;
            squares[j] += weighted * x;
            cross[j] += weighted * y;
        }
    }
}

void portable_squares(double* const* acc, const Sum* const* rows, Index nrows, const double* twop,
                      const double* const*, Index n) {
    for (Index r = 0; r < nrows; ++r) {
        VECTOR_LOOP()
        for (Index j = 0; j < n; ++j) {
            const double x = centred_branch_free(rows[r][j], twop[j]);
            acc[0][j] += x * x;
        }
    }
}

kernels::RowKernels row_kernels(InstructionSet set) {
    switch (set) {
        case InstructionSet::avx512: return kernels::avx512_kernels();
        case InstructionSet::avx2: return kernels::avx2_kernels();
        case InstructionSet::portable:
            return {portable_dot_rows, portable_times, portable_weighted, portable_squares};
        case InstructionSet::best: break;
    }
    for (InstructionSet level : {InstructionSet::avx512, InstructionSet::avx2})
        if (row_kernels(level).dot_rows) return row_kernels(level);
    return row_kernels(InstructionSet::portable);
}

// f(i, nrows, rows) for the animals i0..i1 - 1 in ascending runs of max_rows (the last
// run shorter), rows[r] pointing at SNP j0 of animal i + r.
template <class F>
void for_row_runs(const genoinput::Genotypes& geno, Index i0, Index i1, Index j0, const F& f) {
    const Sum* rows[kernels::max_rows];
    for (Index i = i0; i < i1; i += kernels::max_rows) {
        const Index nrows = std::min(kernels::max_rows, i1 - i);
        for (Index r = 0; r < nrows; ++r) rows[r] = geno.sums_of(i + r) + j0;
        f(i, nrows, rows);
    }
}

// out[i] = first + the SNP part of row i times v.  Threads take fixed groups of animals
// as they come free (a busy core then holds up no one); within a group the SNPs pass in
// blocks, so that the block of v and 2p stays in the first-level cache for all the
// group's rows, and each row adds its block sums in order.
void all_rows_times(const genoinput::Genotypes& geno, kernels::DotRows dot_rows, const double* twop,
                    const double* v, double first, double* out) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    const Index ngroups = (nanim + animal_group - 1) / animal_group;
#pragma omp parallel for schedule(dynamic, 1) if (nanim * nsnp > threads::parallel_work)
    for (Index g = 0; g < ngroups; ++g) {
        const Index i0 = g * animal_group, i1 = std::min(nanim, i0 + animal_group);
        std::fill(out + i0, out + i1, first);
        for (Index j0 = 0; j0 < nsnp; j0 += dot_block) {
            const Index n = std::min(nsnp, j0 + dot_block) - j0;
            for_row_runs(geno, i0, i1, j0, [&](Index i, Index nrows, const Sum* const* rows) {
                dot_rows(rows, nrows, twop + j0, v + j0, n, out + i);
            });
        }
    }
}

// The animals of the column sums' chunks: [c * rows, (c + 1) * rows) for c < count, the
// last one shorter.  Fixed by the number of animals alone.
struct AnimalChunks {
    Index rows, count;

    explicit AnimalChunks(Index nanim) {
        const Index even_share = (nanim + max_chunks - 1) / max_chunks;
        rows = std::max(chunk_rows, (even_share + kernels::max_rows - 1) / kernels::max_rows *
                                        kernels::max_rows);
        count = (nanim + rows - 1) / rows;
    }
};

// The column sums of one column pass of markerkernels.hpp into out[k][j] for k < nout
// (its outputs) and j < nsnp; per_animal[k] the values per animal that it reads (null for
// none).  Within a chunk the animals pass in ascending runs; the chunks' sums are then
// added in chunk order.  Every sum is thus formed in the same order whatever the number
// of threads.
constexpr std::size_t max_outputs = 2;

void column_sums(const genoinput::Genotypes& geno, const double* twop, kernels::ColumnRows pass,
                 std::size_t nout, const std::array<double*, max_outputs>& out,
                 const std::array<const double*, max_outputs>& per_animal) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    const AnimalChunks chunks(nanim);
    const Index nblocks = (nsnp + column_block - 1) / column_block;
    // the sums of chunk c, output k at partial[(c * nout + k) * nsnp + j]
    std::vector<double> partial(static_cast<std::size_t>(chunks.count) * nout * nsnp);
    auto sums_of = [&](Index c, std::size_t k) { return partial.data() + (c * nout + k) * nsnp; };
#pragma omp parallel for schedule(dynamic, 1) if (nanim * nsnp > threads::parallel_work)
    for (Index tile = 0; tile < nblocks * chunks.count; ++tile) {
        const Index b = tile / chunks.count, c = tile % chunks.count;
        const Index j0 = b * column_block, n = std::min(nsnp, j0 + column_block) - j0;
        double* acc[max_outputs] = {};
        for (std::size_t k = 0; k < nout; ++k) {
            acc[k] = sums_of(c, k) + j0;
            std::fill(acc[k], acc[k] + n, 0.0);
        }
        const Index i0 = c * chunks.rows, i1 = std::min(nanim, i0 + chunks.rows);
        for_row_runs(geno, i0, i1, j0, [&](Index i, Index nrows, const Sum* const* rows) {
            const double* per_row[max_outputs] = {};
            for (std::size_t k = 0; k < max_outputs; ++k)
                if (per_animal[k]) per_row[k] = per_animal[k] + i;
            pass(acc, rows, nrows, twop + j0, per_row, n);
        });
    }
#pragma omp parallel for schedule(static) if (chunks.count * nsnp > threads::parallel_work)
    for (Index j = 0; j < nsnp; ++j)
        for (std::size_t k = 0; k < nout; ++k) {
            double s = chunks.count > 0 ? sums_of(0, k)[j] : 0.0;
            for (Index c = 1; c < chunks.count; ++c) s += sums_of(c, k)[j];
            out[k][j] = s;
        }
}

}  // namespace

bool available(InstructionSet set) { return row_kernels(set).dot_rows != nullptr; }

const char* name_of(InstructionSet set) {
    switch (set) {
        case InstructionSet::avx512: return "AVX-512";
        case InstructionSet::avx2: return "AVX2";
        case InstructionSet::portable: return "portable";
        case InstructionSet::best: break;
    }
    return "best";
}

ByteMarkers::ByteMarkers(const genoinput::Genotypes& geno, std::span<const double> freq,
                         InstructionSet set)
    : geno_(geno), twop_(static_cast<std::size_t>(geno.nsnp())) {
    require_length(freq.size(), geno.nsnp(), "the frequency vector");
    require(available(set), std::string("marker products: this processor has no ") + name_of(set) +
                                " instructions");
    kernels_ = row_kernels(set);
    set_ = set;
    for (InstructionSet level :
         {InstructionSet::avx512, InstructionSet::avx2, InstructionSet::portable})
        if (set == InstructionSet::best && row_kernels(level).dot_rows == kernels_.dot_rows)
            set_ = level;
    for (std::size_t j = 0; j < twop_.size(); ++j) twop_[j] = 2.0 * freq[j];
}

void ByteMarkers::times(std::span<const double> v, std::span<double> out) const {
    require_times(*this, v, out);
    all_rows_times(geno_, kernels_.dot_rows, twop_.data(), v.data() + 1, v[0], out.data());
}

void ByteMarkers::snp_times(std::span<const double> v, std::span<double> out) const {
    require_length(v.size(), geno_.nsnp(), "the vector");
    require_length(out.size(), rows(), "the product");
    all_rows_times(geno_, kernels_.dot_rows, twop_.data(), v.data(), 0.0, out.data());
}

void ByteMarkers::transposed_times(std::span<const double> w, std::span<double> out) const {
    require_transposed_times(*this, w, out);
    double mean = 0.0;
    for (Index i = 0; i < rows(); ++i) mean += w[i];
    out[0] = mean;
    column_sums(geno_, twop_.data(), kernels_.times, 1, {out.data() + 1}, {w.data()});
}

void ByteMarkers::weighted_squares_and_cross(std::span<const double> rdiag,
                                             std::span<const double> y, std::span<double> squares,
                                             std::span<double> cross) const {
    require_weighted(*this, rdiag, y, squares, cross);
    double d = 0.0, b = 0.0;
    for (Index i = 0; i < rows(); ++i) {
        const double weighted = 1.0 / rdiag[i];
        d += weighted * 1.0;
        b += weighted * y[i];
    }
    squares[0] = d;
    cross[0] = b;
    column_sums(geno_, twop_.data(), kernels_.weighted, 2, {squares.data() + 1, cross.data() + 1},
                {rdiag.data(), y.data()});
}

std::vector<double> ByteMarkers::snp_squares() const {
    std::vector<double> squares(static_cast<std::size_t>(geno_.nsnp()));
    column_sums(geno_, twop_.data(), kernels_.squares, 1, {squares.data()}, {});
    return squares;
}

double ByteMarkers::weighted_column_dot(Index j, std::span<const double> rdiag,
                                        std::span<const double> w) const {
    require_column_dot(*this, j, rdiag, w);
    double s = 0.0;
    if (j == 0) {
        for (Index i = 0; i < rows(); ++i) s += (1.0 / rdiag[i]) * w[i];
        return s;
    }
    const Index snp = j - 1;
    const double twop = twop_[snp];
    for (Index i = 0; i < rows(); ++i)
        s += (centred_branch_free(geno_.sums_of(i)[snp], twop) / rdiag[i]) * w[i];
    return s;
}

void ByteMarkers::add_column(Index j, double alpha, std::span<double> e) const {
    require_add_column(*this, j, e);
    if (j == 0) {
        for (Index i = 0; i < rows(); ++i) e[i] += alpha * 1.0;
        return;
    }
    const Index snp = j - 1;
    const double twop = twop_[snp];
    for (Index i = 0; i < rows(); ++i)
        e[i] += alpha * centred_branch_free(geno_.sums_of(i)[snp], twop);
}

}  // namespace genoinput::markerop
