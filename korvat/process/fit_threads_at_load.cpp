// korvat's BLAS thread count, fitted to a limit on the address space before the libraries
// start.
//
// OpenBLAS starts its threads, each with its work space, while it is loaded, and reads
// their number from the environment then.  The executable's pre-initialisers run before
// any library's initialisation, so this is the moment to fit that count (threads.hpp).
// Its OpenMP threads libgomp starts only at the first parallel region: they are fitted in
// main, once the size of the problem is known.  The environment can be shortened here but
// not lengthened (the C library keeps the vector the process started with), so korvat
// starts itself again with the fitted BLAS count in its environment and a mark that
// carries its process id.  The run that finds its own id in the mark takes the count as
// it is: it cannot start again, so there is at most one second start.  Every mark is taken
// out of the environment at once, and a mark of another process (one handed down) is
// ignored.
//
// The hook runs before the C++ library has started: it allocates nothing on the heap,
// builds its texts in fixed buffers, and writes and ends with plain system calls.  Where
// the limit leaves too little room for the libraries to start, it ends the run first
// (start_up.hpp).

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvat/process/fit_threads_at_load.hpp"
#include "liball/start_up.hpp"
#include "liball/threads.hpp"

namespace korvat {

namespace {

using liball::start_up::PreInitialiser;

namespace threads = liball::threads;

constexpr std::string_view blas_setting = "OPENBLAS_NUM_THREADS";

using liball::start_up::FixedText;
using Line = FixedText<256>;

// Takes every mark out of the environment (in place, so that the C library and every
// library see it without); whether one of them is this process's own.
bool take_marks(char** env) {
    Line own;
    own << restart_mark << "=" << static_cast<std::uint64_t>(getpid());
    bool found = false;
    char** kept = env;
    for (char** e = env; *e; ++e) {
        if (!threads::is_setting_of(*e, restart_mark))
            *kept++ = *e;
        else if (own.view() == *e)
            found = true;
    }
    *kept = nullptr;
    return found;
}

// The program interpreter (the dynamic loader) named in korvat's program headers.
const char* program_interpreter() {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const std::size_t count = getauxval(AT_PHNUM);
    if (!headers) return nullptr;
    std::uintptr_t load_bias = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_PHDR)
            load_bias = reinterpret_cast<std::uintptr_t>(headers) - headers[i].p_vaddr;
    for (std::size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_INTERP)
            return reinterpret_cast<const char*>(load_bias + headers[i].p_vaddr);
    return nullptr;
}

// Pointer vectors taken from a mapping of their own (the heap is not ready yet).
class PointerVectors {
public:
    explicit PointerVectors(std::size_t count) : bytes_(count * sizeof(char*)) {
        void* room =
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room != MAP_FAILED) next_ = start_ = static_cast<char**>(room);
    }
    ~PointerVectors() {
        if (start_) munmap(start_, bytes_);
    }
    PointerVectors(const PointerVectors&) = delete;
    PointerVectors& operator=(const PointerVectors&) = delete;
    bool ready() const { return start_ != nullptr; }
    // The next n slots.
    char** take(std::size_t n) {
        char** taken = next_;
        next_ += n;
        return taken;
    }

private:
    std::size_t bytes_;
    char** start_ = nullptr;
    char** next_ = nullptr;
};

std::size_t length(char* const* v) {
    std::size_t n = 0;
    while (v[n]) ++n;
    return n;
}

// Starts korvat again with `env`; returns only when it cannot.  Started through the
// loader (the kernel then names no interpreter, AT_BASE 0), it starts the loader again
// with korvat's path; else the executable, by /proc/self/exe or, without /proc, by the
// path it was started with (AT_EXECFN).
void start_again(int argc, char** argv, char** env, PointerVectors& vectors) {
    const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const char* loader = program_interpreter();
    if (getauxval(AT_BASE) == 0 && loader && path) {
        char** args = vectors.take(static_cast<std::size_t>(argc) + 2);
        args[0] = const_cast<char*>(loader);
        args[1] = const_cast<char*>(path);
        for (int i = 1; i <= argc; ++i) args[i + 1] = argv[i];
        execve(loader, args, env);
        return;
    }
    execve("/proc/self/exe", argv, env);
    if (path) execve(path, argv, env);
}

// Starts korvat again with the fitted BLAS count in place of OPENBLAS_NUM_THREADS (the
// other settings stay for libgomp and for main).  Where that fails, the run goes on with
// the count it has, as it would without the fitting.
void start_again_with(int blas_count, int argc, char** argv, char** envp) {
    FixedText<64> blas, mark;
    blas << blas_setting << "=" << static_cast<std::uint64_t>(blas_count);
    mark << restart_mark << "=" << static_cast<std::uint64_t>(getpid());
    const std::size_t entries = length(envp);
    PointerVectors vectors(entries + 3 + static_cast<std::size_t>(argc) + 2);
    if (vectors.ready()) {
        char** env = vectors.take(entries + 3);
        char** next = env;
        for (char** e = envp; *e; ++e)
            if (!threads::is_setting_of(*e, blas_setting)) *next++ = *e;
        for (char* setting : {blas.data(), mark.data()}) *next++ = setting;
        *next = nullptr;
        start_again(argc, argv, env, vectors);
    }
    const char* cause = strerrorname_np(errno);
    Line line;
    line << "korvat: cannot start again with " << blas.view() << " for the address-space limit ("
         << (cause ? cause : "no known cause") << "); the run goes on with the counts it has\n";
    liball::start_up::write_error(line.view());
}

// The BLAS threads alone, beside one OpenMP thread: main fits the OpenMP ones.
void fit_threads_at_load(int argc, char** argv, char** envp) {
    if (take_marks(envp)) return;  // the second start: its BLAS count is the fitted one
    const std::optional<std::uint64_t> free_space = liball::start_up::free_room_or_end("korvat");
    if (!free_space) return;
    const int wanted = threads::requested_in(envp).blas;
    const int fit =
        threads::fit_to_address_space({wanted, 1}, *free_space, threads::stacks_in(envp)).blas;
    if (fit != wanted) start_again_with(fit, argc, argv, envp);
}

[[gnu::used, gnu::section(".preinit_array")]] const PreInitialiser fit_early = fit_threads_at_load;

}  // namespace

}  // namespace korvat
