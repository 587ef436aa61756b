/*
 * Tests for liball::bigalloc, which hands out arrays of a given element count and maps them from
 * the size mapped_from upward. The smaps helpers read the process's own mappings, so a test can
 * check where a large array lies, that it carries the huge-page advice and that release unmaps all
 * of it. Size arithmetic throws NoRoom with the byte count, or with beyond_any_size when the count
 * cannot be held. allocating() turns NoRoom, bad_alloc and length errors from the call it wraps
 * into an out-of-memory system failure that names the size and the purpose. The later tests check
 * the input side's own arrays and Buffer's ownership on move.
 */
#include "liball/bigalloc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "genoinput/genoinput.hpp"
#include "liball/errors.hpp"
#include "liball/freeformat.hpp"
#include "support/address_space.hpp"
#include "support/tempdir.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bigalloc = liball::bigalloc;

namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

// Sizes on both sides of the point from which arrays are mapped.
const std::size_t sizes[] = {1,
                             4 * kib - 1,
                             100 * kib,
                             bigalloc::mapped_from - 1,
                             bigalloc::mapped_from,
                             bigalloc::mapped_from + 1,
                             7 * mib + 3};

bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// One line of /proc/self/smaps for the mapping that holds address p: its range and flags.
struct Mapping {
    // The half-open range [start, end) from the mapping's header line; both stay 0 when no mapping
    // holds the address.
    std::uintptr_t start = 0, end = 0;
    std::string flags;  // the VmFlags line, "" if there is no mapping at p
};

// Walks every line of smaps, and each header line decides whether the lines under it belong to the
// mapping that holds the address. A VmFlags line is kept only while inside that mapping, so the
// last such block wins and an address with no mapping gives an empty Mapping.
Mapping mapping_at(const void* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    Mapping found;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A header reads as "start-end perms ...", and its first colon (in the device field) comes
        // after a space; a field line such as "AnonHugePages:   0 kB" may still parse a hex digit,
        // but its colon comes before any space, so it is not taken for a header.
        if (head >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            inside = start <= address && address < end;
            if (inside) found = {start, end, ""};
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.flags = line;
        }
    }
    return found;
}

// Matches whole words only, so a flag name is never found inside a longer one.
bool has_flag(const std::string& vm_flags, const char* flag) {
    std::istringstream words(vm_flags);
    for (std::string w; words >> w;)
        if (w == flag) return true;
    return false;
}

// Filling a block of the same size with 0xA5 and freeing it first means that a reused block would
// show nonzero bytes unless zeroed() clears it; the deleter must also record the byte count asked
// for.
TEST(BigallocZeroed, EveryByteIsZeroAtEachSizeEvenAfterReuse) {
    for (std::size_t n : sizes) {
        {
            auto dirty = bigalloc::zeroed<unsigned char>(n);
            std::memset(dirty.get(), 0xA5, n);
        }  // freed dirty: a heap allocator may hand the same bytes out again
        auto p = bigalloc::zeroed<unsigned char>(n);
        ASSERT_NE(p.get(), nullptr) << n;
        EXPECT_TRUE(all_zero(p.get(), n)) << n << " bytes";
        EXPECT_EQ(p.get_deleter().bytes, n);
    }
}

// The threshold is in bytes: mapped_from / 8 doubles give exactly mapped_from bytes and are
// mapped, and one double fewer falls below it; zero elements give a null pointer.
TEST(BigallocZeroed, ElementCountScalesByTheElementSize) {
    auto p = bigalloc::zeroed<double>(bigalloc::mapped_from / sizeof(double));
    EXPECT_EQ(p.get_deleter().bytes, bigalloc::mapped_from);
    EXPECT_TRUE(bigalloc::is_mapped(p.get_deleter().bytes));
    auto q = bigalloc::zeroed<double>(bigalloc::mapped_from / sizeof(double) - 1);
    EXPECT_FALSE(bigalloc::is_mapped(q.get_deleter().bytes));
    EXPECT_EQ(bigalloc::zeroed<double>(0).get(), nullptr);
}

