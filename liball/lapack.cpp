/*
 * Wraps the Fortran BLAS and LAPACK entry points, plus OpenBLAS's thread calls. Each wrapper
 * checks its 64-bit extents and increments and narrows them to 32-bit fint, throwing through
 * require_contract before any library call when one does not fit. It then passes every argument by
 * address and a length of 1 for each character argument. syev asks the library for its workspace
 * size first and allocates it. threads and set_threads forward unchanged.
 */
#include "liball/lapack.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "liball/errors.hpp"

// Fortran interfaces of the reference BLAS/LAPACK (as provided by OpenBLAS); character
// arguments carry a hidden length at the end.
extern "C" {
using fint = std::int32_t;
using flen = std::size_t;
// The parameter types here must match the library's compiled interface exactly. Nothing checks
// them at link time, so a wrong width or order corrupts arguments silently.
void daxpy_(const fint*, const double*, const double*, const fint*, double*, const fint*);
void dscal_(const fint*, const double*, double*, const fint*);
double dnrm2_(const fint*, const double*, const fint*);
void dgemv_(const char*, const fint*, const fint*, const double*, const double*, const fint*,
            const double*, const fint*, const double*, double*, const fint*, flen);
void dsymv_(const char*, const fint*, const double*, const double*, const fint*, const double*,
            const fint*, const double*, double*, const fint*, flen);
void dgemm_(const char*, const char*, const fint*, const fint*, const fint*, const double*,
            const double*, const fint*, const double*, const fint*, const double*, double*,
            const fint*, flen, flen);
// The only single-precision routine, behind the float overload of syrk.
void ssyrk_(const char*, const char*, const fint*, const fint*, const float*, const float*,
            const fint*, const float*, float*, const fint*, flen, flen);
void dsyrk_(const char*, const char*, const fint*, const fint*, const double*, const double*,
            const fint*, const double*, double*, const fint*, flen, flen);
// Four character arguments, so four hidden lengths follow ldb.
void dtrsm_(const char*, const char*, const char*, const char*, const fint*, const fint*,
            const double*, const double*, const fint*, double*, const fint*, flen, flen, flen,
            flen);
void dgesv_(const fint*, const fint*, double*, const fint*, fint*, double*, const fint*, fint*);
void dpotrf_(const char*, const fint*, double*, const fint*, fint*, flen);
void dsyev_(const char*, const char*, const fint*, double*, const fint*, double*, double*,
            const fint*, fint*, flen, flen);
// Plain C functions of OpenBLAS: an int by value, no trailing underscore and no hidden lengths.
int openblas_get_num_threads(void);
void openblas_set_num_threads(int);
}

