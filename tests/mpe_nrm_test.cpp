/*
 * Tests the routine that inverts a pedigree's numerator relationship matrix from module-level
 * settings: n_ind animals, the pedigree matrix ip, the code for an unknown parent, and the 1-based
 * sire and dam columns. invert_nrm reads these and fills three held arrays in compressed sparse
 * row form with 1-based indices: ia_nrm holds row starts, ja_nrm columns and a_nrm values, with
 * both triangles stored. The fixture resets every setting and result around each test, because
 * results still held make the next call fail. Expected values come from hand-worked small
 * pedigrees, a dense inverse of relationships computed from their definition, and one case per
 * reported error.
 */
#include "liball/mpe_nrm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "liball/lapack.hpp"
#include "liball/run.hpp"
#include "support/thrown.hpp"

namespace nrm = liball::mpe_nrm;
using liball::MatI;

namespace {

// Animals are numbered from 1 by their place in the vector; a parent of 0 is unknown under the
// default code.
struct Animal {
    std::int32_t sire;
    std::int32_t dam;
};

// Resets the module to its initial state around every test.
std::string invert_said(const char* message) {
    // Prefixes a message with the name under which invert_nrm reports its errors.
    return std::string("mpe_nrm::invert_nrm: ") + message;
}

class InvertNrm : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Restores the settings the tests treat as defaults: no animals, an empty ip, 0 for unknown,
    // sire in column 2, dam in column 3, and no held results.
    static void reset() {
        nrm::n_ind = 0;
        nrm::ip = MatI();
        nrm::unknown = 0;
        nrm::male = 2;
        nrm::female = 3;
        nrm::ia_nrm.reset();
        nrm::ja_nrm.reset();
        nrm::a_nrm.reset();
    }

    // Loads a pedigree in the default layout: column 1 the animal, 2 the sire, 3 the dam.
    static void load(const std::vector<Animal>& animals) {
        nrm::n_ind = static_cast<std::int32_t>(animals.size());
        nrm::ip = MatI(nrm::n_ind, 3);
        for (std::int32_t i = 0; i < nrm::n_ind; ++i) {
            // Column 1 holds the animal's own number, which the column test shows has no effect on
            // the result.
            nrm::ip(i, 0) = i + 1;
            nrm::ip(i, 1) = animals[i].sire;
            nrm::ip(i, 2) = animals[i].dam;
        }
    }

    // Drops held results first so invert_nrm can run again on changed settings.
    static void invert_fresh() {
        nrm::ia_nrm.reset();
        nrm::ja_nrm.reset();
        nrm::a_nrm.reset();
        nrm::invert_nrm();
    }

    // The stored elements as a map from 1-based (row, column) to value.
    static std::map<std::pair<int, int>, double> stored() {
        // Walks each row's run between ia[i-1] and ia[i], turning the 1-based positions into
        // 0-based indices for ja and a.
        std::map<std::pair<int, int>, double> m;
        const auto& ia = *nrm::ia_nrm;
        for (int i = 1; i <= nrm::n_ind; ++i)
            for (int k = ia[i - 1]; k < ia[i]; ++k)
                m[{i, (*nrm::ja_nrm)[k - 1]}] = (*nrm::a_nrm)[k - 1];
        return m;
    }
};

// Founders 1 and 2; 3 and 4 full sibs; 5 the inbred offspring of 3 and 4; 6 with only
// its sire 5 known.
const std::vector<Animal> inbred_family = {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {5, 0}};