// The "hg" word in VmFlags marks memory advised for huge pages; without transparent huge pages
// there is nothing to check.
TEST(BigallocMapping, LargeArraysLieOnHugePageBoundariesAndAreAdvised) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    for (std::size_t n : {bigalloc::mapped_from, 7 * mib + 3, 64 * mib}) {
        auto p = bigalloc::zeroed<unsigned char>(n);
        const auto start = reinterpret_cast<std::uintptr_t>(p.get());
        EXPECT_EQ(start % bigalloc::huge_page, 0u) << n;
        const Mapping m = mapping_at(p.get());
        EXPECT_LE(m.start, start) << n;
        EXPECT_GE(m.end, start + n) << n;
        EXPECT_TRUE(has_flag(m.flags, "hg")) << n << " bytes: " << m.flags;
    }
}

TEST(BigallocMapping, SmallArraysAreNotAdvised) {
    auto p = bigalloc::zeroed<unsigned char>(bigalloc::mapped_from - 1);
    EXPECT_FALSE(has_flag(mapping_at(p.get()).flags, "hg"));
}

// The mapping is rounded up to whole huge pages, so its last byte is pages * huge_page - 1 past
// the start; the first and last bytes sharing one mapping start shows that a single mapping spans
// the rounded size, and after reset neither address lies in any mapping.
TEST(BigallocMapping, ReleaseUnmapsTheWholeMapping) {
    for (std::size_t n : {bigalloc::mapped_from, 5 * mib + 1}) {
        auto p = bigalloc::unset<unsigned char>(n);
        // The mapping ends on a huge-page boundary, past the last byte asked for.
        const std::size_t pages = (n + bigalloc::huge_page - 1) / bigalloc::huge_page;
        const unsigned char* first = p.get();
        const unsigned char* last = p.get() + pages * bigalloc::huge_page - 1;
        ASSERT_EQ(mapping_at(last).start, mapping_at(first).start) << n;
        p.reset();
        EXPECT_EQ(mapping_at(first).flags, "") << n;
        EXPECT_EQ(mapping_at(last).flags, "") << n;
    }
}

// The size that could not be had, or beyond_any_size where it does not fit in a size_t.
template <class Make>
std::size_t no_room_for(Make make) {
    // Returns 0 when make throws nothing; exceptions other than NoRoom propagate and fail the
    // test.
    try {
        make();
    } catch (const bigalloc::NoRoom& e) {
        return e.bytes;
    }
    return 0;
}

TEST(BigallocSizes, ASizeBeyondAnyMemoryIsNoRoomWithTheSize) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    // (max / 2 + 1) * 2 exceeds max, whereas max / 8 * 8 still fits and is returned as the
    // product.
    EXPECT_EQ(no_room_for([&] { bigalloc::array_bytes(max / 2 + 1, 2); }),
              bigalloc::beyond_any_size);
    EXPECT_EQ(bigalloc::array_bytes(max / 8, 8), max / 8 * 8);
    EXPECT_EQ(no_room_for([&] { bigalloc::zeroed<double>(max / 4); }),  // bytes overflow
              bigalloc::beyond_any_size);
    EXPECT_EQ(no_room_for([&] { bigalloc::zeroed<double>(max / 16); }),  // no such memory
              max / 16 * 8);
    // max - 1 bytes fit, but rounding them up to whole pages does not; the size reported is still
    // the one asked for.
    EXPECT_EQ(no_room_for([&] { bigalloc::unset<char>(max - 1); }), max - 1);  // rounding overflows
    EXPECT_EQ(no_room_for([&] { bigalloc::Buffer<float>(max / 8); }), max / 8 * 4);
    // NoRoom is caught as a std::bad_alloc too.
    EXPECT_THROW(bigalloc::zeroed<double>(max / 16), std::bad_alloc);  // still a bad_alloc
}

// Below 1024 only the bytes are shown; from 1024 on, one decimal in the largest binary unit
// reached, e.g. 50000000 / 1048576 = 47.68, shown as 47.7 MiB.
TEST(BigallocSizes, SizeTextGivesTheBytesAndAReadableUnit) {
    const struct {
        std::size_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1024 bytes, 1.0 KiB"},
        {50000000, "50000000 bytes, 47.7 MiB"},
        {std::size_t{3} << 30, "3221225472 bytes, 3.0 GiB"},
        {bigalloc::beyond_any_size, "more bytes than a size_t holds"},
    };
    for (const auto& c : cases) EXPECT_EQ(bigalloc::size_text(c.bytes), c.text) << c.bytes;
}

