// Fuzz target: a whole pellum run on small inputs (answers, phases file, "freq_tevo",
// "perf_tevo"); most inputs end in the input stage.  Input: the four parts separated by "@@".
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pellum/pellum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::run_program_input("pellum", pellum::main_program, "phases_tevo", data,
                                          size);
}
