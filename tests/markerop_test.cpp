// The marker products from the one-byte genotype sums against the same products with the
// 8-byte marker matrix.
#include "genoinput/markerop.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "liball/run.hpp"
#include "support/thrown.hpp"

using genoinput::Genotypes;
using genoinput::markerop::ByteMarkers;
using genoinput::markerop::DenseMarkers;
using genoinput::markerop::InstructionSet;
using liball::Index;
using liball::Mat8;
using Vec = std::vector<double>;

namespace {

// Both forms keep a reference to the matrix or sums they are built on: a temporary would
// leave them dangling, so it must not compile.  The frequencies are copied and may be one.
static_assert(std::is_constructible_v<DenseMarkers, const Mat8&>);
static_assert(!std::is_constructible_v<DenseMarkers, Mat8&&>);
static_assert(!std::is_constructible_v<DenseMarkers, const Mat8&&>);
static_assert(std::is_constructible_v<ByteMarkers, const Genotypes&, Vec&&>);
static_assert(!std::is_constructible_v<ByteMarkers, Genotypes&&, const Vec&>);
static_assert(!std::is_constructible_v<ByteMarkers, Genotypes&&, const Vec&, InstructionSet>);
static_assert(!std::is_constructible_v<ByteMarkers, const Genotypes&&, const Vec&>);

// Every sum from 0 to 6 in every SNP column and in every row, in another order in each
// row (2, 3, 4 centre to a - 2p, the others to 0),
// frequencies at the edges and the middle.  By default more animals than one group and
// more SNPs than one block of X v, neither a whole number of them.
struct Fixture {
    Index nanim, nsnp;
    Genotypes geno;
    Vec freq;
    Mat8 dense;

