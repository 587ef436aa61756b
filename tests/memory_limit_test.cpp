// Runs of the programs under a limit on their address space (RLIMIT_AS, as `ulimit -v` and
// batch schedulers set it), started directly, without /proc and through the dynamic
// loader, with the thread variables unset and set:
// - korvat runs on the BLAS count fitted to the limit before its libraries started,
//   starting itself again at most once for it, and on OpenMP threads fitted to what its
//   arrays leave, so that the defaults finish wherever one thread of each kind does;
// - pellum loads no BLAS library and fits its OpenMP threads without starting again;
// - both take the OpenMP stacks the environment sets into account;
// - a program of one's own on the libraries is never started again, its environment never
//   changed, and a run of it that ends, ends at once;
// - at every limit a run either finishes or ends with status 3 and one line that names
//   what could not be had, and leaves no partial output.

#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvat/process/fit_threads_at_load.hpp"
#include "liball/threads.hpp"
#include "support/program_files.hpp"
#include "support/sanitizers.hpp"
#include "support/tempdir.hpp"

#if defined(KORVAT_BIN) && defined(PELLUM_BIN) && defined(GEN_POPULATION_BIN) && \
    defined(LIBRARY_USER_BIN)

namespace {

namespace threads = liball::threads;
using testsupport::TempDir;
using threads::Counts;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kib = std::uint64_t{1} << 10;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr auto time_out = std::chrono::seconds(60);

using korvat::restart_mark;
using threads::is_setting_of;

// A child that could not take /proc away (no mount namespace here) ends with this.
constexpr int no_namespace = 125;

enum class Start { directly, without_proc, through_loader };

const char* name_of(Start s) {
    switch (s) {
        case Start::directly: return "directly";
        case Start::without_proc: return "without /proc";
        case Start::through_loader: return "through the loader";
    }
    return "?";
}

// The thread variables of a child: both set to the value, or both unset.
using ThreadSetting = std::optional<std::string>;

std::string name_of(const ThreadSetting& t) { return t ? "threads " + *t : "threads unset"; }

enum class Mark { none, own, another };

// How a child is started: under `limit` bytes of address space, its environment that of
// the test without the thread variables, then `threads`, perhaps korvat's mark (with the
// child's own process id, as after a second start, or with that of another process), and
// the further `settings` (NAME=value, each in place of the test's own).
struct Launch {
    std::string program;
    ThreadSetting threads;
    std::uint64_t limit = 0;
    Start start = Start::directly;
    Mark mark = Mark::none;
    std::vector<std::string> settings = {};
};

std::string name_of(const Launch& l) {
    return std::filesystem::path(l.program).filename().string() + " " + name_of(l.threads) +
           " at " + std::to_string(l.limit / mib) + " MiB " + name_of(l.start);
}

// Whether an environment entry sets the variable that a NAME=value setting sets.
bool sets_the_same(std::string_view entry, std::string_view setting) {
    return is_setting_of(entry, setting.substr(0, setting.find('=')));
}

// The environment a launch gives its child, but for the mark of its own id.
std::vector<std::string> environment_of(const Launch& l) {
    std::vector<std::string> env;
    const auto replaced = [&](std::string_view e) {
        return std::any_of(l.settings.begin(), l.settings.end(),
                           [&](const std::string& setting) { return sets_the_same(e, setting); });
    };
    for (char** e = environ; *e; ++e)
        if (!threads::is_thread_setting(*e) && !is_setting_of(*e, restart_mark) && !replaced(*e))
            env.emplace_back(*e);
    if (l.threads) {
        env.push_back("OPENBLAS_NUM_THREADS=" + *l.threads);
        env.push_back("OMP_NUM_THREADS=" + *l.threads);
    }
    if (l.mark == Mark::another) env.push_back(std::string(restart_mark) + "=1");
    env.insert(env.end(), l.settings.begin(), l.settings.end());
    return env;
}

// The program interpreter named in an executable's program headers.
std::string interpreter_of(const std::string& program) {
    std::ifstream file(program, std::ios::binary);
    Elf64_Ehdr header{};
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    for (int i = 0; file && i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof ph));
        file.read(reinterpret_cast<char*>(&ph), sizeof ph);
        if (ph.p_type != PT_INTERP) continue;
        std::string path(ph.p_filesz, '\0');
        file.seekg(static_cast<std::streamoff>(ph.p_offset));
        file.read(path.data(), static_cast<std::streamsize>(path.size()));
        return path.c_str();
    }
    return {};
}

