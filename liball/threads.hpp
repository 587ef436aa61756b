// How many threads a run uses, and the memory they take beside the arrays.
//
// Two libraries start threads: the BLAS library (OpenBLAS: threads of its own, each with a
// work space of its own) and OpenMP (the project's own parallel loops).  Both honour their
// environment variables (OPENBLAS_NUM_THREADS, OMP_NUM_THREADS); this module only ever
// lowers the counts they set.
//
// Under a limit on the address space (RLIMIT_AS, as `ulimit -v` sets it) the threads' work
// spaces and stacks would take room the arrays need, and the libraries do not survive
// running out of it: OpenBLAS retries a failed allocation of its work space without end
// and aborts when it cannot start its threads, libgomp exits when it cannot start its own.
// So, when the address space is limited, the thread counts are fitted to it before either
// library starts (see fit_to_address_space), the project's own threads are started at once,
// and a program reserves the BLAS work space of its main thread before its arrays
// (reserve_blas_work_space).
#pragma once

#include <cstddef>
#include <cstdint>

namespace liball::threads {

// Loops with less work than this (elements read or written) run on one thread: below it,
// waking the other threads costs more than they save.
inline constexpr std::int64_t parallel_work = std::int64_t{1} << 16;

// The BLAS work space of one thread.  OpenBLAS maps it for each of its threads when the
// thread starts, and for the calling thread at its first level-3 call, and keeps it to
// the end of the process (128 MiB in the library Debian ships).
inline constexpr std::size_t blas_work_space = std::size_t{128} << 20;

// Stack of a thread when the stack limit (RLIMIT_STACK) sets none.
inline constexpr std::size_t default_stack = std::size_t{8} << 20;

// Share of the free address space that the threads beyond the first may take, as 1/n.
inline constexpr std::uint64_t thread_share = 4;

// Threads of the BLAS library and of the project's own loops (each at least 1).
struct Counts {
    int blas = 1;
    int own = 1;
    bool operator==(const Counts&) const = default;
};

// The counts that leave the arrays room in a limited address space of which `free_space`
// bytes are free: every thread beyond the first of each kind takes its stack (`stack`
// bytes), a BLAS thread its work space too, and together they take at most
// 1/thread_share of the free space, the BLAS threads served first.  Never more than
// `wanted`, and fitting the result again gives it back.
Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, std::uint64_t stack);

// The counts the environment asks for: BLAS threads by OPENBLAS_NUM_THREADS, else
// GOTO_NUM_THREADS, else OMP_NUM_THREADS (the order in which OpenBLAS reads them); own
// threads by OMP_NUM_THREADS; either, when unset, the processors the process may use.
Counts requested();

// The soft limit on the address space in bytes, or 0 when there is none.
std::uint64_t address_space_limit();

// The counts for this run: requested() fitted to what a limited address space leaves free.
Counts for_this_run();

// Sets the thread counts for this run (for_this_run()) and, when the address space is
// limited, starts the project's own threads now, so that their stacks are had before the
// arrays take the room.  Called once at the start of a program (run_program).
void start_run();

// Makes the BLAS library take the work space of the calling thread now, so that no later
// call can find the room gone (OpenBLAS would then wait for it for ever).  SystemFailure
// "out of memory: cannot allocate the BLAS work space (N MiB for T threads): cause" when
// it cannot be had.  Called by a program that makes level-3 BLAS calls before its arrays.
void reserve_blas_work_space();

// The number of threads the BLAS library uses now, and the project's own loops.
int blas_threads();
int own_threads();

// Below this many flops a problem gains nothing from more BLAS threads.
inline constexpr double small_blas_work = 1e8;

// Puts the BLAS library on one thread for a problem of `flops` below small_blas_work; a
// larger one keeps the count the run started with.
void fit_blas_to_work(double flops);

}  // namespace liball::threads
