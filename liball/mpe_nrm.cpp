/*
 * Builds the inverse of the pedigree's relationship matrix in compressed rows. It first checks
 * that no results are held and that each parent is unknown or an earlier animal. It then fills one
 * dense n_ind x n_ind matrix by the tabular method just to read the diagonals F, and clears it.
 * Henderson's contributions are added into the same matrix while every touched position is marked,
 * and the marked positions are packed into ia_nrm, ja_nrm and a_nrm. Validation must come first,
 * since the later steps index parents unchecked.
 */
#include "liball/mpe_nrm.hpp"

#include <array>

#include "liball/run.hpp"

namespace liball::mpe_nrm {

namespace {

const char* const who = "mpe_nrm::invert_nrm:";

// The parents of animal i (1-based); a missing parent is 0.
struct Parents {
    std::int32_t sire;
    std::int32_t dam;
    std::array<std::int32_t, 2> both() const { return {sire, dam}; }
};

Parents parents_of(std::int32_t i) {
    // Maps the unknown code to 0 so that a parent is tested with if (p.sire); validation rejects a
    // real code 0 when unknown is not 0.
    auto code = [](std::int32_t p) { return p == unknown ? 0 : p; };
    return {code(ip(i - 1, male - 1)), code(ip(i - 1, female - 1))};
}

void require_no_results_held() {
    const char* const reset_first =
        "is already allocated; reset the results of the previous "
        "call first";
    require_contract(!ia_nrm, who, "IA_NRM", reset_first);
    require_contract(!ja_nrm, who, "JA_NRM", reset_first);
    require_contract(!a_nrm, who, "A_NRM", reset_first);
}

void require_parent_fits(std::int32_t i, const char* role, std::int32_t code) {
    if (code == unknown) return;
    require(code >= 1 && code <= n_ind, who, "the", role, "code", code, "of animal", i,
            "is neither the unknown code", unknown, "nor an animal 1 to", n_ind);
    // Numbering parents before their offspring lets both later steps read a parent's row before
    // animal i's row is built.
    require(code < i, who, "the", role, code, "of animal", i, "is not numbered before it");
}

// Everything the later steps index is checked here, so that they never read outside
// the pedigree and the result is the inverse of its relationship matrix.
void require_valid_pedigree() {
    require_contract(n_ind >= 0, who, "the number of animals n_ind is negative,", n_ind);
    require_contract(male >= 1 && female >= 1, who,
                     "the parent columns must be at least 1; male is", male, "and female", female);
    // With no animals ip is not checked, and compress yields ia_nrm = {1} with empty ja_nrm and
    // a_nrm.
    if (n_ind == 0) return;
    require_contract(ip.rows() >= n_ind, who, "ip has", ip.rows(), "rows, fewer than the", n_ind,
                     "animals");
    require_contract(ip.cols() >= male && ip.cols() >= female, who, "ip has", ip.cols(),
                     "columns, too few for the sire column", male, "and the dam column", female);
    for (std::int32_t i = 1; i <= n_ind; ++i) {
        require_parent_fits(i, "sire", ip(i - 1, male - 1));
        require_parent_fits(i, "dam", ip(i - 1, female - 1));
    }
}

// The relationship matrix by the tabular method, into a;
// returns F(i) = A(i,i) = 1 + inbreeding of animal i.
std::vector<double> tabular_relationships(Mat8& a) {
    std::vector<double> f(static_cast<std::size_t>(n_ind));
    for (std::int32_t i = 1; i <= n_ind; ++i) {
        const Parents p = parents_of(i);
        const Index ii = i - 1, s = p.sire - 1, d = p.dam - 1;
        // a(s,d) is already set because s and d are below i; parents with a(s,d) = 0.5 give 1.25.
        a(ii, ii) = (p.sire && p.dam) ? 1.0 + 0.5 * a(s, d) : 1.0;
        f[ii] = a(ii, ii);
        // Against each earlier animal j the value is half the sum of j's relationships with the
        // known parents, and 0 when no parent is known.
        for (Index j = 0; j < ii; ++j) {
            double v = 0.0;
            if (p.sire && p.dam)
                v = 0.5 * a(j, s) + 0.5 * a(j, d);
            else if (p.sire)
                v = 0.5 * a(j, s);
            else if (p.dam)
                v = 0.5 * a(j, d);
            a(ii, j) = v;
            a(j, ii) = v;
        }
    }
    return f;
}

// Henderson's rules: adds each animal's contributions into a (cleared by the caller)
// and marks every position touched in nze.
void add_henderson_contributions(const std::vector<double>& f, Mat8& a, Mat<std::uint8_t>& nze) {
    for (std::int32_t i = 1; i <= n_ind; ++i) {
        const Parents p = parents_of(i);
        // b is 1 with no known parent, 1 - F(p)/4 with one, and 1 - (F(s) + F(d))/4 with two; two
        // non-inbred parents (F = 1) give b = 0.5 and c = 2.
        double b = 1.0;
        if (p.sire) b -= 0.25 * f[p.sire - 1];
        if (p.dam) b -= 0.25 * f[p.dam - 1];
        require(b > 0.0, who, "the parents of animal", i,
                "are fully inbred, so its Mendelian sampling variance is 0 and the relationship "
                "matrix is singular");
        const double c = 1.0 / b;
        const Index ii = i - 1;
        a(ii, ii) += c;
        nze(ii, ii) = 1;
        // Each known parent gets -c/2 with the animal, and each ordered pair of known parents, a
        // parent with itself included, gets +c/4; for c = 2 these are -1 and +0.5.
        for (std::int32_t pp : p.both()) {
            if (!pp) continue;
            const Index pi = pp - 1;
            a(ii, pi) -= 0.5 * c;
            a(pi, ii) -= 0.5 * c;
            nze(ii, pi) = nze(pi, ii) = 1;
            for (std::int32_t qq : p.both()) {
                if (!qq) continue;
                a(qq - 1, pi) += 0.25 * c;
                nze(qq - 1, pi) = 1;
            }
        }
    }
}

// Stores the marked positions of a row by row in the result arrays.
void compress(const Mat8& a, const Mat<std::uint8_t>& nze) {
    std::size_t nnz = 0;
    for (std::uint8_t m : nze.values()) nnz += m;
    std::vector<std::int32_t> ia(static_cast<std::size_t>(n_ind) + 1);
    std::vector<std::int32_t> ja(nnz);
    std::vector<double> av(nnz);
    std::size_t k = 0;
    ia[0] = 1;
    for (Index i = 0; i < n_ind; ++i) {
        for (Index j = 0; j < n_ind; ++j) {
            if (!nze(i, j)) continue;
            ja[k] = static_cast<std::int32_t>(j + 1);
            av[k] = a(i, j);
            ++k;
        }
        // Pointers are 1-based: a first row with 3 marks gives ia = {1, 4, ...}, and row i runs to
        // ia[i+1] - 1.
        ia[i + 1] = static_cast<std::int32_t>(k + 1);
    }
    ia_nrm = std::move(ia);
    ja_nrm = std::move(ja);
    a_nrm = std::move(av);
}

}  // namespace

void invert_nrm() {
    require_no_results_held();
    require_valid_pedigree();
    Mat8 a(n_ind, n_ind);
    const std::vector<double> f = tabular_relationships(a);
    // Henderson's rules add into a, so the tabular values are cleared; f keeps the diagonals still
    // needed.
    a.fill(0.0);
    Mat<std::uint8_t> nze(n_ind, n_ind);
    add_henderson_contributions(f, a, nze);
    compress(a, nze);
}

}  // namespace liball::mpe_nrm
