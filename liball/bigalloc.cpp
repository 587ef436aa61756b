#include "liball/bigalloc.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>

#include "liball/errors.hpp"

namespace liball::bigalloc {

namespace {

// The length of the mapping that holds `bytes` bytes: whole huge pages.
std::size_t mapping_length(std::size_t bytes) {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

// A fresh zero mapping of mapping_length(bytes) bytes that starts on a huge-page boundary.
// The kernel aligns only to 4 kB, so one huge page more is mapped and the ends around the
// aligned part are given back.
void* aligned_mapping(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) throw NoRoom(bytes);
    const std::size_t length = mapping_length(bytes);
    void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw NoRoom(bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    const std::size_t head = aligned - start;
    if (head > 0) munmap(raw, head);
    if (huge_page - head > 0) munmap(reinterpret_cast<void*>(aligned + length), huge_page - head);
    void* p = reinterpret_cast<void*>(aligned);
    // Refused where the kernel has no transparent huge pages: small pages serve as well.
    madvise(p, length, MADV_HUGEPAGE);
    return p;
}

}  // namespace

std::string size_text(std::size_t bytes) {
    if (bytes == beyond_any_size) return "more bytes than a size_t holds";
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double size = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (size >= 1024.0 && unit + 1 < std::size(units)) {
        size /= 1024.0;
        ++unit;
    }
    const std::string exact = std::to_string(bytes) + " bytes";
    if (unit == 0) return exact;
    char scaled[32];
    std::snprintf(scaled, sizeof scaled, "%.1f %s", size, units[unit]);
    return exact + ", " + scaled;
}

std::size_t size_asked(const std::bad_alloc& failure, std::size_t known) {
    const auto* no_room = dynamic_cast<const NoRoom*>(&failure);
    return no_room ? no_room->bytes : known;
}

std::string out_of_memory(std::size_t bytes, std::string_view purpose) {
    const bool sized = bytes != unknown_size;
    if (!sized && purpose.empty()) return "out of memory";
    std::string text = "out of memory: cannot allocate ";
    text += sized ? "an array (" + size_text(bytes) + ")" : "memory";
    if (!purpose.empty()) text += " for " + std::string(purpose);
    return text;
}

void cannot_allocate(std::string_view purpose, std::size_t bytes) {
    throw SystemFailure(out_of_memory(bytes, purpose));
}

std::size_t array_bytes(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) throw NoRoom(beyond_any_size);
    return bytes;
}

void* zeroed_bytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (is_mapped(bytes)) return aligned_mapping(bytes);
    void* p = std::calloc(bytes, 1);
    if (!p) throw NoRoom(bytes);
    return p;
}

void* unset_bytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (is_mapped(bytes)) return aligned_mapping(bytes);
    void* p = std::malloc(bytes);
    if (!p) throw NoRoom(bytes);
    return p;
}

void Release::operator()(void* p) const noexcept {
    if (!p) return;
    if (is_mapped(bytes))
        munmap(p, mapping_length(bytes));
    else
        std::free(p);
}

}  // namespace liball::bigalloc
