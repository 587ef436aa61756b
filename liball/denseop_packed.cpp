/*
 * Converts between full and lower-packed symmetric storage and gives each member of the
 * generalised Cholesky family, and the printer, a packed form. Every packed member takes the order
 * from the vector length through detail::packed_order and unpacks into a full work matrix of that
 * order. It then calls the full member of the same element type. Factor and inverse pack the lower
 * triangle back into the same vector; solve, determinant and print leave the vector as it was.
 */
#include "liball/denseop_packed.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "liball/denseop_blocks.hpp"
#include "liball/denseop_chol.hpp"
#include "liball/run.hpp"

namespace liball::denseop {

namespace {

// The count of the lower triangle, diagonal included: n = 3 gives 6.
Index packed_length(Index n) { return n * (n + 1) / 2; }

// The matrix needs as many columns as rows, and the packed vector room for its triangle.
template <class T>
void require_packed_fits(const Mat<T>& a, std::size_t length, const char* op) {
    const Index n = a.rows();
    // Extra columns and extra vector elements are allowed; only the first n(n+1)/2 elements are
    // read or written.
    require_contract(a.cols() >= n && static_cast<Index>(length) >= packed_length(n), op,
                     "a matrix of", n, "rows needs as many columns and a vector of",
                     packed_length(n), "elements; it has", a.cols(), "columns and", length,
                     "elements");
}

template <class T>
void pack(const Mat<T>& a, std::span<T> v) {
    require_packed_fits(a, v.size(), is_single<T> ? "packit4:" : "packit8:");
    const Index n = a.rows();
    // Column j of the lower triangle is contiguous in both layouts.
    T* out = v.data();
    // For n = 3, v receives a(0,0), a(1,0), a(2,0), a(1,1), a(2,1), a(2,2), in that order.
    for (Index j = 0; j < n; ++j)
        for (Index i = j; i < n; ++i) *out++ = a(i, j);
}

template <class T>
void unpack(std::span<const T> v, Mat<T>& a) {
    require_packed_fits(a, v.size(), is_single<T> ? "unpackit4:" : "unpackit8:");
    const Index n = a.rows();
    // The whole of a is cleared, so columns beyond n end up zero; each packed element then goes to
    // both (i, j) and (j, i).
    a.fill(T{0});
    const T* in = v.data();
    for (Index j = 0; j < n; ++j)
        for (Index i = j; i < n; ++i) a(i, j) = a(j, i) = *in++;
}

// The full symmetric work matrix of the order that the length of v gives.
template <class T>
Mat<T> unpacked(std::span<const T> v) {
    // A length of 7 gives n = 3, and the seventh element is not read.
    const Index n = detail::packed_order(v.size());
    Mat<T> w(n, n);
    unpack(v, w);
    return w;
}

// The full members, by element type.
void full_chols(Mat8& w, std::int32_t* rank) { chols8(w, rank); }
void full_chols(Mat4& w, std::int32_t* rank) { chols4(w, rank); }
void full_invcs(Mat8& w, std::int32_t* rank) { invcs8(w, rank); }
void full_invcs(Mat4& w, std::int32_t* rank) { invcs4(w, rank); }
void full_solvs(Mat8& w, std::span<double> x, std::int32_t* rank) { solvs8(w, x, rank); }
void full_solvs(Mat4& w, std::span<float> x, std::int32_t* rank) { solvs4(w, x, rank); }
double full_fdets(const Mat8& w) { return fdets8(w); }
float full_fdets(const Mat4& w) { return fdets4(w); }
template <class... Options>
void full_printm(const Mat8& w, Options... options) {
    printm8(w, options...);
}
template <class... Options>
void full_printm(const Mat4& w, Options... options) {
    printm4(w, options...);
}

template <class T>
void chols_t(std::span<T> v, std::int32_t* rank) {
    Mat<T> w = unpacked<T>(v);
    full_chols(w, rank);
    // Only the lower triangle of the factor is packed back into v.
    pack<T>(w, v);
}

template <class T>
void invcs_t(std::span<T> v, std::int32_t* rank) {
    Mat<T> w = unpacked<T>(v);
    full_invcs(w, rank);
    pack<T>(w, v);
}

template <class T>
void solvs_t(std::span<const T> v, std::span<const T> b, std::span<T> x, std::int32_t* rank) {
    require_contract(b.size() >= x.size(),
                     is_single<T> ? "solvs4t:" : "solvs8t:", "the right-hand side has", b.size(),
                     "elements, fewer than the", x.size(), "of the solution");
    Mat<T> w = unpacked<T>(v);
    // Only the first size(x) elements of b are copied, and the full solver overwrites x in place.
    // The factor left in w is discarded, so v is not changed.
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(x.size()), x.begin());
    full_solvs(w, x, rank);
}

template <class T>
std::vector<T> fchols_t(std::span<const T> v) {
    std::vector<T> copy(v.begin(), v.end());
    chols_t<T>(copy, nullptr);
    return copy;
}

template <class T>
std::vector<T> finvcs_t(std::span<const T> v) {
    std::vector<T> copy(v.begin(), v.end());
    invcs_t<T>(copy, nullptr);
    return copy;
}

template <class T>
std::vector<T> fsolvs_t(std::span<const T> v, std::span<const T> b) {
    std::vector<T> y(b.size(), T{0});
    solvs_t<T>(v, b, y, nullptr);
    return y;
}

}  // namespace

