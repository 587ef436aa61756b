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
// and raises SIGINT when it cannot start a thread, libgomp exits when it cannot start its
// own.  So, under such a limit, the counts are fitted to it (fit_to_address_space) before
// the threads start, the OpenMP threads are started at once, and a program that makes
// level-3 BLAS calls reserves the work space of its main thread before its arrays
// (reserve_blas_work_space).
//
// OpenBLAS starts its threads while it is loaded, so a program that links it must fit
// them before that, which acts on the whole process (korvat does it at load and starts
// itself again).  Nothing here does: the module changes no environment and starts no
// process.  A program without BLAS threads fits its OpenMP threads at the start of main
// (fit_own_threads).
//
// The functions of the BLAS library's threads (blas_threads, fit_blas_to_work,
// reserve_blas_work_space) live in threads_blas.cpp, so that a program that calls none of
// them links no BLAS library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
// `wanted`.  ContractViolation when a wanted count is below 1.
Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, std::uint64_t stack);

// The counts an environment (NAME=value entries, ending with nullptr) asks for: BLAS
// threads by OPENBLAS_NUM_THREADS, else GOTO_NUM_THREADS, else OMP_NUM_THREADS (the order
// in which OpenBLAS reads them); own threads by OMP_NUM_THREADS; either, when unset or not
// a positive count, the processors the process may use.  Allocates nothing, so that it
// serves before the C++ library has started.
Counts requested_in(char* const* env);
// The same for the environment of the process.
Counts requested();

// Whether an environment entry (NAME=value) sets the variable `name`.
bool is_setting_of(std::string_view entry, std::string_view name);
// Whether an environment entry sets one of the counts that requested_in reads.
bool is_thread_setting(std::string_view entry);

// The soft limit on the address space in bytes, or 0 when there is none.
std::uint64_t address_space_limit();

// The stack of a thread: the stack limit, or default_stack when it sets none.
std::uint64_t thread_stack();

// The bytes that a limit of `limit` bytes on the address space still lets the process
// map: the largest region that can be mapped now, found by mapping regions that hold
// nothing and giving them back at once.  It reads no file (so it holds without /proc) and
// allocates nothing (so it serves before the C++ library has started).
std::uint64_t free_address_space(std::uint64_t limit);

// For a program without BLAS threads: under a limit on the address space, fits the OpenMP
// threads to what it leaves free (fit_to_address_space with one BLAS thread) and starts
// them (start_own_threads); without a limit it changes nothing.  Called at the start of
// the program, before its first parallel region.
void fit_own_threads();

// Under a limit on the address space, starts the OpenMP threads now, as many as OpenMP
// would take, so that their stacks are had before the arrays take the room (the team's
// threads stay for the later loops); without a limit it does nothing.
void start_own_threads();

// Makes the BLAS library take the work space of the calling thread now, so that no later
// call can find the room gone (OpenBLAS would then wait for it for ever).  SystemFailure
// "out of memory: cannot allocate the BLAS work space of T threads (N bytes, M MiB):
// cause" when it cannot be had.  Called by a program that makes level-3 BLAS calls before
// its arrays.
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
