// The BLAS and LAPACK routines the library calls (double precision, column-major),
// declared once and wrapped with 64-bit sizes that are checked to fit the 32-bit
// Fortran integers of the installed libraries.
#pragma once

#include <cstdint>

#include "liball/matrix.hpp"

namespace liball::lapack {

// ---- BLAS level 1
void axpy(Index n, double alpha, const double* x, Index incx, double* y, Index incy);
void scal(Index n, double alpha, double* x, Index incx);
double nrm2(Index n, const double* x, Index incx);

// ---- BLAS level 2
// y = alpha op(A) x + beta y, op = 'N' or 'T'
void gemv(char trans, Index m, Index n, double alpha, const double* a, Index lda, const double* x,
          Index incx, double beta, double* y, Index incy);
// y = alpha A x + beta y, A symmetric, only triangle uplo ('L' or 'U') read
void symv(char uplo, Index n, double alpha, const double* a, Index lda, const double* x, Index incx,
          double beta, double* y, Index incy);

// ---- BLAS level 3
void gemm(char transa, char transb, Index m, Index n, Index k, double alpha, const double* a,
          Index lda, const double* b, Index ldb, double beta, double* c, Index ldc);
// C = alpha op(A) op(A)' + beta C, only triangle uplo of C written
void syrk(char uplo, char trans, Index n, Index k, double alpha, const double* a, Index lda,
          double beta, double* c, Index ldc);
// The same in single precision.
void syrk(char uplo, char trans, Index n, Index k, float alpha, const float* a, Index lda,
          float beta, float* c, Index ldc);
void trsm(char side, char uplo, char transa, char diag, Index m, Index n, double alpha,
          const double* a, Index lda, double* b, Index ldb);

// ---- LAPACK (the return value is INFO)
std::int32_t gesv(Index n, Index nrhs, double* a, Index lda, std::int32_t* ipiv, double* b,
                  Index ldb);
std::int32_t potrf(char uplo, Index n, double* a, Index lda);
// jobz 'N' or 'V'; work space is allocated inside
std::int32_t syev(char jobz, char uplo, Index n, double* a, Index lda, double* w);

// ---- the library's threads (OpenBLAS's own calls, not part of BLAS)
// The number of threads that BLAS calls use now.
int threads();
// Sets it; n beyond the threads the library started with would start new ones (see threads.hpp).
void set_threads(int n);

}  // namespace liball::lapack
