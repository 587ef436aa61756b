// Times korvat's stages on a data directory against yardsticks measured in the same run:
// `wc -l` on the phases file, a bare dsyrk of the size of G = X X', and a bare dgesv
// (inverse) and dpotrf of size nanim.  Prints the wall time of each stage (from the arrival
// times of korvat's progress lines), the two ways of forming G of genoinput::genogram timed
// in this process on the same genotypes, the ratios to the yardsticks and the peak
// resident memory of the run against its bound.
//
// usage: bench_input DIR KORVAT [METHOD [REPEATS]]   (METHOD 9 by default: no solve;
//        REPEATS 3: medians of 3 rounds)
// Exits 1, with a line for each, when a ratio or the memory is over its bound, or when
// korvat fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "genoinput/genogram.hpp"
#include "genoinput/genoinput.hpp"
#include "liball/freeformat.hpp"
#include "liball/lapack.hpp"
#include "liball/matrix.hpp"
#include "liball/run.hpp"

#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::int64_t count_lines(const std::string& path) {
    liball::ff::Reader r(path);
    return r.count_records();
}

// Wall time of one command run with its output discarded.
double time_command(const std::string& cmd) {
    const auto t = Clock::now();
    if (std::system((cmd + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "bench_input: failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

// A random matrix of values -1, 0, 1 (plus `diagonal` on the diagonal when square).
liball::Mat8 random_matrix(liball::Index rows, liball::Index cols, double diagonal = 0) {
    liball::Mat8 a(rows, cols);
    std::mt19937_64 gen(1);
    for (double& v : a.values()) v = static_cast<double>(gen() % 3) - 1.0;
    for (liball::Index i = 0; i < std::min(rows, cols); ++i) a(i, i) += diagonal;
    return a;
}

// One bare dsyrk call on a random nsnp x nanim matrix (X transposed).  The matrices of
// every yardstick are freed before korvat starts, so that its peak memory stays its own.
double time_dsyrk(liball::Index nanim, liball::Index nsnp) {
    const liball::Mat8 XT = random_matrix(nsnp, nanim);
    liball::Mat8 G(nanim, nanim);
    const auto t = Clock::now();
    liball::lapack::syrk('L', 'T', nanim, nsnp, 1.0, XT.data(), XT.ld(), 0.0, G.data(), G.ld());
    return seconds_since(t);
}

// The inverse of a well-conditioned n x n matrix by one dgesv on the identity.
double time_dgesv(liball::Index n) {
    liball::Mat8 a = random_matrix(n, n, static_cast<double>(n));
    liball::Mat8 b(n, n);
    for (liball::Index i = 0; i < n; ++i) b(i, i) = 1.0;
    std::vector<std::int32_t> pivots(static_cast<std::size_t>(n));
    const auto t = Clock::now();
    liball::lapack::gesv(n, n, a.data(), a.ld(), pivots.data(), b.data(), b.ld());
    return seconds_since(t);
}

// The Cholesky factor of a positive-definite n x n matrix by one dpotrf.
double time_dpotrf(liball::Index n) {
    liball::Mat8 a = random_matrix(n, n, 2.0 * static_cast<double>(n));
    liball::mirror_lower(a);
    const auto t = Clock::now();
    liball::lapack::potrf('L', n, a.data(), a.ld());
    return seconds_since(t);
}

// The genotypes and frequencies of the data directory, read with the console silenced.
genoinput::GenotypeData read_data(const std::string& dir, liball::Index nsnp) {
    std::ostringstream quiet;
    liball::set_console(&quiet);
    genoinput::InputFiles files;
    files.phases = std::make_unique<liball::ff::Reader>(dir + "/phases_tevo_korvat");
    files.freq = std::make_unique<liball::ff::Reader>(dir + "/freq_tevo");
    const std::int32_t nanim = genoinput::count_animals(*files.phases, "odd line count");
    genoinput::GenotypeData g =
        genoinput::read_genotypes(files, nanim, static_cast<std::int32_t>(nsnp));
    liball::set_console(nullptr);
    return g;
}

template <class Form>
double time_gram(Form form) {
    const auto t = Clock::now();
    const liball::Mat8 G = form();
    return seconds_since(t);
}

struct Line {
    double at;  // seconds after the start of the run
    std::string text;
};

struct KorvatRun {
    std::vector<Line> lines;
    double wall = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs korvat in dir with the given standard input; time-stamps each line of its output.
KorvatRun run_korvat(const std::string& dir, const std::string& korvat, const std::string& input) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::exit(1);
    const auto start = Clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[1]);
        close(out_pipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(korvat.c_str(), korvat.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::exit(1);
    close(in_pipe[1]);

    KorvatRun run;
    std::string pending;
    char buf[4096];
    for (ssize_t got; (got = read(out_pipe[0], buf, sizeof buf)) > 0;) {
        const double at = seconds_since(start);
        pending.append(buf, static_cast<std::size_t>(got));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            run.lines.push_back({at, pending.substr(0, nl)});
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) run.lines.push_back({seconds_since(start), pending});
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = seconds_since(start);
    run.peak_kb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Time of the first line that begins with the prefix (the previous stage's end otherwise).
double line_time(const KorvatRun& run, const std::string& prefix, double fallback) {
    for (const Line& l : run.lines)
        if (l.text.compare(0, prefix.size(), prefix) == 0) return l.at;
    return fallback;
}

struct Stage {
    const char* name;
    const char* ends_with;  // the progress line that closes the stage
};

const Stage stages[] = {
    {"prompts", "how many SNPs?"},  // start-up and the two answers
    {"counting lines", "number of records"},
    {"reading phases", "animals in genotype read"},
    {"reading freq", "freq read"},
    {"centring", "X computed"},
    {"G = XX' (from the sums, mirror, trace)", "tr(G)="},
    {"1'G1", "1'G1="},
    {"scaling, inbreeding, records", "least squares set up"},
};
constexpr std::size_t nstages = std::size(stages);
constexpr std::size_t counting_lines = 1, reading_phases = 2, reading_freq = 3, forming_g = 5;

// The bounds of the reading (both passes over the phases file, which run on every core,
// against one pass of wc -l) and of method 0 end to end.
constexpr double reading_bound = 1.0, method0_bound = 0.65;

// Seconds of each stage, then the rest of the run, then the whole run.
std::vector<double> stage_times(const KorvatRun& run) {
    std::vector<double> t;
    double previous = 0;
    for (const Stage& s : stages) {
        const double at = line_time(run, s.ends_with, previous);
        t.push_back(at - previous);
        previous = at;
    }
    t.push_back(run.wall - previous);
    t.push_back(run.wall);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Usage usage("bench_input DIR KORVAT [METHOD [REPEATS]]");
    usage.expect_arguments(argc, 2, 4);
    const std::string dir = argv[1];
    char* resolved = realpath(argv[2], nullptr);  // korvat runs in dir
    if (!resolved) usage.fail(std::string("no program ") + argv[2] + ": " + std::strerror(errno));
    const std::string korvat = resolved;
    std::free(resolved);
    constexpr long long int32_most = std::numeric_limits<std::int32_t>::max();
    const std::string method =
        argc > 3 ? std::to_string(usage.integer(argv[3], "METHOD", -int32_most - 1, int32_most))
                 : "9";
    const int repeats = argc > 4 ? static_cast<int>(usage.integer(argv[4], "REPEATS", 1, 1000)) : 3;
    const std::string phases = dir + "/phases_tevo_korvat";

    const liball::Index nanim = count_lines(phases) / 2;
    const liball::Index nsnp = count_lines(dir + "/freq_tevo");
    std::printf("data: %s, %lld animals, %lld SNPs, method %s; medians of %d runs\n", dir.c_str(),
                static_cast<long long>(nanim), static_cast<long long>(nsnp), method.c_str(),
                repeats);

    // The genogram paths run in this process on the genotypes read once.
    const genoinput::GenotypeData data = read_data(dir, nsnp);
    genoinput::genogram::Path chosen = genoinput::genogram::Path::panels;
    (void)genoinput::genogram::gram(data.geno, data.FREQ, &chosen);
    const bool exact = chosen == genoinput::genogram::Path::exact;

    // Each round times the yardsticks and korvat one after the other, so that a busy
    // machine slows all of them alike; the medians are reported.
    time_command("wc -l '" + phases + "'");  // warms the page cache
    std::vector<double> wc, dsyrk, dgesv, dpotrf, panels, exact_path;
    std::vector<std::vector<double>> times(nstages + 2);
    long peak_kb = 0;
    for (int r = 0; r < repeats; ++r) {
        wc.push_back(time_command("wc -l '" + phases + "'"));
        dsyrk.push_back(time_dsyrk(nanim, nsnp));
        dgesv.push_back(time_dgesv(nanim));
        dpotrf.push_back(time_dpotrf(nanim));
        panels.push_back(
            time_gram([&] { return genoinput::genogram::gram_by_panels(data.geno, data.FREQ); }));
        exact_path.push_back(
            time_gram([&] { return genoinput::genogram::gram_exact(data.geno, data.FREQ); }));
        // This process's BLAS and OpenMP threads spin for a while after their last call;
        // korvat is timed once they sleep, so that they do not take its cores.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const KorvatRun run = run_korvat(dir, korvat, std::to_string(nsnp) + "\n" + method + "\n");
        if (run.status != 0) {
            std::fprintf(stderr, "bench_input: korvat ended with status %d\n", run.status);
            for (const Line& l : run.lines) std::fprintf(stderr, "  %s\n", l.text.c_str());
            return 1;
        }
        const std::vector<double> t = stage_times(run);
        for (std::size_t k = 0; k < t.size(); ++k) times[k].push_back(t[k]);
        peak_kb = std::max(peak_kb, run.peak_kb);
    }

    std::printf("\n%-40s %9s\n", "stage", "seconds");
    for (std::size_t k = 0; k < nstages; ++k)
        std::printf("%-40s %9.3f\n", stages[k].name, median(times[k]));
    std::printf("%-40s %9.3f\n", "solving and the rest", median(times[nstages]));
    std::printf("%-40s %9.3f\n", "whole run", median(times[nstages + 1]));

    double reading = 0;  // korvat's own reading: start-up to "freq read"
    for (std::size_t k = 0; k <= reading_freq; ++k) reading += median(times[k]);
    const double g_stage = median(times[forming_g]), t_dsyrk = median(dsyrk);
    const double end_to_end = reading + t_dsyrk + median(dgesv) + median(dpotrf);
    const auto animals = static_cast<double>(nanim), snps = static_cast<double>(nsnp);
    const double bound_mb = (animals * snps + 4.0 * 8.0 * animals * animals) / 1e6 + 150.0;
    const double peak_mb = static_cast<double>(peak_kb) * 1024.0 / 1e6;
    // Both passes over the phases file (the count and the read) against one pass of wc -l.
    const double reading_ratio =
        (median(times[counting_lines]) + median(times[reading_phases])) / median(wc);
    const double g_ratio = g_stage / t_dsyrk, g_bound = exact ? 0.6 : 1.1;
    const double panel_ratio = median(panels) / t_dsyrk, exact_ratio = median(exact_path) / t_dsyrk;
    std::printf("\nyardsticks\n");
    std::printf(
        "  wc -l phases file       %8.3f s; (counting lines + reading phases) / wc -l = %.2f "
        "(at most %.1f)\n",
        median(wc), reading_ratio, reading_bound);
    std::printf("  bare dsyrk %lldx%lld   %8.3f s\n", static_cast<long long>(nanim),
                static_cast<long long>(nsnp), t_dsyrk);
    std::printf("  bare dgesv (inverse) %lld %8.3f s\n", static_cast<long long>(nanim),
                median(dgesv));
    std::printf("  bare dpotrf %lld         %8.3f s\n", static_cast<long long>(nanim),
                median(dpotrf));
    std::printf("\nG = X X' from the sums (korvat takes the %s path here)\n",
                exact ? "exact" : "panel");
    std::printf("  korvat's G stage / dsyrk  = %.2f (at most %.1f, %s path)\n", g_ratio, g_bound,
                exact ? "exact" : "panel");
    std::printf("  panel path / dsyrk        = %.2f (at most 1.1; %.3f s, in this process)\n",
                panel_ratio, median(panels));
    std::printf("  exact path / dsyrk        = %.2f (at most 0.6; %.3f s, in this process)\n",
                exact_ratio, median(exact_path));
    bench::Bounds bounds;
    bounds.at_most("(counting lines + reading phases) / wc -l", reading_ratio, reading_bound);
    bounds.at_most("korvat's G stage / dsyrk", g_ratio, g_bound);
    bounds.at_most("panel path / dsyrk", panel_ratio, 1.1);
    bounds.at_most("exact path / dsyrk", exact_ratio, 0.6);
    if (method == "0") {
        const double method0_ratio = median(times[nstages + 1]) / end_to_end;
        std::printf(
            "\nmethod 0: whole run / (reading %.3f + dsyrk + dgesv + dpotrf) = %.2f "
            "(at most %.2f)\n",
            reading, method0_ratio, method0_bound);
        bounds.at_most("method 0 whole run / (reading + dsyrk + dgesv + dpotrf)", method0_ratio,
                       method0_bound);
    }
    std::printf(
        "\npeak resident memory %.0f MB; bound (1 byte per genotype + 32 nanim^2 + 150 MB) "
        "%.0f MB: %s\n",
        peak_mb, bound_mb,
        bounds.at_most("peak resident memory (MB)", peak_mb, bound_mb) ? "within" : "OVER");
    return bounds.status();
}
