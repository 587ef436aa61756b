#include "genoinput/phases_parallel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "genoinput/genoinput.hpp"
#include "liball/bigalloc.hpp"
#include "liball/errors.hpp"
#include "liball/freeformat_chars.hpp"
#include "liball/threads.hpp"

namespace genoinput::phases_parallel {

using namespace liball;
using ff::chars::is_blank;
using ff::chars::is_digit;
using ff::chars::is_separator;

namespace {

// The part of a block that holds the lines a thread takes: the first half.
std::int64_t range_bytes(std::size_t block_bytes) {
    return static_cast<std::int64_t>(std::max<std::size_t>(block_bytes / 2, 1));
}

[[noreturn]] void cannot_read(const ff::Reader& file) {
    throw SystemFailure(with_cause("cannot read input file \"" + file.name() + "\"", errno));
}

// Reads `bytes` bytes at `offset` into `to`.  A file that ends before them was cut short
// after its size was taken: InputError.
void read_exactly(const ff::Reader& file, char* to, std::size_t bytes, std::int64_t offset) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(file.descriptor(), to + done, bytes - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) cannot_read(file);
        if (got == 0)
            throw InputError(joined(file.name() + ":", "the file was cut short while it was read",
                                    "(it ends at byte", offset + static_cast<std::int64_t>(done),
                                    "of", offset + static_cast<std::int64_t>(bytes), "expected)"));
        done += static_cast<std::size_t>(got);
    }
}

// The arrays of the reading: one array for the blocks of every thread (and one for the codes
// of every range), so that a large one gets huge pages; left unset, as pread and the parsing
// write each byte before it is read.
template <class T>
bigalloc::Ptr<T> reading_array(const ff::Reader& file, std::string_view what, std::size_t count) {
    return bigalloc::allocating(std::string(what) + " of reading " + file.name(), count * sizeof(T),
                                [&] { return bigalloc::unset<T>(count); });
}

