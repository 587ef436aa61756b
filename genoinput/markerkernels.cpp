#include "genoinput/markerkernels.hpp"

#include <algorithm>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MARKER_KERNELS_X86 1
// GCC 12 takes the deliberately undefined registers inside its own intrinsics for
// uninitialised variables; the warning is about those headers, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif

namespace genoinput::markerop::kernels {

using namespace liball;

#ifdef MARKER_KERNELS_X86

namespace {

// Each function carries its instruction set, so that the rest of the program is built for
// the baseline processor; the helpers are inlined into the loops of their own set.
#define WITH_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
#define WITH_AVX2 __attribute__((target("avx2,fma")))
#define INLINE inline __attribute__((always_inline))

// The row pointers in a local array: the compiler then knows that the stores to the
// running sums leave them alone and keeps them in registers.
template <int nrows>
struct RowPointers {
    const Sum* at[nrows];

    explicit RowPointers(const Sum* const* rows) { std::copy(rows, rows + nrows, at); }
};

// The column passes, and how many running sums and values per row each has.
enum class Column { times, weighted, squares };

constexpr int outputs(Column kind) { return kind == Column::weighted ? 2 : 1; }
constexpr int values_per_row(Column kind) { return kind == Column::squares ? 0 : outputs(kind); }

// ---- AVX-512: eight SNPs in one register of doubles ------------------------------------

// The first `count` (at most 8) lanes on, the others off.
INLINE __mmask8 first_lanes(Index count) { return static_cast<__mmask8>((1u << count) - 1u); }

// Loads and stores of 8 doubles: whole, or only the lanes that are on (the others read as
// 0 and are left alone).
template <bool whole>
WITH_AVX512 INLINE __m512d load8(const double* p, __mmask8 on) {
    if constexpr (whole)
        return _mm512_loadu_pd(p);
    else
        return _mm512_maskz_loadu_pd(on, p);
}
template <bool whole>
WITH_AVX512 INLINE void store8(double* p, __mmask8 on, __m512d a) {
    if constexpr (whole)
        _mm512_storeu_pd(p, a);
    else
        _mm512_mask_storeu_pd(p, on, a);
}

// The centred genotypes of the 8 sums at p, 2p in twop: the range test on a = s - 2 gives
// the mask that zeroes the lanes of other sums.  Lanes that are off read a sum of 0,
// which is out of range and so centres to 0.
template <bool whole>
WITH_AVX512 INLINE __m512d centred8_avx512(const Sum* p, __mmask8 on, __m512d twop) {
    const __m128i bytes =
        whole ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)) : _mm_maskz_loadu_epi8(on, p);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i a = _mm256_sub_epi32(_mm256_cvtepi8_epi32(bytes), two);
    const __mmask8 in_range = _mm256_cmple_epu32_mask(a, two);
    return _mm512_maskz_sub_pd(in_range, _mm512_cvtepi32_pd(a), twop);
}

// The sum of the 16 lanes of lo and hi, in a fixed order written out here (the compilers'
// own reductions add in orders of their own): lanes l and l + 8, then halves of halves.
WITH_AVX512 INLINE double lane_sum_avx512(__m512d lo, __m512d hi) {
    const __m512d s8 = _mm512_add_pd(lo, hi);
    const __m256d s4 = _mm256_add_pd(_mm512_castpd512_pd256(s8), _mm512_extractf64x4_pd(s8, 1));
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
}

// The terms of one row's centred genotypes x to the running sums a of a column pass.
template <Column kind>
WITH_AVX512 INLINE void add_terms(__m512d x, const __m512d* row_values, __m512d* a) {
    if constexpr (kind == Column::times) {
        a[0] = _mm512_fmadd_pd(x, row_values[0], a[0]);
    } else if constexpr (kind == Column::weighted) {
        const __m512d weighted = _mm512_div_pd(x, row_values[0]);
        a[0] = _mm512_fmadd_pd(weighted, x, a[0]);
        a[1] = _mm512_fmadd_pd(weighted, row_values[1], a[1]);
    } else {
        a[0] = _mm512_fmadd_pd(x, x, a[0]);
    }
}