// Takes /proc away from the calling process: a mount namespace of its own without it.
bool leave_proc_behind() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           umount2("/proc", MNT_DETACH) == 0 && access("/proc/self", F_OK) != 0;
}

// Starts a launch in dir with standard input from `in`, standard output and error to
// ".stdout" and ".stderr"; everything the child needs is made before the fork.
pid_t start(const TempDir& dir, const Launch& l, int in) {
    std::vector<std::string> env_text = environment_of(l);
    std::vector<std::string> arg_text{l.program};
    if (l.start == Start::through_loader)
        arg_text.insert(arg_text.begin(), interpreter_of(l.program));
    std::vector<char*> env, args;
    for (std::string& e : env_text) env.push_back(e.data());
    char own_mark[64] = {};
    if (l.mark == Mark::own) env.push_back(own_mark);
    env.push_back(nullptr);
    for (std::string& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string path = dir.path().string();
    for (const char* f : {".stdout", ".stderr"}) std::filesystem::remove(dir.path() / f);

    const pid_t child = fork();
    if (child != 0) return child;
    const std::string_view name = restart_mark;
    std::memcpy(own_mark, name.data(), name.size());
    own_mark[name.size()] = '=';
    std::to_chars(own_mark + name.size() + 1, own_mark + sizeof own_mark - 1, getpid());
    if (chdir(path.c_str()) != 0) _exit(120);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600),
              err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    if (l.start == Start::without_proc && !leave_proc_behind()) _exit(no_namespace);
    const rlimit r{l.limit, l.limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(122);
    execve(args[0], args.data(), env.data());
    _exit(123);
}

struct Ended {
    int status = -1;  // the exit status, -1 for a signal or the time-out
    int signal = 0;
    bool timed_out = false;
};

// Waits for the child to end until `deadline`, then kills it.
Ended wait_for(pid_t child, Clock::time_point deadline) {
    Ended e;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &raw, 0);
            e.timed_out = true;
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(raw)) e.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) e.signal = WTERMSIG(raw);
    return e;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A run from the file `input` to its end.
struct Outcome {
    Ended end;
    std::string err;
};

