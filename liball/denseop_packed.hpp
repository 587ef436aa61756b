// Packed lower-by-columns storage of a symmetric n x n matrix: n(n+1)/2 elements, column 1
// from the diagonal down, then column 2 from the diagonal down, and so on (LAPACK's lower
// packed storage).  The packed members of the Cholesky family and of the printer take the
// order n from the length of the vector (the largest n with n(n+1)/2 <= length; trailing
// elements are ignored), unpack into a full work matrix, call the full member and, where
// that works in place, pack the result back.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::denseop {

// 1-based position of element (i, j), in either order, of an n x n symmetric matrix.
Index pos_symm(Index i, Index j, Index n);

// v(1 .. n(n+1)/2) = the lower triangle of a, n = rows of a; other elements of v unchanged.
void packit8(const Mat8& a, std::span<double> v);
void packit4(const Mat4& a, std::span<float> v);
// a (n = rows of a, every column cleared first) = the full symmetric matrix held in v.
void unpackit8(std::span<const double> v, Mat8& a);
void unpackit4(std::span<const float> v, Mat4& a);

// ---- packed members of the generalised Cholesky family and of the printer
void chols8t(std::span<double> v, std::int32_t* rank = nullptr);
void invcs8t(std::span<double> v, std::int32_t* rank = nullptr);
// x = solution of A x = b with A held in v; x(k) = b(k) first, for every element of x.
void solvs8t(std::span<const double> v, std::span<const double> b, std::span<double> x,
             std::int32_t* rank = nullptr);
double fdets8p(std::span<const double> v);
void printm8p(std::span<const double> v, std::optional<std::string_view> title = std::nullopt,
              std::optional<std::string_view> format = std::nullopt, std::ostream* unit = nullptr);
std::vector<double> fchols8t(std::span<const double> v);
std::vector<double> finvcs8t(std::span<const double> v);
// A new vector of size(b) elements; those beyond n are 0.
std::vector<double> fsolvs8t(std::span<const double> v, std::span<const double> b);

void chols4t(std::span<float> v, std::int32_t* rank = nullptr);
void invcs4t(std::span<float> v, std::int32_t* rank = nullptr);
void solvs4t(std::span<const float> v, std::span<const float> b, std::span<float> x,
             std::int32_t* rank = nullptr);
float fdets4p(std::span<const float> v);
void printm4p(std::span<const float> v, std::optional<std::string_view> title = std::nullopt,
              std::optional<std::string_view> format = std::nullopt, std::ostream* unit = nullptr);
std::vector<float> fchols4t(std::span<const float> v);
std::vector<float> finvcs4t(std::span<const float> v);
std::vector<float> fsolvs4t(std::span<const float> v, std::span<const float> b);

namespace detail {
// The order of the matrix held in a packed vector of the given length.
Index packed_order(std::size_t length);
}  // namespace detail

}  // namespace liball::denseop
