// Every spelling of the centring rule (a - 2p for a sum of 2, 3 or 4, a = sum - 2; 0 for
// any other sum) against the switch form genoinput::centred, for every sum a byte holds
// and frequencies at the edges and in the middle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "genoinput/genogram.hpp"
#include "genoinput/genoinput.hpp"
#include "genoinput/markerop.hpp"

namespace {

using genoinput::Genotypes;
using genoinput::markerop::ByteMarkers;
using genoinput::markerop::InstructionSet;
using liball::Index;
using liball::Mat8;
using Vec = std::vector<double>;

const double frequencies[] = {0, 0.001, 0.5, 0.999, 1};
constexpr int lowest_sum = -128, sums = 256;

struct Case {
    std::int8_t sum;
    double p;
};

// Every sum from -128 to 127 at every frequency.
std::vector<Case> every_case() {
    std::vector<Case> cases;
    for (double p : frequencies)
        for (int s = lowest_sum; s < lowest_sum + sums; ++s)
            cases.push_back({static_cast<std::int8_t>(s), p});
    return cases;
}

// One animal whose SNP k holds case k.
struct OneAnimal {
    Genotypes geno;
    Vec freq;

    explicit OneAnimal(const std::vector<Case>& cases)
        : geno(1, static_cast<std::int32_t>(cases.size())) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            geno.sums_of(0)[k] = cases[k].sum;
            freq.push_back(cases[k].p);
        }
    }
};

// One animal per sum (animal i holds sum i - 128 at every SNP) and `snps` SNPs, SNP j at
// frequency p(j).
struct AnimalPerSum {
    Genotypes geno;
    Vec freq;

    AnimalPerSum(Index snps, const std::function<double(Index)>& p)
        : geno(sums, static_cast<std::int32_t>(snps)) {
        for (Index i = 0; i < sums; ++i)
            for (Index j = 0; j < snps; ++j)
                geno.sums_of(i)[j] = static_cast<std::int8_t>(lowest_sum + i);
        for (Index j = 0; j < snps; ++j) freq.push_back(p(j));
    }
};

std::int8_t sum_of_animal(Index i) { return static_cast<std::int8_t>(lowest_sum + i); }

// The rule as the documentation states it, independently of the switch.
double stated_rule(std::int8_t s, double p) {
    const int a = s - 2;
    return a >= 0 && a <= 2 ? a - 2 * p : 0.0;
}

Vec each_case(const std::vector<Case>& cases, double (*f)(const Case&)) {
    Vec v;
    for (const Case& c : cases) v.push_back(f(c));
    return v;
}

// The centred genotypes of every case, exactly, by each spelling reached one value at a
// time: the switch against the stated rule, the branch-free form, the look-up table
// behind the dense marker matrix.
TEST(Centring, EveryScalarSpellingAgreesWithTheSwitch) {
    const std::vector<Case> cases = every_case();
    const struct {
        const char* name;
        std::function<Vec()> values;
    } spellings[] = {
        {"the stated rule",
         [&] { return each_case(cases, [](const Case& c) { return stated_rule(c.sum, c.p); }); }},
        {"centred_branch_free",
         [&] {
             return each_case(cases, [](const Case& c) {
                 return genoinput::centred_branch_free(c.sum, 2 * c.p);
             });
         }},
        {"the look-up table (centre_by_animal_rows)",
         [&] {
             const OneAnimal one(cases);
             Mat8 X(1, static_cast<Index>(cases.size()));
             genoinput::centre_by_animal_rows(one.geno, one.freq, X);
             return Vec(X.values().begin(), X.values().end());
         }},
    };
    for (const auto& spelling : spellings) {
        const Vec got = spelling.values();
        ASSERT_EQ(got.size(), cases.size()) << spelling.name;
        for (std::size_t k = 0; k < cases.size(); ++k)
            ASSERT_EQ(got[k], genoinput::centred(cases[k].sum, cases[k].p))
                << spelling.name << ": sum " << int{cases[k].sum} << ", p " << cases[k].p;
    }
}

