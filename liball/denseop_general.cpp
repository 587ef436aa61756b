/*
 * Solves general square systems and inverts square matrices, with every member going through
 * LA_GESV. LA_GESV checks the shapes, allocates the pivot vector, calls LAPACK's LU solve and ends
 * the run on any nonzero code. Solve members work on an 8-byte copy of a and a one-column copy of
 * b, so a and b stay unchanged. Inverse members solve against an identity of the same order. The
 * 4-byte members convert to 8-byte reals first and round the results back.
 */
#include "liball/denseop_general.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball::denseop {

namespace {

[[noreturn]] void gesv_failed(std::int32_t code, int alloc_status = 0) {
    warn("Program terminated in LAPACK interface driver LA_GESV");
    // Codes other than -100 end the run after this line; -100 also reports the code, then the
    // allocation status.
    if (code != -100) end_run("Error indicator, INFO = ", code);
    warn("Error indicator, INFO = ", code);
    end_run("Allocation of the pivot vector failed, status = ", alloc_status);
}

template <class T>
void gesv(const Mat<T>& a, std::span<const T> b, std::span<T> x) {
    const Index n = a.rows();
    require_contract(static_cast<Index>(x.size()) >= n,
                     is_single<T> ? "gesv4:" : "gesv8:", "the solution vector has", x.size(),
                     "elements, at least", n, "are needed");
    // A matrix with fewer columns than rows stays short, so LA_GESV rejects it as not square.
    Mat8 w = leading_block<double>(a);
    // rhs has as many rows as b has elements, so a b whose length is not n ends the run in LA_GESV
    // with code -2.
    Mat8 rhs(static_cast<Index>(b.size()), 1);
    std::copy(b.begin(), b.end(), rhs.data());
    LA_GESV(w, rhs);
    // Only x(0:n) is written, each element rounded to T.
    for (Index i = 0; i < n; ++i) x[i] = static_cast<T>(rhs(i, 0));
}

template <class T>
std::vector<T> fgesv(const Mat<T>& a, std::span<const T> b) {
    std::vector<T> y(static_cast<std::size_t>(a.rows()), T{0});
    gesv<T>(a, b, y);
    return y;
}

template <class T>
void geinv(Mat<T>& a) {
    Mat8 inv = Mat8::identity(a.rows());
    if constexpr (is_single<T>) {
        // The whole of a is converted, so a matrix that is not square is rejected as such.
        Mat8 w(a.rows(), a.cols());
        std::copy(a.values().begin(), a.values().end(), w.data());
        LA_GESV(w, inv);
        Mat4 result(inv.rows(), inv.cols());
        std::copy(inv.values().begin(), inv.values().end(), result.data());
        a = std::move(result);
    } else {
        // LA_GESV leaves the LU factors in a, and the inverse held in inv then replaces them.
        LA_GESV(a, inv);
        a = std::move(inv);
    }
}

template <class T>
Mat<T> fgeinv(const Mat<T>& a) {
    Mat<T> w = leading_block<T>(a);
    geinv(w);
    return w;
}

}  // namespace

void LA_GESV(Mat8& A, Mat8& B) {
    const Index n = A.rows();
    if (A.cols() != n) gesv_failed(-1);
    if (B.rows() != n) gesv_failed(-2);
    // An empty system returns before the pivot vector is allocated or LAPACK is called.
    if (n == 0) return;
    std::vector<std::int32_t> pivots;
    try {
        pivots.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        gesv_failed(-100, ENOMEM);
    }
    const std::int32_t info =
        lapack::gesv(n, B.cols(), A.data(), A.ld(), pivots.data(), B.data(), B.ld());
    if (info != 0) gesv_failed(info);
}

void gesv8(const Mat8& a, std::span<const double> b, std::span<double> x) { gesv(a, b, x); }
std::vector<double> fgesv8(const Mat8& a, std::span<const double> b) { return fgesv(a, b); }
void geinv8(Mat8& a) { geinv(a); }
Mat8 fgeinv8(const Mat8& a) { return fgeinv(a); }

void gesv4(const Mat4& a, std::span<const float> b, std::span<float> x) { gesv(a, b, x); }
std::vector<float> fgesv4(const Mat4& a, std::span<const float> b) { return fgesv(a, b); }
void geinv4(Mat4& a) { geinv(a); }
Mat4 fgeinv4(const Mat4& a) { return fgeinv(a); }

}  // namespace liball::denseop