Outcome run_limited(const TempDir& dir, const Launch& l, const std::string& input,
                    std::chrono::seconds wait = time_out) {
    dir.write(".stdin", input);
    const int in = open(dir.file(".stdin").c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t child = start(dir, l, in);
    close(in);
    Outcome o{wait_for(child, Clock::now() + wait), dir.read(".stderr")};
    for (const char* f : {".stdin", ".stdout", ".stderr"}) std::filesystem::remove(dir.path() / f);
    return o;
}

// What a child shows while it waits for its first answer: its threads, the environment it
// was last started with, its mappings; then how it ended when its input closed.
struct Seen {
    pid_t pid = 0;
    bool asked = false;
    int tasks = 0;
    std::vector<std::string> environment;
    std::string maps;
    Ended end;
    std::string err;
};

std::vector<std::string> environment_of_process(pid_t pid) {
    const std::string text = read_all("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        entries.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// Whether the child has not ended yet (it is left to be waited for).
bool running(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

Seen watch(const TempDir& dir, const Launch& l) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    const pid_t child = start(dir, l, pipe_ends[0]);
    close(pipe_ends[0]);
    const auto deadline = Clock::now() + time_out;
    const std::filesystem::path out = dir.path() / ".stdout";
    Seen s;
    s.pid = child;
    while (Clock::now() < deadline && running(child) &&
           !(s.asked = std::filesystem::exists(out) && std::filesystem::file_size(out) > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (s.asked) {
        const std::filesystem::path proc = "/proc/" + std::to_string(child);
        for (const auto& t : std::filesystem::directory_iterator(proc / "task")) {
            static_cast<void>(t);
            ++s.tasks;
        }
        s.environment = environment_of_process(child);
        s.maps = read_all(proc / "maps");
    }
    close(pipe_ends[1]);
    s.end = wait_for(child, deadline);
    s.err = dir.read(".stderr");
    return s;
}

// The value of a setting in an environment.
std::optional<std::string> value_in(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& e : env)
        if (is_setting_of(e, name)) return e.substr(name.size() + 1);
    return std::nullopt;
}

int count_of(const std::vector<std::string>& env, std::string_view name) {
    return static_cast<int>(std::count_if(
        env.begin(), env.end(), [&](const std::string& e) { return is_setting_of(e, name); }));
}

Counts requested_by(const Launch& l) {
    std::vector<std::string> text = environment_of(l);
    std::vector<char*> env;
    for (std::string& e : text) env.push_back(e.data());
    env.push_back(nullptr);
    return threads::requested_in(env.data());
}

int processors() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// The threads a run has with these counts: OpenBLAS starts no more than the processors.
int tasks_with(Counts c) { return std::min(c.blas, processors()) + c.own - 1; }

// What a program holds when the counts are fitted is known within a few MiB: the counts
// fitted to each end of that span.
struct HeldAtFit {
    std::uint64_t least, most;
};
constexpr HeldAtFit korvat_at_load{40 * mib, 48 * mib};
constexpr HeldAtFit pellum_in_main{4 * mib, 10 * mib};

std::set<std::pair<int, int>> fits_for(Counts wanted, std::uint64_t limit, HeldAtFit held) {
    std::set<std::pair<int, int>> fits;
    for (std::uint64_t h : {held.least, held.most}) {
        const Counts c = threads::fit_to_address_space(wanted, limit - h, threads::stacks());
        fits.insert({c.blas, c.own});
    }
    return fits;
}

// The BLAS counts korvat fits at load, beside one OpenMP thread (main fits those).
std::set<std::pair<int, int>> blas_fits_for(const Launch& l) {
    return fits_for({requested_by(l).blas, 1}, l.limit, korvat_at_load);
}

bool has_blas_library(const std::string& maps) {
    for (const char* lib : {"libopenblas", "libblas", "liblapack", "libgfortran"})
        if (maps.find(lib) != std::string::npos) return true;
    return false;
}

// Whether a message names a cause: the BLAS work space with its size, an array with its
// size and its purpose, or memory for a purpose.
bool names_a_cause(const std::string& err) {
    const std::string lead = "out of memory: cannot allocate ";
    const std::size_t at = err.find(lead);
    if (at == std::string::npos) return false;
    const std::string cause = err.substr(at + lead.size());
    const auto starts = [&](const char* s) { return cause.rfind(s, 0) == 0; };
    const bool sized = cause.find(" bytes") != std::string::npos;
    const bool for_purpose = cause.find(") for ") != std::string::npos;
    return (starts("the BLAS work space of ") && sized) ||
           (starts("an array (") && sized && for_purpose) || starts("memory for ");
}

// A message of the program itself: one line, led by its name, that names the cause.
void expect_own_message(const std::string& program, const Outcome& o) {
    EXPECT_EQ(o.err.rfind(program + ": ", 0), 0u) << o.err;
    EXPECT_TRUE(names_a_cause(o.err)) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

std::set<std::string> files_in(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    return names;
}

struct Program {
    const char* name;
    const char* path;
    std::string population;  // the generator's arguments: animals, SNPs, records, seed
    std::string input;
    std::vector<std::string> outputs;  // the files of a finished run
    std::vector<std::uint64_t> limits;
};

const ThreadSetting thread_settings[] = {std::nullopt, "1", "8"};
constexpr Start starts[] = {Start::directly, Start::without_proc, Start::through_loader};

// Counts runs that could not be made without /proc, and says so at the end.
class WithoutProcNote {
public:
    // Whether the run could not take /proc away (and is to be passed over).
    bool passed_over(const Ended& e) {
        if (e.status != no_namespace) return false;
        ++count_;
        return true;
    }
    ~WithoutProcNote() {
        if (count_ > 0)
            std::cout << "no mount namespace here: " << count_ << " runs without /proc left out\n";
    }

private:
    int count_ = 0;
};

// Watches the program under each thread setting, limit and start (those without /proc
// where the machine allows them), checks what it shows with check(launch, seen), and that
// it ends with status 2 when its input ends at its first question.
template <class Check>
void watch_each(const char* program, std::initializer_list<std::uint64_t> limits, Check check) {
    TempDir dir;
    WithoutProcNote note;
    for (const ThreadSetting& t : thread_settings)
        for (std::uint64_t limit : limits)
            for (Start s : starts) {
                const Launch l{program, t, limit, s};
                SCOPED_TRACE(name_of(l));
                const Seen seen = watch(dir, l);
                if (note.passed_over(seen.end)) continue;
                EXPECT_TRUE(seen.asked) << seen.err;
                if (seen.asked) check(l, seen);
                EXPECT_EQ(seen.end.status, 2) << seen.err;
            }
}

}  // namespace

// At load korvat fits its BLAS threads alone: the OpenMP setting stays for libgomp and for
// main, which fits it once the problem is known, and until then no OpenMP thread starts.
TEST(KorvatThreads, RunsOnTheBlasCountFittedAtLoadStartingAgainAtMostOnce) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    watch_each(
        KORVAT_BIN, {300 * mib, 1000 * mib, 4000 * mib}, [](const Launch& l, const Seen& seen) {
            const int wanted = requested_by(l).blas;
            const int marks = count_of(seen.environment, restart_mark);
            ASSERT_LE(marks, 1);
            int in_effect = wanted;
            if (marks == 1) {  // started again: the same process, with the fitted count
                EXPECT_EQ(value_in(seen.environment, restart_mark), std::to_string(seen.pid));
                in_effect = std::stoi(value_in(seen.environment, "OPENBLAS_NUM_THREADS").value());
            }
            EXPECT_TRUE(blas_fits_for(l).count({in_effect, 1})) << in_effect << " BLAS threads";
            EXPECT_EQ(marks == 1, in_effect != wanted) << "started again only to change the count";
            EXPECT_EQ(value_in(seen.environment, "OMP_NUM_THREADS"), l.threads);
            EXPECT_EQ(seen.tasks, tasks_with({in_effect, 1}));
        });
}

// OpenBLAS reads " 2" and "+2" as 2: a count korvat keeps, never raises.
TEST(KorvatThreads, ReadsTheSettingsAsTheLibrariesDo) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    for (const char* setting : {" 2", "+2"}) {
        const Launch l{KORVAT_BIN, setting, 1500 * mib};  // room for 3 BLAS threads
        SCOPED_TRACE(name_of(l));
        ASSERT_EQ(requested_by(l).blas, 2);
        const Seen seen = watch(dir, l);
        ASSERT_TRUE(seen.asked) << seen.err;
        EXPECT_EQ(count_of(seen.environment, restart_mark), 0);
        EXPECT_EQ(seen.environment, environment_of(l));
        EXPECT_EQ(seen.tasks, tasks_with({2, 1}));
        EXPECT_EQ(seen.end.status, 2) << seen.err;
    }
}

// A run that carries the mark of its own id was started again already: it takes the
// counts as they are.  A mark of another process (handed down) is ignored.
TEST(KorvatThreads, AMarkOfItsOwnIdMeansStartedAgainAndAnotherIsIgnored) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    WithoutProcNote note;
    const struct {
        Mark mark;
        std::uint64_t limit;
        bool fitted;
    } cases[] = {{Mark::own, 2000 * mib, false}, {Mark::another, 1000 * mib, true}};
    for (const auto& c : cases)
        for (Start s : starts) {
            const Launch l{KORVAT_BIN, "8", c.limit, s, c.mark};
            SCOPED_TRACE(name_of(l) + (c.mark == Mark::own ? ", own mark" : ", another's mark"));
            const Seen seen = watch(dir, l);
            if (note.passed_over(seen.end)) continue;
            ASSERT_TRUE(seen.asked) << seen.err;
            ASSERT_EQ(count_of(seen.environment, restart_mark), 1);
            EXPECT_EQ(value_in(seen.environment, restart_mark), std::to_string(seen.pid));
            const int wanted = requested_by(l).blas;
            const auto fits = blas_fits_for(l);
            ASSERT_EQ(fits.size(), 1u);
            const int fit = fits.begin()->first;
            ASSERT_NE(fit, wanted);  // the limit asks for fewer threads
            EXPECT_EQ(seen.tasks, tasks_with({c.fitted ? fit : wanted, 1}));
            EXPECT_EQ(value_in(seen.environment, "OPENBLAS_NUM_THREADS"),
                      std::to_string(c.fitted ? fit : wanted));
            EXPECT_EQ(seen.end.status, 2) << seen.err;
        }
}

TEST(PellumThreads, FitsItsOpenMpThreadsWithoutBlasOrASecondStart) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    watch_each(PELLUM_BIN, {60 * mib, 1000 * mib, 4000 * mib},
               [](const Launch& l, const Seen& seen) {
                   EXPECT_EQ(seen.environment, environment_of(l));
                   EXPECT_FALSE(has_blas_library(seen.maps)) << seen.maps;
                   const Counts wanted{1, requested_by(l).own};
                   EXPECT_TRUE(fits_for(wanted, l.limit, pellum_in_main).count({1, seen.tasks}))
                       << seen.tasks << " threads";
               });
}