TEST_F(InvertNrm, SmallPedigreesGiveTheirCompressedRows) {
    struct Case {
        const char* name;
        std::vector<Animal> animals;
        std::vector<std::int32_t> ia, ja;
        std::vector<double> a;
    };
    // Row starts are 1-based, so an empty pedigree still has the single start 1. For two founders
    // and their offspring, b = 0.5 and c = 2: the offspring's diagonal is 2 with -1 beside each
    // parent, each parent gets 0.25 c = 0.5 added to 1, and the parent pair gets 0.5. In the
    // dam-only case, founder 2's row holds just its diagonal 1.
    const std::vector<Case> cases = {
        {"empty pedigree", {}, {1}, {}, {}},
        {"one founder", {{0, 0}}, {1, 2}, {1}, {1.0}},
        {"two founders and their offspring",
         {{0, 0}, {0, 0}, {1, 2}},
         {1, 4, 7, 10},
         {1, 2, 3, 1, 2, 3, 1, 2, 3},
         {1.5, 0.5, -1, 0.5, 1.5, -1, -1, -1, 2}},
        // b = 0.75: 4/3 on the offspring, -2/3 beside it, 1/3 added to the sire.
        {"only the sire known",
         {{0, 0}, {1, 0}},
         {1, 3, 5},
         {1, 2, 1, 2},
         {4.0 / 3, -2.0 / 3, -2.0 / 3, 4.0 / 3}},
        {"only the dam known, beside an unrelated founder",
         {{0, 0}, {0, 0}, {0, 1}},
         {1, 3, 4, 6},
         {1, 3, 2, 1, 3},
         {4.0 / 3, -2.0 / 3, 1.0, -2.0 / 3, 4.0 / 3}},
        // b = 0.5, c = 2: the parent's diagonal gets 4 x 0.25 c, the pair -0.5 c twice.
        {"the same animal as sire and dam",
         {{0, 0}, {1, 1}},
         {1, 3, 5},
         {1, 2, 1, 2},
         {3, -2, -2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.animals);
        invert_fresh();
        EXPECT_EQ(*nrm::ia_nrm, c.ia);
        EXPECT_EQ(*nrm::ja_nrm, c.ja);
        // ASSERT ends the test before indexing past a shorter a_nrm.
        ASSERT_EQ(nrm::a_nrm->size(), c.a.size());
        for (std::size_t k = 0; k < c.a.size(); ++k) EXPECT_NEAR((*nrm::a_nrm)[k], c.a[k], 1e-14);
    }
}

TEST_F(InvertNrm, InbredParentShrinksTheMendelianVariance) {
    load(inbred_family);
    nrm::invert_nrm();
    auto m = stored();
    // F(5) = 1.25, so animal 6 with parent 5 alone has b = 1 - 0.25 x 1.25 = 0.6875.
    const double c6 = 1.0 / 0.6875;
    EXPECT_NEAR((m[{6, 6}]), c6, 1e-13);
    EXPECT_NEAR((m[{6, 5}]), -0.5 * c6, 1e-13);
    EXPECT_NEAR((m[{5, 6}]), -0.5 * c6, 1e-13);
    // Animal 5 from non-inbred parents: b = 0.5; animal 6 adds 0.25 c6 to its diagonal.
    EXPECT_NEAR((m[{5, 5}]), 2.0 + 0.25 * c6, 1e-13);
    // Sires and dams of one animal are paired: 3 and 4 through 5, 1 and 2 through 3 and 4.
    EXPECT_NEAR((m[{3, 4}]), 0.5, 1e-13);
    EXPECT_NEAR((m[{1, 2}]), 1.0, 1e-13);
    // Animal 6 has only its sire 5, so its row shares no element with 1 or 4.
    EXPECT_EQ(m.count({6, 1}), 0u);
    EXPECT_EQ(m.count({6, 4}), 0u);
    EXPECT_EQ(m.size(), 24u);  // 6 diagonals and 9 pairs, both ways
}

TEST_F(InvertNrm, ParentColumnsAndMissingCodeAreSettings) {
    load(inbred_family);
    nrm::invert_nrm();
    const auto reference = stored();

    // Four columns, dam in column 2 and sire in column 4, -9 for missing, junk elsewhere.
    nrm::ip = MatI(nrm::n_ind, 4);
    for (std::int32_t i = 0; i < nrm::n_ind; ++i) {
        // Unknown parents are recoded to -9, column 1 gets numbers unrelated to positions, and
        // column 3 gets junk. Only the parent columns and the unknown code can change the result.
        auto code = [](std::int32_t p) { return p == 0 ? -9 : p; };
        nrm::ip(i, 0) = 1000 + i;
        nrm::ip(i, 1) = code(inbred_family[i].dam);
        nrm::ip(i, 2) = -12345;
        nrm::ip(i, 3) = code(inbred_family[i].sire);
    }
    const MatI ip_before = nrm::ip;
    nrm::unknown = -9;
    nrm::male = 4;
    nrm::female = 2;
    invert_fresh();
    EXPECT_EQ(stored(), reference);
    // invert_nrm leaves ip and n_ind untouched.
    EXPECT_EQ(nrm::ip, ip_before);
    EXPECT_EQ(nrm::n_ind, 6);

    // Exchanging the parent columns treats the two parents alike.
    nrm::male = 2;
    nrm::female = 4;
    invert_fresh();
    EXPECT_EQ(stored(), reference);
}

// Relationships from their definition: an animal's relationship to any animal not
// younger than it is the mean of its parents' relationships to that animal.
std::vector<std::vector<double>> relationships_by_definition(const std::vector<Animal>& ped) {
    // memo uses NaN for not yet computed, and index 0 stands for an unknown parent with
    // relationship 0 to everyone. Parents are numbered before their offspring, so recursing on the
    // larger of the two numbers always reaches smaller numbers and ends.
    const int n = static_cast<int>(ped.size());
    std::vector<std::vector<double>> memo(n + 1, std::vector<double>(n + 1, NAN));
    std::function<double(int, int)> rel = [&](int x, int y) -> double {
        if (x == 0 || y == 0) return 0.0;
        if (x < y) std::swap(x, y);
        double& r = memo[x][y];
        if (!std::isnan(r)) return r;
        const Animal p = ped[x - 1];
        // A diagonal is 1 plus half the parents' relationship, so founder parents give 1. An
        // off-diagonal is the mean of the parents' relationships to y.
        r = (x == y) ? 1.0 + 0.5 * rel(p.sire, p.dam) : 0.5 * (rel(p.sire, y) + rel(p.dam, y));
        return r;
    };
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    for (int x = 1; x <= n; ++x)
        for (int y = 1; y <= x; ++y) a[x - 1][y - 1] = a[y - 1][x - 1] = rel(x, y);
    return a;
}

// A closed herd with few founders, some selfing, some unknown parents: much inbreeding.
std::vector<Animal> generated_pedigree(int n) {
    // A fixed seed makes the pedigree, and so every expected value, the same on every run.
    std::mt19937 gen(20261215);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Animal> ped;
    for (int i = 1; i <= n; ++i) {
        if (i <= 8) {
            ped.push_back({0, 0});
            continue;
        }
        // Parents are drawn from the 30 animals just before i, never below 1, so they always
        // precede their offspring. About 8% of each parent become unknown and about 3% of animals
        // are selfed.
        auto recent = [&] { return std::max(1, i - 1 - static_cast<int>(u(gen) * 30)); };
        Animal a{recent(), recent()};
        if (u(gen) < 0.08) a.sire = 0;
        if (u(gen) < 0.08) a.dam = 0;
        if (u(gen) < 0.03) a.dam = a.sire;
        ped.push_back(a);
    }
    return ped;
}

TEST_F(InvertNrm, InvertsTheRelationshipMatrixOfAnInbredHerd) {
    const int n = 300;
    const auto ped = generated_pedigree(n);
    const auto a = relationships_by_definition(ped);
    double max_f = 0;
    for (int i = 0; i < n; ++i) max_f = std::max(max_f, a[i][i] - 1.0);
    // Requires strong inbreeding so the test covers parents whose own inbreeding changes the
    // Mendelian variance.
    ASSERT_GT(max_f, 0.3);

    liball::Mat8 inverse(n, n), id(n, n);
    for (int i = 0; i < n; ++i) {
        id(i, i) = 1.0;
        for (int j = 0; j < n; ++j) inverse(i, j) = a[i][j];
    }
    std::vector<std::int32_t> ipiv(n);
    // gesv solves A X = I, overwriting its first matrix with A's factors and id with X. A return
    // of 0 means A was not singular.
    ASSERT_EQ(liball::lapack::gesv(n, n, inverse.data(), n, ipiv.data(), id.data(), n), 0);
    // id now holds the dense inverse.

    load(ped);
    nrm::invert_nrm();
    const auto m = stored();
    const auto& ia = *nrm::ia_nrm;
    // There are n + 1 row starts, the last one pointing just past the final element in 1-based
    // terms.
    ASSERT_EQ(ia.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(ia.back(), static_cast<std::int32_t>(nrm::ja_nrm->size()) + 1);
    // Columns must strictly increase within each row. k is 1-based, so ja[k-2] and ja[k-1] are the
    // previous and current element.
    for (int i = 1; i <= n; ++i)
        for (int k = ia[i - 1] + 1; k < ia[i]; ++k)
            ASSERT_LT((*nrm::ja_nrm)[k - 2], (*nrm::ja_nrm)[k - 1]) << "row " << i;

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            auto it = m.find({i + 1, j + 1});
            const double got = it == m.end() ? 0.0 : it->second;
            // An element that is not stored must be near zero in the dense inverse; the tolerance
            // grows with the size of the value.
            ASSERT_NEAR(got, id(i, j), 1e-8 * (1.0 + std::abs(id(i, j))))
                << "(" << i + 1 << "," << j + 1 << ") stored " << (it != m.end());
            if (it != m.end()) {
                // Each stored element must also be stored at the mirrored position with an
                // identical value.
                ASSERT_EQ(got, m.at({j + 1, i + 1}));
            }
        }
        EXPECT_TRUE(m.count({i + 1, i + 1}));
    }
}

