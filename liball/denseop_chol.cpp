#include "liball/denseop_chol.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "liball/bigalloc.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball::denseop {

namespace {

// Columns factored one at a time; wider column ranges are split in two and the right half
// is updated from the left half with level-3 BLAS before it is factored.
constexpr Index base_width = 32;

template <class T>
void require_square_block(const Mat<T>& a, const char* op) {
    require_contract(a.cols() >= a.rows(), op, "a matrix of", a.rows(),
                     "rows needs at least as many columns, it has", a.cols());
}

void require_length(std::size_t have, Index need, const char* op, const char* what) {
    require_contract(static_cast<Index>(have) >= need, op, what, "has", have, "elements, at least",
                     need, "are needed");
}

// Generalised Cholesky factorisation of the lower triangle of an n x n block held in
// 8-byte reals.  Every finished factor value is rounded to T, so that for T = float the
// block holds exactly the 4-byte factor while the sums are formed in 8-byte precision.  A
// dropped pivot's row and column are cleared before any later column is updated from them,
// so they contribute nothing to the updates.
template <class T>
class Factorisation {
public:
    Factorisation(MatRef<double> a, double tol) : a_(a), n_(a.rows()), tol_(tol) {
        assert(a.cols() >= n_);
    }

    void run() { columns(0, n_); }
    std::int32_t rank() const { return rank_; }
    const std::vector<Index>& dropped() const { return dropped_; }

private:
    // Factors columns c0..c1-1 (rows c0..n-1), whose elements already hold the updates
    // from every column before c0.
    void columns(Index c0, Index c1) {
        if (c1 - c0 <= base_width) {
            for (Index i = c0; i < c1; ++i) column(c0, i);
            return;
        }
        const Index m = c0 + (c1 - c0) / 2;
        columns(c0, m);
        const Index k = m - c0;
        // Diagonal block of the right half, lower triangle only.
        const Index ld = a_.ld();
        lapack::syrk('L', 'N', c1 - m, k, -1.0, a_.ptr(m, c0), ld, 1.0, a_.ptr(m, m), ld);
        // The rows below it.
        if (n_ > c1)
            lapack::gemm('N', 'T', n_ - c1, c1 - m, k, -1.0, a_.ptr(c1, c0), ld, a_.ptr(m, c0), ld,
                         1.0, a_.ptr(c1, m), ld);
        columns(m, c1);
    }

    // Column i, with the updates from columns c0..i-1 still to be subtracted.
    void column(Index c0, Index i) {
        if (i > c0)
            lapack::gemv('N', n_ - i, i - c0, -1.0, a_.ptr(i, c0), a_.ld(), a_.ptr(i, c0), a_.ld(),
                         1.0, a_.ptr(i, i), 1);
        const double d = a_(i, i);
        if (std::abs(d) < tol_) return drop(i);
        if (d < 0) end_run(" Matrix not semipositive-definite, row ", i + 1);
        double root;
        if constexpr (is_single<T>)
            root = std::sqrt(static_cast<float>(d));
        else
            root = std::sqrt(d);
        // A root of 0 (tolerance set to 0 or below, or a 4-byte root that underflows)
        // cannot divide; such a pivot is dropped like a small one.
        if (root == 0) return drop(i);
        a_(i, i) = root;
        for (double& below : a_.col(i).subspan(static_cast<std::size_t>(i + 1)))
            below = static_cast<double>(static_cast<T>(below / root));
        ++rank_;
    }

    void drop(Index i) {
        for (Index j = 0; j <= i; ++j) a_(i, j) = 0;
        for (Index k = i + 1; k < n_; ++k) a_(k, i) = 0;
        dropped_.push_back(i);
    }

