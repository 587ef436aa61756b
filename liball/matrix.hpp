// Mat<T>: an owning matrix stored column by column, indexed from 0.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

namespace liball {

using Index = std::int64_t;

template <class T>
class Mat {
public:
    Mat() = default;
    Mat(Index rows, Index cols, T init = T{})
        : rows_(std::max<Index>(rows, 0)), cols_(std::max<Index>(cols, 0)),
          data_(static_cast<std::size_t>(rows_ * cols_), init) {}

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

    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    // Leading dimension for BLAS calls (never 0, as BLAS requires).
    Index ld() const { return std::max<Index>(rows_, 1); }

    std::span<T> col(Index j) { return {data() + j * rows_, static_cast<std::size_t>(rows_)}; }
    std::span<const T> col(Index j) const {
        return {data() + j * rows_, static_cast<std::size_t>(rows_)};
    }
    std::span<T> values() { return {data_.data(), data_.size()}; }
    std::span<const T> values() const { return {data_.data(), data_.size()}; }

    void fill(T v) { std::fill(data_.begin(), data_.end(), v); }
    // Frees the storage at once (a cleared vector would keep its capacity).
    void release() {
        std::vector<T>().swap(data_);
        rows_ = cols_ = 0;
    }

    bool operator==(const Mat&) const = default;

private:
    Index rows_ = 0;
    Index cols_ = 0;
    std::vector<T> data_;
};

using Mat8 = Mat<double>;
using Mat4 = Mat<float>;
using MatI = Mat<std::int32_t>;

}  // namespace liball