TEST_F(InvertNrm, HeldResultsMustBeResetBeforeTheNextCall) {
    using testsupport::contract_violation, testsupport::thrown_by;
    const std::string reset_first =
        "is already allocated; reset the results of the previous call first";
    load(inbred_family);
    nrm::invert_nrm();
    const auto first = stored();
    // The held IA is reported before anything else, and the results already held are left as they
    // were.
    EXPECT_EQ(thrown_by(nrm::invert_nrm),
              contract_violation("mpe_nrm::invert_nrm: IA_NRM " + reset_first));
    EXPECT_EQ(stored(), first);

    nrm::ia_nrm.reset();
    // With only IA released, JA is reported next; invert_fresh releases all three.
    EXPECT_EQ(thrown_by(nrm::invert_nrm),
              contract_violation("mpe_nrm::invert_nrm: JA_NRM " + reset_first));
    invert_fresh();
    EXPECT_EQ(stored(), first);
}

TEST_F(InvertNrm, BadPedigreesAreInputErrorsAndMisfitsContractViolations) {
    using testsupport::Thrown;
    // Input errors are faults in the pedigree data; contract violations are settings that do not
    // fit each other.
    const auto input = [](const char* m) { return testsupport::input_error(invert_said(m)); };
    const auto contract = [](const char* m) {
        return testsupport::contract_violation(invert_said(m));
    };
    struct Case {
        const char* name;
        std::vector<Animal> animals;
        std::function<void()> tweak;
        Thrown error;
    };
    const auto none = [] {};
    // Parent codes are checked against the unknown code and the range 1 to n_ind, so 0 counts as
    // unknown only while unknown is 0. Order is checked on its own, so an animal listed as its own
    // parent fails as not numbered before itself. tweak runs after load and overrides what load
    // set.
    const std::vector<Case> cases = {
        {"sire beyond the pedigree",
         {{0, 0}, {0, 0}, {1, 4}},
         none,
         input("the dam code 4 of animal 3 is neither the unknown code 0 nor an animal 1 to 3")},
        {"negative parent code",
         {{0, 0}, {-1, 0}},
         none,
         input("the sire code -1 of animal 2 is neither the unknown code 0 nor an animal 1 to 2")},
        {"missing parent coded 0 when the code is -9",
         {{-9, -9}, {1, 0}},
         [] { nrm::unknown = -9; },
         input("the dam code 0 of animal 2 is neither the unknown code -9 nor an animal 1 to 2")},
        {"parent numbered after its offspring",
         {{0, 0}, {3, 1}, {0, 0}},
         none,
         input("the sire 3 of animal 2 is not numbered before it")},
        {"animal its own parent",
         {{0, 0}, {1, 2}},
         none,
         input("the dam 2 of animal 2 is not numbered before it")},
        {"ip with fewer rows than animals",
         {{0, 0}, {1, 0}},
         [] { nrm::n_ind = 3; },
         contract("ip has 2 rows, fewer than the 3 animals")},
        {"ip narrower than the sire column",
         {{0, 0}},
         [] { nrm::male = 4; },
         contract("ip has 3 columns, too few for the sire column 4 and the dam column 3")},
        {"parent column 0",
         {{0, 0}},
         [] { nrm::female = 0; },
         contract("the parent columns must be at least 1; male is 2 and female 0")},
        {"negative number of animals",
         {},
         [] { nrm::n_ind = -1; },
         contract("the number of animals n_ind is negative, -1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.animals);
        c.tweak();
        EXPECT_EQ(testsupport::thrown_by(nrm::invert_nrm), c.error);
        // After every error no result is held, so the next call needs no reset.
        EXPECT_FALSE(nrm::ia_nrm || nrm::ja_nrm || nrm::a_nrm);
    }
}

TEST_F(InvertNrm, FullyInbredParentsAreAnInputError) {
    // Selfing from one founder: F doubles its distance to 2 each generation and reaches 2
    // in 8-byte reals at animal 54, so animal 55 would have b = 0.
    std::vector<Animal> line = {{0, 0}};
    // Each animal i has i-1 as both sire and dam.
    for (int i = 2; i <= 55; ++i) line.push_back({i - 1, i - 1});
    load(line);
    // ip keeps 55 rows while n_ind is cut to 54, which is allowed because ip needs only at least
    // n_ind rows.
    nrm::n_ind = 54;
    EXPECT_NO_THROW(nrm::invert_nrm());
    // The last stored element is animal 54's diagonal, 1/b with b small but above 0.
    EXPECT_TRUE(std::isfinite(nrm::a_nrm->back()));
    nrm::n_ind = 55;
    // With both parents' diagonal at 2, b = 1 - 0.25 x (2 + 2) = 0.
    EXPECT_EQ(testsupport::thrown_by(invert_fresh),
              testsupport::input_error(invert_said(
                  "the parents of animal 55 are fully inbred, so its Mendelian sampling variance "
                  "is 0 and the relationship matrix is singular")));
    EXPECT_FALSE(nrm::ia_nrm || nrm::ja_nrm || nrm::a_nrm);
}

}  // namespace