int this_thread() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Runs body(item, thread) for item = 0..items-1 on `threads` threads, items taken as threads
// become free (so that a thread held up by a busy machine holds up one item, not a share);
// the exception of the first item that threw one is thrown afterwards.
template <class Body>
void for_each_item(int threads, std::int64_t items, Body body) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(items));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t k = 0; k < items; ++k) {
        try {
            body(k, this_thread());
        } catch (...) {
            errors[static_cast<std::size_t>(k)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// A text buffer of `bytes` for each of n threads, thread t's at t * bytes.
struct ThreadTexts {
    ThreadTexts(const ff::Reader& file, int n, std::size_t bytes_each)
        : bytes(bytes_each),
          threads(n),
          all(reading_array<char>(file, "the blocks", static_cast<std::size_t>(n) * bytes_each)) {}
    char* of(int thread) const { return all.get() + static_cast<std::size_t>(thread) * bytes; }
    std::size_t bytes = 0;
    int threads = 0;
    bigalloc::Ptr<char> all;
};

// The line ends among n bytes (memchr is the C library's fastest scan).
std::int64_t line_ends(const char* text, std::size_t n) {
    std::int64_t count = 0;
    const char* const end = text + n;
    for (const char* p = text; p < end; ++count) {
        const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!newline) break;
        p = static_cast<const char*>(newline) + 1;
    }
    return count;
}

}  // namespace

int threads_for(const Reading& how, std::int64_t bytes) {
    if (how.threads > 0) return how.threads;
    if (bytes < threads::parallel_work || threads::address_space_limit() != 0) return 1;
    const std::int64_t half = range_bytes(how.block_bytes);
    const std::int64_t ranges = (bytes + half - 1) / half;
    return static_cast<int>(std::clamp<std::int64_t>(ranges, 1, threads::own_threads()));
}

std::int64_t file_size(const ff::Reader& file) {
    struct stat st;
    if (::fstat(file.descriptor(), &st) != 0) cannot_read(file);
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t count_lines(const ff::Reader& file, int threads, std::size_t block_bytes) {
    const std::int64_t size = file_size(file);
    if (size == 0) return 0;
    const auto block = static_cast<std::int64_t>(std::max<std::size_t>(block_bytes, 1));
    const std::int64_t blocks = (size + block - 1) / block;
    const int n = static_cast<int>(std::clamp<std::int64_t>(blocks, 1, std::max(threads, 1)));
    const ThreadTexts texts(file, n, static_cast<std::size_t>(block));
    std::vector<std::int64_t> ends(static_cast<std::size_t>(n), 0);
    bool ends_with_newline = false;
    for_each_item(n, blocks, [&](std::int64_t b, int t) {
        char* text = texts.of(t);
        const std::int64_t offset = b * block;
        const auto bytes = static_cast<std::size_t>(std::min(block, size - offset));
        read_exactly(file, text, bytes, offset);
        ends[static_cast<std::size_t>(t)] += line_ends(text, bytes);
        if (b == blocks - 1) ends_with_newline = text[bytes - 1] == '\n';
    });
    std::int64_t lines = ends_with_newline ? 0 : 1;
    for (const std::int64_t e : ends) lines += e;
    return lines;
}

namespace {

// A place in the file: the start of a line, and its number.
struct Position {
    std::int64_t offset = 0;
    std::int64_t line = 1;
};

// One line of the phases file that the fast path took as one whole record.
struct Line {
    std::int64_t start = 0, end = 0;  // file offsets of its first byte and of the next line
    bool ends_with_newline = true;    // false for a last line without a line end
    std::int32_t id = 0, hap = 0;
    // Set by the walk in file order:
    std::int64_t number = 0;     // line number
    std::int32_t animal = 0;     // the animal it belongs to (0-based)
    bool starts_animal = false;  // its haplotype number started the animal
};

// What a round holds of one range: the lines that start in it, with their codes (nsnp for
// each line, in line order).  Each line of nsnp codes takes at least 2 nsnp + 3 bytes, so a
// range of R bytes holds the codes of at most R / 2 + nsnp (codes_in_range).
std::size_t codes_in_range(std::int64_t range, std::size_t nsnp) {
    return static_cast<std::size_t>(range) / 2 + nsnp;
}

struct Block {
    explicit Block(std::int8_t* codes_room) : codes(codes_room) {}
    std::vector<Line> lines;
    std::int8_t* codes;  // codes_in_range of them, in the round's array
    // Whether the fast path took every line that starts in the range; when not, the line
    // after `lines` is left to the sequential reader.
    bool decided = true;
    std::size_t taken = 0;      // lines before the round's stop
    std::ptrdiff_t fault = -1;  // the first line added in parallel whose sums would leave
                                // the range
};

// The fast path over the text of one block: a line is taken when it holds an identifier
// and a haplotype number (plain integers of at most 9 digits) and nsnp codes (at most 3
// digits, -128..127), each after blanks on the same line and ended by a separator or the
// end of the file; the rest of the line is dropped, as the sequential reader drops it.
class LineParser {
public:
    LineParser(const char* end, bool end_is_file_end, std::size_t nsnp)
        : end_(end), file_end_(end_is_file_end), nsnp_(nsnp) {}

    // The end of the line at p (after its '\n', or the end of the file), its items in line
    // and codes; nullptr when the fast path does not take the line.
    const char* parse(const char* p, Line& line, std::int8_t* codes) const {
        if (!item_follows(p) || !integer(p, 9, line.id)) return nullptr;
        if (!item_follows(p) || !integer(p, 9, line.hap)) return nullptr;
        if (!read_codes(p, codes)) return nullptr;
        const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
        line.ends_with_newline = newline != nullptr;
        if (newline) return static_cast<const char*>(newline) + 1;
        return file_end_ ? end_ : nullptr;
    }

private:
    // Skips the blanks before an item; false at the end of the line or of the text.
    bool item_follows(const char*& p) const {
        while (p < end_ && is_blank(*p)) ++p;
        return p < end_ && *p != '\n';
    }

    // A decimal integer of at most max_digits digits after an optional '-'.
    bool integer(const char*& p, int max_digits, std::int32_t& v) const {
        const char* q = p;
        const bool negative = *q == '-';
        if (negative) ++q;
        const char* first = q;
        std::int32_t value = 0;
        while (q < end_ && is_digit(*q) && q - first < max_digits)
            value = value * 10 + (*q++ - '0');
        if (q == first) return false;
        if (q == end_ ? !file_end_ : !is_separator(*q)) return false;
        v = negative ? -value : value;
        p = q;
        return true;
    }

    bool read_codes(const char*& p, std::int8_t* codes) const {
        std::size_t i = 0;
        while (i < nsnp_) {
            if (!item_follows(p)) return false;
            i = four_at_a_time(p, codes, i);
            if (i == nsnp_) break;
            std::int32_t v = 0;
            if (!item_follows(p) || !integer(p, 3, v) || v < -128 || v > 127) return false;
            codes[i++] = static_cast<std::int8_t>(v);
        }
        return true;
    }

    // Takes the codes of the words of 8 bytes at p that hold digit, blank, digit, blank...
    // (the usual genotype line); the index of the next code.
    std::size_t four_at_a_time(const char*& p, std::int8_t* codes, std::size_t i) const {
        while (nsnp_ - i >= 4 && end_ - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (!ff::chars::four_digits_and_blanks(w)) break;
            const std::uint64_t d = ff::chars::four_digit_values(w);
            const std::uint64_t pairs = d | (d >> 8);  // digits 0, 1 in bytes 0, 1; 2, 3 in 4, 5
            const auto four =
                static_cast<std::uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
            std::memcpy(codes + i, &four, 4);
            i += 4;
            p += 8;
        }
        return i;
    }

    const char* end_;
    bool file_end_;
    std::size_t nsnp_;
};

// Reads the text of a range at `from` into `text` (a line start when at_line_start, else
// the text starts a byte earlier to find the first line that starts in the range) and
// parses the lines that start before `to` into b.
void take_block(const ff::Reader& phases, char* text, std::size_t text_bytes, Block& b,
                std::int64_t from, std::int64_t to, bool at_line_start, std::int64_t size,
                std::size_t nsnp) {
    b.lines.clear();
    b.decided = true;
    if (from >= size) return;
    const std::int64_t text_offset = at_line_start ? from : from - 1;
    const auto bytes = std::min(text_bytes, static_cast<std::size_t>(size - text_offset));
    read_exactly(phases, text, bytes, text_offset);
    const char* p = text;
    const char* const end = p + bytes;
    const bool reaches_file_end = text_offset + static_cast<std::int64_t>(bytes) == size;
    const auto offset_of = [&](const char* q) { return text_offset + (q - text); };
    if (!at_line_start) {
        const void* newline = std::memchr(p, '\n', bytes);
        // No line end: the line that runs through the range started in an earlier one, and
        // is too long for the fast path unless it ends the file.
        if (!newline) {
            b.decided = reaches_file_end;
            return;
        }
        p = static_cast<const char*>(newline) + 1;
    }
    const LineParser parser(end, reaches_file_end, nsnp);
    while (p < end && offset_of(p) < to) {
        Line line;
        line.start = offset_of(p);
        const char* next = parser.parse(p, line, b.codes + b.lines.size() * nsnp);
        if (!next) {
            b.decided = false;
            return;
        }
        line.end = offset_of(next);
        b.lines.push_back(line);
        p = next;
    }
}

// Where a round stopped: at the end of its ranges, or at a line that the sequential reader
// reads (handed_over).
struct RoundEnd {
    Position next;
    bool handed_over = false;
};

// Moves the animal counter over the lines of the blocks in file order, numbers them and sets
// the identifiers; stops at the first line whose haplotype number is refused or that the fast
// path did not take.  g.animals_read is the counter before the stop.
RoundEnd walk(std::vector<Block>& blocks, Position start, Genotypes& g, std::int32_t nanim) {
    for (Block& b : blocks) b.taken = 0;
    RoundEnd r{start, false};
    for (Block& b : blocks) {
        for (Line& l : b.lines) {
            const std::int32_t after = counter_after(l.hap, g.animals_read, nanim);
            if (after < 0) return {r.next, true};
            l.number = r.next.line;
            l.starts_animal = after != g.animals_read;
            l.animal = after - 1;
            g.animals_read = after;
            g.ID[static_cast<std::size_t>(l.animal)] = l.id;
            ++b.taken;
            r.next = {l.end, l.number + (l.ends_with_newline ? 1 : 0)};
        }
        if (!b.decided) return {r.next, true};
    }
    return r;
}

// Sets (the first line of an animal) or adds the codes to the animal's sums; false, leaving
// them as they were, when a sum would leave the range.
bool add_line(const std::int8_t* codes, Genotypes::Sum* sums, std::size_t n, bool sets) {
    if (n == 0) return true;  // no SNPs: no sums to point at
    if (sets) {
        std::memcpy(sums, codes, n);
        return true;
    }
    std::uint32_t outside = 0;
    for (std::size_t j = 0; j < n; ++j)
        outside |= static_cast<std::uint32_t>(sums[j] + codes[j] + 128) >> 8;
    if (outside != 0) return false;
    for (std::size_t j = 0; j < n; ++j) sums[j] = static_cast<Genotypes::Sum>(sums[j] + codes[j]);
    return true;
}

bool add_line(const Block& b, std::size_t i, Genotypes& g) {
    const auto n = static_cast<std::size_t>(g.nsnp());
    const Line& l = b.lines[i];
    return add_line(b.codes + i * n, g.sums_of(l.animal), n, l.starts_animal);
}

// The lines of a block that continue an animal of an earlier block: those before its first
// line that starts one.
std::size_t continuing(const Block& b) {
    const auto taken = b.lines.begin() + static_cast<std::ptrdiff_t>(b.taken);
    return static_cast<std::size_t>(
        std::find_if(b.lines.begin(), taken, [](const Line& l) { return l.starts_animal; }) -
        b.lines.begin());
}

// Adds the lines of the round to the sums: the animals that start in each block on the
// threads, then on one thread, in file order, the lines that continue an animal of an
// earlier block.  The first line in file order whose sums would leave the range, if any.
const Line* add_lines(std::vector<Block>& blocks, int threads, Genotypes& g) {
    for_each_item(threads, std::ssize(blocks), [&](std::int64_t k, int) {
        Block& b = blocks[static_cast<std::size_t>(k)];
        b.fault = -1;
        for (std::size_t i = continuing(b); i < b.taken; ++i)
            if (!add_line(b, i, g)) {
                b.fault = static_cast<std::ptrdiff_t>(i);
                return;
            }
    });
    for (const Block& b : blocks) {
        const std::size_t lead = continuing(b);
        for (std::size_t i = 0; i < lead; ++i)
            if (!add_line(b, i, g)) return &b.lines[i];
        if (b.fault >= 0) return &b.lines[static_cast<std::size_t>(b.fault)];
    }
    return nullptr;
}

// The ranges of a round and the texts of the threads that read them.
struct Round {
    std::vector<Block> blocks;
    bigalloc::Ptr<std::int8_t> codes;  // of every range
    std::optional<ThreadTexts> texts;
    std::int64_t range = 0;  // bytes of each range
    std::int64_t bytes() const { return range * std::ssize(blocks); }
};

// Ranges for each thread in a round, so that a thread held up holds up a small part; a
// round takes at most 1/rounds_at_least of the file, so that the codes a round holds stay
// small beside the genotypes of a small file.
constexpr int ranges_per_thread = 16;
constexpr std::int64_t rounds_at_least = 16;

int ranges_in_round(int threads, std::int64_t bytes, std::int64_t range) {
    const std::int64_t fitting = bytes / (rounds_at_least * range);
    return static_cast<int>(
        std::clamp<std::int64_t>(fitting, threads, threads * ranges_per_thread));
}

// Lines of nsnp codes take at least 2 nsnp + 4 bytes; a range holds at most this many, so
// that their records take less room than the codes of long lines do.
constexpr std::int64_t lines_in_range = 1024;

// The bytes of each range for blocks of block_bytes and lines of nsnp codes.
std::int64_t round_range(std::size_t block_bytes, std::size_t nsnp) {
    const auto shortest_line = 2 * static_cast<std::int64_t>(nsnp) + 4;
    return std::min(range_bytes(block_bytes), shortest_line * lines_in_range);
}

// One round from `start`: the lines that start in its ranges.
RoundEnd read_round(const ff::Reader& phases, Round& round, Position start, std::int64_t size,
                    Genotypes& g, std::int32_t nanim) {
    const auto nsnp = static_cast<std::size_t>(g.nsnp());
    const int threads = round.texts->threads;
    for_each_item(threads, std::ssize(round.blocks), [&](std::int64_t k, int t) {
        const std::int64_t from = start.offset + k * round.range;
        take_block(phases, round.texts->of(t), round.texts->bytes,
                   round.blocks[static_cast<std::size_t>(k)], from, from + round.range, k == 0,
                   size, nsnp);
    });
    const RoundEnd r = walk(round.blocks, start, g, nanim);
    if (const Line* fault = add_lines(round.blocks, threads, g)) {
        g.animals_read = fault->animal + (fault->starts_animal ? 0 : 1);
        return {{fault->start, fault->number}, true};
    }
    return r;
}

// Reads records sequentially from the reader's position until it has passed `bound`; false
// when the reading ended.
bool read_sequentially_past(ff::Reader& phases, std::int64_t bound,
                            const std::function<bool()>& next_record) {
    while (phases.offset() < bound)
        if (!next_record()) return false;
    return true;
}

}  // namespace

void read(ff::Reader& phases, Genotypes& g, std::int32_t nanim, const Reading& how,
          const std::function<bool()>& next_record) {
    const std::int64_t size = file_size(phases);
    Position at{phases.offset(), phases.line_number()};
    const int threads = threads_for(how, size - at.offset);
    if (threads > 1) {
        Round round;
        const auto nsnp = static_cast<std::size_t>(g.nsnp());
        round.range = round_range(how.block_bytes, nsnp);
        const int ranges = ranges_in_round(threads, size - at.offset, round.range);
        const std::size_t codes_each = codes_in_range(round.range, nsnp);
        round.codes = reading_array<std::int8_t>(phases, "the allele codes",
                                                 static_cast<std::size_t>(ranges) * codes_each);
        for (int k = 0; k < ranges; ++k)
            round.blocks.emplace_back(round.codes.get() + static_cast<std::size_t>(k) * codes_each);
        round.texts.emplace(phases, threads, static_cast<std::size_t>(2 * round.range));
        while (at.offset < size) {
            const RoundEnd r = read_round(phases, round, at, size, g, nanim);
            if (!r.handed_over) {
                at = r.next;
                continue;
            }
            phases.seek(r.next.offset, r.next.line);
            if (!read_sequentially_past(phases, at.offset + round.bytes(), next_record)) return;
            at = {phases.offset(), phases.line_number()};
        }
        phases.seek(at.offset, at.line);
    }
    while (next_record()) {
    }
}

}  // namespace genoinput::phases_parallel