// One chunk of 8 SNPs (or the lanes of it that are on) of a column pass;
// values[r][k] = per_row[k][r] in every lane.
template <Column kind, int nrows, bool whole>
WITH_AVX512 INLINE void column_chunk_avx512(double* const* acc, const RowPointers<nrows>& rows,
                                            const double* twop, Index j, __mmask8 on,
                                            const __m512d (*values)[2]) {
    const __m512d t = load8<whole>(twop + j, on);
    __m512d a[outputs(kind)];
    for (int k = 0; k < outputs(kind); ++k) a[k] = load8<whole>(acc[k] + j, on);
#pragma GCC unroll 4
    for (int r = 0; r < nrows; ++r)
        add_terms<kind>(centred8_avx512<whole>(rows.at[r] + j, on, t), values[r], a);
    for (int k = 0; k < outputs(kind); ++k) store8<whole>(acc[k] + j, on, a[k]);
}

struct Avx512 {
    // 16 running sums per row, in two registers: lanes 0-7 and 8-15.
    template <int nrows>
    WITH_AVX512 static void dot(const Sum* const* row_pointers, const double* twop, const double* v,
                                Index n, double* sums) {
        const RowPointers<nrows> rows(row_pointers);
        __m512d acc[nrows][2];
#pragma GCC unroll 4
        for (int r = 0; r < nrows; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_pd();
        Index j = 0;
        for (; j + 16 <= n; j += 16) {
            const __m512d t0 = load8<true>(twop + j, 0), t1 = load8<true>(twop + j + 8, 0);
            const __m512d v0 = load8<true>(v + j, 0), v1 = load8<true>(v + j + 8, 0);
#pragma GCC unroll 4
            for (int r = 0; r < nrows; ++r) {
                const __m512d x0 = centred8_avx512<true>(rows.at[r] + j, 0, t0);
                const __m512d x1 = centred8_avx512<true>(rows.at[r] + j + 8, 0, t1);
                acc[r][0] = _mm512_fmadd_pd(x0, v0, acc[r][0]);
                acc[r][1] = _mm512_fmadd_pd(x1, v1, acc[r][1]);
            }
        }
        // The last 0..15 SNPs: lanes past the end are off (their v and 2p read as 0).
        for (int half = 0; j < n; ++half, j += 8) {
            const __mmask8 on = first_lanes(std::min<Index>(8, n - j));
            const __m512d t = load8<false>(twop + j, on), vj = load8<false>(v + j, on);
#pragma GCC unroll 4
            for (int r = 0; r < nrows; ++r) {
                const __m512d x = centred8_avx512<false>(rows.at[r] + j, on, t);
                acc[r][half] = _mm512_fmadd_pd(x, vj, acc[r][half]);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < nrows; ++r) sums[r] += lane_sum_avx512(acc[r][0], acc[r][1]);
    }

    template <Column kind, int nrows>
    WITH_AVX512 static void columns(double* const* acc, const Sum* const* row_pointers,
                                    const double* twop, const double* const* per_row, Index n) {
        const RowPointers<nrows> rows(row_pointers);
        __m512d values[nrows][2];
        for (int r = 0; r < nrows; ++r)
            for (int k = 0; k < values_per_row(kind); ++k)
                values[r][k] = _mm512_set1_pd(per_row[k][r]);
        Index j = 0;
        for (; j + 8 <= n; j += 8)
            column_chunk_avx512<kind, nrows, true>(acc, rows, twop, j, 0, values);
        if (j < n)
            column_chunk_avx512<kind, nrows, false>(acc, rows, twop, j, first_lanes(n - j), values);
    }
};

// ---- AVX2: eight SNPs in two registers of four doubles ---------------------------------

struct Four2 {
    __m256d lo, hi;
};

// Four centred genotypes: a - 2p where the 64-bit lanes of in_range are all ones, else 0.
WITH_AVX2 INLINE __m256d centred4_avx2(__m128i a, __m128i in_range, __m256d twop) {
    const __m256d x = _mm256_sub_pd(_mm256_cvtepi32_pd(a), twop);
    return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(in_range)));
}