    MatRef<double> a_;
    Index n_;
    double tol_;
    std::int32_t rank_ = 0;
    std::vector<Index> dropped_;
};

// The generalised factor of an n x n 8-byte copy of the lower triangle of a (diagonal
// included), every value rounded to P.  The strict upper triangle of the copy is left unset:
// the factorisation and the substitutions never read or write it.
template <class P>
struct CopiedFactor {
    template <class T>
    explicit CopiedFactor(const Mat<T>& a)
        : storage(static_cast<std::size_t>(a.rows() * a.rows())),
          l(storage.data(), a.rows(), a.rows(), std::max<Index>(a.rows(), 1)) {
        for (Index j = 0; j < l.rows(); ++j) {
            const std::span<const T> from = a.col(j).subspan(static_cast<std::size_t>(j));
            std::copy(from.begin(), from.end(), l.col(j).begin() + j);
        }
        Factorisation<P> f(l, denseop_tol);
        f.run();
        rank = f.rank();
        dropped = f.dropped();
    }
    bigalloc::Buffer<double> storage;
    MatRef<double> l;
    std::int32_t rank = 0;
    std::vector<Index> dropped;
};

// Zeroes the strict upper triangle of the n x n block and, in the columns beyond n, the
// rows of the dropped pivots.
template <class T>
void finish_factor(Mat<T>& a, const std::vector<Index>& dropped) {
    const Index n = a.rows();
    for (Index j = 1; j < n; ++j) std::fill_n(a.col(j).begin(), j, T{0});
    for (Index i : dropped)
        for (Index j = n; j < a.cols(); ++j) a(i, j) = 0;
}

template <class T>
void chols(Mat<T>& a, std::int32_t* rank) {
    require_square_block(a, is_single<T> ? "chols4:" : "chols8:");
    const Index n = a.rows();
    std::vector<Index> dropped;
    std::int32_t r = 0;
    if constexpr (is_single<T>) {
        // Factored in an 8-byte copy (for the BLAS updates), every value rounded to 4 bytes.
        CopiedFactor<float> f(a);
        for (Index j = 0; j < n; ++j)
            for (Index i = j; i < n; ++i) a(i, j) = static_cast<float>(f.l(i, j));
        dropped = std::move(f.dropped);
        r = f.rank;
    } else {
        Factorisation<double> f(a.view(), denseop_tol);
        f.run();
        dropped = f.dropped();
        r = f.rank();
    }
    finish_factor(a, dropped);
    if (rank) *rank = r;
}

// Forward and back substitution with the generalised factor L (the lower triangle of the
// n x n view l): x(0:n) holds b on entry; the indices with L(i,i) = 0 get 0 and so does
// every element of x beyond n.  Sums are formed in 8-byte precision; z and x hold T.
template <class S, class T>
void substitute(MatRef<const S> l, std::span<T> x) {
    const Index n = l.rows();
    std::vector<T> z(static_cast<std::size_t>(n), T{0});
    std::vector<double> rest(x.begin(), x.begin() + n);  // b(i) less the terms found so far
    for (Index i = 0; i < n; ++i) {
        const std::span<const S> col = l.col(i);
        if (!(col[i] > 0)) continue;
        z[i] = static_cast<T>(rest[i] / col[i]);
        const double zi = z[i];
        for (Index k = i + 1; k < n; ++k) rest[k] -= static_cast<double>(col[k]) * zi;
    }
    std::fill(x.begin(), x.end(), T{0});
    for (Index i = n - 1; i >= 0; --i) {
        const std::span<const S> col = l.col(i);
        if (!(col[i] > 0)) continue;
        double s = 0;
        for (Index k = i + 1; k < n; ++k) s += static_cast<double>(col[k]) * x[k];
        x[i] = static_cast<T>((z[i] - s) / col[i]);
    }
}

template <class T>
void solvs(Mat<T>& a, std::span<T> x, std::int32_t* rank) {
    const char* const op = is_single<T> ? "solvs4:" : "solvs8:";
    require_length(x.size(), a.rows(), op, "the solution vector");
    std::int32_t r = 0;
    chols(a, &r);
    substitute<T>(std::as_const(a).view().block(0, 0, a.rows(), a.rows()), x);
    if (rank) *rank = r;
}

// As solvs on a copy of a: the copy holds the same factor values (8-byte, or 4-byte values
// for T = float) and only its lower triangle.
template <class T>
void solvsf(const Mat<T>& a, std::span<const T> b, std::span<T> x, std::int32_t* rank) {
    const char* const op = is_single<T> ? "solvs4f:" : "solvs8f:";
    require_square_block(a, op);
    require_length(x.size(), a.rows(), op, "the solution vector");
    require_length(b.size(), static_cast<Index>(x.size()), op, "the right-hand side");
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(x.size()), x.begin());
    const CopiedFactor<T> f(a);
    substitute<double>(f.l, x);
    if (rank) *rank = f.rank;
}

template <class T>
std::vector<T> fsolvs(const Mat<T>& a, std::span<const T> b) {
    std::vector<T> y(static_cast<std::size_t>(a.rows()), T{0});
    const char* const op = is_single<T> ? "fsolvs4:" : "fsolvs8:";
    require_length(b.size(), a.rows(), op, "the right-hand side");
    solvsf<T>(a, b, y, nullptr);
    return y;
}

