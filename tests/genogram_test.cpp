// G = X X' from the one-byte genotype sums: the panel path and the exact path against a
// plain double product of the centred genotypes.
#include "genoinput/genogram.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "liball/errors.hpp"
#include "liball/lapack.hpp"
#include "liball/threads.hpp"
#include "support/address_space.hpp"

namespace {

using namespace liball;
using genoinput::Genotypes;
namespace genogram = genoinput::genogram;
using genogram::Options;
using genogram::Path;

struct Fixture {
    Genotypes geno;
    std::vector<double> freq;
};

// nanim x nsnp sums from sum(i, s), frequencies from p(s).
Fixture make(Index nanim, Index nsnp, const std::function<int(Index, Index)>& sum,
             const std::function<double(Index)>& p) {
    Fixture f{Genotypes(static_cast<std::int32_t>(nanim), static_cast<std::int32_t>(nsnp)), {}};
    for (Index i = 0; i < nanim; ++i)
        for (Index s = 0; s < nsnp; ++s)
            f.geno.sums_of(i)[s] = static_cast<Genotypes::Sum>(sum(i, s));
    f.freq.resize(static_cast<std::size_t>(nsnp));
    for (Index s = 0; s < nsnp; ++s) f.freq[s] = p(s);
    return f;
}

// The centred genotypes one by one and their products summed in ascending SNP order.
Mat8 plain_gram(const Fixture& f) {
    const Index n = f.geno.nanim(), m = f.geno.nsnp();
    Mat8 G(n, n);
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < n; ++j) {
            double g = 0.0;
            for (Index s = 0; s < m; ++s)
                g += genoinput::centred(f.geno.sum(i, s), f.freq[s]) *
                     genoinput::centred(f.geno.sum(j, s), f.freq[s]);
            G(i, j) = g;
        }
    return G;
}

// G agrees with the plain product to 1e-12 of its mean diagonal and is exactly symmetric.
void expect_gram(const Mat8& G, const Mat8& want, const std::string& what) {
    ASSERT_EQ(G.rows(), want.rows()) << what;
    ASSERT_EQ(G.cols(), want.cols()) << what;
    const Index n = want.rows();
    double trace = 0.0;
    for (Index i = 0; i < n; ++i) trace += want(i, i);
    const double tol = 1e-12 * std::max(trace / static_cast<double>(std::max<Index>(n, 1)), 1.0);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) {
            EXPECT_NEAR(G(i, j), want(i, j), tol) << what << " at " << i << "," << j;
            EXPECT_EQ(G(i, j), G(j, i)) << what << " at " << i << "," << j;
        }
}

using GramFn = Mat8 (*)(const Genotypes&, std::span<const double>, const Options&);
const struct {
    const char* name;
    GramFn gram;
} paths[] = {{"panels", genogram::gram_by_panels}, {"exact", genogram::gram_exact}};

// Frequencies at the edges and in the middle, where centring cancels most.
double edge_freq(Index s) {
    const double ps[] = {0.001, 0.5, 0.999, 0.27};
    return ps[s % 4];
}

// Every kind of sum: missing calls (0, 1), the three valid ones, three-line animals (5, 6)
// and sums no code pair makes (-1, 127).
int every_sum(Index i, Index s) {
    const int sums[] = {0, 1, 2, 3, 4, 5, 6, 2, 3, 4, 3, -1, 127};
    return sums[(3 * i + 5 * s + i * s) % 13];
}

int valid_random(Index i, Index s) {
    std::mt19937 gen(static_cast<std::uint32_t>(i * 7919 + s));
    return 2 + static_cast<int>(gen() % 3);
}

// Valid sums, but for a missing call here and there and one three-line animal.
int few_invalid(Index i, Index s) {
    if (i == 3) return 3 + static_cast<int>((s * 7) % 4);                   // 3..6
    if ((i * 31 + s * 17) % 97 == 0) return static_cast<int>((i + s) % 2);  // 0 or 1
    return valid_random(i, s);
}

TEST(Gram, BothPathsMatchThePlainProduct) {
    const struct {
        const char* name;
        Index nanim, nsnp;
        int (*sum)(Index, Index);
        Options options;
    } cases[] = {
        {"every sum, panels of 4 over 11 SNPs", 7, 11, every_sum, {4, genogram::max_exact_snps}},
        {"every sum, one panel", 9, 26, every_sum, {}},
        {"every sum, float sums moved to double every 5 SNPs", 6, 23, every_sum, {3, 5}},
        {"one SNP", 5, 1, every_sum, {}},
        {"one animal", 1, 17, every_sum, {6, genogram::max_exact_snps}},
        {"all valid", 40, 301, valid_random, {64, genogram::max_exact_snps}},
        {"few invalid", 33, 250, few_invalid, {50, 120}},
        {"no SNPs", 3, 0, every_sum, {}},
        {"no animals", 0, 5, every_sum, {}},
    };
    for (const auto& c : cases) {
        const Fixture f = make(c.nanim, c.nsnp, c.sum, edge_freq);
        const Mat8 want = plain_gram(f);
        for (const auto& path : paths)
            expect_gram(path.gram(f.geno, f.freq, c.options), want,
                        std::string(c.name) + " (" + path.name + ")");
    }
}

