// The command line of the programs, which take no arguments: they ask their questions on
// standard input and read and write files of fixed names in the working directory.
#pragma once

#include <optional>
#include <string_view>

namespace liball::arguments {

// What a program asks on standard input and which files of the working directory it reads
// and writes, each as a phrase of the usage line.
struct Usage {
    std::string_view asks;    // "the number of SNPs"
    std::string_view reads;   // "phases_tevo, freq_tevo and perf_tevo"
    std::string_view writes;  // "solutions.snp and solutions.anim"
};

// Nothing (std::nullopt) for a command line without arguments.  For one with any, writes the
// usage line on standard error and returns the exit status of bad input, before anything is
// asked or read:
//   <program>: usage: <program> < answers  (no arguments; asks on standard input for <asks>,
//   reads <reads> and writes <writes> in the working directory)
std::optional<int> refuse_any(int argc, std::string_view program, const Usage& usage);

}  // namespace liball::arguments
