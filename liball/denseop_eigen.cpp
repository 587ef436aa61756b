#include "liball/denseop_eigen.hpp"

#include <type_traits>

#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball {

void LA_SYEV(Mat8& a, std::vector<double>& w, char jobz) {
    require_contract(jobz == 'V' || jobz == 'N', "LA_SYEV: job", jobz, "is neither V nor N");
    const Index n = a.rows();
    if (a.cols() != n || static_cast<Index>(w.size()) != n || n == 0) return;
    if (n == 1) {
        w[0] = a(0, 0);
        if (jobz == 'V') a(0, 0) = 1.0;
        return;
    }
    lapack::syev(jobz, 'U', n, a.data(), a.ld(), w.data());
}

namespace denseop {

namespace {

// The outputs must fit: z square of order n, w of n elements, a holding an n x n block.
template <class T>
void require_outputs_fit(const char* member, const Mat<T>& a, const std::vector<T>& w,
                         const Mat<T>& z, Index n) {
    require_contract(z.rows() == n && z.cols() == n, member, "the eigenvector matrix is", z.rows(),
                     "x", z.cols(), "and not", n, "x", n);
    require_contract(static_cast<Index>(w.size()) == n, member, "the eigenvalue vector has",
                     w.size(), "elements and not", n);
    require_contract(a.rows() >= n && a.cols() >= n, member, "the matrix is", a.rows(), "x",
                     a.cols(), "and not at least", n, "x", n);
}

// to(i, j) = from(i, j) over the shape of to, converted to its element type.
template <class From, class To>
void copy_leading_block(const Mat<From>& from, Mat<To>& to) {
    for (Index j = 0; j < to.cols(); ++j)
        for (Index i = 0; i < to.rows(); ++i) to(i, j) = static_cast<To>(from(i, j));
}

// Both members: the order n is that of z, the decomposition runs in 8-byte reals on the
// leading n x n block of a, and the 4-byte member rounds its results.
template <class T>
void syev(const char* member, const Mat<T>& a, std::vector<T>& w, Mat<T>& z) {
    const Index n = z.rows();
    require_outputs_fit(member, a, w, z, n);
    if constexpr (std::is_same_v<T, double>) {
        copy_leading_block(a, z);
        LA_SYEV(z, w, 'V');
    } else {
        Mat8 work(n, n);
        copy_leading_block(a, work);
        std::vector<double> v_o(w.begin(), w.end());
        LA_SYEV(work, v_o, 'V');
        copy_leading_block(work, z);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<T>(v_o[i]);
    }
}

}  // namespace

void syev8(const Mat8& a, std::vector<double>& w, Mat8& z) { syev("syev8:", a, w, z); }
void syev4(const Mat4& a, std::vector<float>& w, Mat4& z) { syev("syev4:", a, w, z); }

}  // namespace denseop

}  // namespace liball