TEST(Gram, CentringFollowsTheFrequencyOfEachSnp) {
    // p = 0.5 centres to -1, 0, 1; p = 0 and p = 1 leave the allele count and its
    // complement: G is known in closed form.
    const Fixture f = make(
        3, 3, [](Index i, Index) { return static_cast<int>(2 + i); },
        [](Index s) { return 0.5 * static_cast<double>(s); });
    // X rows: animal 0 (sum 2): -0, -1, -2; animal 1 (3): 1, 0, -1; animal 2 (4): 2, 1, 0
    const double X[3][3] = {{0, -1, -2}, {1, 0, -1}, {2, 1, 0}};
    for (const auto& path : paths) {
        const Mat8 G = path.gram(f.geno, f.freq, {});
        for (Index i = 0; i < 3; ++i)
            for (Index j = 0; j < 3; ++j) {
                double want = 0;
                for (Index s = 0; s < 3; ++s) want += X[i][s] * X[j][s];
                EXPECT_EQ(G(i, j), want) << path.name << " " << i << "," << j;
            }
    }
}

TEST(Gram, ExactPathStaysExactBeyondTheRangeOfOneFloatSum) {
    // 2^24 + 1 SNPs, p = 0: the allele counts 1 and 2 give sums that a single float
    // accumulation would round (2^24 + 1 and 4 (2^24 + 1) are not floats).
    const Index nsnp = (Index{1} << 24) + 1;
    Fixture f{Genotypes(2, static_cast<std::int32_t>(nsnp)), std::vector<double>(nsnp, 0.0)};
    for (Index i = 0; i < 2; ++i)
        std::fill_n(f.geno.sums_of(i), nsnp, static_cast<Genotypes::Sum>(3 + i));
    const Mat8 G = genogram::gram_exact(f.geno, f.freq);
    const double n = static_cast<double>(nsnp);
    EXPECT_EQ(G(0, 0), n);
    EXPECT_EQ(G(1, 0), 2 * n);
    EXPECT_EQ(G(0, 1), 2 * n);
    EXPECT_EQ(G(1, 1), 4 * n);
}

TEST(Gram, ChoosesTheExactPathWhileInvalidSumsAreFew) {
    const struct {
        const char* name;
        int (*sum)(Index, Index);
        Path path;
    } cases[] = {
        {"all valid", valid_random, Path::exact},
        {"every sum", every_sum, Path::panels},
    };
    for (const auto& c : cases) {
        const Fixture f = make(12, 90, c.sum, edge_freq);
        Path used = c.path == Path::exact ? Path::panels : Path::exact;
        expect_gram(genogram::gram(f.geno, f.freq, &used), plain_gram(f), c.name);
        EXPECT_EQ(used, c.path) << c.name;
    }
    EXPECT_EQ(genogram::path_for(5, 100, 50), Path::exact);
    EXPECT_EQ(genogram::path_for(6, 100, 50), Path::panels);
    EXPECT_EQ(genogram::path_for(0, 0, 0), Path::exact);
}

TEST(Gram, FewerFrequenciesThanSnpsBreakTheContract) {
    const Fixture f = make(3, 4, every_sum, edge_freq);
    const std::vector<double> short_freq(f.freq.begin(), f.freq.end() - 1);
    for (const auto& path : paths)
        EXPECT_THROW(path.gram(f.geno, short_freq, {}), ContractViolation) << path.name;
    EXPECT_THROW(genogram::gram(f.geno, short_freq), ContractViolation);
}

}  // namespace

// Under a limit on the address space each array that cannot be had is named by what it is:
// on 1,000 animals x 2,500 SNPs G is 8,000,000 bytes, the exact path's 4-byte sums
// 4,000,000 and each of its two panels of allele counts 10,000,000; a panel of centred
// genotypes in doubles is 20,000,000.  Limits from 0 to 60 MB beyond what the process holds
// meet each of them in turn.
TEST(Gram, AnArrayThatCannotBeHadIsNamedByWhatItIs) {
    if (testsupport::under_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer ends the process where new cannot be served";
    const Fixture f = make(
        1000, 2500, [](Index i, Index s) { return 2 + static_cast<int>((i * 7 + s * 3) % 3); },
        [](Index s) { return 0.2 + 0.6 * static_cast<double>(s % 5) / 4.0; });
    const std::map<std::string, std::string> purpose_of_size = {
        {"8000000 bytes", "the relationship matrix G"},
        {"4000000 bytes", "the 4-byte sums of the allele-count products of G"},
        {"10000000 bytes", "a panel of the allele counts (4-byte reals) from which G is formed"},
        {"20000000 bytes",
         "a panel of the centred genotypes (8-byte reals) from which G is formed"},
    };
    const struct {
        const char* path;
        std::function<void()> form;
        std::vector<std::string> sizes_met;  // sizes that some limit must meet
    } cases[] = {
        {"exact",
         [&] { genogram::gram_exact(f.geno, f.freq); },
         {"8000000 bytes", "10000000 bytes"}},
        {"panels",
         [&] { genogram::gram_by_panels(f.geno, f.freq); },
         {"8000000 bytes", "20000000 bytes"}},
    };
    // One thread of each kind, as the child starts none, and the BLAS work space had first:
    // the child then holds no more than the arrays of G.
    omp_set_num_threads(1);
    lapack::set_threads(1);
    threads::reserve_blas_work_space();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        c.form();
        std::map<std::string, int> met;
        for (std::size_t mb = 0; mb <= 60; mb += 2) {
            const std::string ending = testsupport::failure_message_within(mb << 20, c.form);
            const auto size = std::find_if(
                purpose_of_size.begin(), purpose_of_size.end(), [&](const auto& entry) {
                    return ending.find("(" + entry.first) != std::string::npos;
                });
            ASSERT_NE(ending, "(hung)") << mb << " MB";
            if (size == purpose_of_size.end()) continue;  // an allocation of another size
            EXPECT_TRUE(ending.ends_with(" for " + size->second)) << mb << " MB: " << ending;
            ++met[size->first];
        }
        for (const std::string& size : c.sizes_met) EXPECT_GT(met[size], 0) << size;
    }
}