Index detail::packed_order(std::size_t length) {
    // exact_limit = 2096128, the length for n = 2047. Then 8 * 2096128 + 1 = 16769025 stays below
    // 2^24, so each such integer is held exactly by a 4-byte real.
    constexpr std::size_t exact_limit = 2047 * 2048 / 2;
    if (length <= exact_limit) {
        // 8m + 1 is exact as a 4-byte real here, and a perfect square for m = n(n+1)/2.
        const auto eight_m_plus_1 = static_cast<std::int32_t>(8 * length + 1);
        const float root = std::sqrt(static_cast<float>(eight_m_plus_1));
        // Truncation gives the order: length 6 gives sqrt(49) = 7 and n = 3, and length 7 gives
        // about 7.55 and still n = 3.
        return static_cast<Index>((root - 1.0f) * 0.5f);
    }
    // Longer vectors: the largest n with n(n+1)/2 <= length, in integer arithmetic.
    const auto m = static_cast<Index>(length);
    // The two loops move the estimate until n(n+1)/2 <= length < (n+1)(n+2)/2.
    auto n = static_cast<Index>((std::sqrt(8.0 * static_cast<double>(m) + 1.0) - 1.0) / 2.0);
    while (packed_length(n + 1) <= m) ++n;
    while (packed_length(n) > m) --n;
    return n;
}

Index pos_symm(Index i, Index j, Index n) {
    if (j < i) std::swap(i, j);
    // i <= j after the swap, and i(i-3) is always even, so the division is exact. For n = 3, (1,1)
    // gives 1, (2,1) gives 2, (2,2) gives 4 and (3,3) gives 6, matching the packed order.
    return j + n * (i - 1) - i * (i - 3) / 2 - i;
}

void packit8(const Mat8& a, std::span<double> v) { pack(a, v); }
void packit4(const Mat4& a, std::span<float> v) { pack(a, v); }
void unpackit8(std::span<const double> v, Mat8& a) { unpack(v, a); }
void unpackit4(std::span<const float> v, Mat4& a) { unpack(v, a); }

void chols8t(std::span<double> v, std::int32_t* rank) { chols_t(v, rank); }
void invcs8t(std::span<double> v, std::int32_t* rank) { invcs_t(v, rank); }
void solvs8t(std::span<const double> v, std::span<const double> b, std::span<double> x,
             std::int32_t* rank) {
    solvs_t(v, b, x, rank);
}
// The determinant is taken on the full symmetric matrix of the order the length gives.
double fdets8p(std::span<const double> v) { return full_fdets(unpacked(v)); }
void printm8p(std::span<const double> v, std::optional<std::string_view> title,
              std::optional<std::string_view> format, std::ostream* unit) {
    full_printm(unpacked(v), title, format, unit);
}
std::vector<double> fchols8t(std::span<const double> v) { return fchols_t(v); }
std::vector<double> finvcs8t(std::span<const double> v) { return finvcs_t(v); }
std::vector<double> fsolvs8t(std::span<const double> v, std::span<const double> b) {
    return fsolvs_t(v, b);
}

void chols4t(std::span<float> v, std::int32_t* rank) { chols_t(v, rank); }
void invcs4t(std::span<float> v, std::int32_t* rank) { invcs_t(v, rank); }
void solvs4t(std::span<const float> v, std::span<const float> b, std::span<float> x,
             std::int32_t* rank) {
    solvs_t(v, b, x, rank);
}
float fdets4p(std::span<const float> v) { return full_fdets(unpacked(v)); }
void printm4p(std::span<const float> v, std::optional<std::string_view> title,
              std::optional<std::string_view> format, std::ostream* unit) {
    full_printm(unpacked(v), title, format, unit);
}
std::vector<float> fchols4t(std::span<const float> v) { return fchols_t(v); }
std::vector<float> finvcs4t(std::span<const float> v) { return finvcs_t(v); }
std::vector<float> fsolvs4t(std::span<const float> v, std::span<const float> b) {
    return fsolvs_t(v, b);
}

}  // namespace liball::denseop
