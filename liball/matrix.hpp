// Mat<T>: an owning matrix stored column by column, indexed from 0; MatRef<T>: a view of a
// column-major block inside one.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "liball/bigalloc.hpp"

// The Release build keeps these asserts on purpose (its flags leave out -DNDEBUG): an index
// out of range stops the program instead of reading or writing beside the matrix.

namespace liball {

using Index = std::int64_t;

// True for the 4-byte real members of a family written once for float and double.
template <class T>
inline constexpr bool is_single = std::is_same_v<T, float>;

// A view of a rows x cols block of column-major elements: element (i, j) lies at
// data[i + j * ld].  It owns nothing and is copied freely; MatRef<const T> only reads.
template <class T>
class MatRef {
public:
    MatRef() = default;
    MatRef(T* data, Index rows, Index cols, Index ld)
        : data_(data), rows_(rows), cols_(cols), ld_(ld) {
        assert(rows >= 0 && cols >= 0 && ld >= std::max<Index>(rows, 1));
    }
    // A view that may write also serves for reading.
    // The formatter would join the requires clause to the declaration.
    // clang-format off
    template <class U>
        requires std::is_same_v<const U, T> && (!std::is_same_v<U, T>)
    MatRef(const MatRef<U>& w) : MatRef(w.data(), w.rows(), w.cols(), w.ld()) {}
    // clang-format on

    Index rows() const { return rows_; }
    Index cols() const { return cols_; }
    // The distance between the starts of two neighbouring columns (for BLAS calls).
    Index ld() const { return ld_; }
    T* data() const { return data_; }

    T& operator()(Index i, Index j) const {
        assert(i >= 0 && i < rows_ && j >= 0 && j < cols_);
        return data_[i + j * ld_];
    }
    // The address of element (i, j); i = rows() or j = cols() is allowed, as the start of an
    // empty block handed to BLAS.
    T* ptr(Index i, Index j) const {
        assert(i >= 0 && i <= rows_ && j >= 0 && j <= cols_);
        return data_ + i + j * ld_;
    }
    // The rows x cols block whose first element is (i0, j0).
    MatRef block(Index i0, Index j0, Index rows, Index cols) const {
        assert(rows >= 0 && cols >= 0 && i0 + rows <= rows_ && j0 + cols <= cols_);
        return {ptr(i0, j0), rows, cols, ld_};
    }
    std::span<T> col(Index j) const {
        assert(j >= 0 && j < cols_);
        return {data_ + j * ld_, static_cast<std::size_t>(rows_)};
    }

private:
    T* data_ = nullptr;
    Index rows_ = 0;
    Index cols_ = 0;
    Index ld_ = 1;
};

// Storage of 4 MB or more is a mapping of its own on huge pages, smaller storage comes from
// calloc (see bigalloc.hpp); either way a new matrix is zero without its pages being
// touched, so making one costs nothing until its elements are written (the programs build
// matrices of gigabytes and overwrite them at once).
template <class T>
class Mat {
    static_assert(std::is_arithmetic_v<T>, "Mat holds numbers, for which zero bytes are 0");

public:
    Mat() = default;
    Mat(Index rows, Index cols, T init = T{})
        : rows_(std::max<Index>(rows, 0)), cols_(std::max<Index>(cols, 0)) {
        allocate();
        if (init != T{}) fill(init);
    }
    Mat(const Mat& other) : rows_(other.rows_), cols_(other.cols_) {
        allocate();
        if (size() > 0) std::memcpy(data(), other.data(), size_bytes());
    }
    Mat(Mat&& other) noexcept
        : rows_(std::exchange(other.rows_, 0)),
          cols_(std::exchange(other.cols_, 0)),
          data_(std::move(other.data_)) {}
    Mat& operator=(const Mat& other) {
        if (this != &other) *this = Mat(other);
        return *this;
    }
    Mat& operator=(Mat&& other) noexcept {
        rows_ = std::exchange(other.rows_, 0);
        cols_ = std::exchange(other.cols_, 0);
        data_ = std::move(other.data_);
        return *this;
    }