// As centred8_avx512 for the 8 sums at p; AVX2 has no unsigned compare and no mask
// registers, so the range test is min(a, 2) == a, its lanes widened to 64 bits.
WITH_AVX2 INLINE Four2 centred8_avx2(const Sum* p, __m256d twop_lo, __m256d twop_hi) {
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i sums = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m256i a = _mm256_sub_epi32(sums, two);
    const __m256i in_range = _mm256_cmpeq_epi32(_mm256_min_epu32(a, two), a);
    return {centred4_avx2(_mm256_castsi256_si128(a), _mm256_castsi256_si128(in_range), twop_lo),
            centred4_avx2(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(in_range, 1),
                          twop_hi)};
}

// As lane_sum_avx512 for the 8 lanes of lo and hi.
WITH_AVX2 INLINE double lane_sum_avx2(__m256d lo, __m256d hi) {
    const __m256d s4 = _mm256_add_pd(lo, hi);
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
}

// A tail of fewer than 8 SNPs copied into whole, zero-filled chunks (a sum of 0 centres
// to 0), so that the tail runs the loop body of a whole chunk: the rows' sums, 2p and up
// to two vectors (v, or the running sums, which `store` copies back).
template <int nrows>
struct Tail8 {
    Sum sums[nrows][8] = {};
    const Sum* rows[nrows];
    double twop[8] = {}, vec[2][8] = {};
    double* vecs[2] = {vec[0], vec[1]};

    Tail8(const RowPointers<nrows>& from, const double* twop_from, Index j, Index count,
          const double* const* vecs_from, int nvecs) {
        for (int r = 0; r < nrows; ++r) {
            std::copy(from.at[r] + j, from.at[r] + j + count, sums[r]);
            rows[r] = sums[r];
        }
        std::copy(twop_from + j, twop_from + j + count, twop);
        for (int k = 0; k < nvecs; ++k)
            std::copy(vecs_from[k] + j, vecs_from[k] + j + count, vec[k]);
    }
    void store(double* const* to, int nvecs, Index j, Index count) const {
        for (int k = 0; k < nvecs; ++k) std::copy(vec[k], vec[k] + count, to[k] + j);
    }
};

// acc[r] += the 8 centred genotypes of row r at j times v[j..j+7], lane by lane.
template <int nrows>
WITH_AVX2 INLINE void dot8_avx2(const Sum* const* rows, Index j, const double* twop,
                                const double* v, Four2* acc) {
    const __m256d t0 = _mm256_loadu_pd(twop + j), t1 = _mm256_loadu_pd(twop + j + 4);
    const __m256d v0 = _mm256_loadu_pd(v + j), v1 = _mm256_loadu_pd(v + j + 4);
#pragma GCC unroll 4
    for (int r = 0; r < nrows; ++r) {
        const Four2 x = centred8_avx2(rows[r] + j, t0, t1);
        acc[r].lo = _mm256_fmadd_pd(x.lo, v0, acc[r].lo);
        acc[r].hi = _mm256_fmadd_pd(x.hi, v1, acc[r].hi);
    }
}

// As the AVX-512 add_terms, on four lanes.
template <Column kind>
WITH_AVX2 INLINE void add_terms(__m256d x, const __m256d* row_values, __m256d* a) {
    if constexpr (kind == Column::times) {
        a[0] = _mm256_fmadd_pd(x, row_values[0], a[0]);
    } else if constexpr (kind == Column::weighted) {
        const __m256d weighted = _mm256_div_pd(x, row_values[0]);
        a[0] = _mm256_fmadd_pd(weighted, x, a[0]);
        a[1] = _mm256_fmadd_pd(weighted, row_values[1], a[1]);
    } else {
        a[0] = _mm256_fmadd_pd(x, x, a[0]);
    }
}

