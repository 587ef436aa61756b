#include "liball/denseop_eigen.hpp"

#include <string>
#include <type_traits>

#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball {

void LA_SYEV(Mat8& a, std::vector<double>& w, char jobz) {
    require(jobz == 'V' || jobz == 'N',
            std::string("LA_SYEV: job '") + jobz + "' is neither 'V' nor 'N'");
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

std::string shape(Index rows, Index cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
}

// The outputs must fit: z square of order n, w of n elements, a holding an n x n block.
template <class T>
void require_outputs_fit(const char* member, const Mat<T>& a, const std::vector<T>& w,
                         const Mat<T>& z, Index n) {
    require(z.rows() == n && z.cols() == n,
            std::string(member) + ": eigenvector matrix is " + shape(z.rows(), z.cols()) +
                ", expected " + shape(n, n));
    require(static_cast<Index>(w.size()) == n,
            std::string(member) + ": eigenvalue vector has " + std::to_string(w.size()) +
                " elements, expected " + std::to_string(n));
    require(a.rows() >= n && a.cols() >= n,
            std::string(member) + ": matrix is " + shape(a.rows(), a.cols()) +
                ", expected at least " + shape(n, n));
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

void syev8(const Mat8& a, std::vector<double>& w, Mat8& z) { syev("syev8", a, w, z); }
void syev4(const Mat4& a, std::vector<float>& w, Mat4& z) { syev("syev4", a, w, z); }

}  // namespace denseop

}  // namespace liball
