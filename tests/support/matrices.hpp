// Test helpers: small matrices written row by row, reference products, random symmetric
// matrices, and element-wise comparison.
#pragma once

#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "liball/matrix.hpp"

namespace testsupport {

// A rows x cols matrix from its elements listed row after row; from_rows<float> gives a Mat4.
template <class T = double>
liball::Mat<T> from_rows(liball::Index rows, liball::Index cols,
                         const std::vector<double>& by_rows) {
    if (static_cast<liball::Index>(by_rows.size()) != rows * cols)
        throw std::invalid_argument("from_rows: " + std::to_string(by_rows.size()) +
                                    " elements for a " + std::to_string(rows) + " x " +
                                    std::to_string(cols) + " matrix");
    liball::Mat<T> m(rows, cols);
    auto it = by_rows.begin();
    for (liball::Index i = 0; i < rows; ++i)
        for (liball::Index j = 0; j < cols; ++j) m(i, j) = static_cast<T>(*it++);
    return m;
}

// A square matrix of order n from its elements listed row after row.
template <class T = double>
liball::Mat<T> from_rows(liball::Index n, const std::vector<double>& by_rows) {
    return from_rows<T>(n, n, by_rows);
}

// A matrix from a list of its rows, all of one length.
template <class T = double>
liball::Mat<T> from_rows(std::initializer_list<std::initializer_list<double>> rows) {
    const auto cols = static_cast<liball::Index>(rows.size() == 0 ? 0 : rows.begin()->size());
    std::vector<double> by_rows;
    for (const auto& row : rows) {
        if (static_cast<liball::Index>(row.size()) != cols)
            throw std::invalid_argument("from_rows: rows of different lengths");
        by_rows.insert(by_rows.end(), row.begin(), row.end());
    }
    return from_rows<T>(static_cast<liball::Index>(rows.size()), cols, by_rows);
}

// a b by the definition: each element summed over k in ascending order.
template <class T>
liball::Mat<T> product(const liball::Mat<T>& a, const liball::Mat<T>& b) {
    if (a.cols() != b.rows()) throw std::invalid_argument("product: shapes do not fit");
    liball::Mat<T> c(a.rows(), b.cols());
    for (liball::Index j = 0; j < b.cols(); ++j)
        for (liball::Index k = 0; k < a.cols(); ++k)
            for (liball::Index i = 0; i < a.rows(); ++i) c(i, j) += a(i, k) * b(k, j);
    return c;
}

// a x by the definition: each element summed over j in ascending order.
template <class T>
std::vector<T> product(const liball::Mat<T>& a, const std::vector<T>& x) {
    if (static_cast<liball::Index>(x.size()) != a.cols())
        throw std::invalid_argument("product: shapes do not fit");
    std::vector<T> y(static_cast<std::size_t>(a.rows()), T(0));
    for (liball::Index i = 0; i < a.rows(); ++i)
        for (liball::Index j = 0; j < a.cols(); ++j) y[i] += a(i, j) * x[j];
    return y;
}

// A symmetric matrix of order n with elements uniform in (-1, 1), the same for the same seed.
inline liball::Mat<double> random_symmetric(liball::Index n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    liball::Mat<double> a(n, n);
    for (liball::Index j = 0; j < n; ++j)
        for (liball::Index i = 0; i <= j; ++i) a(i, j) = a(j, i) = u(gen);
    return a;
}

// Same shape, and every element of `got` within tol of the one of `want`; a failure names
// `what` and the element.
template <class T>
void expect_near(const liball::Mat<T>& got, const liball::Mat<T>& want, double tol,
                 const std::string& what = "") {
    ASSERT_EQ(got.rows(), want.rows()) << what;
    ASSERT_EQ(got.cols(), want.cols()) << what;
    for (liball::Index j = 0; j < got.cols(); ++j)
        for (liball::Index i = 0; i < got.rows(); ++i)
            EXPECT_NEAR(got(i, j), want(i, j), tol) << what << " at (" << i << "," << j << ")";
}

}  // namespace testsupport
