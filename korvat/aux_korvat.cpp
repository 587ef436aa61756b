#include "korvat/aux_korvat.hpp"

namespace liball::aux_korvat {

std::int32_t find_out(std::int32_t ival, std::span<const std::int32_t> ivec) {
    for (std::size_t i = 0; i < ivec.size(); ++i)
        if (ivec[i] == ival) return static_cast<std::int32_t>(i + 1);
    return 0;
}

}  // namespace liball::aux_korvat