// Replaces the factor L in a by the generalised inverse: with U the indices whose factor
// diagonal exceeds the tolerance in magnitude, the block on U receives (L(U,U) L(U,U)')^-1
// and every other element of the n x n block becomes 0.  The inverse is formed in 8-byte
// reals through BLAS (L(U,U)^-1 by a triangular solve, then its cross-product).
template <class T>
void invert_from_factor(Mat<T>& a) {
    const Index n = a.rows();
    std::vector<Index> used;
    for (Index k = 0; k < n; ++k)
        if (std::abs(static_cast<double>(a(k, k))) > denseop_tol) used.push_back(k);
    const Index m = static_cast<Index>(used.size());
    Mat8 l(m, m), inv(m, m);
    for (Index q = 0; q < m; ++q) {
        inv(q, q) = 1;
        for (Index p = q; p < m; ++p) l(p, q) = a(used[p], used[q]);
    }
    if (m > 0) {
        lapack::trsm('L', 'L', 'N', 'N', m, m, 1.0, l.data(), l.ld(), inv.data(), inv.ld());
        // inv'inv into l (lower triangle)
        lapack::syrk('L', 'T', m, m, 1.0, inv.data(), inv.ld(), 0.0, l.data(), l.ld());
    }
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) a(i, j) = 0;
    for (Index q = 0; q < m; ++q)
        for (Index p = q; p < m; ++p) {
            const T v = static_cast<T>(l(p, q));
            a(used[p], used[q]) = v;
            a(used[q], used[p]) = v;
        }
}

template <class T>
void invcs(Mat<T>& a, std::int32_t* rank) {
    std::int32_t r = 0;
    chols(a, &r);
    invert_from_factor(a);
    if (rank) *rank = r;
}

template <class T>
Mat<T> fchols(const Mat<T>& a) {
    require_square_block(a, is_single<T> ? "fchols4:" : "fchols8:");
    Mat<T> w = leading_block<T>(a);
    chols(w, nullptr);
    return w;
}

template <class T>
Mat<T> finvcs(const Mat<T>& a) {
    require_square_block(a, is_single<T> ? "finvcs4:" : "finvcs8:");
    Mat<T> w = leading_block<T>(a);
    invcs(w, nullptr);
    return w;
}

// The squared product of the non-zero diagonal elements of the 8-byte generalised factor.
template <class T>
double copied_determinant(const Mat<T>& a) {
    const CopiedFactor<double> f(a);
    double p = 1;
    for (Index i = 0; i < f.l.rows(); ++i)
        if (f.l(i, i) != 0) p *= f.l(i, i);
    return p * p;
}

}  // namespace

void chols8(Mat8& a, std::int32_t* rank) { chols(a, rank); }
Mat8 fchols8(const Mat8& a) { return fchols(a); }
void solvs8(Mat8& a, std::span<double> x, std::int32_t* rank) { solvs(a, x, rank); }
void solvs8f(const Mat8& a, std::span<const double> b, std::span<double> x, std::int32_t* rank) {
    solvsf(a, b, x, rank);
}
std::vector<double> fsolvs8(const Mat8& a, std::span<const double> b) { return fsolvs(a, b); }
void invcs8(Mat8& a, std::int32_t* rank) { invcs(a, rank); }
Mat8 finvcs8(const Mat8& a) { return finvcs(a); }

double fdets8(const Mat8& a) {
    require_square_block(a, "fdets8:");
    return copied_determinant(a);
}

void chols4(Mat4& a, std::int32_t* rank) { chols(a, rank); }
Mat4 fchols4(const Mat4& a) { return fchols(a); }
void solvs4(Mat4& a, std::span<float> x, std::int32_t* rank) { solvs(a, x, rank); }
void solvs4f(const Mat4& a, std::span<const float> b, std::span<float> x, std::int32_t* rank) {
    solvsf(a, b, x, rank);
}
std::vector<float> fsolvs4(const Mat4& a, std::span<const float> b) { return fsolvs(a, b); }
void invcs4(Mat4& a, std::int32_t* rank) { invcs(a, rank); }
Mat4 finvcs4(const Mat4& a) { return finvcs(a); }

float fdets4(const Mat4& a) {
    require_square_block(a, "fdets4:");
    return static_cast<float>(copied_determinant(a));  // the 8-byte factor of the conversion
}

}  // namespace liball::denseop
