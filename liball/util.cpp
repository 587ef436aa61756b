/*
 * Joins two Mat8 matrices into a new one by copying their column-major values, side by side or one
 * above the other.
 */
#include "liball/util.hpp"

#include <algorithm>

#include "liball/run.hpp"

namespace liball::util {

Mat8 cbind(const Mat8& a, const Mat8& b) {
    if (a.rows() != b.rows()) end_run("wrong size cbind");
    Mat8 c(a.rows(), a.cols() + b.cols());
    // Column-major: b's columns follow a's in one contiguous block.
    std::copy(a.values().begin(), a.values().end(), c.data());
    std::copy(b.values().begin(), b.values().end(), c.data() + a.size());
    return c;
}

Mat8 rbind(const Mat8& a, const Mat8& b) {
    if (a.cols() != b.cols()) end_run("wrong size rbind");
    Mat8 c(a.rows() + b.rows(), a.cols());
    for (Index j = 0; j < a.cols(); ++j) {
        std::copy(a.col(j).begin(), a.col(j).end(), c.col(j).begin());
        // b's entries of column j start a.rows() down, so with 3 rows in a they fill rows 3
        // onward.
        std::copy(b.col(j).begin(), b.col(j).end(), c.col(j).begin() + a.rows());
    }
    return c;
}

}  // namespace liball::util
