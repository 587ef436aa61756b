// The characters of the free format, shared by the record reader and the parsers that must
// take exactly the items it takes: the separators, the digits, and the 8-byte word test of
// the fast paths over genotype lines.
#pragma once

#include <bit>
#include <cstdint>

namespace liball::ff::chars {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
inline bool is_separator(char c) { return is_blank(c) || c == '\n'; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The fast paths take 8 bytes of text as one word whose low byte is the first character.
static_assert(std::endian::native == std::endian::little,
              "the 8-byte word reads of the free-format reader assume a little-endian machine");

inline constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FFULL;

// True when the 8 bytes (in memory order) are digit, blank, digit, blank, ...
inline bool four_digits_and_blanks(std::uint64_t w) {
    constexpr std::uint64_t odd_bytes = ~even_bytes;
    constexpr std::uint64_t high_bits = 0x0080008000800080ULL;
    if ((w & odd_bytes) != 0x2000200020002000ULL) return false;
    std::uint64_t t = w & even_bytes;
    bool at_least_0 = ((t + 0x0050005000500050ULL) & high_bits) == high_bits;
    bool at_most_9 = ((t + 0x0046004600460046ULL) & high_bits) == 0;
    return at_least_0 && at_most_9;
}

// The values of the four digits of such a word, in its even bytes.
inline std::uint64_t four_digit_values(std::uint64_t w) {
    return (w & even_bytes) - (even_bytes & 0x0030003000300030ULL);
}

}  // namespace liball::ff::chars