// G's panels, in double (centred genotypes) and in single precision (allele counts, the
// exact path): with one SNP, G(i, j) is the product of the centred genotypes of animals
// i and j, for every pair of sums.  The panels' one product is exact; the exact path adds
// the frequency terms in double and so agrees to rounding.
TEST(Centring, GsPanelsAgreeWithTheSwitch) {
    namespace genogram = genoinput::genogram;
    const struct {
        const char* name;
        Mat8 (*gram)(const Genotypes&, std::span<const double>, const genogram::Options&);
        double tolerance;
    } paths[] = {{"double panels", genogram::gram_by_panels, 0.0},
                 {"float panels (exact path)", genogram::gram_exact, 1e-13}};
    for (double p : frequencies) {
        const AnimalPerSum animals(1, [p](Index) { return p; });
        for (const auto& path : paths) {
            const Mat8 G = path.gram(animals.geno, animals.freq, {});
            for (Index j = 0; j < sums; ++j)
                for (Index i = 0; i < sums; ++i) {
                    const double want = genoinput::centred(sum_of_animal(i), p) *
                                        genoinput::centred(sum_of_animal(j), p);
                    ASSERT_NEAR(G(i, j), want, path.tolerance)
                        << path.name << ": sums " << int{sum_of_animal(i)} << " and "
                        << int{sum_of_animal(j)} << ", p " << p;
                }
        }
    }
}

// The marker products' loops of each instruction set.  A product that picks one element
// (a unit vector, or a matrix of one animal) adds it to zeros only, so each is exact.
class CentringKernels : public ::testing::TestWithParam<InstructionSet> {
protected:
    void SetUp() override {
        if (!genoinput::markerop::available(GetParam()))
            GTEST_SKIP() << genoinput::markerop::name_of(GetParam()) << " is not available here";
    }
};

INSTANTIATE_TEST_SUITE_P(Sets, CentringKernels,
                         ::testing::Values(InstructionSet::avx512, InstructionSet::avx2,
                                           InstructionSet::portable),
                         [](const auto& param_info) {
                             std::string name = genoinput::markerop::name_of(param_info.param);
                             std::erase(name, '-');
                             return name;
                         });

TEST_P(CentringKernels, EveryPassAgreesWithTheSwitch) {
    const InstructionSet set = GetParam();

    // Rows: X v for each unit vector v gives one SNP column; 25 SNPs take whole vector
    // registers and a tail, with all five frequencies in both.
    const AnimalPerSum animals(25, [](Index j) { return frequencies[j % 5]; });
    const ByteMarkers by_rows(animals.geno, animals.freq, set);
    for (Index j = 0; j < 25; ++j) {
        Vec unit(25, 0.0), column(sums);
        unit[j] = 1.0;
        by_rows.snp_times(unit, column);
        for (Index i = 0; i < sums; ++i)
            ASSERT_EQ(column[i], genoinput::centred(sum_of_animal(i), animals.freq[j]))
                << "X v: sum " << int{sum_of_animal(i)} << ", p " << animals.freq[j];
    }

    // Columns: one animal holding every case, so that each column sum is its one term.
    const std::vector<Case> cases = every_case();
    const OneAnimal one(cases);
    const ByteMarkers by_columns(one.geno, one.freq, set);
    const Index nm = by_columns.cols();
    Vec xtw(nm), squares(nm), cross(nm);
    by_columns.transposed_times(Vec{1.0}, xtw);
    by_columns.weighted_squares_and_cross(Vec{1.0}, Vec{1.0}, squares, cross);
    const Vec snp_squares = by_columns.snp_squares();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const double x = genoinput::centred(cases[k].sum, cases[k].p);
        const std::string what =
            "sum " + std::to_string(cases[k].sum) + ", p " + std::to_string(cases[k].p);
        ASSERT_EQ(xtw[k + 1], x) << "X' w: " << what;
        ASSERT_EQ(cross[k + 1], x) << "cross products: " << what;
        ASSERT_EQ(squares[k + 1], x * x) << "weighted squares: " << what;
        ASSERT_EQ(snp_squares[k], x * x) << "squares: " << what;
    }
}

}  // namespace
