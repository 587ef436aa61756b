/*
 * Tests liball::denseop's dense-matrix helpers: identity construction, taking and building
 * diagonals, Kronecker products, and the printm8/printm4 printers. The printer tests run under a
 * console-capturing fixture and cover the default twelve-character layout, titles, output to a
 * caller's stream, and checking of a caller's printf row format. A row format must be a single
 * real conversion; otherwise the run ends with a message before any title or row is written.
 */
#include "liball/denseop_blocks.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Mat4;
using liball::Mat8;
using testsupport::from_rows;

using BlocksConsole = testsupport::ConsoleTest;

// The order comes from the first extent alone: a 3 x 5 matrix filled with 7 gives the 3 x 3
// identity, a vector of 4 gives order 4, and a 0 x 3 matrix gives 0 x 0.
TEST(DenseopEye, OrderIsTheFirstExtentOnly) {
    EXPECT_EQ(denseop::eye8(Mat8(3, 5, 7.0)), from_rows(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(denseop::eye8(std::vector<int>(4)),
              from_rows(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(denseop::eye8(Mat8(0, 3)), Mat8(0, 0));
    const Mat4 e4 = denseop::eye4(std::vector<float>(2));
    EXPECT_EQ(e4.rows(), 2);
    EXPECT_EQ(e4.cols(), 2);
    EXPECT_EQ(e4(0, 0) + e4(1, 1), 2.0f);
    EXPECT_EQ(e4(1, 0) + e4(0, 1), 0.0f);
}

TEST(DenseopDiagonal, MatrixToVectorAndBack) {
    const Mat8 a = from_rows(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The diagonal takes a(i, i) for each row i, so the 3 x 4 matrix gives 1, 6 and 11.
    EXPECT_EQ(denseop::diag_mat_vec8(a), (std::vector<double>{1, 6, 11}));
    EXPECT_TRUE(denseop::diag_mat_vec8(Mat8(0, 0)).empty());
    EXPECT_EQ(denseop::diag_vec_mat8({2, -3}), from_rows(2, 2, {2, 0, 0, -3}));
    EXPECT_EQ(denseop::diag_vec_mat8({}).size(), 0);

    Mat4 f(2, 2);
    f(0, 0) = 0.1f;
    f(1, 1) = 0.2f;
    EXPECT_EQ(denseop::diag_mat_vec4(f), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(denseop::diag_vec_mat4({0.1f, 0.2f}), f);
}

TEST(DenseopDiagonal, FewerColumnsThanRowsIsAContractViolation) {
    using testsupport::contract_violation, testsupport::thrown_by;
    // A matrix with more rows than columns has no full diagonal; the exact message is part of the
    // contract.
    EXPECT_EQ(thrown_by([] { denseop::diag_mat_vec8(Mat8(3, 2)); }),
              contract_violation("diagonal of a 3 x 2 matrix: it needs at least as many columns "
                                 "as rows"));
    EXPECT_EQ(thrown_by([] { denseop::diag_mat_vec4(Mat4(2, 1)); }),
              contract_violation("diagonal of a 2 x 1 matrix: it needs at least as many columns "
                                 "as rows"));
}

TEST(DenseopKron, BlocksFollowTheSecondArgument) {
    // Each element of the second argument scales one copy of the first: 1 * [1 2] and 10 * [1 2]
    // give 1 2 10 20.
    EXPECT_EQ(denseop::kron8(from_rows(1, 2, {1, 2}), from_rows(1, 2, {1, 10})),
              from_rows(1, 4, {1, 2, 10, 20}));
    // 2x1 inner block, 2x2 outer: element ((i-1)p + k, (j-1)q + l) = b(i,j) a(k,l).
    const Mat8 a = from_rows(2, 1, {1, 2});
    const Mat8 b = from_rows(2, 2, {3, 5, 7, 11});
    EXPECT_EQ(denseop::kron8(a, b), from_rows(4, 2, {3, 5, 6, 10, 7, 11, 14, 22}));
    // Extents multiply, so an empty factor gives an empty product: 2 * 0 = 0 rows by 1 * 3 = 3
    // columns, or 0 rows by 2 * 2 = 4 columns.
    EXPECT_EQ(denseop::kron8(a, Mat8(0, 3)), Mat8(0, 3));
    EXPECT_EQ(denseop::kron8(Mat8(0, 2), b), Mat8(0, 4));
}

TEST(DenseopKron, FourByteProductsAreRoundedToFloat) {
    Mat4 a(1, 1, 0.1f), b(1, 1, 3.0f);
    // The product is formed and stored in float, so it must equal 0.1f * 3.0f exactly.
    EXPECT_EQ(denseop::kron4(a, b)(0, 0), 0.1f * 3.0f);
}

TEST_F(BlocksConsole, DefaultLayoutPrintsRowsInTwelveCharacterFields) {
    // Each number takes a right-aligned twelve-character field with four significant digits, so
    // 123456 prints as 1.235e+05.
    denseop::printm8(from_rows(2, 3, {1, 2.5, -3, 1e-7, 123456, 0.0001234}));
    EXPECT_EQ(console.str(),
              "           1         2.5          -3\n"
              "       1e-07   1.235e+05   0.0001234\n");
}

TEST_F(BlocksConsole, TitleWithoutUnitIsAConsoleLineBeforeTheRows) {
    denseop::printm8(from_rows(1, 2, {1, 2}), "G matrix");
    EXPECT_EQ(console.str(), "G matrix\n           1           2\n");
}

// The default layout puts ten numbers on a line and follows each full group of ten with an empty
// line. Thus 25 columns give lines of 10, 10 and 5, and a row of 0 columns prints one empty line.
TEST_F(BlocksConsole, DefaultLayoutGroupsTenNumbersAndEmptyLines) {
    struct Case {
        liball::Index cols;
        std::string shape;                // one letter per output line: n numbers, e empty
        std::vector<std::size_t> fields;  // numbers on the lines that hold numbers
    };
    const std::vector<Case> cases = {
        {25, "nenen", {10, 10, 5}},
        {10, "ne", {10}},
        {3, "n", {3}},
        {0, "e", {}},
    };
    for (const Case& c : cases) {
        console.clear();
        denseop::printm8(Mat8(1, c.cols, 4.0));
        std::string shape;
        std::vector<std::size_t> fields;
        for (const std::string& line : console.lines()) {
            shape += line.empty() ? 'e' : 'n';
            if (!line.empty()) {
                EXPECT_EQ(line.size() % 12, 0u) << line;
                fields.push_back(line.size() / 12);
            }
        }
        EXPECT_EQ(shape, c.shape) << c.cols << " columns";
        EXPECT_EQ(fields, c.fields) << c.cols << " columns";
    }
}

TEST_F(BlocksConsole, UnitReceivesTheTitleVerbatimAndTheRows) {
    std::ostringstream unit;
    // With a stream given, the title is written to it with its blanks kept, and the console gets
    // nothing.
    denseop::printm8(from_rows(2, 2, {1, 2, 3, 4}), "  title with blanks  ", "%5.1f", &unit);
    EXPECT_EQ(unit.str(), "  title with blanks  \n  1.0  2.0\n  3.0  4.0\n");
    EXPECT_EQ(console.str(), "");
}

TEST_F(BlocksConsole, CallerFormatIsAppliedToEachElement) {
    const Mat8 a = from_rows(2, 3, {1, -2, 3.25, 1e10, 0, -0.5});
    denseop::printm8(a, std::nullopt, "%-+10.2E");
    denseop::printm8(a, std::nullopt, "%#8.3g");
    EXPECT_EQ(console.str(),
              "+1.00E+00 -2.00E+00 +3.25E+00 \n"
              "+1.00E+10 +0.00E+00 -5.00E-01 \n"
              "    1.00   -2.00    3.25\n"
              "1.00e+10    0.00  -0.500\n");
}

TEST_F(BlocksConsole, FormatIsCutToFortyCharactersAndItsBlankFillDropped) {
    // The junk after the 40th character is cut away; the blanks before it are fill.
    const std::string format = "%6.2f" + std::string(35, ' ') + "junk %s %n";
    denseop::printm8(from_rows(1, 2, {1, 2}), std::nullopt, format);
    EXPECT_EQ(console.str(), "  1.00  2.00\n");
}

TEST_F(BlocksConsole, FourBytePrinterShowsTheFloatValue) {
    Mat4 a(1, 1, 0.1f);
    // %.10f exposes the float's real value, 0.1000000015.
    denseop::printm4(a, "t", "%.10f");
    EXPECT_EQ(console.str(), "t\n0.1000000015\n");
}

TEST_F(BlocksConsole, FormatsOtherThanOneRealConversionEndTheRun) {
    // Rejected: no conversion, integer, string or pointer conversions, length modifiers, star
    // widths, text around the conversion, two conversions, four-digit width or precision, a
    // Fortran-style format, and a trailing %n.
    const std::vector<std::string> bad = {
        "",    "%d",   "%s",  "%n",   "%x",     "%%",      "%lf",   "%Lf",       "%*f",     "%.*f",
        "x%f", "%f%f", " %f", "%f\n", "%1234f", "%.1234f", "%12.4", "(10f12.4)", "%5.2f%n",
    };
    for (const std::string& format : bad) {
        console.clear();
        EXPECT_THROW(denseop::printm8(Mat8(1, 1, 1.0), "title", format), liball::RunEnded)
            << '"' << format << '"';
        // Nothing but the message: no title and no row was written.
        EXPECT_EQ(console.str().rfind("printm8: row format \"", 0), 0u) << console.str();
        EXPECT_NE(console.str().find("is not one conversion"), std::string::npos) << console.str();
        EXPECT_EQ(console.str().find("title"), std::string::npos) << console.str();
    }
    console.clear();
    EXPECT_THROW(denseop::printm4(Mat4(1, 1), std::nullopt, "%s"), liball::RunEnded);
    EXPECT_EQ(console.str().rfind("printm4: row format \"%s\"", 0), 0u) << console.str();
}

TEST_F(BlocksConsole, AcceptedConversionsCoverFlagsWidthPrecisionAndCase) {
    // Flags in any order, an empty precision, and three-digit width and precision are accepted,
    // while %1234f and %.1234f above are not.
    for (const char* format :
         {"%f", "%F", "%e", "%E", "%g", "%G", "% 0#+-12.3e", "%.f", "%999.999g"}) {
        console.clear();
        EXPECT_NO_THROW(denseop::printm8(Mat8(1, 1, 1.5), std::nullopt, format)) << format;
        EXPECT_FALSE(console.str().empty()) << format;
    }
}
