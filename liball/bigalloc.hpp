// Storage for large arrays.  From 4 MB on, an array gets an anonymous mapping of its own,
// aligned to 2 MB and marked for transparent huge pages: touching it for the first time
// then costs one page fault per 2 MB instead of one per 4 kB, which at gigabytes is a real
// part of a run.  Smaller arrays come from the C heap, as usual.
//
// Both kinds are released by the same deleter, which knows the size, so the owner is an
// ordinary std::unique_ptr that moves like any other.
//
// An array that cannot be had is NoRoom, which carries its size.  allocating() turns any
// memory that cannot be had into one message that says what, its size and its purpose.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace liball::bigalloc {

// Arrays of at least this many bytes are mapped.
inline constexpr std::size_t mapped_from = std::size_t{4} << 20;
// The size of a huge page, to which a mapping is aligned and rounded.
inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// Frees an array of `bytes` bytes made by this module (a mapping or heap memory, by size).
struct Release {
    std::size_t bytes = 0;
    void operator()(void* p) const noexcept;
};

template <class T>
using Ptr = std::unique_ptr<T[], Release>;

// An array of `bytes` bytes that could not be had (beyond_any_size: one whose size does not
// even fit in a size_t).
struct NoRoom : std::bad_alloc {
    explicit NoRoom(std::size_t size) : bytes(size) {}
    const char* what() const noexcept override { return "out of memory"; }
    std::size_t bytes;
};
inline constexpr std::size_t beyond_any_size = std::numeric_limits<std::size_t>::max();

// "50000000 bytes, 47.7 MiB": the size exactly and as a reader takes it in.
std::string size_text(std::size_t bytes);

// The size of an allocation that failed where nobody knows it (no allocation of 0 bytes
// fails).
inline constexpr std::size_t unknown_size = 0;
// The size that `failure` asked for: NoRoom's own, else `known`.
std::size_t size_asked(const std::bad_alloc& failure, std::size_t known = unknown_size);

// "out of memory: cannot allocate an array (<size>) for <purpose>": "memory" in place of the
// array where its size is unknown, no " for" part without a purpose, and a bare "out of
// memory" when neither is known.
std::string out_of_memory(std::size_t bytes, std::string_view purpose = {});
// SystemFailure with out_of_memory(bytes, purpose).
[[noreturn]] void cannot_allocate(std::string_view purpose, std::size_t bytes);

// make(), with memory that cannot be had reported as cannot_allocate(purpose, size): a
// bad_alloc, or a length_error (a standard container asked for more than it can hold).  The
// size is NoRoom's, else `bytes`: what the one allocation in make() asks for, where the caller
// knows it (a standard container's exception does not carry it).  An inner allocating()'s
// SystemFailure passes through unchanged, as its purpose is the more precise.
template <class Make>
auto allocating(std::string_view purpose, std::size_t bytes, Make make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc& failure) {
        cannot_allocate(purpose, size_asked(failure, bytes));
    } catch (const std::length_error&) {
        cannot_allocate(purpose, bytes);
    }
}

// The same for a make() whose allocations the caller does not count.
template <class Make>
auto allocating(std::string_view purpose, Make make) -> decltype(make()) {
    return allocating(purpose, unknown_size, std::move(make));
}

// `bytes` bytes, all zero; NoRoom when there is no room.
void* zeroed_bytes(std::size_t bytes);
// `bytes` bytes whose values are left unset (a mapping is zero all the same, at no cost).
void* unset_bytes(std::size_t bytes);
// count * size in bytes; NoRoom(beyond_any_size) when it does not fit in a size_t.
std::size_t array_bytes(std::size_t count, std::size_t size);
// Whether an array of this size is mapped (rather than taken from the heap).
inline bool is_mapped(std::size_t bytes) { return bytes >= mapped_from; }

// `count` elements of T, all zero bits (a number type: zero bits are 0).
template <class T>
Ptr<T> zeroed(std::size_t count) {
    static_assert(std::is_arithmetic_v<T>, "zero bytes must mean 0");
    const std::size_t bytes = array_bytes(count, sizeof(T));
    return Ptr<T>(static_cast<T*>(zeroed_bytes(bytes)), Release{bytes});
}

// `count` elements of T whose values are left unset, for arrays written before being read.
template <class T>
Ptr<T> unset(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> &&
                      std::is_trivially_destructible_v<T>,
                  "the elements are neither constructed nor destroyed");
    const std::size_t bytes = array_bytes(count, sizeof(T));
    return Ptr<T>(static_cast<T*>(unset_bytes(bytes)), Release{bytes});
}

// An owning array of `size()` elements of T, values unset, from the storage above.
template <class T>
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t count) : data_(unset<T>(count)), size_(count) {}
    Buffer(Buffer&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    Ptr<T> data_;
    std::size_t size_ = 0;
};

}  // namespace liball::bigalloc
