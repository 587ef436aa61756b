// The Mersenne Twister MT19937: a uniform generator with its own state, independent of taus88.
#pragma once

#include <array>
#include <cstdint>

namespace liball::mt19937 {

inline constexpr int n_words = 624;

// The state: 624 words and the index of the next word to temper.  625 marks a state that
// was never seeded; 624 a seeded state whose next draw first generates a new block.
inline std::array<std::uint32_t, n_words> mt{};
inline std::int32_t mti = n_words + 1;

// Seeds by the 69069 rule: mt(i) = 69069 mt(i-1).
void sgrnd(std::int32_t seed);
// Seeds by the 1812433253 rule of the reference generator.
void init_genrand(std::int32_t s);
// (y + 0.5) 2^-32 for the next tempered word y: strictly between 0 and 1.
double grnd();

// The four shifts of the tempering.
constexpr std::uint32_t tshftu(std::uint32_t y) { return y >> 11; }
constexpr std::uint32_t tshfts(std::uint32_t y) { return y << 7; }
constexpr std::uint32_t tshftt(std::uint32_t y) { return y << 15; }
constexpr std::uint32_t tshftl(std::uint32_t y) { return y >> 18; }

// The twist's table of grnd: 0 or the matrix word, selected by the low bit.
inline constexpr std::array<std::uint32_t, 2> mag01 = {0x0u, 0x9908B0DFu};

}  // namespace liball::mt19937
