/*
 * Implements MT19937: grnd regenerates the 624-word state in blocks, tempers one word per draw and
 * maps it into (0,1). Either seeding routine resets the state, and a draw before any seeding seeds
 * with 4357.
 */
#include "liball/mt19937.hpp"

namespace liball::mt19937 {

namespace {

constexpr int m_shift = 397;
constexpr std::uint32_t upper_mask = 0x80000000u;
constexpr std::uint32_t lower_mask = 0x7FFFFFFFu;

std::uint32_t twist(std::uint32_t hi_word, std::uint32_t lo_word, std::uint32_t far_word) {
    std::uint32_t y = (hi_word & upper_mask) | (lo_word & lower_mask);
    return far_word ^ (y >> 1) ^ mag01[y & 1u];
}

// Generates the next block of 624 words.
void generate_block() {
    int k = 0;
    // Words up to index 226 twist with a partner 397 ahead that is still old; later words wrap to
    // words already regenerated, and the last one pairs with the new mt[0].
    for (; k < n_words - m_shift; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + m_shift]);
    for (; k < n_words - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + (m_shift - n_words)]);
    mt[n_words - 1] = twist(mt[n_words - 1], mt[0], mt[m_shift - 1]);
    mti = 0;
}

}  // namespace

void sgrnd(std::int32_t seed) {
    mt[0] = static_cast<std::uint32_t>(seed);
    for (int i = 1; i < n_words; ++i) mt[i] = 69069u * mt[i - 1];
    mti = n_words;
}

void init_genrand(std::int32_t s) {
    mt[0] = static_cast<std::uint32_t>(s);
    for (int i = 1; i < n_words; ++i)
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    mti = n_words;
}

double grnd() {
    if (mti >= n_words) {
        if (mti == n_words + 1) sgrnd(4357);
        generate_block();
    }
    std::uint32_t y = mt[mti++];
    y ^= tshftu(y);
    y ^= tshfts(y) & 0x9D2C5680u;
    y ^= tshftt(y) & 0xEFC60000u;
    y ^= tshftl(y);
    // Adding 0.5 keeps the result off both ends: y = 0 gives 2^-33.
    return (static_cast<double>(y) + 0.5) * 0x1p-32;
}

}  // namespace liball::mt19937
