// Small matrix builders (identity, diagonal, Kronecker product) and the matrix printer.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::denseop {

// n x n identity, n = the first extent of x (rows of a matrix, length of a vector);
// no element of x is read.
template <class T>
Mat8 eye8(const Mat<T>& x) {
    return Mat8::identity(x.rows());
}
template <class T>
Mat8 eye8(const std::vector<T>& x) {
    return Mat8::identity(static_cast<Index>(x.size()));
}
template <class T>
Mat4 eye4(const Mat<T>& x) {
    return Mat4::identity(x.rows());
}
template <class T>
Mat4 eye4(const std::vector<T>& x) {
    return Mat4::identity(static_cast<Index>(x.size()));
}

// The diagonal a(i,i), i over the rows of a (a needs at least as many columns as rows).
std::vector<double> diag_mat_vec8(const Mat8& a);
std::vector<float> diag_mat_vec4(const Mat4& a);

// Square matrix with v on the diagonal and 0 elsewhere.
Mat8 diag_vec_mat8(const std::vector<double>& v);
Mat4 diag_vec_mat4(const std::vector<float>& v);

// The matrix of blocks b(i,j) * a: a is the inner block (b ⊗ a in the usual notation).
Mat8 kron8(const Mat8& a, const Mat8& b);
Mat4 kron4(const Mat4& a, const Mat4& b);

// Prints a row by row.  The title, if any, comes first: verbatim to unit, or as a
// free-format line on the console without a unit.  The row format is a single
// printf-style conversion %[flags][width][.precision] with e, f or g (either case),
// applied to each element of a row; one line per row.  Without a format each number
// takes 12 characters in general notation with 4 significant digits, ten to a line,
// each complete group of ten followed by an empty line.  Rows go to unit, or to the
// console without one.  A format of any other shape ends the run.
void printm8(const Mat8& a, std::optional<std::string_view> title = std::nullopt,
             std::optional<std::string_view> format = std::nullopt, std::ostream* unit = nullptr);
void printm4(const Mat4& a, std::optional<std::string_view> title = std::nullopt,
             std::optional<std::string_view> format = std::nullopt, std::ostream* unit = nullptr);

}  // namespace liball::denseop