// Without korvat's start-up, the thread settings stay as they are, even where they do not
// fit the limit.
TEST(LibraryUser, IsNeverStartedAgainNorItsEnvironmentChanged) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    for (const ThreadSetting& t : {ThreadSetting{}, ThreadSetting{"8"}}) {
        const Launch l{LIBRARY_USER_BIN, t, 4000 * mib};
        SCOPED_TRACE(name_of(l));
        const Seen seen = watch(dir, l);
        ASSERT_TRUE(seen.asked) << seen.err;
        EXPECT_EQ(seen.environment, environment_of(l));
        // BLAS threads alone: nothing starts the OpenMP ones before a parallel loop.
        EXPECT_EQ(seen.tasks, tasks_with({requested_by(l).blas, 1}));
        EXPECT_EQ(seen.end.status, 2) << seen.err;
    }
}

// Just above the limit below which the loader cannot map a program's libraries (status
// 127), the libraries may not have the room to start: the run ends there with status 3 and
// a message of the program's own, as every run does above it until korvat's BLAS work
// space fits (pellum, which needs no such space, reads its input then, and ends with
// status 2 when there is none).
TEST(StartUp, AboveTheLoadersFloorEveryRunEndsWithAMessageOfTheProgramsOwn) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    WithoutProcNote note;
    constexpr std::uint64_t step = 16 * kib;
    const struct {
        const char* name;
        const char* path;
        std::set<int> statuses;
    } programs[] = {{"korvat", KORVAT_BIN, {3}}, {"pellum", PELLUM_BIN, {2, 3}}};
    for (const auto& p : programs)
        for (const ThreadSetting& t : {ThreadSetting{}, ThreadSetting{"1"}})
            for (Start s : starts) {
                Launch l{p.path, t, 0, s};
                const auto run_at = [&](std::uint64_t limit) {
                    l.limit = limit;
                    return run_limited(dir, l, "");
                };
                // The loader's floor: 127 below it, another status from it on.
                std::uint64_t below = 1 * mib / step, floor = 128 * mib / step;
                if (note.passed_over(run_at(floor * step).end)) continue;
                while (floor - below > 1) {
                    const std::uint64_t mid = below + (floor - below) / 2;
                    (run_at(mid * step).end.status == 127 ? below : floor) = mid;
                }
                for (std::uint64_t limit = floor * step; limit < floor * step + 768 * kib;
                     limit += 24 * kib) {
                    const Outcome o = run_at(limit);
                    SCOPED_TRACE(name_of(l));
                    ASSERT_FALSE(o.end.timed_out);
                    EXPECT_TRUE(p.statuses.count(o.end.status)) << o.end.status << " " << o.err;
                    if (o.end.status == 3)
                        expect_own_message(p.name, o);
                    else
                        EXPECT_EQ(o.err.rfind(std::string(p.name) + ": ", 0), 0u) << o.err;
                }
            }
}

