#include "liball/bigalloc.hpp"

#include "liball/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <utility>

namespace bigalloc = liball::bigalloc;

namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

// Sizes on both sides of the point from which arrays are mapped.
const std::size_t sizes[] = {1, 4 * kib - 1, 100 * kib, bigalloc::mapped_from - 1,
                             bigalloc::mapped_from, bigalloc::mapped_from + 1, 7 * mib + 3};

bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// One line of /proc/self/smaps for the mapping that holds address p: its range and flags.
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string flags;  // the VmFlags line, "" if there is no mapping at p
};

Mapping mapping_at(const void* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    Mapping found;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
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

bool has_flag(const std::string& vm_flags, const char* flag) {
    std::istringstream words(vm_flags);
    for (std::string w; words >> w;)
        if (w == flag) return true;
    return false;
}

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

TEST(BigallocZeroed, ElementCountScalesByTheElementSize) {
    auto p = bigalloc::zeroed<double>(bigalloc::mapped_from / sizeof(double));
    EXPECT_EQ(p.get_deleter().bytes, bigalloc::mapped_from);
    EXPECT_TRUE(bigalloc::is_mapped(p.get_deleter().bytes));
    auto q = bigalloc::zeroed<double>(bigalloc::mapped_from / sizeof(double) - 1);
    EXPECT_FALSE(bigalloc::is_mapped(q.get_deleter().bytes));
    EXPECT_EQ(bigalloc::zeroed<double>(0).get(), nullptr);
}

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
    try {
        make();
    } catch (const bigalloc::NoRoom& e) {
        return e.bytes;
    }
    return 0;
}

TEST(BigallocSizes, ASizeBeyondAnyMemoryIsNoRoomWithTheSize) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(no_room_for([&] { bigalloc::array_bytes(max / 2 + 1, 2); }),
              bigalloc::beyond_any_size);
    EXPECT_EQ(bigalloc::array_bytes(max / 8, 8), max / 8 * 8);
    EXPECT_EQ(no_room_for([&] { bigalloc::zeroed<double>(max / 4); }),  // bytes overflow
              bigalloc::beyond_any_size);
    EXPECT_EQ(no_room_for([&] { bigalloc::zeroed<double>(max / 16); }),  // no such memory
              max / 16 * 8);
    EXPECT_EQ(no_room_for([&] { bigalloc::unset<char>(max - 1); }), max - 1);  // rounding overflows
    EXPECT_EQ(no_room_for([&] { bigalloc::Buffer<float>(max / 8); }), max / 8 * 4);
    EXPECT_THROW(bigalloc::zeroed<double>(max / 16), std::bad_alloc);  // still a bad_alloc
}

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

// What allocating() reports for each way an allocation fails, and a value passed through.
TEST(BigallocAllocating, NamesThePurposeAndTheSizeThatCouldNotBeHad) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const struct {
        void (*make)();
        const char* message;
    } cases[] = {
        {[] { throw bigalloc::NoRoom(50000000); },
         "out of memory: cannot allocate an array (50000000 bytes, 47.7 MiB) for G"},
        {[] { bigalloc::zeroed<char>(max / 2); },
         "out of memory: cannot allocate an array (9223372036854775807 bytes, 8.0 EiB) for G"},
        {[] { throw std::bad_alloc(); }, "out of memory: cannot allocate memory for G"},
    };
    for (const auto& c : cases) {
        try {
            bigalloc::allocating("G", c.make);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const liball::SystemFailure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(bigalloc::allocating("G", [] { return 42; }), 42);
}

TEST(BigallocBuffer, HoldsItsSizeWritableThroughoutAndMovesItsOwnership) {
    for (std::size_t n : {std::size_t{10}, bigalloc::mapped_from / sizeof(int) + 10}) {
        bigalloc::Buffer<int> b(n);
        ASSERT_EQ(b.size(), n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<int>(i);
        const int* data = b.data();

        bigalloc::Buffer<int> moved(std::move(b));
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(moved.size(), n);
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(b.data(), nullptr);

        bigalloc::Buffer<int> assigned(3);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), data);
        EXPECT_EQ(assigned[n - 1], static_cast<int>(n - 1));
        EXPECT_EQ(moved.size(), 0u);
    }
}

}  // namespace
