#include "genoinput/genogram.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "genoinput/vector_loop.hpp"
#include "liball/bigalloc.hpp"
#include "liball/lapack.hpp"
#include "liball/run.hpp"
#include "liball/threads.hpp"

namespace genoinput::genogram {

using namespace liball;

namespace {

using genoinput::Genotypes;
using Sum = Genotypes::Sum;

using threads::parallel_work;
// A panel buffer (there are two) holds about this many bytes, and at least min_panel_snps SNPs.
constexpr Index panel_bytes = Index{32} << 20;
constexpr Index min_panel_snps = 256;

// C += P' P on the lower triangle, P the k x n panel with leading dimension ld (dsyrk or
// ssyrk by the element type).
template <class T>
void add_panel_product(Mat<T>& C, const T* panel, Index k, Index ld) {
    lapack::syrk('L', 'T', C.rows(), k, T{1}, panel, ld, T{1}, C.data(), C.ld());
}

using genoinput::allele_count;
using genoinput::centred_branch_free;
using genoinput::is_allele_count;

// Panel (j, i) = the value of the sum of animal i at SNP first + j, for j < k: each animal's
// SNPs in one column of the k x nanim panel.  The value is the centred genotype in a double
// panel (twop: 2p of every SNP), the allele count in a float panel.
template <class T>
void fill_panel(const Genotypes& geno, Index first, Index k, Mat<T>& panel, const double* twop) {
    for (Index i = 0; i < geno.nanim(); ++i) {
        const Sum* sums = geno.sums_of(i) + first;
        T* out = panel.col(i).data();
        if constexpr (std::is_same_v<T, double>) {
            const double* t = twop + first;
            VECTOR_LOOP()
            for (Index j = 0; j < k; ++j) out[j] = centred_branch_free(sums[j], t[j]);
        } else {
            VECTOR_LOOP()
            for (Index j = 0; j < k; ++j) {  // written out: GCC vectorises it so
                const std::int32_t a = sums[j] - 2;
                out[j] =
                    static_cast<float>(static_cast<std::uint32_t>(a) <= 2u) * static_cast<float>(a);
            }
        }
    }
}

// Two panel buffers: while BLAS (on every core) adds the product of one, a thread of its
// own fills the other with the next SNPs, so that centring costs no time of its own.
// A run on one thread of its own, or one that cannot start another, fills it in turn.
template <class T>
struct PanelPair {
    Mat<T> buffer[2];
};

// A thread running f, or none (not joinable) on one thread or where none can be started.
template <class F>
std::thread start_thread(const F& f) {
    if (threads::own_threads() < 2) return {};
    try {
        return std::thread(f);
    } catch (const std::system_error&) {
        return {};
    }
}

// C += P' P over the SNPs first..last-1, P their values in panels of `width` SNPs.
template <class T>
void add_panels(const Genotypes& geno, Index first, Index last, PanelPair<T>& panels, Mat<T>& C,
                const double* twop = nullptr) {
    const Index width = panels.buffer[0].rows();
    if (first >= last) return;
    fill_panel(geno, first, std::min(width, last - first), panels.buffer[0], twop);
    int current = 0;
    for (Index j0 = first; j0 < last; j0 += width, current = 1 - current) {
        const Index k = std::min(width, last - j0), next = j0 + width;
        auto fill_next = [&, next] {
            fill_panel(geno, next, std::min(width, last - next), panels.buffer[1 - current], twop);
        };
        std::thread filler;
        if (next < last) filler = start_thread(fill_next);
        const Mat<T>& panel = panels.buffer[current];
        add_panel_product(C, panel.data(), k, panel.ld());
        if (filler.joinable())
            filler.join();
        else if (next < last)
            fill_next();
    }
}

template <class T>
Index default_panel_snps(Index nanim) {
    return std::max(min_panel_snps,
                    panel_bytes / (static_cast<Index>(sizeof(T)) * std::max<Index>(nanim, 1)));
}

template <class T>
Index panel_width(const Genotypes& geno, const Options& options, Index most) {
    const Index wanted =
        options.panel_snps > 0 ? options.panel_snps : default_panel_snps<T>(geno.nanim());
    return std::max<Index>(1, std::min({wanted, most, Index{geno.nsnp()}}));
}

// What a panel holds, for the message where there is no room for it.
template <class T>
constexpr const char* panel_purpose =
    std::is_same_v<T, double> ? "a panel of the centred genotypes (8-byte reals) "
                                "from which G is formed"
                              : "a panel of the allele counts (4-byte reals) from "
                                "which G is formed";

// The bytes of the two panel buffers of the default width (nanim and nsnp at least 0).
template <class T>
std::uint64_t default_panels_bytes(Index nanim, Index nsnp) {
    const Index width = std::max<Index>(1, std::min(default_panel_snps<T>(nanim), nsnp));
    return 2 * sizeof(T) * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(nanim);
}

template <class T>
PanelPair<T> panel_buffers(const Genotypes& geno, Index width) {
    const auto panel = [&] {
        return bigalloc::allocating(panel_purpose<T>, [&] { return Mat<T>(width, geno.nanim()); });
    };
    return {{panel(), panel()}};
}

// G itself, nanim x nanim.
Mat8 relationship_matrix(Index nanim) {
    return bigalloc::allocating("the relationship matrix G", [&] { return Mat8(nanim, nanim); });
}

// Runs body(j) for the columns j of an n x n lower triangle, spread over the threads.
template <class Body>
void for_lower_columns(Index n, Body body) {
#pragma omp parallel for schedule(dynamic, 16) if (n * n > 2 * parallel_work)
    for (Index j = 0; j < n; ++j) body(j);
}

void require_freq(const Genotypes& geno, std::span<const double> freq) {
    require_contract(static_cast<Index>(freq.size()) >= geno.nsnp(),
                     "relationship matrix: fewer frequencies than SNPs in the genotypes");
}

// d_s = 2 p_s, the centring of SNP s (X = A - B diag(d)).
std::vector<double> twice(std::span<const double> freq, Index nsnp) {
    std::vector<double> d =
        bigalloc::allocating("twice the allele frequencies, which centre G",
                             static_cast<std::size_t>(nsnp) * sizeof(double),
                             [&] { return std::vector<double>(static_cast<std::size_t>(nsnp)); });
    for (Index s = 0; s < nsnp; ++s) d[s] = 2.0 * freq[s];
    return d;
}

// ---- exact path

// What one pass over the sums gives: per animal i the number of invalid sums and
// u_i = sum over SNPs of a_is d_s (a = 0 where the sum is invalid).
struct Survey {
    std::vector<std::int32_t> invalid_of;
    std::vector<double> u;
    Index invalid = 0;
};

Survey survey(const Genotypes& geno, std::span<const double> d) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    Survey sv;
    sv.invalid_of.assign(static_cast<std::size_t>(nanim), 0);
    sv.u.assign(static_cast<std::size_t>(nanim), 0.0);
    Index invalid = 0;
#pragma omp parallel for schedule(static) reduction(+ : invalid) if (nanim * nsnp > parallel_work)
    for (Index i = 0; i < nanim; ++i) {
        const Sum* sums = geno.sums_of(i);
        double u = 0.0;
        std::int32_t count = 0;
        VECTOR_LOOP(reduction(+ : u, count))
        for (Index s = 0; s < nsnp; ++s) {
            const std::int32_t a = allele_count(sums[s]);
            const bool ok = is_allele_count(a);
            u += ok ? a * d[s] : 0.0;
            count += ok ? 0 : 1;
        }
        sv.u[i] = u;
        sv.invalid_of[i] = count;
        invalid += count;
    }
    sv.invalid = invalid;
    return sv;
}

// The SNPs of the invalid sums of each animal that has any ("members", ascending).
struct InvalidSums {
    std::vector<Index> members;
    std::vector<Index> column_of;  // member position of each animal, -1 for none
    std::vector<Index> start;      // SNPs of member c: snps[start[c] .. start[c + 1])
    std::vector<std::int32_t> snps;
};

InvalidSums invalid_sums(const Genotypes& geno, const Survey& sv) {
    InvalidSums inv;
    inv.column_of.assign(sv.invalid_of.size(), -1);
    inv.start.push_back(0);
    for (std::size_t i = 0; i < sv.invalid_of.size(); ++i) {
        if (sv.invalid_of[i] == 0) continue;
        inv.column_of[i] = static_cast<Index>(inv.members.size());
        inv.members.push_back(static_cast<Index>(i));
        inv.start.push_back(inv.start.back() + sv.invalid_of[i]);
    }
    const auto count = static_cast<std::size_t>(inv.start.back());
    bigalloc::allocating("the SNPs of the genotype sums outside 2..4, which correct G",
                         count * sizeof(std::int32_t), [&] { inv.snps.resize(count); });
    const Index nc = static_cast<Index>(inv.members.size()), nsnp = geno.nsnp();
#pragma omp parallel for schedule(dynamic) if (nc * nsnp > parallel_work)
    for (Index c = 0; c < nc; ++c) {
        const Sum* sums = geno.sums_of(inv.members[c]);
        std::int32_t* out = inv.snps.data() + inv.start[c];
        for (Index s = 0; s < nsnp; ++s)
            if (!is_allele_count(allele_count(sums[s]))) *out++ = static_cast<std::int32_t>(s);
    }
    return inv;
}

// With Y = A - 1 d' (every sum taken as valid, a = 0 where it is not) and F the centring
// that the invalid sums undo (F_js = d_s where the sum of animal j at SNP s is invalid),
// X = Y + F and X X' = Y Y' + C + C' with C = Z F', Z = Y + F/2: Z_is = a_is - d_s at a
// valid sum, -d_s / 2 at an invalid one.  Returns C, nanim x members.
Mat8 correction(const Genotypes& geno, std::span<const double> d, const InvalidSums& inv) {
    const Index nanim = geno.nanim(), nc = static_cast<Index>(inv.members.size());
    Mat8 C = bigalloc::allocating("the corrections of G for the genotype sums outside 2..4",
                                  [&] { return Mat8(nanim, nc); });
    constexpr Index block = 8;  // animals whose sums are read together
    const Index blocks = (nanim + block - 1) / block;
    const Index work = nanim * static_cast<Index>(inv.snps.size());
#pragma omp parallel for schedule(dynamic) if (work > parallel_work)
    for (Index b = 0; b < blocks; ++b) {
        const Index i0 = b * block, n = std::min(block, nanim - i0);
        const Sum* rows[block];
        for (Index r = 0; r < n; ++r) rows[r] = geno.sums_of(i0 + r);
        for (Index c = 0; c < nc; ++c) {
            double acc[block] = {};
            for (Index q = inv.start[c]; q < inv.start[c + 1]; ++q) {
                const std::int32_t s = inv.snps[q];
                const double ds = d[s];
                for (Index r = 0; r < n; ++r) {
                    const std::int32_t a = allele_count(rows[r][s]);
                    acc[r] += ds * (is_allele_count(a) ? a - ds : -0.5 * ds);
                }
            }
            for (Index r = 0; r < n; ++r) C(i0 + r, c) = acc[r];
        }
    }
    return C;
}

// Lower triangle of G += C + C'.
void add_correction(Mat8& G, const Mat8& C, const InvalidSums& inv) {
    const Index n = G.rows();
    for_lower_columns(n, [&](Index j) {
        double* g = G.col(j).data();
        if (const Index cj = inv.column_of[j]; cj >= 0) {
            const double* c = C.col(cj).data();
            VECTOR_LOOP()
            for (Index i = j; i < n; ++i) g[i] += c[i];
        }
        // C(j, column of i) for the members i >= j
        const auto from = std::lower_bound(inv.members.begin(), inv.members.end(), j);
        for (auto it = from; it != inv.members.end(); ++it) g[*it] += C(j, inv.column_of[*it]);
    });
}

// Lower triangle of G += the exact float sums, and, on the last call, the rank-one terms
// of Y Y' = A A' - u 1' - 1 u' + (d'd) 1 1'.
void add_float_sums(Mat8& G, const Mat4& sums, const std::vector<double>* u, double dd) {
    const Index n = G.rows();
    for_lower_columns(n, [&](Index j) {
        double* g = G.col(j).data();
        const float* f = sums.col(j).data();
        if (u) {
            const double* ui = u->data();
            const double shift = dd - ui[j];
            VECTOR_LOOP()
            for (Index i = j; i < n; ++i) g[i] += (static_cast<double>(f[i]) - ui[i]) + shift;
        } else {
            VECTOR_LOOP()
            for (Index i = j; i < n; ++i) g[i] += static_cast<double>(f[i]);
        }
    });
}

Mat8 gram_from_survey(const Genotypes& geno, std::span<const double> d, const Survey& sv,
                      const Options& options) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    const Index chunk = std::clamp<Index>(options.exact_snps, 1, max_exact_snps);
    Mat8 G = relationship_matrix(nanim);
    Mat4 sums = bigalloc::allocating("the 4-byte sums of the allele-count products of G",
                                     [&] { return Mat4(nanim, nanim); });
    PanelPair<float> panels = panel_buffers<float>(geno, panel_width<float>(geno, options, chunk));
    double dd = 0.0;
    for (double v : d) dd += v * v;

