// How one item of a free-format line is written, and items joined into a line's text.
// Both the line writer and the error messages build on it.
#pragma once

#include <charconv>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace liball::items {

// Writes one item: a bool as T or F, a char as its character (the byte types signed and
// unsigned char are numbers), integers in decimal, reals in their shortest round-trip form,
// anything else as text, verbatim.
template <class T>
void put(std::ostream& out, const T& item) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        out << (item ? 'T' : 'F');
    } else if constexpr (std::is_same_v<U, char>) {
        out << item;
    } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, item);
        out.write(buf, res.ptr - buf);
    } else {
        out << std::string_view(item);
    }
}

// Writes the items separated by one blank, with no line end.
template <class... Items>
void put_joined(std::ostream& out, const Items&... items) {
    bool first = true;
    ((out << (first ? "" : " "), put(out, items), first = false), ...);
}

}  // namespace liball::items