namespace liball::lapack {

namespace {

// Extents and leading dimensions must lie in 0 to 2^31 - 1. For example, 3e9 rows fail here
// instead of wrapping to a negative fint.
fint to_fint(Index v) {
    require_contract(v >= 0 && v <= std::numeric_limits<fint>::max(), "matrix extent", v,
                     "does not fit BLAS/LAPACK");
    return static_cast<fint>(v);
}

// A negative increment is let through, since BLAS then walks the vector backwards. Zero is
// refused, and so is anything outside fint's range.
fint inc(Index v) {
    require_contract(v >= std::numeric_limits<fint>::min() &&
                         v <= std::numeric_limits<fint>::max() && v != 0,
                     "BLAS increment", v, "must be non-zero and fit BLAS");
    return static_cast<fint>(v);
}

}  // namespace

// y = alpha x + y over n elements. All conversions run before the call, so a failed check leaves y
// untouched.
void axpy(Index n, double alpha, const double* x, Index incx, double* y, Index incy) {
    fint n_ = to_fint(n), ix = inc(incx), iy = inc(incy);
    daxpy_(&n_, &alpha, x, &ix, y, &iy);
}

// x = alpha x in place.
void scal(Index n, double alpha, double* x, Index incx) {
    fint n_ = to_fint(n), ix = inc(incx);
    dscal_(&n_, &alpha, x, &ix);
}

// The Euclidean norm of the n strided elements of x.
double nrm2(Index n, const double* x, Index incx) {
    fint n_ = to_fint(n), ix = inc(incx);
    return dnrm2_(&n_, x, &ix);
}

void gemv(char trans, Index m, Index n, double alpha, const double* a, Index lda, const double* x,
          Index incx, double beta, double* y, Index incy) {
    fint m_ = to_fint(m), n_ = to_fint(n), lda_ = to_fint(lda), ix = inc(incx), iy = inc(incy);
    // The trailing 1 is the hidden length of trans.
    dgemv_(&trans, &m_, &n_, &alpha, a, &lda_, x, &ix, &beta, y, &iy, 1);
}

void symv(char uplo, Index n, double alpha, const double* a, Index lda, const double* x, Index incx,
          double beta, double* y, Index incy) {
    fint n_ = to_fint(n), lda_ = to_fint(lda), ix = inc(incx), iy = inc(incy);
    dsymv_(&uplo, &n_, &alpha, a, &lda_, x, &ix, &beta, y, &iy, 1);
}

void gemm(char transa, char transb, Index m, Index n, Index k, double alpha, const double* a,
          Index lda, const double* b, Index ldb, double beta, double* c, Index ldc) {
    fint m_ = to_fint(m), n_ = to_fint(n), k_ = to_fint(k), lda_ = to_fint(lda),
         ldb_ = to_fint(ldb), ldc_ = to_fint(ldc);
    // Two hidden lengths, one each for transa and transb.
    dgemm_(&transa, &transb, &m_, &n_, &k_, &alpha, a, &lda_, b, &ldb_, &beta, c, &ldc_, 1, 1);
}

void syrk(char uplo, char trans, Index n, Index k, double alpha, const double* a, Index lda,
          double beta, double* c, Index ldc) {
    fint n_ = to_fint(n), k_ = to_fint(k), lda_ = to_fint(lda), ldc_ = to_fint(ldc);
    dsyrk_(&uplo, &trans, &n_, &k_, &alpha, a, &lda_, &beta, c, &ldc_, 1, 1);
}

void syrk(char uplo, char trans, Index n, Index k, float alpha, const float* a, Index lda,
          float beta, float* c, Index ldc) {
    fint n_ = to_fint(n), k_ = to_fint(k), lda_ = to_fint(lda), ldc_ = to_fint(ldc);
    ssyrk_(&uplo, &trans, &n_, &k_, &alpha, a, &lda_, &beta, c, &ldc_, 1, 1);
}

void trsm(char side, char uplo, char transa, char diag, Index m, Index n, double alpha,
          const double* a, Index lda, double* b, Index ldb) {
    fint m_ = to_fint(m), n_ = to_fint(n), lda_ = to_fint(lda), ldb_ = to_fint(ldb);
    dtrsm_(&side, &uplo, &transa, &diag, &m_, &n_, &alpha, a, &lda_, b, &ldb_, 1, 1, 1, 1);
}

// Solves A X = B by LU with partial pivoting. a is overwritten by the factors and b by the
// solution. ipiv must hold n entries. info > 0 means U(info, info) is exactly zero.
std::int32_t gesv(Index n, Index nrhs, double* a, Index lda, std::int32_t* ipiv, double* b,
                  Index ldb) {
    fint n_ = to_fint(n), nrhs_ = to_fint(nrhs), lda_ = to_fint(lda), ldb_ = to_fint(ldb), info = 0;
    dgesv_(&n_, &nrhs_, a, &lda_, ipiv, b, &ldb_, &info);
    return info;
}

// Cholesky factor in the uplo triangle of a. info > 0 is the order of the first leading minor that
// is not positive definite.
std::int32_t potrf(char uplo, Index n, double* a, Index lda) {
    fint n_ = to_fint(n), lda_ = to_fint(lda), info = 0;
    dpotrf_(&uplo, &n_, a, &lda_, &info, 1);
    return info;
}

std::int32_t syev(char jobz, char uplo, Index n, double* a, Index lda, double* w) {
    // lwork = -1 is LAPACK's workspace query: dsyev only writes the optimal size into query and
    // computes nothing.
    fint n_ = to_fint(n), lda_ = to_fint(lda), info = 0, lwork = -1;
    double query = 0;
    dsyev_(&jobz, &uplo, &n_, a, &lda_, w, &query, &lwork, &info, 1, 1);
    if (info != 0) return info;
    // The size comes back as a double and is truncated to fint. The floor of 1 keeps the vector
    // non-empty, so work.data() is a real address.
    lwork = std::max<fint>(1, static_cast<fint>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    // The real call. w gets the eigenvalues in ascending order, and a gets the eigenvectors for
    // jobz 'V'.
    dsyev_(&jobz, &uplo, &n_, a, &lda_, w, work.data(), &lwork, &info, 1, 1);
    return info;
}

int threads() { return openblas_get_num_threads(); }

void set_threads(int n) { openblas_set_num_threads(n); }

}  // namespace liball::lapack
