// What a program's pre-initialiser (a function in .preinit_array, which runs before any
// library's initialisation) may call: nothing here allocates on the heap or needs the C++
// library to have started.  The library registers no pre-initialiser itself; a program
// that needs one has it in its process/ folder.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace liball::start_up {

// A pre-initialiser: it takes main's arguments and the environment.  A program puts one
// in .preinit_array with [[gnu::used, gnu::section(".preinit_array")]] on a variable of
// this type.
using PreInitialiser = void (*)(int argc, char** argv, char** envp);

// The address space the programs' libraries (the C++ library, libgomp, OpenBLAS and
// libgfortran) take while they start, beyond what is mapped when a pre-initialiser runs.
// Measured with one thread of each kind: with less than about 140 KiB free, libgfortran's
// start-up crashes in its own out-of-memory path and libgomp's ends the process with a
// message of its own.  The rest is margin.
inline constexpr std::uint64_t libraries_start_room = std::uint64_t{512} << 10;

// Text in a fixed buffer, always ended by a NUL; what does not fit is cut.
template <std::size_t capacity>
class FixedText {
public:
    FixedText& operator<<(std::string_view s) {
        const std::size_t n = std::min(s.size(), capacity - 1 - size_);
        std::memcpy(text_ + size_, s.data(), n);
        size_ += n;
        text_[size_] = '\0';
        return *this;
    }
    FixedText& operator<<(std::uint64_t v) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    // KiB, rounded down ("468 KiB").
    FixedText& kib_of(std::uint64_t bytes) { return *this << (bytes >> 10) << " KiB"; }
    // MiB with one decimal ("2.7 MiB").
    FixedText& mib_of(std::uint64_t bytes) {
        constexpr std::uint64_t mib = std::uint64_t{1} << 20;
        const std::uint64_t tenths = (bytes * 10 + mib / 2) / mib;
        return *this << tenths / 10 << "." << tenths % 10 << " MiB";
    }
    char* data() { return text_; }
    std::string_view view() const { return {text_, size_}; }

private:
    char text_[capacity] = {};
    std::size_t size_ = 0;
};

// Writes text to standard error with plain system calls.
void write_error(std::string_view text);

// Under a limit on the address space, the room it leaves free now (threads.hpp
// free_address_space); nullopt without a limit.  Where the room is below
// libraries_start_room, ends the process with status 3 and "<program>: out of memory:
// cannot allocate memory for the libraries to start (512 KiB needed, 108 KiB left by the
// address-space limit of 46182400 bytes, 44.0 MiB)": the libraries would fail in ways of
// their own.
std::optional<std::uint64_t> free_room_or_end(std::string_view program);

}  // namespace liball::start_up
