// The phases file counted and read on several threads in small blocks: the same identifiers,
// sums, animal counter, console lines and messages as the sequential reader, for files whose
// records, faults and odd forms fall on and across the boundaries of the blocks.
#include "genoinput/phases_parallel.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "liball/errors.hpp"
#include "liball/threads.hpp"
#include "support/phases_reading.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace liball;
using genoinput::phases_parallel::Reading;
using testsupport::TempDir;

using Outcome = testsupport::PhasesOutcome;

}  // namespace

namespace testsupport {
// PrintTo lets gtest show a failing comparison of two outcomes through describe(), not as a raw
// byte dump.
void PrintTo(const PhasesOutcome& o, std::ostream* out) { *out << o.describe(); }
}  // namespace testsupport

namespace {

// Each test gets its own TempDir. read writes to the same file name each time, so every reading of
// a case sees exactly the bytes just written.
class PhasesParallelTest : public ::testing::Test {
protected:
    // The file is overwritten on each call, so a test may read many different texts one after
    // another from one directory.
    Outcome read(const std::string& text, std::int32_t nsnp, const Reading& how) {
        dir_.write("phases", text);
        return testsupport::read_phases_file(dir_.file("phases"), nsnp, how);
    }

    // Reads the text sequentially, then on 1, 2 and 8 threads in blocks of every given size,
    // and expects the same outcome each time; the sequential one is returned.
    Outcome expect_same_reading(const std::string& name, const std::string& text, std::int32_t nsnp,
                                const std::vector<std::size_t>& blocks) {
        // A Reading of one thread and block size 0 is the reference that every threaded reading
        // must match.
        const Outcome sequential = read(text, nsnp, {1, 0});
        // Each thread count is paired with each block size. With small_blocks that makes twelve
        // readings, and the message names the pairing that differed.
        for (const int threads : {2, 8})
            for (const std::size_t block : blocks)
                EXPECT_EQ(read(text, nsnp, {threads, block}), sequential)
                    << name << ": " << threads << " threads, blocks of " << block << " bytes";
        // The reference is returned so the caller can check whether the text was meant to fail.
        return sequential;
    }

