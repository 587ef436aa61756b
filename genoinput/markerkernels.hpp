// The inner loops of the marker products on the one-byte genotype sums, written with the
// vector instructions of x86-64 (AVX-512 and AVX2), for markerop.cpp.
//
// Every loop works on up to max_rows animals' rows at once over n SNPs of one block (the
// row pointers already at the block's first SNP), with twop the block's 2p; x_rj, the
// centred genotype of sum s, is a - 2p for a = s - 2 in 0..2 and 0 for any other sum.
//
//   dot_rows(rows, nrows, twop, v, n, sums)   sums[r] += sum_j x_rj v_j for r < nrows.
//       Each row's terms go to running sums by SNP (j mod 16 with AVX-512, j mod 8 with
//       AVX2), added in a fixed order at the end, whatever the other rows of the call.
//
//   The column passes, (acc, rows, nrows, twop, per_row, n): for r = 0, 1, .. nrows - 1 in
//   that order and each j < n, one fused multiply-add per term:
//     times     acc[0][j] += x_rj w_r                      per_row = {w}
//     weighted  acc[0][j] += (x_rj / d_r) x_rj and
//               acc[1][j] += (x_rj / d_r) y_r              per_row = {d, y}
//     squares   acc[0][j] += x_rj x_rj                     per_row unused
//   (per_row[k][r] is the value of row r).
#pragma once

#include "genoinput/genoinput.hpp"
#include "liball/matrix.hpp"

namespace genoinput::markerop::kernels {

using Sum = genoinput::Genotypes::Sum;

inline constexpr liball::Index max_rows = 4;

using DotRows = void (*)(const Sum* const* rows, liball::Index nrows, const double* twop,
                         const double* v, liball::Index n, double* sums);
using ColumnRows = void (*)(double* const* acc, const Sum* const* rows, liball::Index nrows,
                            const double* twop, const double* const* per_row, liball::Index n);

struct RowKernels {
    DotRows dot_rows = nullptr;
    ColumnRows times = nullptr, weighted = nullptr, squares = nullptr;
};

// The loops of one instruction set; all null when this build has no such loops or the
// processor (or its operating system) lacks the instructions.
RowKernels avx512_kernels();
RowKernels avx2_kernels();

}  // namespace genoinput::markerop::kernels