    for (Index c0 = 0; c0 < nsnp; c0 += chunk) {
        const Index c1 = std::min(nsnp, c0 + chunk);
        add_panels(geno, c0, c1, panels, sums);
        const bool last = c1 == nsnp;
        add_float_sums(G, sums, last ? &sv.u : nullptr, dd);
        if (!last) sums.fill(0.0f);
    }
    panels = {};
    sums.release();

    if (sv.invalid > 0) {
        const InvalidSums inv = invalid_sums(geno, sv);
        add_correction(G, correction(geno, d, inv), inv);
    }
    mirror_lower(G);
    return G;
}

}  // namespace

Mat8 gram_by_panels(const Genotypes& geno, std::span<const double> freq, const Options& options) {
    require_freq(geno, freq);
    const Index nanim = geno.nanim();
    const std::vector<double> twop = twice(freq, geno.nsnp());
    Mat8 G = relationship_matrix(nanim);
    PanelPair<double> panels =
        panel_buffers<double>(geno, panel_width<double>(geno, options, geno.nsnp()));
    add_panels(geno, 0, geno.nsnp(), panels, G, twop.data());
    mirror_lower(G);
    return G;
}

Mat8 gram_exact(const Genotypes& geno, std::span<const double> freq, const Options& options) {
    require_freq(geno, freq);
    const std::vector<double> d = twice(freq, geno.nsnp());
    return gram_from_survey(geno, d, survey(geno, d), options);
}

