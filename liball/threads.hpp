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
// the threads start, and a program that makes level-3 BLAS calls reserves the work space
// of its main thread before its arrays (reserve_blas_work_space).
//
// OpenBLAS starts its threads while it is loaded, so a program that links it must fit
// them before that, which acts on the whole process (korvat does it at load and starts
// itself again).  Nothing here does: the module changes no environment and starts no
// process.  libgomp starts its threads at the first parallel region, so a program fits
// them in main (fit_own_threads), once it knows what its arrays will take, and until then
// may keep its loops on one thread (hold_own_threads).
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

// The smallest stack libgomp takes from OMP_STACKSIZE; it ignores a smaller one.
inline constexpr std::uint64_t least_own_stack = std::uint64_t{16} << 10;

// Share of the free address space that the threads beyond the first may take, as 1/n.
inline constexpr std::uint64_t thread_share = 4;

// Threads of the BLAS library and of the project's own loops (each at least 1).
struct Counts {
    int blas = 1;
    int own = 1;
    bool operator==(const Counts&) const = default;
};

// The stack of a thread of each kind, in bytes.
struct Stacks {
    std::uint64_t blas = default_stack;
    std::uint64_t own = default_stack;
};

// The counts that leave the arrays room in a limited address space of which `free_space`
// bytes are free: every thread beyond the first of each kind takes its stack, a BLAS
// thread its work space too, and together they take at most 1/thread_share of the free
// space, the BLAS threads served first.  Never more than `wanted`.  ContractViolation when
// a wanted count is below 1.
Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, Stacks stacks);

// The counts an environment (NAME=value entries, ending with nullptr) asks for, read as
// the libraries read them.  BLAS threads: the first of OPENBLAS_NUM_THREADS,
// GOTO_NUM_THREADS and OMP_NUM_THREADS that starts with a positive number (blanks and a
// sign before it allowed, anything after it ignored), else the processors.  Own threads:
// OMP_NUM_THREADS when it is a list of positive numbers separated by commas (blanks
// around them allowed), its first; else the processors.  Allocates nothing, so that it
// serves before the C++ library has started.
Counts requested_in(char* const* env);
// The same for the environment of the process.
Counts requested();

// The stacks of the threads an environment gives: a BLAS thread the stack limit
// (thread_stack); an OpenMP thread the size OMP_STACKSIZE sets, else GOMP_STACKSIZE, else
// the stack limit.  A size is a number with an optional unit B, K, M or G (either case,
// blanks allowed around them), in KiB when it has none; one below least_own_stack, or not
// of that form, sets nothing.  Allocates nothing.
Stacks stacks_in(char* const* env);
// The same for the environment of the process.
Stacks stacks();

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

// Under a limit on the address space, fits the OpenMP threads to what it leaves free once
// the run has taken the `held_later` bytes it will still take (fit_to_address_space with
// one BLAS thread), and starts them at once, so that their stacks are had before the
// arrays take the room (the team's threads stay for the later loops).  Without a limit it
// changes nothing.  Called before the parallel regions that are to use the fitted count;
// the count it fits from is the one OpenMP had before hold_own_threads.
void fit_own_threads(std::uint64_t held_later = 0);

// Under a limit on the address space, puts the OpenMP loops on one thread (starting none)
// until fit_own_threads fits their count, for the parts of a run that come before it knows
// what its arrays take.  Without a limit it changes nothing.
void hold_own_threads();

// Makes the BLAS library take the work space of the calling thread now, so that no later
// call can find the room gone (OpenBLAS would then wait for it for ever).  SystemFailure
// "out of memory: cannot allocate the BLAS work space of 1 thread of T (N bytes, M MiB):
// cause" (N the size of that one work space) when it cannot be had.  Called by a program that makes
// level-3 BLAS calls before its arrays.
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
