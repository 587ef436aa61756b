// Fuzz target: korvat's input stage (answers, phases file, "freq_tevo", "perf_tevo"), up
// to the least-squares equations.  Input: the four parts separated by "@@".
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "fuzz_support.hpp"
#include "korvat/korvat.hpp"

namespace {

int input_stage() {
    korvat::Run run;
    korvat::set_up_equations(run, std::cin);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::run_program_input("korvat", input_stage, "phases_tevo_korvat", data, size);
}
