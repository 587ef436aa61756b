// Mat<T>: an owning matrix stored column by column, indexed from 0.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <span>

namespace liball {

using Index = std::int64_t;

// Storage comes from calloc: a large matrix gets fresh zero pages from the system, so
// making one costs nothing until its elements are written (the programs build matrices of
// gigabytes and overwrite them at once).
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
        if (size() > 0) std::memcpy(data(), other.data(), bytes());
    }
    Mat(Mat&& other) noexcept
        : rows_(std::exchange(other.rows_, 0)), cols_(std::exchange(other.cols_, 0)),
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

    std::span<T> col(Index j) { return {data() + j * rows_, static_cast<std::size_t>(rows_)}; }
    std::span<const T> col(Index j) const {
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
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::size_t bytes() const { return static_cast<std::size_t>(size()) * sizeof(T); }
    void allocate() {
        if (size() == 0) return;
        data_.reset(static_cast<T*>(std::calloc(static_cast<std::size_t>(size()), sizeof(T))));
        if (!data_) throw std::bad_alloc();
    }

    Index rows_ = 0;
    Index cols_ = 0;
    std::unique_ptr<T[], Free> data_;
};

using Mat8 = Mat<double>;
using Mat4 = Mat<float>;
using MatI = Mat<std::int32_t>;

}  // namespace liball