// What allocating() reports for each way memory cannot be had: the size from NoRoom, else
// the caller's, else none; the purpose, where there is one; an inner allocating()'s message
// kept whole.
TEST(BigallocAllocating, NamesWhatItsSizeAndItsPurpose) {
    // Here max / 2 is 9223372036854775807, shown as 8.0 EiB.
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"NoRoom", [] { bigalloc::allocating("G", [] { throw bigalloc::NoRoom(50000000); }); },
         "out of memory: cannot allocate an array (50000000 bytes, 47.7 MiB) for G"},
        {"no such mapping",
         [&] { bigalloc::allocating("G", [&] { bigalloc::zeroed<char>(max / 2); }); },
         "out of memory: cannot allocate an array (9223372036854775807 bytes, 8.0 EiB) for G"},
        {"NoRoom's size before the caller's",
         [] { bigalloc::allocating("G", 8, [] { throw bigalloc::NoRoom(3000000); }); },
         "out of memory: cannot allocate an array (3000000 bytes, 2.9 MiB) for G"},
        {"a size beyond size_t",
         [] { bigalloc::allocating("G", [] { bigalloc::array_bytes(max, 2); }); },
         "out of memory: cannot allocate an array (more bytes than a size_t holds) for G"},
        {"bad_alloc of a known size",
         [] { bigalloc::allocating("ID", 4000, [] { throw std::bad_alloc(); }); },
         "out of memory: cannot allocate an array (4000 bytes, 3.9 KiB) for ID"},
        {"bad_alloc, size unknown",
         [] { bigalloc::allocating("G", [] { throw std::bad_alloc(); }); },
         "out of memory: cannot allocate memory for G"},
        {"a container too long, size known",
         [] {
             // A vector longer than max_size throws a length error, not bad_alloc, and it is still
             // reported as out of memory; the caller's 16 bytes are below 1024, so no unit
             // follows.
             bigalloc::allocating("FREQ", 16, [] {
                 return std::vector<double>(std::vector<double>().max_size() + 1);
             });
         },
         "out of memory: cannot allocate an array (16 bytes) for FREQ"},
        {"a container too long, size unknown",
         [] {
             bigalloc::allocating(
                 "FREQ", [] { return std::vector<double>(std::vector<double>().max_size() + 1); });
         },
         "out of memory: cannot allocate memory for FREQ"},
        {"no purpose", [] { bigalloc::allocating({}, [] { throw bigalloc::NoRoom(1024); }); },
         "out of memory: cannot allocate an array (1024 bytes, 1.0 KiB)"},
        {"nothing known", [] { bigalloc::allocating({}, [] { throw std::bad_alloc(); }); },
         "out of memory"},
        {"the inner purpose",
         [] {
             // The inner failure already names its own purpose and size; the outer call passes
             // that message on unchanged instead of naming "the genotypes".
             bigalloc::allocating("the genotypes", [] {
                 bigalloc::allocating("the genotype sums", 100, [] { throw std::bad_alloc(); });
             });
         },
         "out of memory: cannot allocate an array (100 bytes) for the genotype sums"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::thrown_by(c.call), testsupport::system_failure(c.message)) << c.name;
}

TEST(BigallocAllocating, PassesValuesAndOtherFailuresThrough) {
    // The wrapped call's value is returned as it stands, and any exception that is not an
    // allocation failure goes through unchanged.
    EXPECT_EQ(bigalloc::allocating("G", [] { return 42; }), 42);
    EXPECT_EQ(bigalloc::allocating("G", 8, [] { return std::vector<int>(2, 7); }),
              std::vector<int>(2, 7));
    const auto other_failure = [] {
        bigalloc::allocating("G", [] { throw std::out_of_range("vector index"); });
    };
    EXPECT_THROW(other_failure(), std::out_of_range);
}

// ---- the arrays of the input side, run short in a child process ----

using testsupport::failure_message_within;
using testsupport::under_address_sanitizer;