    // The n x n identity matrix.
    static Mat identity(Index n) {
        Mat e(n, n);
        for (Index i = 0; i < n; ++i) e(i, i) = T{1};
        return e;
    }

    Index rows() const { return rows_; }
    Index cols() const { return cols_; }
    Index size() const { return rows_ * cols_; }
    bool empty() const { return size() == 0; }

    T& operator()(Index i, Index j) {
        assert(i >= 0 && i < rows_ && j >= 0 && j < cols_);
        return data_[static_cast<std::size_t>(i + j * rows_)];
    }
    const T& operator()(Index i, Index j) const {
        assert(i >= 0 && i < rows_ && j >= 0 && j < cols_);
        return data_[static_cast<std::size_t>(i + j * rows_)];
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    // Leading dimension for BLAS calls (never 0, as BLAS requires).
    Index ld() const { return std::max<Index>(rows_, 1); }

    MatRef<T> view() { return {data(), rows_, cols_, ld()}; }
    MatRef<const T> view() const { return {data(), rows_, cols_, ld()}; }

    std::span<T> col(Index j) {
        assert(j >= 0 && j < cols_);
        return {data() + j * rows_, static_cast<std::size_t>(rows_)};
    }
    std::span<const T> col(Index j) const {
        assert(j >= 0 && j < cols_);
        return {data() + j * rows_, static_cast<std::size_t>(rows_)};
    }
    std::span<T> values() { return {data(), static_cast<std::size_t>(size())}; }
    std::span<const T> values() const { return {data(), static_cast<std::size_t>(size())}; }

    void fill(T v) { std::fill(values().begin(), values().end(), v); }
    // Frees the storage at once.
    void release() {
        data_.reset();
        rows_ = cols_ = 0;
    }

    bool operator==(const Mat& other) const {
        return rows_ == other.rows_ && cols_ == other.cols_ &&
               std::equal(values().begin(), values().end(), other.values().begin());
    }

private:
    std::size_t size_bytes() const { return static_cast<std::size_t>(size()) * sizeof(T); }
    // Zero storage for rows_ x cols_ elements; bigalloc::NoRoom when it cannot be had.
    void allocate() {
        Index count = 0;
        if (__builtin_mul_overflow(rows_, cols_, &count))
            throw bigalloc::NoRoom(bigalloc::beyond_any_size);
        if (count == 0) return;
        data_ = bigalloc::zeroed<T>(static_cast<std::size_t>(count));
    }

    Index rows_ = 0;
    Index cols_ = 0;
    bigalloc::Ptr<T> data_;
};

// The first min(rows, cols) columns of a as a new matrix of element type U: the leading
// square block of a matrix with at least as many columns as rows, all of a narrower one.
template <class U, class T>
Mat<U> leading_block(const Mat<T>& a) {
    const Index n = a.rows(), m = std::min(n, a.cols());
    if constexpr (std::is_same_v<U, T>)
        if (a.cols() == m) return a;
    Mat<U> w(n, m);
    for (Index j = 0; j < m; ++j) std::copy(a.col(j).begin(), a.col(j).end(), w.col(j).begin());
    return w;
}

using Mat8 = Mat<double>;
using Mat4 = Mat<float>;
using MatI = Mat<std::int32_t>;

// Copies the lower triangle of a square matrix into its upper triangle, tile by tile so
// that the strided writes of the upper triangle stay in cache.
template <class T>
void mirror_lower(Mat<T>& a) {
    constexpr Index tile = 64;
    const Index n = a.rows();
    for (Index j0 = 0; j0 < n; j0 += tile) {
        const Index j1 = std::min(n, j0 + tile);
        for (Index i0 = j0; i0 < n; i0 += tile) {
            const Index i1 = std::min(n, i0 + tile);
            for (Index j = j0; j < j1; ++j)
                for (Index i = std::max(i0, j + 1); i < i1; ++i) a(j, i) = a(i, j);
        }
    }
}

}  // namespace liball
