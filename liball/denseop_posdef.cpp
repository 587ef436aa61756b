#include "liball/denseop_posdef.hpp"

#include <limits>
#include <vector>

#include "liball/denseop_eigen.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"

namespace liball::denseop {

namespace {

// Indices whose row or column holds an element that is not zero (a NaN counts), ascending.
std::vector<Index> nonnull_indices(const Mat8& a) {
    const Index n = a.rows();
    std::vector<char> nonzero(static_cast<std::size_t>(n), 0);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i)
            if (a(i, j) != 0.0)
                nonzero[static_cast<std::size_t>(i)] = nonzero[static_cast<std::size_t>(j)] = 1;
    std::vector<Index> nonnull;
    for (Index i = 0; i < n; ++i)
        if (nonzero[static_cast<std::size_t>(i)]) nonnull.push_back(i);
    return nonnull;
}

double smallest(const std::vector<double>& w) {
    double m = std::numeric_limits<double>::max();
    for (double x : w)
        if (x < m) m = x;  // a NaN is skipped
    return m;
}

double largest(const std::vector<double>& w) {
    double m = std::numeric_limits<double>::lowest();
    for (double x : w)
        if (x > m) m = x;
    return m;
}

// a = V diag(w) V', the product with the diagonal formed first.
void rebuild(Mat8& a, const Mat8& v, const std::vector<double>& w) {
    const Index n = v.rows();
    Mat8 vw = v;
    for (Index j = 0; j < n; ++j)
        lapack::scal(n, w[static_cast<std::size_t>(j)], vw.col(j).data(), 1);
    lapack::gemm('N', 'T', n, n, n, 1.0, vw.data(), vw.ld(), v.data(), v.ld(), 0.0, a.data(),
                 a.ld());
}

// The repair of a square matrix without null rows.
void repair(Mat8& a, std::optional<std::string_view> text, double eps, std::int32_t* changed) {
    const Index n = a.rows();
    Mat8 v = a;
    std::vector<double> w(static_cast<std::size_t>(n));
    LA_SYEV(v, w, 'V');
    if (!(smallest(w) < eps)) return;
    if (changed) *changed = 1;
    const double wmax = largest(w);
    // The rule is relative to the largest eigenvalue: without a positive one there is
    // nothing to scale by, and dividing by it would give a meaningless matrix.
    if (!(wmax > 0))
        end_run("pos_def: largest eigenvalue", wmax,
                "is not positive, the matrix cannot be made positive definite");
    for (double& x : w)
        if (x / wmax < eps) x = eps * wmax;
    if (text) say(*text);
    rebuild(a, v, w);
}

}  // namespace

void pos_def(Mat8& a, std::optional<std::string_view> text, double eps, std::int32_t* changed) {
    require_contract(a.rows() == a.cols(), "pos_def: the matrix must be square, it is", a.rows(),
                     "x", a.cols());
    if (changed) *changed = 0;
    const std::vector<Index> nonnull = nonnull_indices(a);
    const auto m = static_cast<Index>(nonnull.size());
    if (m == a.rows()) {
        repair(a, text, eps, changed);
        return;
    }
    Mat8 sub(m, m);
    for (Index l = 0; l < m; ++l)
        for (Index k = 0; k < m; ++k) sub(k, l) = a(nonnull[k], nonnull[l]);
    repair(sub, text, eps, changed);
    for (Index l = 0; l < m; ++l)
        for (Index k = 0; k < m; ++k) a(nonnull[k], nonnull[l]) = sub(k, l);
}

}  // namespace liball::denseop