TEST(MemoryLimit, EachProgramFinishesOrEndsWithStatus3NamingTheCause) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    // From just above what loading the libraries takes to more than a run needs; in between
    // the BLAS work space, the threads' stacks and the arrays each run short.  pellum loads
    // no BLAS library, so its genotypes are made large enough to run short themselves.
    const Program programs[] = {
        {"korvat",
         KORVAT_BIN,
         "300 1500 1 5",
         "1500\n0\n",
         {"inbreeding", "solutions.inv"},
         {50 * mib, 100 * mib, 150 * mib, 190 * mib, 230 * mib, 300 * mib, 4096 * mib}},
        {"korvat",
         KORVAT_BIN,
         "300 1500 1 5",
         "1500\n3\n",
         {"inbreeding", "solutions.gmc.hen"},
         {60 * mib, 170 * mib, 210 * mib, 600 * mib}},
        {"pellum",
         PELLUM_BIN,
         "400 30000 1 5",
         "30000\n",
         {"solutions.snp", "solutions.anim"},
         {10 * mib, 16 * mib, 60 * mib, 4096 * mib}},
    };
    for (const Program& p : programs) {
        TempDir dir;
        ASSERT_EQ(testsupport::generate_population(dir, GEN_POPULATION_BIN, p.population).status,
                  0);
        const std::set<std::string> inputs = files_in(dir);
        std::set<int> statuses;
        for (const ThreadSetting& t : thread_settings)
            for (std::uint64_t limit : p.limits) {
                const Launch l{p.path, t, limit};
                SCOPED_TRACE(name_of(l) + " " + p.input);
                const Outcome o = run_limited(dir, l, p.input);
                ASSERT_FALSE(o.end.timed_out) << "no end after " << time_out.count() << " s";
                statuses.insert(o.end.status);
                std::set<std::string> written = files_in(dir);
                for (const std::string& f : inputs) written.erase(f);
                if (o.end.status == 0) {
                    EXPECT_EQ(written, std::set<std::string>(p.outputs.begin(), p.outputs.end()));
                } else {
                    EXPECT_EQ(o.end.status, 3) << o.err;
                    expect_own_message(p.name, o);
                    written.erase("inbreeding");  // created, perhaps empty, before the arrays
                    EXPECT_TRUE(written.empty()) << *written.begin();
                }
                for (const std::string& f : files_in(dir))
                    if (!inputs.count(f)) std::filesystem::remove(dir.path() / f);
            }
        // The limits reach both ends: runs that cannot have their memory, and ones that can.
        EXPECT_TRUE(statuses.count(0) && statuses.count(3)) << p.name << " " << p.input;
    }
}