// Each array of the input side, when it cannot be had, names its size and its purpose.  The
// arrays are far larger than the free room that the heap may keep from earlier tests.
TEST(BigallocInputArrays, EachNamesItsSizeAndItsPurposeWhenItCannotBeHad) {
    // These arrays are meant to fail; under AddressSanitizer a failed new ends the process instead
    // of throwing.
    if (under_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer ends the process where new cannot be served";
    namespace ff = liball::ff;
    testsupport::TempDir dir;
    const std::string phases = dir.file("phases");
    dir.write("phases", "");
    // A 100 MiB sparse file lets the reader ask for a 64 MiB block without writing that much data.
    std::filesystem::resize_file(phases, 100 * mib);  // sparse: a block of 64 MiB to read
    dir.write("freq", "0.5\n");
    // Opened here, outside the failing call, so only read_freq's own array is under test.
    ff::Reader freq(dir.file("freq"));
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { ff::Reader r(phases, 64 * mib); },
         "an array (67108864 bytes, 64.0 MiB) for reading " + phases},
        {[] { genoinput::Genotypes g(10000, 10000); },
         "an array (100000000 bytes, 95.4 MiB) for the genotype sums"},
        {[] { genoinput::Genotypes g(50000000, 0); },
         "an array (200000000 bytes, 190.7 MiB) for the animal identifiers"},
        {[&] { genoinput::read_freq(freq, 20000000); },
         "an array (160000000 bytes, 152.6 MiB) for the allele frequencies"},
    };
    // Expected sizes follow from the counts: 10000 * 10000 one-byte sums are 100000000 bytes (95.4
    // MiB), 50000000 four-byte identifiers are 200000000 bytes, and 20000000 eight-byte
    // frequencies are 160000000 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(failure_message_within(mib, c.call),
                  "out of memory: cannot allocate " + c.message);
}

// The lowest file descriptor not in use (the one the next open takes).
int lowest_free_descriptor() {
    // open takes the lowest free descriptor; closing it at once leaves that descriptor free again,
    // and -1 comes back if open fails.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// A Reader whose block cannot be had closes the file it opened: it throws only once the
// descriptor is free again, so a file left open gives no message.
TEST(BigallocInputArrays, AReaderWhoseBlockCannotBeHadClosesItsFile) {
    if (under_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer ends the process where new cannot be served";
    testsupport::TempDir dir;
    const std::string phases = dir.file("phases");
    dir.write("phases", "");
    std::filesystem::resize_file(phases, 100 * mib);
    const auto read_and_close = [&] {
        // Measured before the Reader opens its file, so after a failure the same number is free
        // again only if the Reader closed that file.
        const int free_before = lowest_free_descriptor();
        try {
            liball::ff::Reader r(phases, 64 * mib);
        } catch (const liball::SystemFailure&) {
            // Otherwise the failure is swallowed, no message comes out and the expectation below
            // fails.
            if (lowest_free_descriptor() == free_before) throw;
        }
    };
    EXPECT_EQ(failure_message_within(mib, read_and_close),
              "out of memory: cannot allocate an array (67108864 bytes, 64.0 MiB) for reading " +
                  phases);
}

// The two sizes lie below and above mapped_from in bytes, so both allocation paths are filled
// through every index and moved.
TEST(BigallocBuffer, HoldsItsSizeWritableThroughoutAndMovesItsOwnership) {
    for (std::size_t n : {std::size_t{10}, bigalloc::mapped_from / sizeof(int) + 10}) {
        bigalloc::Buffer<int> b(n);
        ASSERT_EQ(b.size(), n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<int>(i);
        const int* data = b.data();

        // Moving hands over the pointer and the size, and leaves the source empty with a null
        // pointer.
        bigalloc::Buffer<int> moved(std::move(b));
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(moved.size(), n);
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(b.data(), nullptr);

        bigalloc::Buffer<int> assigned(3);
        // Move assignment replaces the three-element buffer's contents with the moved one's and
        // empties the source.
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), data);
        EXPECT_EQ(assigned[n - 1], static_cast<int>(n - 1));
        EXPECT_EQ(moved.size(), 0u);
    }
}

}  // namespace