    TempDir dir_;
};

// Block sizes that put the boundaries at every place of the short lines of the cases.
const std::vector<std::size_t> small_blocks = {2, 13, 24, 31, 64, 256};

// n animals of two lines each, nsnp codes a line, items joined by `sep`, lines ended by `eol`.
std::string animals(int n, int nsnp, const std::string& sep = " ", const std::string& eol = "\n") {
    // For example, animal 1, haplotype 1 with nsnp 3 gives "101 1 2 1 2\n". The codes are 1 + (7 +
    // j) % 2 for j = 0, 1, 2, so every code is 1 or 2.
    std::string text;
    for (int a = 1; a <= n; ++a)
        for (int h = 1; h <= 2; ++h) {
            // Identifiers are 100 + a, so up to 899 animals they have three digits. Animal 50 gets
            // 150, which a later test checks.
            text += std::to_string(100 + a) + sep + std::to_string(h);
            for (int j = 0; j < nsnp; ++j) text += sep + std::to_string(1 + (a * 7 + j * h) % 2);
            text += eol;
        }
    return text;
}

struct Case {
    const char* name;
    std::string text;
    std::int32_t nsnp;
    bool fails;  // whether the reading throws
};

TEST_F(PhasesParallelTest, ValidFilesInEveryFormReadAsSequentially) {
    const Case cases[] = {
        {"plain lines", animals(12, 5), 5, false},
        {"CRLF", animals(12, 5, " ", "\r\n"), 5, false},
        {"commas", animals(9, 4, ","), 4, false},
        {"tabs and runs of blanks", animals(9, 4, "\t  "), 4, false},
        {"extra items and a NUL byte after the record",
         "7 1 1 2 9 9\n7 2 2 2 x\n8 1 1 1 5" + std::string("\0 q\n", 4) + "8 2 2 1\n", 2, false},
        {"no final line end", "1 1 2 1\n1 2 1 1\n2 1 2 2\n2 2 1 2", 2, false},
        {"an empty line between records, a one-line animal at the end",
         "1 1 2 1\n\n1 2 1 1\n2 1 2 2\n2 2 1 2\n3 1 1 1\n", 2, false},
        {"records continued on the next lines",
         "4 1 2 2\n4 2 1 1\n5 1 1\n2\n5 2 1 1\n6\n1 2 2\n7 1 1 1\n", 2, false},
        {"three-line animal and one-line animals",
         "3 1 1 1\n3 2 1 1\n3 2 2 2\n4 1 2 2\n5 1 1 2\n5 2 1 1\n", 2, false},
        {"leading plus signs, leading zeros and negative codes",
         "+9 1 +1 -1\n9 +2 007 -0\n10 1 1 1\n10 2 1 1\n", 2, false},
        {"identifiers of ten digits and above the range of a sum's code",
         "1234567890 1 1 1\n1234567890 2 100 27\n11 1 1 1\n11 2 1 1\n", 2, false},
        {"no SNPs", "11 1\n11 2\n12 1\n12 2", 0, false},
    };
    // An empty error string means the reading succeeded. The flag is checked against the
    // reference, which every threaded reading already equals.
    for (const Case& c : cases) {
        const Outcome o = expect_same_reading(c.name, c.text, c.nsnp, small_blocks);
        EXPECT_EQ(!o.error.empty(), c.fails) << c.name << ": " << o.error;
    }
}

// The cases with two faults put them on different lines, so blocks read out of order must still
// report the fault that comes first in the file.
TEST_F(PhasesParallelTest, FaultsGiveTheFirstMessageInFileOrder) {
    // clean is 12 lines of 12 bytes. Byte 30, replaced in the "unreadable code" case, is therefore
    // the first code of the third line, at offset 6 past "102 1 ".
    const std::string clean = animals(6, 3);
    const Case cases[] = {
        {"first line does not start an animal", "1 2 1\n1 1 1\n", 1, true},
        {"more animals start than the lines allow", animals(3, 2) + "9 1 1 1\n9 1 1 1\n", 2, true},
        {"unreadable code", clean.substr(0, 30) + "x" + clean.substr(31), 3, true},
        {"a code out of the integer range", clean + "7 1 1 2 2147483648\n7 2 1 1 1\n", 3, true},
        {"a NUL byte in an item", clean + std::string("7 1 1 \0 1\n7 2 1 1 1\n", 20), 3, true},
        {"a sum that leaves the range on the second line", clean + "7 1 1 2 100\n7 2 1 1 28\n", 3,
         true},
        {"two faults: a sum and, later, a refused animal",
         clean + "7 1 1 2 100\n7 2 1 1 28\n8 2 1 1 1\n8 2 1 1 1\n", 3, true},
        {"two faults: an unreadable item and, later, a sum",
         clean + "7 1 1 z 1\n7 2 1 1 1\n8 1 1 2 100\n8 2 1 1 28\n", 3, true},
        {"a record cut short by the end of the file", clean + "7 1 1\n2", 3, true},
        {"trailing empty lines: fewer animals than counted", clean + "\n\n", 3, true},
        {"fewer animals than counted, no final line end",
         clean + "7 1 1 1 1\n7 2 1 1 1\n7 2 1 1 1\n7 2 1 1 1", 3, true},
        {"odd number of lines", clean + "7 1 1 1 1\n", 3, true},
        {"first line too short", "1 1 1\n1 2 1 1 1\n" + clean, 3, true},
    };
    for (const Case& c : cases) {
        const Outcome o = expect_same_reading(c.name, c.text, c.nsnp, small_blocks);
        EXPECT_EQ(!o.error.empty(), c.fails) << c.name << ": " << o.error;
    }
}

TEST_F(PhasesParallelTest, AFaultInTheMiddleOfAFileOfManyBlocks) {
    // 400 animals of 12 SNPs, about 21 kB: the fault lies many rounds in.
    for (const int fault_line : {1, 2, 401, 402, 799, 800}) {
        // Each line is 30 bytes: a three-digit identifier, the haplotype number and 12 codes.
        const std::string lines = animals(400, 12);
        std::size_t at = 0;
        for (int l = 1; l < fault_line; ++l) at = lines.find('\n', at) + 1;
        std::string text = lines;
        // Identifiers 101 to 500 take offsets 0 to 2 and a blank takes offset 3, so offset 4 is
        // always the haplotype number.
        text[at + 4] = 'x';  // the haplotype number
        const Outcome o = expect_same_reading("fault on line " + std::to_string(fault_line), text,
                                              12, {64, 100, 1000, 4096});
        EXPECT_NE(o.error.find("line " + std::to_string(fault_line) + ":"), std::string::npos)
            << fault_line << ": " << o.error;
    }
}

TEST_F(PhasesParallelTest, ALineOfFourMegabytes) {
    // Each line is "9 h" plus 2,000,000 items of two bytes and a line end: 4,000,004 bytes. Blocks
    // of 4096 bytes and 1 MiB are both far shorter than one line.
    const int nsnp = 2'000'000;
    std::string text;
    for (int h = 1; h <= 2; ++h) {
        text += "9 " + std::to_string(h);
        // Every fifth code is 2.
        for (int j = 0; j < nsnp; ++j) text += (j % 5 == 0) ? " 2" : " 1";
        text += "\n";
    }
    const Outcome o = expect_same_reading("a line of 4 MB", text, nsnp, {4096, 1 << 20, 1 << 23});
    EXPECT_TRUE(o.error.empty()) << o.error;
}

// A clean file in small blocks goes to the sequential reader only at its end.
TEST_F(PhasesParallelTest, ACleanFileIsReadWithoutTheSequentialReader) {
    // The file has 100 lines of 18 bytes, 1800 bytes in all, read on 4 threads in blocks of 64
    // bytes.
    const std::string text = animals(50, 6);
    dir_.write("phases", text);
    ff::Reader phases(dir_.file("phases"));
    genoinput::Genotypes g(50, 6);
    std::vector<std::int64_t> handed_over;
    // The callback records the reader's offset each time it is called and returns false.
    genoinput::phases_parallel::read(phases, g, 50, {4, 64}, [&] {
        handed_over.push_back(phases.offset());
        return false;
    });
    // Exactly one call, made at the end of the file, shows no earlier point was handed to the
    // sequential reader.
    EXPECT_EQ(handed_over, std::vector<std::int64_t>{std::ssize(text)});
    EXPECT_EQ(g.animals_read, 50);
    // ID[49] is the fiftieth animal, 100 + 50.
    EXPECT_EQ(g.ID[49], 150);
}

TEST_F(PhasesParallelTest, AFileCutShortAfterItsCountIsBadInput) {
    const std::string text = animals(40, 6);
    // The file is written again on each pass because the previous pass truncated it.
    for (const int threads : {1, 2, 8}) {
        dir_.write("phases", text);
        ff::Reader phases(dir_.file("phases"));
        const Reading how{threads, 64};
        // The count is taken from the whole file: 80 lines, 40 animals.
        const std::int32_t nanim = genoinput::count_animals(phases, "odd", how);
        // Halving 1440 bytes leaves 720, which is 40 whole lines and 20 animals. The reading then
        // meets the end of the file well before the counted 40 animals.
        std::filesystem::resize_file(dir_.file("phases"), text.size() / 2);
        try {
            genoinput::read_phases(phases, nanim, 6, how);
            ADD_FAILURE() << threads << " threads: no error";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("but the line count makes 40"), std::string::npos)
                << e.what();
        }
    }
}