Path path_for(Index invalid_sums, Index nanim, Index nsnp) {
    // Each invalid sum costs a pass over the animals; beyond one sum in a thousand the
    // corrections eat much of what single precision saves.
    return invalid_sums * 1000 <= nanim * nsnp ? Path::exact : Path::panels;
}

std::uint64_t gram_bytes(Index nanim, Index nsnp) {
    nanim = std::max<Index>(nanim, 0);
    nsnp = std::max<Index>(nsnp, 0);
    const auto n = static_cast<std::uint64_t>(nanim), s = static_cast<std::uint64_t>(nsnp);
    const std::uint64_t g = sizeof(double) * n * n, frequency_terms = 2 * sizeof(double) * s;
    const std::uint64_t exact =
        g + sizeof(float) * n * n + default_panels_bytes<float>(nanim, nsnp);
    const std::uint64_t by_panels = g + default_panels_bytes<double>(nanim, nsnp);
    return std::max(exact, by_panels) + frequency_terms;
}

Mat8 gram(const Genotypes& geno, std::span<const double> freq, Path* used) {
    require_freq(geno, freq);
    const std::vector<double> d = twice(freq, geno.nsnp());
    const Survey sv = survey(geno, d);
    const Path path = path_for(sv.invalid, geno.nanim(), geno.nsnp());
    if (used) *used = path;
    return path == Path::exact ? gram_from_survey(geno, d, sv, {}) : gram_by_panels(geno, freq);
}

}  // namespace genoinput::genogram
