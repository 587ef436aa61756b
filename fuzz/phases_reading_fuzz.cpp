// Fuzz target: the phases file read on several threads in small blocks against the
// sequential reader.  Input: the number of SNPs (the first integer), "@@", then the phases
// file.  The file is counted and read sequentially, then on 2 and on 3 threads with blocks
// of a size taken from the input; the identifiers, sums, animal counter, console lines and
// message must be the same each time.  A disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "support/phases_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testsupport::TempDir dir;
    const auto parts = fuzzsupport::split_parts(data, size, 2);
    const auto nsnp = fuzzsupport::first_answer(*parts[0]);
    if (!nsnp || *nsnp > fuzzsupport::max_snps || !parts[1]) return -1;
    if (fuzzsupport::line_count(*parts[1]) > fuzzsupport::max_lines) return -1;
    dir.clear();
    dir.write("phases", *parts[1]);
    const std::string path = dir.file("phases");
    // Blocks from 2 bytes up, so that the boundaries fall inside lines and items.
    const std::size_t block = 2 + (size == 0 ? 0 : data[size - 1] % 61);
    const testsupport::PhasesOutcome sequential =
        testsupport::read_phases_file(path, *nsnp, {1, 0});
    for (const int threads : {2, 3}) {
        const testsupport::PhasesOutcome parallel =
            testsupport::read_phases_file(path, *nsnp, {threads, block});
        if (parallel == sequential) continue;
        std::fprintf(stderr, "%d threads, blocks of %zu bytes: %s\nsequential: %s\n", threads,
                     block, parallel.describe().c_str(), sequential.describe().c_str());
        std::abort();
    }
    return 0;
}