// One whole chunk of 8 SNPs of a column pass.
template <Column kind, int nrows>
WITH_AVX2 INLINE void column_chunk_avx2(double* const* acc, const Sum* const* rows,
                                        const double* twop, Index j, const __m256d (*values)[2]) {
    const __m256d t0 = _mm256_loadu_pd(twop + j), t1 = _mm256_loadu_pd(twop + j + 4);
    __m256d lo[outputs(kind)], hi[outputs(kind)];
    for (int k = 0; k < outputs(kind); ++k) {
        lo[k] = _mm256_loadu_pd(acc[k] + j);
        hi[k] = _mm256_loadu_pd(acc[k] + j + 4);
    }
#pragma GCC unroll 4
    for (int r = 0; r < nrows; ++r) {
        const Four2 x = centred8_avx2(rows[r] + j, t0, t1);
        add_terms<kind>(x.lo, values[r], lo);
        add_terms<kind>(x.hi, values[r], hi);
    }
    for (int k = 0; k < outputs(kind); ++k) {
        _mm256_storeu_pd(acc[k] + j, lo[k]);
        _mm256_storeu_pd(acc[k] + j + 4, hi[k]);
    }
}

struct Avx2 {
    // 8 running sums per row (16 would not fit in the registers).
    template <int nrows>
    WITH_AVX2 static void dot(const Sum* const* row_pointers, const double* twop, const double* v,
                              Index n, double* sums) {
        const RowPointers<nrows> rows(row_pointers);
        Four2 acc[nrows];
#pragma GCC unroll 4
        for (int r = 0; r < nrows; ++r) acc[r].lo = acc[r].hi = _mm256_setzero_pd();
        Index j = 0;
        for (; j + 8 <= n; j += 8) dot8_avx2<nrows>(rows.at, j, twop, v, acc);
        if (j < n) {
            const Tail8<nrows> tail(rows, twop, j, n - j, &v, 1);
            dot8_avx2<nrows>(tail.rows, 0, tail.twop, tail.vec[0], acc);
        }
#pragma GCC unroll 4
        for (int r = 0; r < nrows; ++r) sums[r] += lane_sum_avx2(acc[r].lo, acc[r].hi);
    }

    template <Column kind, int nrows>
    WITH_AVX2 static void columns(double* const* acc, const Sum* const* row_pointers,
                                  const double* twop, const double* const* per_row, Index n) {
        const RowPointers<nrows> rows(row_pointers);
        __m256d values[nrows][2];
        for (int r = 0; r < nrows; ++r)
            for (int k = 0; k < values_per_row(kind); ++k)
                values[r][k] = _mm256_set1_pd(per_row[k][r]);
        Index j = 0;
        for (; j + 8 <= n; j += 8) column_chunk_avx2<kind, nrows>(acc, rows.at, twop, j, values);
        if (j < n) {
            Tail8<nrows> tail(rows, twop, j, n - j, acc, outputs(kind));
            column_chunk_avx2<kind, nrows>(tail.vecs, tail.rows, tail.twop, 0, values);
            tail.store(acc, outputs(kind), j, n - j);
        }
    }
};

// ---- The row count as a constant of the loops ------------------------------------------

// f(std::integral_constant<int, nrows>{}) for nrows from 1 to max_rows.
template <class F>
void with_row_count(Index nrows, const F& f) {
    static_assert(max_rows == 4);
    switch (nrows) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 2: f(std::integral_constant<int, 2>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        default: f(std::integral_constant<int, 4>{}); break;
    }
}

template <class Set, Column kind>
void columns_of(double* const* acc, const Sum* const* rows, Index nrows, const double* twop,
                const double* const* per_row, Index n) {
    with_row_count(nrows, [&](auto k) {
        Set::template columns<kind, decltype(k)::value>(acc, rows, twop, per_row, n);
    });
}

template <class Set>
RowKernels kernels_of() {
    return {[](const Sum* const* rows, Index nrows, const double* twop, const double* v, Index n,
               double* sums) {
                with_row_count(nrows, [&](auto k) {
                    Set::template dot<decltype(k)::value>(rows, twop, v, n, sums);
                });
            },
            columns_of<Set, Column::times>, columns_of<Set, Column::weighted>,
            columns_of<Set, Column::squares>};
}

bool cpu_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

RowKernels avx512_kernels() { return cpu_has_avx512() ? kernels_of<Avx512>() : RowKernels{}; }
RowKernels avx2_kernels() { return cpu_has_avx2() ? kernels_of<Avx2>() : RowKernels{}; }

#else

RowKernels avx512_kernels() { return {}; }
RowKernels avx2_kernels() { return {}; }

#endif

}  // namespace genoinput::markerop::kernels
