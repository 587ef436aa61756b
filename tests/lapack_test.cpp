/*
 * Checks the BLAS/LAPACK wrappers: a 2 x 2 solve by gesv, and the contract violations raised
 * before any call when an extent or increment cannot be passed to the 32-bit interface.
 */
#include "liball/lapack.hpp"

#include <gtest/gtest.h>

#include "liball/run.hpp"
#include "support/thrown.hpp"

using liball::Index;
using liball::Mat8;
namespace lapack = liball::lapack;

TEST(LapackWrappers, SolveAndSizesThatDoNotFit) {
    Mat8 a(2, 2);
    a(0, 0) = 2, a(0, 1) = 1, a(1, 0) = 1, a(1, 1) = 3;
    double b[2] = {3, 5};  // solution (0.8, 1.4)
    std::int32_t ipiv[2];
    // gesv returns 0 on success and overwrites b with the solution: 2 * 0.8 + 1.4 = 3 and 0.8 + 3
    // * 1.4 = 5.
    EXPECT_EQ(lapack::gesv(2, 1, a.data(), a.ld(), ipiv, b, 2), 0);
    EXPECT_NEAR(b[0], 0.8, 1e-15);
    EXPECT_NEAR(b[1], 1.4, 1e-15);
    using testsupport::contract_violation, testsupport::thrown_by;
    // 2^31 is one past the largest 32-bit int, so it is refused as an extent, just as -1 is.
    EXPECT_EQ(thrown_by([&] { lapack::scal(Index{1} << 31, 2.0, b, 1); }),
              contract_violation("matrix extent 2147483648 does not fit BLAS/LAPACK"));
    EXPECT_EQ(thrown_by([&] { lapack::scal(-1, 2.0, b, 1); }),
              contract_violation("matrix extent -1 does not fit BLAS/LAPACK"));
    EXPECT_EQ(thrown_by([&] { lapack::scal(1, 2.0, b, 0); }),
              contract_violation("BLAS increment 0 must be non-zero and fit BLAS"));
}
