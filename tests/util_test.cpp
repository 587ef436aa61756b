/*
 * Tests that cbind joins two matrices side by side and rbind one above the other, checking each
 * element against its source, that an empty partner gives back the other matrix unchanged, and
 * that mismatched shapes print a message and end the run.
 */
#include "liball/util.hpp"

#include <gtest/gtest.h>

#include "liball/run.hpp"
#include "support/console_capture.hpp"

using liball::Index;
using liball::Mat8;

namespace {

// A matrix whose elements tell where they came from: base + 10 * row + column.
Mat8 tagged(Index rows, Index cols, double base) {
    Mat8 m(rows, cols);
    // Each value is distinct while rows and columns stay below 10: element (1, 2) with base 100 is
    // 112, so a misplaced element shows.
    for (Index j = 0; j < cols; ++j)
        for (Index i = 0; i < rows; ++i)
            m(i, j) = base + 10.0 * static_cast<double>(i) + static_cast<double>(j);
    return m;
}

}  // namespace

using UtilConsole = testsupport::ConsoleTest;

TEST(UtilBind, CbindPutsBAfterA) {
    const Mat8 a = tagged(2, 3, 100), b = tagged(2, 2, 200);
    const Mat8 c = liball::util::cbind(a, b);
    ASSERT_EQ(c.rows(), 2);
    ASSERT_EQ(c.cols(), 5);
    for (Index i = 0; i < 2; ++i) {
        for (Index j = 0; j < 3; ++j) EXPECT_EQ(c(i, j), a(i, j));
        for (Index j = 0; j < 2; ++j) EXPECT_EQ(c(i, 3 + j), b(i, j));
    }
    EXPECT_EQ(liball::util::cbind(a, Mat8(2, 0)), a);
}

TEST(UtilBind, RbindPutsBBelowA) {
    const Mat8 a = tagged(2, 3, 100), b = tagged(4, 3, 200);
    const Mat8 c = liball::util::rbind(a, b);
    ASSERT_EQ(c.rows(), 6);
    ASSERT_EQ(c.cols(), 3);
    for (Index j = 0; j < 3; ++j) {
        for (Index i = 0; i < 2; ++i) EXPECT_EQ(c(i, j), a(i, j));
        for (Index i = 0; i < 4; ++i) EXPECT_EQ(c(2 + i, j), b(i, j));
    }
    EXPECT_EQ(liball::util::rbind(Mat8(0, 3), a), a);
}

TEST_F(UtilConsole, MismatchedShapesEndTheRun) {
    // cbind here gets row counts 2 and 3 and rbind column counts 3 and 2; each prints its message
    // before throwing RunEnded, in call order.
    EXPECT_THROW(liball::util::cbind(tagged(2, 3, 0), tagged(3, 3, 0)), liball::RunEnded);
    EXPECT_THROW(liball::util::rbind(tagged(2, 3, 0), tagged(2, 2, 0)), liball::RunEnded);
    EXPECT_EQ(console.str(), "wrong size cbind\nwrong size rbind\n");
}
