// Shared pieces of the fuzz targets: splitting one fuzz input into parts, and running a
// program body in-process, in a private working directory (the test support's), with its
// console and standard input swapped for memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "liball/freeformat.hpp"
#include "liball/run.hpp"
#include "support/console.hpp"
#include "support/tempdir.hpp"

namespace fuzzsupport {

// The parts of a fuzz input are separated by this text (it is neither a number nor a
// separator of the free format, so it never joins two parts' items).
inline constexpr std::string_view part_separator = "@@";

// Splits the input at every separator.  A missing part is absent (std::nullopt), which
// for a file means that the file does not exist.
inline std::vector<std::optional<std::string>> split_parts(const std::uint8_t* data,
                                                           std::size_t size, std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::optional<std::string>> parts(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = rest.find(part_separator);
        if (i + 1 == count || at == std::string_view::npos) {
            parts[i] = std::string(rest);
            break;
        }
        parts[i] = std::string(rest.substr(0, at));
        rest.remove_prefix(at + part_separator.size());
    }
    return parts;
}

// Number of lines a reader can see in text: every line end closes one, and a last line
// without its line end counts too.
inline std::size_t line_count(std::string_view text) {
    const auto ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The first integer of the first record of text as the programs' reader takes it, if any.
inline std::optional<std::int32_t> first_answer(const std::string& text) {
    std::istringstream in(text);
    liball::ff::Reader reader(in, "standard input");
    std::int32_t v = 0;
    if (!reader.try_read(v)) return std::nullopt;
    return v;
}

// A part of the input as a file of dir; an absent part leaves the file missing.
inline void put_part(const testsupport::TempDir& dir, const std::string& name,
                     const std::optional<std::string>& text) {
    if (text) dir.write(name, *text);
}

// While it lives: the system's console, std::cout and std::cerr go to memory, and std::cin
// reads the given text.
class QuietRun {
public:
    explicit QuietRun(const std::string& standard_input) : input_(standard_input) {
        cin_ = std::cin.rdbuf(&input_);
        std::cin.clear();
        cout_ = std::cout.rdbuf(&output_);
        cerr_ = std::cerr.rdbuf(&output_);
    }
    ~QuietRun() {
        std::cin.rdbuf(cin_);
        std::cin.clear();
        std::cout.rdbuf(cout_);
        std::cerr.rdbuf(cerr_);
    }
    QuietRun(const QuietRun&) = delete;
    QuietRun& operator=(const QuietRun&) = delete;

private:
    testsupport::ConsoleCapture console_;
    std::stringbuf input_, output_;
    std::streambuf *cin_, *cout_, *cerr_;
};

}  // namespace fuzzsupport

namespace fuzzsupport {

// Largest inputs the program targets let through, so that every input runs in little
// memory and time: the arrays of a run grow with the number of SNPs times the animals.
inline constexpr std::int32_t max_snps = 64;
inline constexpr std::size_t max_lines = 128;

// Runs a program body in-process, as its main() would, on one fuzz input split into the
// answers on standard input, the phases file, "freq_tevo" and "perf_tevo", in a private
// working directory.  The ends of a run that the program defines (done, RunEnded,
// InputError, out of memory, a file that cannot be written) are all fine; a program fault
// (status 4: a broken contract or any other exception) aborts, and the sanitizers report
// any fault.  Returns -1 for inputs beyond the limits, which
// libFuzzer then keeps out of its corpus.
inline int run_program_input(const char* program, int (*body)(), const std::string& phases_name,
                             const std::uint8_t* data, std::size_t size) {
    // One directory for the whole run: the files of each input replace the last one's.
    static testsupport::TempDir dir;
    const auto parts = split_parts(data, size, 4);
    const std::string& answers = *parts[0];
    const auto nsnp = first_answer(answers);
    if (nsnp && *nsnp > max_snps) return -1;
    if (parts[1] && line_count(*parts[1]) > max_lines) return -1;
    if (parts[3] && line_count(*parts[3]) > max_lines) return -1;

    dir.clear();
    put_part(dir, phases_name, parts[1]);
    put_part(dir, "freq_tevo", parts[2]);
    put_part(dir, "perf_tevo", parts[3]);
    // Only for the run of one input: libFuzzer itself reads and writes relative paths
    // (corpus, crash files) between runs.
    testsupport::WorkingDirectory in_dir(dir);
    QuietRun quiet(answers);
    if (liball::status_of_run(program, body) == liball::exit_status::program_fault) std::abort();
    return 0;
}

}  // namespace fuzzsupport