TEST(PhasesReadingThreads, SmallFilesAndOneThreadReadSequentially) {
    // The OpenMP thread setting is global to the process, so it is restored at the end for later
    // tests.
    const int before = omp_get_max_threads();
    omp_set_num_threads(4);
    // These cases show, in order: a file one byte under threads::parallel_work stays on one
    // thread; 1 GiB gets all 4; 1.5 MiB in 1 MiB blocks holds three 512 KiB halves and gets 3
    // threads; and an asked-for count of 2 is taken even for 10 bytes.
    const std::int64_t large = std::int64_t{1} << 30;
    struct {
        Reading how;
        std::int64_t bytes;
        int threads;
    } cases[] = {
        {{}, threads::parallel_work - 1, 1},
        {{}, large, 4},
        {{0, std::size_t{1} << 20}, 3 << 19, 3},  // as many as there are half blocks
        {{2, 64}, 10, 2},                         // a count asked for is taken
    };
    for (const auto& c : cases)
        EXPECT_EQ(genoinput::phases_parallel::threads_for(c.how, c.bytes), c.threads);
    // With one OpenMP thread available, even a large file gets a single thread.
    omp_set_num_threads(1);
    EXPECT_EQ(genoinput::phases_parallel::threads_for({}, large), 1);
    omp_set_num_threads(before);
}

}  // namespace
