// The phases file counted and read on several threads, with the values, console lines and
// messages of the sequential reader.
//
// The file is read with pread in blocks of bounded size, one per thread at a time (never
// mapped: a file cut short while it is read gives InputError, not a signal).  A round cuts
// the file into byte ranges, several for each thread, which the threads take as they become
// free; a thread parses the lines that start in its range on a fast path that
// takes a line only when it holds one whole record of plain short integers (an identifier,
// a haplotype number and nsnp codes of -128..127 separated by blanks, tabs, commas or
// carriage returns; the rest of the line dropped).  One thread then walks the lines in file
// order and moves the animal counter; the sums are set and added in parallel, each animal
// by the thread that takes the range of its first line, and the lines that continue an
// animal of an earlier range by one thread in file order.  Anything the fast path does not decide
// (a record that continues on the next line, an empty line, another form of number, a line longer
// than half a block) and every fault (a refused haplotype number, a sum that leaves the range) is
// handed, from that line on, to the sequential reader until the end of the round, so that it gives
// the values and the message itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "liball/freeformat.hpp"

namespace genoinput {

class Genotypes;

namespace phases_parallel {

// Bytes of text that each thread holds at a time; a thread takes the lines that start in
// the first half of its block and may end in the second.
inline constexpr std::size_t default_block_bytes = std::size_t{1} << 19;

// How the phases file is read: threads 0 takes as many as the run's own loops (one for a
// file smaller than threads::parallel_work bytes and under a limit on the address space,
// where the blocks would take room that the arrays need); threads 1 is the sequential
// reader.
struct Reading {
    int threads = 0;
    std::size_t block_bytes = default_block_bytes;
};

// The threads that read a file of `bytes` bytes (at least 1).
int threads_for(const Reading& how, std::int64_t bytes);

// The size of the reader's file in bytes.
std::int64_t file_size(const liball::ff::Reader& file);

// The lines of the reader's file from its start, as Reader::count_records counts them
// (every '\n', and a last line without one), on `threads` threads.
std::int64_t count_lines(const liball::ff::Reader& file, int threads, std::size_t block_bytes);

// The animal counter after a line with haplotype number hap: 1 starts the next animal,
// which must be one of the nanim counted; any other number continues the current one,
// of which there must be one.  -1 when the line is refused.
inline std::int32_t counter_after(std::int32_t hap, std::int32_t counter, std::int32_t nanim) {
    if (hap == 1) return counter < nanim ? counter + 1 : -1;
    return counter > 0 ? counter : -1;
}

// Reads the lines of the phases file from the reader's position (the start of a line) to
// its end into g: the identifiers, the sums and the animal counter.  next_record reads one
// record with the sequential reader from the reader's position (false when the reading
// ends there); it reads what the fast path does not decide, and throws the messages.
void read(liball::ff::Reader& phases, Genotypes& g, std::int32_t nanim, const Reading& how,
          const std::function<bool()>& next_record);

}  // namespace phases_parallel
}  // namespace genoinput
