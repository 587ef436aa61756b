// Times the first writing of a large matrix: storage from calloc (small pages, one fault per
// 4 kB) against the huge-page mapping that Mat uses (one fault per 2 MB where the kernel
// grants huge pages), and, as the yardstick, writing the same memory once more when every
// page is already there.  Also shows the kernel's huge-page setting and how much of each
// array huge pages actually backed.
//
// usage: bench_first_touch [MEGABYTES [REPEATS]]   (default 1024, 3; the best time counts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "liball/matrix.hpp"

#include "bench_support.hpp"

using liball::Index;
using liball::Mat8;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string first_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return "(not available)";
    return line;
}

// The kB of anonymous huge pages that back this process now.
long anon_huge_kb() {
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("AnonHugePages:", 0) == 0) {
            std::istringstream fields(line.substr(14));
            long kb = 0;
            fields >> kb;
            return kb;
        }
    return -1;
}

// Writes a distinct value into every element, as a program filling a matrix does.
double write_all(double* x, Index n, double v) {
    const Clock::time_point start = Clock::now();
    std::fill(x, x + n, v);
    return seconds_since(start);
}

struct Timing {
    double first = 1e300;  // first writing of fresh storage
    double again = 1e300;  // the same memory written once more
    long huge_kb = 0;      // huge pages backing it after the first writing
};

template <class Make>
Timing time_storage(Index n, int repeats, Make make) {
    Timing t;
    for (int r = 0; r < repeats; ++r) {
        auto storage = make();
        t.first = std::min(t.first, write_all(storage.data(), n, 1.0 + r));
        t.huge_kb = anon_huge_kb();
        t.again = std::min(t.again, write_all(storage.data(), n, 2.0 + r));
    }
    return t;
}

// calloc'd storage, as matrices had before.
struct CallocStorage {
    explicit CallocStorage(Index n)
        : p(static_cast<double*>(std::calloc(static_cast<std::size_t>(n), sizeof(double)))) {
        if (!p) std::abort();
    }
    ~CallocStorage() { std::free(p); }
    CallocStorage(const CallocStorage&) = delete;
    CallocStorage& operator=(const CallocStorage&) = delete;
    double* data() { return p; }
    double* p;
};

void report(const char* what, const Timing& t, double gigabytes) {
    std::printf(
        "%-28s first touch %7.3f s (%6.2f GB/s)   written again %7.3f s (%6.2f GB/s)"
        "   huge pages %7.1f MB\n",
        what, t.first, gigabytes / t.first, t.again, gigabytes / t.again,
        static_cast<double>(t.huge_kb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Usage usage("bench_first_touch [MEGABYTES [REPEATS]]");
    usage.expect_arguments(argc, 0, 2);
    const long megabytes =
        argc > 1 ? static_cast<long>(usage.integer(argv[1], "MEGABYTES", 1, 1 << 20)) : 1024;
    const int repeats = argc > 2 ? static_cast<int>(usage.integer(argv[2], "REPEATS", 1, 1000)) : 3;
    constexpr Index rows = 1024;
    const Index cols = megabytes * 1024 * 1024 / (rows * static_cast<Index>(sizeof(double)));
    const Index n = rows * cols;
    const double gigabytes = static_cast<double>(n) * sizeof(double) / 1e9;

    std::printf("first writing of a %ld x %ld matrix of doubles (%.3f GB), best of %d\n",
                static_cast<long>(rows), static_cast<long>(cols), gigabytes, repeats);
    std::printf("transparent_hugepage/enabled: %s\n",
                first_line("/sys/kernel/mm/transparent_hugepage/enabled").c_str());
    std::printf("transparent_hugepage/defrag:  %s\n",
                first_line("/sys/kernel/mm/transparent_hugepage/defrag").c_str());

    const Timing before = time_storage(n, repeats, [n] { return CallocStorage(n); });
    const Timing after = time_storage(n, repeats, [cols] { return Mat8(rows, cols); });
    report("calloc", before, gigabytes);
    report("Mat (huge-page mapping)", after, gigabytes);
    std::printf(
        "first touch: huge-page mapping %.2f times as fast as calloc; "
        "%.2f s above plain writing (calloc %.2f s)\n",
        before.first / after.first, after.first - after.again, before.first - before.again);
    return 0;
}