// The lowest limit, in steps of `step` between `low` (where the run fails) and `high`
// (where it finishes), at which a launch finishes.
std::uint64_t lowest_finishing_limit(const TempDir& dir, Launch l, const std::string& input,
                                     std::uint64_t low, std::uint64_t high, std::uint64_t step) {
    while (high - low > step) {
        l.limit = low + (high - low) / step / 2 * step;
        (run_limited(dir, l, input).end.status == 0 ? high : low) = l.limit;
    }
    return high;
}

// korvat fits its OpenMP threads to what its arrays leave: from the lowest limit at which
// one thread of each kind finishes, the thread settings unset or 8 finish too.
TEST(KorvatThreads, WhereOneThreadOfEachKindFinishesTheDefaultsFinishToo) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    ASSERT_EQ(testsupport::generate_population(dir, GEN_POPULATION_BIN, "600 2000 1 5").status, 0);
    for (const char* method : {"0", "1", "2", "3"}) {
        const std::string input = std::string("2000\n") + method + "\n";
        const std::uint64_t lowest =
            lowest_finishing_limit(dir, {KORVAT_BIN, "1"}, input, 100 * mib, 600 * mib, 1 * mib);
        ASSERT_LT(lowest, 600 * mib) << "method " << method;
        for (std::uint64_t more : {0, 1, 3, 7, 15, 31, 63}) {
            const std::uint64_t limit = lowest + more * mib;
            if (run_limited(dir, {KORVAT_BIN, "1", limit}, input).end.status != 0) continue;
            for (const ThreadSetting& t : {ThreadSetting{}, ThreadSetting{"8"}}) {
                const Launch l{KORVAT_BIN, t, limit};
                SCOPED_TRACE(name_of(l) + ", method " + method);
                const Outcome o = run_limited(dir, l, input);
                EXPECT_EQ(o.end.status, 0) << o.err;
            }
        }
    }
}

