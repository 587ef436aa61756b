// The BLAS library's threads (see threads.hpp): apart from the rest of the module, so that
// a program that calls none of these links no BLAS library.
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "liball/bigalloc.hpp"
#include "liball/errors.hpp"
#include "liball/lapack.hpp"
#include "liball/threads.hpp"

namespace liball::threads {

namespace {

// "1 thread", or "1 thread of 8" where there are more.
std::string one_thread_text(int n) {
    return n == 1 ? "1 thread" : "1 thread of " + std::to_string(n);
}

}  // namespace

void reserve_blas_work_space() {
    const int n = blas_threads();
    void* room =
        mmap(nullptr, blas_work_space, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        const int cause = errno;
        throw SystemFailure(with_cause("out of memory: cannot allocate the BLAS work space of " +
                                           one_thread_text(n) + " (" +
                                           bigalloc::size_text(blas_work_space) + ")",
                                       cause));
    }
    munmap(room, blas_work_space);
    // The first level-3 call maps the calling thread's work space, which the library keeps.
    float a = 0.0f, c = 0.0f;
    lapack::syrk('L', 'T', 1, 1, 1.0f, &a, 1, 0.0f, &c, 1);
}

int blas_threads() { return lapack::threads(); }

void fit_blas_to_work(double flops) {
    if (flops < small_blas_work) lapack::set_threads(1);
}

}  // namespace liball::threads