    explicit Fixture(Index animals = 37, Index snps = 2100)
        : nanim(animals),
          nsnp(snps),
          geno(static_cast<std::int32_t>(animals), static_cast<std::int32_t>(snps)),
          freq(snps),
          dense(animals, snps + 1) {
        const double p[] = {0.001, 0.5, 0.999, 0.23, 0.77};
        for (Index j = 0; j < nsnp; ++j) freq[j] = p[j % 5];
        for (Index i = 0; i < nanim; ++i)
            for (Index j = 0; j < nsnp; ++j)
                geno.sums_of(i)[j] = static_cast<Genotypes::Sum>((5 * i + 3 * j + i * j % 3) % 7);
        std::fill(dense.col(0).begin(), dense.col(0).end(), 1.0);
        genoinput::centre_by_animal_rows(geno, freq, dense, 1);
    }
};

Vec wavy(std::size_t n, double scale, double offset = 0.0) {
    Vec v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = offset + scale * std::sin(0.37 * static_cast<double>(i) + 1.0);
    return v;
}

double max_abs(const Vec& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

void expect_close(const Vec& got, const Vec& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    const double tol = rel * max_abs(want);
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "entry " << k;
}

}  // namespace

TEST(ByteMarkers, ColumnsAreTheCentredGenotypesExactly) {
    const Fixture f;
    const ByteMarkers bytes(f.geno, f.freq);
    ASSERT_EQ(bytes.rows(), f.nanim);
    ASSERT_EQ(bytes.cols(), f.nsnp + 1);
    for (Index j = 0; j <= f.nsnp; ++j) {
        Vec column(f.nanim, 0.0);
        bytes.add_column(j, 1.0, column);
        for (Index i = 0; i < f.nanim; ++i)
            ASSERT_EQ(column[i], f.dense(i, j)) << "animal " << i << ", column " << j;
    }
}

// The products with each instruction set that this processor has, on matrices of these
// shapes: the default fixture; more animals than one chunk of the column sums (the last
// chunk and the last group of X v end in a run of 3 rows) and more SNPs than one block of
// them (the last block 13 wide: a whole and a part register); and tiny ones, all tail
// (runs of 2 rows; 25 SNPs: 16 + 8 + 1, and 7: fewer than one register).
struct Shape {
    Index nanim, nsnp;
};

class ByteMarkersOn : public ::testing::TestWithParam<std::tuple<InstructionSet, Shape>> {
protected:
    void SetUp() override {
        if (!genoinput::markerop::available(set()))
            GTEST_SKIP() << genoinput::markerop::name_of(set()) << " is not available here";
    }
    InstructionSet set() const { return std::get<0>(GetParam()); }
    Shape shape() const { return std::get<1>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(
    SetsAndShapes, ByteMarkersOn,
    ::testing::Combine(::testing::Values(InstructionSet::best, InstructionSet::avx512,
                                         InstructionSet::avx2, InstructionSet::portable),
                       ::testing::Values(Shape{37, 2100}, Shape{1027, 4109}, Shape{6, 25},
                                         Shape{2, 7})),
    [](const auto& param_info) {
        const Shape shape = std::get<1>(param_info.param);
        std::string set = genoinput::markerop::name_of(std::get<0>(param_info.param));
        set.erase(std::remove(set.begin(), set.end(), '-'), set.end());
        return set + "_" + std::to_string(shape.nanim) + "x" + std::to_string(shape.nsnp);
    });

TEST_P(ByteMarkersOn, ProductsAgreeWithTheDenseForm) {
    const Fixture f(shape().nanim, shape().nsnp);
    const ByteMarkers bytes(f.geno, f.freq, set());
    const DenseMarkers dense(f.dense);
    const std::size_t nanim = f.nanim, nm = f.nsnp + 1;
    const Vec v = wavy(nm, 2.0, 0.3), w = wavy(nanim, 5.0, -1.0);
    const Vec rdiag = wavy(nanim, 0.4, 1.0), y = wavy(nanim, 30.0, 100.0);
    constexpr double rel = 1e-12;

    Vec got(nanim), want(nanim);
    bytes.times(v, got);
    dense.times(v, want);
    expect_close(got, want, rel);

    // The SNP part alone: the dense product with the mean entry set to 0.
    Vec v_snp_only = v;
    v_snp_only[0] = 0.0;
    bytes.snp_times(std::span<const double>(v).subspan(1), got);
    dense.times(v_snp_only, want);
    expect_close(got, want, rel);

    Vec got_t(nm), want_t(nm);
    bytes.transposed_times(w, got_t);
    dense.transposed_times(w, want_t);
    expect_close(got_t, want_t, rel);

    Vec got_sq(nm), got_cr(nm), want_sq(nm), want_cr(nm);
    bytes.weighted_squares_and_cross(rdiag, y, got_sq, got_cr);
    dense.weighted_squares_and_cross(rdiag, y, want_sq, want_cr);
    expect_close(got_sq, want_sq, rel);
    expect_close(got_cr, want_cr, rel);

    Vec got_dots(nm), want_dots(nm);
    for (Index j = 0; j < static_cast<Index>(nm); ++j) {
        got_dots[j] = bytes.weighted_column_dot(j, rdiag, w);
        want_dots[j] = dense.weighted_column_dot(j, rdiag, w);
    }
    expect_close(got_dots, want_dots, rel);

    // Unweighted squares of the SNP columns: the weighted ones with every rdiag 1.
    const Vec ones(nanim, 1.0);
    dense.weighted_squares_and_cross(ones, y, want_sq, want_cr);
    expect_close(bytes.snp_squares(), Vec(want_sq.begin() + 1, want_sq.end()), rel);
}

TEST_P(ByteMarkersOn, ResultsDoNotDependOnTheThreadCount) {
    const Fixture f(shape().nanim, shape().nsnp);
    const ByteMarkers bytes(f.geno, f.freq, set());
    const std::size_t nanim = f.nanim, nm = f.nsnp + 1;
    const Vec v = wavy(nm, 2.0, 0.3), w = wavy(nanim, 5.0, -1.0);
    const Vec rdiag = wavy(nanim, 0.4, 1.0), y = wavy(nanim, 30.0, 100.0);
    struct Results {
        Vec xv, xtw, squares, cross, snp_squares;
    };
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        Results r{Vec(nanim), Vec(nm), Vec(nm), Vec(nm), {}};
        bytes.times(v, r.xv);
        bytes.transposed_times(w, r.xtw);
        bytes.weighted_squares_and_cross(rdiag, y, r.squares, r.cross);
        r.snp_squares = bytes.snp_squares();
        return r;
    };
    const int default_threads = omp_get_max_threads();
    const Results one = run(1), several = run(3);
    omp_set_num_threads(default_threads);
    EXPECT_EQ(one.xv, several.xv);
    EXPECT_EQ(one.xtw, several.xtw);
    EXPECT_EQ(one.squares, several.squares);
    EXPECT_EQ(one.cross, several.cross);
    EXPECT_EQ(one.snp_squares, several.snp_squares);
}

TEST(ByteMarkers, BestIsTheWidestSetAvailable) {
    const Fixture f;
    const ByteMarkers best(f.geno, f.freq);
    const InstructionSet chosen = best.instruction_set();
    ASSERT_NE(chosen, InstructionSet::best);
    EXPECT_TRUE(genoinput::markerop::available(chosen));
    for (InstructionSet wider : {InstructionSet::avx512, InstructionSet::avx2}) {
        if (wider == chosen) break;
        EXPECT_FALSE(genoinput::markerop::available(wider)) << genoinput::markerop::name_of(wider);
    }
    const ByteMarkers named(f.geno, f.freq, chosen);
    const Vec v = wavy(f.nsnp + 1, 2.0, 0.3);
    Vec from_best(f.nanim), from_named(f.nanim);
    best.times(v, from_best);
    named.times(v, from_named);
    EXPECT_EQ(from_best, from_named);
}

TEST(ByteMarkers, NoSnpsLeavesTheMeanColumn) {
    const Genotypes geno(3, 0);
    const ByteMarkers bytes(geno, Vec{});
    ASSERT_EQ(bytes.cols(), 1);
    Vec xv(3), xtw(1);
    bytes.times(Vec{2.5}, xv);
    EXPECT_EQ(xv, Vec(3, 2.5));
    bytes.transposed_times(Vec{1.0, 2.0, 4.0}, xtw);
    EXPECT_EQ(xtw, Vec{7.0});
    EXPECT_TRUE(bytes.snp_squares().empty());
}

TEST(ByteMarkers, RefusesTooFewFrequencies) {
    const Genotypes geno(2, 4);
    EXPECT_THROW(ByteMarkers(geno, Vec(3, 0.5)), liball::ContractViolation);
}

// Every product refuses a vector shorter than the extent of X it meets, and a column
// outside X, in both forms: each case one argument short (or out of range) on a 2 x 4 X.
template <class Markers>
void expect_sizes_checked(const Markers& x) {
    ASSERT_EQ(x.rows(), 2);
    ASSERT_EQ(x.cols(), 4);
    Vec r2(2, 1.0), r1(1, 1.0), c4(4, 1.0), c3(3, 1.0);
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"times, short v", [&] { x.times(r2, r2); }},
        {"times, short out", [&] { x.times(c4, r1); }},
        {"transposed_times, short w", [&] { x.transposed_times(r1, c4); }},
        {"transposed_times, short out", [&] { x.transposed_times(r2, c3); }},
        {"weighted, short rdiag", [&] { x.weighted_squares_and_cross(r1, r2, c4, c4); }},
        {"weighted, short y", [&] { x.weighted_squares_and_cross(r2, r1, c4, c4); }},
        {"weighted, short squares", [&] { x.weighted_squares_and_cross(r2, r2, c3, c4); }},
        {"weighted, short cross", [&] { x.weighted_squares_and_cross(r2, r2, c4, c3); }},
        {"column dot, column past the end", [&] { x.weighted_column_dot(4, r2, r2); }},
        {"column dot, negative column", [&] { x.weighted_column_dot(-1, r2, r2); }},
        {"column dot, short rdiag", [&] { x.weighted_column_dot(1, r1, r2); }},
        {"column dot, short w", [&] { x.weighted_column_dot(1, r2, r1); }},
        {"add column, column past the end", [&] { x.add_column(4, 1.0, r2); }},
        {"add column, short e", [&] { x.add_column(1, 1.0, r1); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::thrown_by(c.call).kind, testsupport::Kind::contract_violation)
            << c.name;
    // The same calls with fitting vectors go through.
    EXPECT_EQ(testsupport::thrown_by([&] {
                  x.times(c4, r2);
                  x.transposed_times(r2, c4);
                  x.weighted_squares_and_cross(r2, r2, c4, c4);
                  x.weighted_column_dot(3, r2, r2);
                  x.add_column(3, 1.0, r2);
              }).kind,
              testsupport::Kind::nothing);
}

TEST(MarkerProducts, BothFormsRefuseVectorsThatDoNotFit) {
    const Fixture f(2, 3);
    expect_sizes_checked(DenseMarkers(f.dense));
    expect_sizes_checked(ByteMarkers(f.geno, f.freq));
}