// The OpenMP threads' stacks are those OMP_STACKSIZE sets: 8 threads of 512 MiB do not fit
// under 2 GB, and libgomp would end the run when it cannot start one.
TEST(MemoryLimit, OpenMpStacksOfTheSizeTheEnvironmentSetsAreFitted) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    ASSERT_EQ(testsupport::generate_population(dir, GEN_POPULATION_BIN, "200 500 1 5").status, 0);
    const struct {
        const char* path;
        std::string input;
    } programs[] = {{KORVAT_BIN, "500\n0\n"}, {KORVAT_BIN, "500\n3\n"}, {PELLUM_BIN, "500\n"}};
    for (const auto& p : programs)
        for (const char* setting : {"OMP_STACKSIZE=512M", "GOMP_STACKSIZE=524288"}) {
            Launch l{p.path,          {},         2000000000,
                     Start::directly, Mark::none, {"OMP_NUM_THREADS=8", setting}};
            SCOPED_TRACE(name_of(l) + " " + setting + " " + p.input);
            const Outcome o = run_limited(dir, l, p.input);
            EXPECT_EQ(o.end.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
        }
}

// A BLAS thread that cannot have its work space retries for ever, and the C library's
// exit would wait for it: a run that ends must end all the same.
TEST(LibraryUser, EndsAtOnceWhereTheBlasThreadsCannotHaveTheirWorkSpaces) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    if (processors() < 2) GTEST_SKIP() << "one processor: OpenBLAS starts no thread of its own";
    TempDir dir;
    ASSERT_EQ(testsupport::generate_population(dir, GEN_POPULATION_BIN, "8 30 1 5").status, 0);
    // Room for the libraries, and for no BLAS work space, the main thread's neither.
    const Launch l{LIBRARY_USER_BIN, {}, korvat_at_load.most + threads::blas_work_space / 2};
    constexpr auto seconds = std::chrono::seconds(20);  // the run itself takes a fraction of one
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(name_of(l));
        const Outcome o = run_limited(dir, l, "30\n0\n", seconds);
        ASSERT_FALSE(o.end.timed_out) << "no end after " << seconds.count() << " s";
        EXPECT_EQ(o.end.status, 3) << o.err;
        expect_own_message("library_user", o);
        EXPECT_NE(o.err.find("the BLAS work space of 1 thread of "), std::string::npos) << o.err;
    }
}

#endif
